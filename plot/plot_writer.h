// procdat's plot file with the data lines composed on several threads (the threaded
// reader's pipeline), written byte for byte as procdat writes it, flushes included.
#pragma once

#include <cstdint>

#include "plot/chunk_pool.h"
#include "textio/textout.h"
#include "trackio/trackfile.h"

namespace zephalor {

// Does what procdat does, with shape.workers threads composing the lines. Falls back to
// procdat when no thread can be started.
void procdat_threads(TrackFile& trk, TextOut& plt, const ReportUnit& lstu, int32_t itype,
                     int32_t isrc, const PipelineShape& shape);

} // namespace zephalor
