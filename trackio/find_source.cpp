#include "trackio/find_source.h"

#include <string_view>

#include "textio/fmtline.h"
#include "textio/halt.h"
#include "textio/listline.h"
#include "util/mk_case.h"

namespace zephalor {

void upcase_names(TextOut& lst, Head& head) {
    for (int32_t i = 1; i <= head.ntypes; ++i) {
        for (int32_t j = 1; j <= head.nsrc(i); ++j) {
            Text<16>& name = head.srcname(j, i);
            mk_case(lst, "TRAKHDR", "UPPER", name.data(), name.size());
        }
    }
}

bool match_source(const Head& head, const Text<16>& srcreq, int32_t& itype, int32_t& isrc) {
    const std::string_view wanted = trim(srcreq);
    // Every name is compared; the last match wins.
    for (int32_t i = 1; i <= head.ntypes; ++i)
        for (int32_t j = 1; j <= head.nsrc(i); ++j)
            if (trim(head.srcname(j, i)) == wanted) itype = i, isrc = j;
    return itype != 0 && isrc != 0;
}

void report_not_found(TextOut& lst, const Head& head, const Text<16>& srcreq) {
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
            fmtline(lst)
                .put_blanks(2)
                .put_chars(head.srcname(j, i), 16)
                .put_int(i, 6)
                .put_int(j, 6)
                .end_line();
    halt("HALT in TRAKHDR -- see list file");
}

void find_source(TextOut& lst, const Head& head, Text<16>& srcreq, int32_t& itype, int32_t& isrc) {
    mk_case(lst, "TRAKHDR", "UPPER", srcreq.data(), srcreq.size());
    itype = 0;
    isrc = 0;
    if (!match_source(head, srcreq, itype, isrc)) report_not_found(lst, head, srcreq);
}

} // namespace zephalor
