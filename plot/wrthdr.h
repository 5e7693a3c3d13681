// The plot-file header: 15 or 16 self-describing lines (16 when the projection has a false
// origin line: LCC, LAZA, TTM) before the data lines.
#pragma once

#include <cstdint>

#include "fixtext.h"
#include "head.h"
#include "textio/textout.h"

namespace zephalor {

// Writes the header lines to plt. Calendar reports go to lstu.
void wrthdr(TextOut& plt, const ReportUnit& lstu, const Head& head, const Text<16>& srcreq,
            int32_t itype, int32_t isrc, const Text<132>& comment);

// The header in its three parts, which wrthdr writes one after the other: only the source
// line names the source, so a program writing the header of many sources makes the other
// two parts once. Line numbers are those of a 16-line header; a 15-line one (no
// false-origin line) has each line from the datum on one line earlier.
// Lines 1 to 10: the dataset, the comment, the projection (with its false origin on line
// 7), datum, units and time zone.
void wrthdr_front(TextOut& plt, const Head& head, const Text<132>& comment);
// Line 11: the source, its type and number.
void wrthdr_source(TextOut& plt, const Text<16>& srcreq, int32_t itype, int32_t isrc);
// Lines 12 to 16, the last five: the domain range, the run start and end, the column
// names. A domain edge out of range fails before the first of them, a calendar halt comes
// after the second.
void wrthdr_back(TextOut& plt, const ReportUnit& lstu, const Head& head);

// The domain edges in km: cell index times spacing plus origin, the product and the sum
// in double precision, rounded once to single precision. An overflow or invalid
// operation is the floating-point run-time failure.
struct DomainRange {
    float west, east, south, north;
};
DomainRange domain_range(const Head& head);

// A Gregorian date-hour YYYYMMDDHH and its seconds past the hour.
struct DateSec {
    int32_t dathr = 0;
    int32_t sec = 0;
};

// The run start and end as the header's Start and End lines show them (lines 13 and 14, or
// 14 and 15 after a false-origin line): the start from the header, the end that start
// advanced by nsteps * stepsec seconds. Without a start year both date-hours and the end
// second are 0 and the start second is the header's. An invalid start or end day (GRDAY),
// or an end 25 or more hours before the start (INCR), is reported to lstu and halts.
struct RunPeriod {
    bool known = false; // the header gives a start year
    DateSec start;
    DateSec end;
};
RunPeriod run_period(const ReportUnit& lstu, const Head& head);

} // namespace zephalor
