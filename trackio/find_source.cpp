// The search for the requested source among the header's source names.
#include "driver/halt.h"
#include "driver/listline.h"
#include "plot/fmtline.h"
#include "trackio/textops.h"
#include "trackio/trakhdr.h"
#include "util/mk_case.h"

namespace zephalor {

void find_source(TextOut& lst, Head& head, const Text<16>& srcreq, int32_t& itype,
                 int32_t& isrc) {
    const std::string_view wanted = trim(srcreq);
    // Every name is visited and upper-cased; the last match wins.
    for (int32_t i = 1; i <= head.ntypes; ++i) {
        for (int32_t j = 1; j <= head.nsrc(i); ++j) {
            Text<16>& name = head.srcname(j, i);
            mk_case(lst, "TRAKHDR", "UPPER", name.data(), name.size());
            if (trim(name) == wanted) itype = i, isrc = j;
        }
    }
    if (itype != 0 && isrc != 0) return;

    list_blank_line(lst);
    {
        listline l(lst);
        l.list_chars("ERROR -- Requested source not found: ");
        l.list_chars(srcreq);
        l.list_end();
    }
    {
        listline l(lst);
        l.list_chars("Source names found in file:");
        l.list_end();
    }
    {
        listline l(lst);
        l.list_chars("  Name              Type Number");
        l.list_end();
    }
    for (int32_t i = 1; i <= head.ntypes; ++i)
        for (int32_t j = 1; j <= head.nsrc(i); ++j)
            fmtline(lst).put_blanks(2).put_chars(head.srcname(j, i), 16).put_int(i, 6).put_int(j, 6).end_line();
    halt("HALT in TRAKHDR -- see list file");
}

} // namespace zephalor
