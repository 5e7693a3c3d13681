#include "plot/wrthdr.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "fixtext.h"
#include "textio/fmtline.h"
#include "textio/halt.h"
#include "textio/listline.h"
#include "util/calendar.h"
#include "util/wrap.h"

namespace zephalor {
namespace {

// A signalling NaN: exponent all ones, a non-zero fraction with its quiet bit clear.
bool signalling_nan(float v) {
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    return (bits & 0x7f800000u) == 0x7f800000u && (bits & 0x007fffffu) != 0 &&
           (bits & 0x00400000u) == 0;
}

// One edge. The numeric environment's failures are told from the values: an operation on
// finite operands that gives an infinity overflowed, one that gives a NaN from operands
// that are not NaN (or that meets a signalling NaN) was invalid. This says what the
// floating-point flags would say, without relying on the compiler to keep the flag tests
// in order around the arithmetic.
float edge(int32_t cell, float spacing, float origin, const char* name) {
    const double s = spacing, o = origin;
    const double product = static_cast<double>(cell) * s; // far below the double range
    const double sum = product + o;
    const float stored = static_cast<float>(sum);
    const bool invalid = signalling_nan(spacing) || signalling_nan(origin) ||
                         (std::isnan(product) && !std::isnan(s)) ||
                         (std::isnan(sum) && !std::isnan(product) && !std::isnan(o));
    const bool overflow = (std::isinf(sum) && std::isfinite(product) && std::isfinite(o)) ||
                          (std::isinf(stored) && std::isfinite(sum));
    const char* kind = invalid ? "invalid operation" : overflow ? "overflow" : nullptr;
    if (kind != nullptr) {
        fail(kExitFloat, std::string("zephalor: floating-point ") + kind + " computing the " +
                             name +
                             " edge of the domain range for the plot-file header\n"
                             "  in WRTHDR, from the grid of the track-file header\n");
    }
    return stored;
}

} // namespace

RunPeriod run_period(const ReportUnit& lstu, const Head& head) {
    RunPeriod run;
    run.start.sec = head.begsec;
    run.known = head.begyr != 0;
    if (!run.known) return run;
    int32_t imo, iday;
    grday(lstu, head.begyr, head.begjul, imo, iday);
    run.start.dathr = gregorian(head.begyr, imo, iday, head.beghr);
    int32_t iyr = head.begyr, ijul = head.begjul, ihr = head.beghr, isec = head.begsec;
    incrs(lstu, iyr, ijul, ihr, isec, wmul(head.nsteps, head.stepsec));
    grday(lstu, iyr, ijul, imo, iday);
    run.end = {gregorian(iyr, imo, iday, ihr), isec};
    return run;
}

DomainRange domain_range(const Head& h) {
    DomainRange r;
    r.west = edge(wsub(h.ixbeg, 1), h.dxkm, h.x0km, "west");
    r.east = edge(h.ixend, h.dxkm, h.x0km, "east");
    r.south = edge(wsub(h.iybeg, 1), h.dykm, h.y0km, "south");
    r.north = edge(h.iyend, h.dykm, h.y0km, "north");
    return r;
}

void wrthdr(TextOut& plt, const ReportUnit& lstu, const Head& head, const Text<16>& srcreq,
            int32_t itype, int32_t isrc, const Text<132>& comment) {
    wrthdr_front(plt, head, comment);
    wrthdr_source(plt, srcreq, itype, isrc);
    wrthdr_back(plt, lstu, head);
}

void wrthdr_front(TextOut& plt, const Head& head, const Text<132>& comment) {
    static constexpr Text<16> kDataset = text_of<16>("QUORIDEX.DAT");
    static constexpr Text<16> kVersion = text_of<16>("7.0");
    static constexpr Text<64> kTitle = text_of<64>("Snap-shot (SS) times (Gregorian) Domain Range");

    fmtline(plt).put_chars(kDataset, 16).put_chars(kVersion, 16).put_chars(kTitle, 64).end_line();
    {
        listline l(plt);
        l.list_int(2); // the number of comment lines that follow
        l.list_end();
    }
    fmtline(plt).put_chars(comment, 132).end_line();
    Text<132> banner = text_of<132>("Processed by ZEPHALOR Version: v7.0.0        Level: 141029");
    shift_left(banner);
    fmtline(plt).put_chars(banner, 132).end_line();

    fmtline(plt).put_chars(head.proj, 8).end_line();
    if (head.isutm) {
        fmtline(plt).put_int(head.utmzone, 4).put_chars(head.hemi, 4).end_line();
    } else {
        fmtline line(plt);
        for (int k = 0; k < head.nprjtxt(); ++k) line.put_chars(head.prjtxt(k), 16);
        line.end_line();
    }
    if (head.has_false_origin()) {
        listline l(plt);
        l.list_real(head.falsex);
        l.list_real(head.falsey);
        l.list_end();
    }
    fmtline(plt).put_chars(head.datumid, 8).put_chars(head.datumtxt, 12).end_line();
    fmtline(plt).put_chars(head.units, 4).end_line();
    fmtline(plt).put_chars(head.tzone, 8).end_line();
}

void wrthdr_source(TextOut& plt, const Text<16>& srcreq, int32_t itype, int32_t isrc) {
    fmtline(plt).put_chars(srcreq, 16).put_int(itype, 6).put_int(isrc, 6).end_line();
}

void wrthdr_back(TextOut& plt, const ReportUnit& lstu, const Head& head) {
    static constexpr Text<20> kXRange = text_of<20>("X-Domain Range(km): ");
    static constexpr Text<20> kYRange = text_of<20>("Y-Domain Range(km): ");
    static constexpr Text<24> kStart = text_of<24>("Start YYYYMMDDHH, SSSS: ");
    static constexpr Text<24> kEnd = text_of<24>("End   YYYYMMDDHH, SSSS: ");
    static constexpr Text<8> kColumns[15] = {
        text_of<8>("SS_DATHR"), text_of<8>(" SS_Sec "), text_of<8>("X"),       text_of<8>("Y"),
        text_of<8>("SIG-Y"),    text_of<8>("SIG-Z"),    text_of<8>("AGE-SEC"), text_of<8>("Z"),
        text_of<8>("ZI"),       text_of<8>("PF-CODE"),  text_of<8>("DATHR-B"), text_of<8>("SEC-B"),
        text_of<8>("DATHR-E"),  text_of<8>("SEC-E"),    text_of<8>("IPNUM")};

    const DomainRange r = domain_range(head);
    fmtline(plt)
        .put_chars(kXRange, 20)
        .put_fixed(r.west, 12, 3)
        .put_fixed(r.east, 12, 3)
        .end_line();
    fmtline(plt)
        .put_chars(kYRange, 20)
        .put_fixed(r.south, 12, 3)
        .put_fixed(r.north, 12, 3)
        .end_line();

    const RunPeriod run = run_period(lstu, head);
    fmtline(plt)
        .put_chars(kStart, 24)
        .put_int(run.start.dathr, 12)
        .put_int(run.start.sec, 6, 4)
        .end_line();
    fmtline(plt)
        .put_chars(kEnd, 24)
        .put_int(run.end.dathr, 12)
        .put_int(run.end.sec, 6, 4)
        .end_line();

    fmtline cols(plt);
    for (int i = 0; i < 15; ++i) cols.put_chars(kColumns[i], i >= 2 && i <= 8 ? 10 : 8);
    cols.end_line();
}

} // namespace zephalor
