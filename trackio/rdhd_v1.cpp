// Body of a version "1.0"/"1.1" header: projection-dependent records, datum, units, time
// zone, a table of eight type codes and counts, and the names records.
#include "trackio/rdhd_v1.h"

#include "textio/halt.h"
#include "textio/listline.h"
#include "trackio/hdrcheck.h"
#include "trackio/recread.h"

namespace zephalor {

void rdhd_v1(TrackFile& trk, TextOut& lst, Head& head) {
    head.ntypes = 8;
    recread(trk, {d_text(head.proj)}, false, "RDHD_V1 projection record");
    if (!check_projection(head)) {
        listline l(lst);
        l.list_chars("RDHD_V1 Error - unknown projection: ");
        l.list_chars(head.proj);
        l.list_end();
        // "HALI", not "HALT": the program's own text, kept as written.
        halt("HALI in RDHD_V1 -- see list file");
    }

    if (head.isutm)
        recread(trk, {d_int(head.utmzone), d_text(head.hemi)}, false, "RDHD_V1 UTM record");
    else if (head.islcc)
        recread(trk,
                {d_text(head.prjtxt1), d_text(head.prjtxt2), d_text(head.prjtxt3),
                 d_text(head.prjtxt4)},
                false, "RDHD_V1 parameter record");
    else if (head.isps)
        recread(trk, {d_text(head.prjtxt1), d_text(head.prjtxt2), d_text(head.prjtxt3)}, false,
                "RDHD_V1 parameter record");
    else
        recread(trk, {d_text(head.prjtxt1), d_text(head.prjtxt2)}, false,
                "RDHD_V1 parameter record");
    if (head.islcc || head.islaza || head.isttm)
        recread(trk, {d_real(head.falsex), d_real(head.falsey)}, false,
                "RDHD_V1 false-origin record");

    recread(trk, {d_text(head.datumid), d_text(head.datumtxt)}, false, "RDHD_V1 datum record");
    recread(trk, {d_text(head.units)}, false, "RDHD_V1 units record");
    recread(trk, {d_text(head.tzone)}, false, "RDHD_V1 time-zone record");

    int32_t typecode[8] = {};
    Dest table[16];
    for (int i = 0; i < 8; ++i) {
        table[2 * i] = d_int(typecode[i]);
        table[2 * i + 1] = d_int(head.nsources[i]);
    }
    recread(trk, table, false, "RDHD_V1 type table");

    int32_t largest = largest_count(head);
    if (largest > MXSRC) {
        report_source_capacity(lst, "Error in RDHD_V1:  Source arrays too small", largest);
        halt("HALT in RDHD_V1 -- see list file");
    }

    for (int32_t i = 1; i <= 8; ++i) {
        int32_t n = head.nsrc(i);
        if (n <= 0) continue;
        int32_t rectype = 0;
        recread(trk, {d_int(rectype), d_texts(&head.srcname(1, i), n)}, false,
                "RDHD_V1 names record");
        if (rectype != typecode[i - 1]) halt("RDHD_V1: Bad Source TYPE");
    }
}

} // namespace zephalor
