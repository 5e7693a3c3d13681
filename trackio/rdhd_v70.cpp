// Body of a "TNG-3.0" or "7.0" header: one run record, one count record, and a names
// record for every type that has sources. The two versions differ only in the reader
// name their messages carry.
#include "trackio/rdhd_v70.h"

#include "textio/halt.h"
#include "textio/listline.h"
#include "trackio/hdrcheck.h"
#include "trackio/recread.h"

namespace zephalor {

namespace {

struct ReaderTexts {
    const char* run_record;
    const char* count_record;
    const char* names_record;
    const char* source_arrays;
    const char* type_arrays;
    const char* halt;
    const char* bad_type;
    const char* unknown_projection;
    // "HALI", not "HALT": the program's own text after an unknown projection, kept as
    // written.
    const char* hali;
};

constexpr ReaderTexts kV30 = {"RDHD_V30 run record",
                              "RDHD_V30 count record",
                              "RDHD_V30 names record",
                              "Error in RDHD_V30:  Source arrays too small",
                              "Error in RDHD_V30:  Source type arrays too small",
                              "HALT in RDHD_V30 -- see list file",
                              "RDHD_V30: Bad Source TYPE",
                              "RDHD_V30 Error - unknown projection: ",
                              "HALI in RDHD_V30 -- see list file"};

constexpr ReaderTexts kV70 = {"RDHD_V70 run record",
                              "RDHD_V70 count record",
                              "RDHD_V70 names record",
                              "Error in RDHD_V70:  Source arrays too small",
                              "Error in RDHD_V70:  Source type arrays too small",
                              "HALT in RDHD_V70 -- see list file",
                              "RDHD_V70: Bad Source TYPE",
                              "RDHD_V70 Error - unknown projection: ",
                              "HALI in RDHD_V70 -- see list file"};

void read_run_record(TrackFile& trk, Head& h, const char* what) {
    const Dest items[42] = {
        d_text(h.idtxt1),  d_text(h.idtxt2),   d_text(h.idtxt3),  d_int(h.begyr),
        d_int(h.begjul),   d_int(h.beghr),     d_int(h.begsec),   d_text(h.tzone),
        d_int(h.nsteps),   d_int(h.runint2),   d_int(h.stepsec),  d_int(h.runint4),
        d_int(h.runint5),  d_real(h.dxkm),     d_real(h.dykm),    d_real(h.x0km),
        d_real(h.y0km),    d_int(h.ixbeg),     d_int(h.ixend),    d_int(h.iybeg),
        d_int(h.iyend),    d_int(h.grdint5),   d_int(h.grdint6),  d_int(h.grdint7),
        d_int(h.grdint8),  d_int(h.grdint9),   d_int(h.ntypes),   d_int(h.utmzone),
        d_real(h.falsex),  d_real(h.falsey),   d_real(h.prjval1), d_real(h.prjval2),
        d_real(h.prjval3), d_real(h.prjval4),  d_text(h.proj),    d_text(h.hemi),
        d_text(h.datumid), d_text(h.datumtxt), d_text(h.prjtxt1), d_text(h.prjtxt2),
        d_text(h.prjtxt3), d_text(h.prjtxt4)};
    recread(trk, items, false, what);
}

void rdhd_current(TrackFile& trk, TextOut& lst, Head& head, const ReaderTexts& t) {
    read_run_record(trk, head, t.run_record);
    head.units = text_of<4>("KM");

    // Nothing beyond the capacity is ever stored.
    if (head.ntypes > MXTYPES) {
        report_type_capacity(lst, t.type_arrays, head.ntypes);
        halt(t.halt);
    }
    recread(trk, {d_ints(head.nsources, head.ntypes)}, false, t.count_record);

    int32_t largest = largest_count(head);
    if (largest > MXSRC) {
        report_source_capacity(lst, t.source_arrays, largest);
        halt(t.halt);
    }

    for (int32_t i = 1; i <= head.ntypes; ++i) {
        int32_t n = head.nsrc(i);
        if (n <= 0) continue;
        int32_t rectype = 0;
        recread(trk, {d_int(rectype), d_texts(&head.srcname(1, i), n)}, false, t.names_record);
        if (rectype != i) halt(t.bad_type);
    }

    if (!check_projection(head)) {
        listline l(lst);
        l.list_chars(t.unknown_projection);
        l.list_chars(head.proj);
        l.list_end();
        halt(t.hali);
    }
}

} // namespace

void rdhd_v30(TrackFile& trk, TextOut& lst, Head& head) {
    rdhd_current(trk, lst, head, kV30);
}

void rdhd_v70(TrackFile& trk, TextOut& lst, Head& head) {
    rdhd_current(trk, lst, head, kV70);
}

} // namespace zephalor
