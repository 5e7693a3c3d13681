// The loop over snapshot groups with the lines composed on several threads, for large
// track files: zephalor's procdat, and the programs that take every source in one pass.
//
// The reading thread frames the records and settles everything that can end the run
// (halts, run-time failures, the end of the file) exactly where the single-threaded loop
// would. It copies the records of the groups wanted into the pipeline's chunks. An ending
// the reader meets is carried out only once the consumer has taken every chunk before it,
// so that whatever the consumer met first (a write that failed, the last wanted file
// finished) comes first, as in the single-threaded run, and the ending's list-file and
// console texts never reach the files when it does.
#pragma once

#include <cstdint>

#include "plot/chunk_pool.h"
#include "textio/textout.h"
#include "trackio/trackfile.h"

namespace zephalor {

// Which groups the threaded loop keeps: the tag of a group's source, or -1 for a group
// that is passed over. Called on the reading thread.
class GroupSelector {
  public:
    virtual ~GroupSelector() = default;
    virtual int32_t tag(int32_t src_type, int32_t src_num) = 0;
};

// What scan_groups does, with the groups the selector keeps (those with records) composed
// on the pipeline's workers and taken by its consumer. With `snapshot_halts`, a kept
// record whose snapshot day is not in its year ends the run there (zephalor: the lines
// before it are written, then the calendar halt); without, its group is composed up to
// it and the consumer decides. Call after pipe.start.
void scan_groups_threaded(TrackFile& trk, const ReportUnit& lstu, GroupPipeline& pipe,
                          GroupSelector& selector, bool snapshot_halts);

} // namespace zephalor
