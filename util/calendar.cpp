#include "util/calendar.h"

#include "textio/fmtline.h"
#include "textio/halt.h"
#include "textio/listline.h"
#include "util/wrap.h"

namespace zephalor {
namespace {

// Days at the end of each month, in a normal and in a leap year.
constexpr int32_t kday[2][12] = {{31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                                 {31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

constexpr int leap(int32_t iyr) {
    return iyr % 4 == 0 ? 1 : 0;
}

} // namespace

void dedat(int32_t idathr, int32_t& iyr, int32_t& ijul, int32_t& ihr) {
    iyr = idathr / 100000;
    ijul = wsub(idathr / 100, wmul(iyr, 1000));
    ihr = wsub(wsub(idathr, wmul(iyr, 100000)), wmul(ijul, 100));
}

bool month_day(int32_t iyr, int32_t ijul, int32_t& imo, int32_t& iday) {
    const int32_t* row = kday[leap(iyr)];
    if (ijul < 1 || ijul > row[11]) return false;
    int m = 0;
    while (ijul > row[m]) ++m;
    imo = m + 1;
    iday = m == 0 ? ijul : ijul - row[m - 1];
    return true;
}

void grday(const ReportUnit& iounit, int32_t iyr, int32_t ijul, int32_t& imo, int32_t& iday) {
    if (!month_day(iyr, ijul, imo, iday)) {
        fmtline(iounit.file)
            .end_line()
            .end_line()
            .put_blanks(2)
            .put_text("ERROR in SUBR. GRDAY -- invalid Julian day ")
            .end_line()
            .end_line()
            .put_blanks(2)
            .put_text("iyr = ")
            .put_int(iyr, 5)
            .put_blanks(3)
            .put_text("ijul = ")
            .put_int(ijul, 5)
            .end_line();
        list_blank_line(iounit.console);
        iounit.console.flush();
        halt("Halted in GRDAY -- see list file.");
    }
}

void incr(const ReportUnit& iounit, int32_t& iyr, int32_t& ijul, int32_t& ihr, int32_t nhrinc) {
    if (nhrinc < -24) {
        listline line(iounit.file);
        line.list_chars("ERROR IN SUBR. INCR -- Invalid value of NHRINC ");
        line.list_chars("-- NHRINC = ");
        line.list_int(nhrinc);
        line.list_end();
        list_blank_line(iounit.console);
        iounit.console.flush();
        halt("Halted in INCR -- see list file.");
    }
    if (nhrinc > 0) {
        // In chunks of at most 365 days, so that no step crosses more than one year end.
        int32_t left = nhrinc;
        do {
            int32_t chunk = left < 8760 ? left : 8760;
            left -= chunk;
            ihr = wadd(ihr, chunk);
            if (ihr <= 23) return;
            ijul = wadd(ijul, ihr / 24);
            ihr = ihr % 24;
            int32_t ndays = 365 + leap(iyr);
            if (ijul > ndays) {
                iyr = wadd(iyr, 1);
                ijul = wsub(ijul, ndays);
            }
        } while (left > 0);
    } else if (nhrinc < 0) {
        ihr = wadd(ihr, nhrinc);
        if (ihr < 0) {
            ihr += 24;
            ijul = wsub(ijul, 1);
            if (ijul < 1) {
                iyr = wsub(iyr, 1);
                ijul = 365 + leap(iyr);
            }
        }
    }
}

void incrs(const ReportUnit& iounit, int32_t& iyr, int32_t& ijul, int32_t& ihr, int32_t& isec,
           int32_t nsecinc) {
    isec = wadd(isec, nsecinc);
    if (nsecinc >= 0) {
        if (isec < 3600) return;
        int32_t h = isec / 3600;
        isec = isec % 3600;
        incr(iounit, iyr, ijul, ihr, h);
        return;
    }
    if (isec >= 0) return;
    int32_t n = wneg(isec);
    if (n >= 3600) {
        int32_t h = n / 3600;
        n = n % 3600;
        incr(iounit, iyr, ijul, ihr, wneg(h));
    }
    isec = wneg(n);
    if (isec >= 0) return;
    isec = wadd(isec, 3600);
    incr(iounit, iyr, ijul, ihr, -1);
}

bool julian_valid(int32_t idathr) {
    int32_t dathr;
    return to_gregorian(idathr, dathr);
}

bool to_gregorian(int32_t idathr, int32_t& dathr) {
    int32_t iyr, ijul, ihr, imo, iday;
    dedat(idathr, iyr, ijul, ihr);
    if (!month_day(iyr, ijul, imo, iday)) return false;
    dathr = gregorian(iyr, imo, iday, ihr);
    return true;
}

int32_t julian_to_gregorian(const ReportUnit& iounit, int32_t idathr) {
    int32_t iyr, ijul, ihr, imo, iday;
    dedat(idathr, iyr, ijul, ihr);
    grday(iounit, iyr, ijul, imo, iday);
    return gregorian(iyr, imo, iday, ihr);
}

} // namespace zephalor
