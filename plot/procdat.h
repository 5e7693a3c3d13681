// The body of the plot file: one 15-value line for every track record of the selected
// source, dates in Gregorian form.
#pragma once

#include <cstdint>

#include "driver/textout.h"
#include "trackio/trackfile.h"
#include "trak.h"

namespace zephalor {

// Reads every snapshot group to the end of the track file and writes the lines of the
// groups whose source is (itype, isrc). Calendar reports go to lstu.
void procdat(TrackFile& trk, TextOut& plt, const ReportUnit& lstu, Trak& trak, int32_t itype,
             int32_t isrc);

// One data line, exactly as a list-directed write of the 15 values would compose it.
// `tail` is the text of the group's last five values (each preceded by a blank).
struct LineTail {
    char text[64];
    int len = 0;
};
LineTail line_tail(int32_t dathr_b, int32_t sec_b, int32_t dathr_e, int32_t sec_e, int32_t ipnum);
void write_data_line(TextOut& plt, const Trak& trak, int k, const LineTail& tail);

} // namespace zephalor
