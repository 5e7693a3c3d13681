// The body of the plot file: the data lines of the selected source's track records, in
// file order.
#pragma once

#include <cstdint>

#include "textio/textout.h"
#include "trackio/trackfile.h"
#include "trak.h"

namespace zephalor {

// Reads every snapshot group to the end of the track file and writes the lines of the
// groups whose source is (itype, isrc). Calendar reports go to lstu.
void procdat(TrackFile& trk, TextOut& plt, const ReportUnit& lstu, Trak& trak, int32_t itype,
             int32_t isrc);

} // namespace zephalor
