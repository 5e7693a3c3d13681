#include "trackio/trakhdr.h"

#include "fixtext.h"
#include "textio/halt.h"
#include "textio/listline.h"
#include "trackio/find_source.h"
#include "trackio/rdhd_v1.h"
#include "trackio/rdhd_v70.h"
#include "trackio/recread.h"

namespace zephalor {
namespace {

void report_unknown(TextOut& lst, std::string_view what, std::string_view value) {
    listline line(lst);
    line.list_chars(what);
    line.list_chars(value);
    line.list_end();
    halt("HALT in TRAKHDR -- see list file");
}

} // namespace

void read_header(TrackFile& trk, TextOut& lst, Head& head, Text<132>& comment, HeaderSink* sink) {
    recread(trk, {d_text(head.dsname), d_text(head.dsversion), d_text(head.dslabel)}, false,
            "TRAKHDR identification record");
    shift_left(head.dsname);
    if (sink != nullptr) {
        Text<16> version = head.dsversion; // as the dispatch below will see it
        shift_left(version);
        sink->identification(head.dsname, version, head.dslabel);
    }
    if (!text_equal(view(head.dsname), "KELPAX.DAT"))
        report_unknown(lst, "TRAKHDR Error - unknown dataset: ", trim(head.dsname));

    int32_t ncomment = 0;
    recread(trk, {d_int(ncomment)}, false, "TRAKHDR comment-count record");
    if (sink != nullptr) sink->comments_begin(ncomment);
    if (ncomment > 0) {
        // The first comment line is kept; the others are read past.
        recread(trk, {d_text(comment)}, false, "TRAKHDR comment record");
        if (sink != nullptr) sink->comment(comment);
        Text<132> scratch;
        for (int32_t i = 1; i < ncomment; ++i) {
            recread(trk, {d_text(scratch)}, false, "TRAKHDR comment record");
            if (sink != nullptr) sink->comment(scratch);
        }
    }
    if (sink != nullptr) sink->comments_end();

    shift_left(head.dsversion);
    std::string_view version = trim(head.dsversion);
    if (version == "1.0" || version == "1.1")
        rdhd_v1(trk, lst, head);
    else if (version == "TNG-3.0")
        rdhd_v30(trk, lst, head);
    else if (version == "7.0")
        rdhd_v70(trk, lst, head);
    else
        report_unknown(lst, "TRAKHDR Error - unknown dataset version: ", version);
}

void trakhdr(TrackFile& trk, TextOut& lst, Head& head, Text<16>& srcreq, int32_t& itype,
             int32_t& isrc, Text<132>& comment) {
    itype = 0;
    isrc = 0;
    read_header(trk, lst, head, comment);
    upcase_names(lst, head);
    find_source(lst, head, srcreq, itype, isrc);
}

} // namespace zephalor
