// zephalor-inspect: one pass over a track file with the readers of the run itself (the
// identification and comment records, the body readers of every version, the snapshot
// groups), collecting what a control file needs: the header's description of the run and
// the sources with the groups and track records each has in the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "fixtext.h"
#include "head.h"
#include "params.h"
#include "plot/wrthdr.h"
#include "textio/textout.h"
#include "trackio/trackfile.h"
#include "trackio/trakhdr.h"

namespace zephalor::inspect {

// The snapshot groups of one source (or of all sources, or of the sources the header does
// not name). `first` is the begin of the first group's period, `last` the end of the last
// group's period, in file order; both are valid once groups > 0.
struct GroupStats {
    int64_t groups = 0;
    int64_t records = 0; // track records; a negative count in a period record counts as 0
    DateSec first;
    DateSec last;
};

// Where a source stands in the header: type i and number j, both from 1.
struct SourceRef {
    int32_t type = 0;
    int32_t number = 0;
};

struct ScanStats {
    GroupStats by_source[MXTYPES][MXSRC];
    GroupStats unlisted; // groups whose source type and number name no header source
    GroupStats total;
    // For a name stored more than once (compared as zephalor compares them), every entry
    // but the last one in the search order is shadowed by that last one, which is what a
    // control file naming it selects; {0, 0} for a name the search would select.
    SourceRef shadowed_by[MXTYPES][MXSRC];
};

// Receives the report as the file is read; every call but comment() (once per comment
// line) appears at most once and in this order, and a damaged file stops the calls where the
// reading stopped, followed by end().
class Report : public HeaderSink {
  public:
    virtual void begin(std::string_view track_name) = 0;
    // The identification record (the name and the version shifted left) and the comments.
    void identification(const Text<16>& dsname, const Text<16>& dsversion,
                        const Text<64>& dslabel) override = 0;
    void comments_begin(int32_t ncomment) override = 0;
    void comment(const Text<132>& line) override = 0;
    void comments_end() override = 0;
    // The whole header body has been read and its source names upper-cased.
    virtual void body(const Head& head) = 0;
    virtual void domain(const DomainRange& range) = 0;
    virtual void run_period(const RunPeriod& run) = 0;
    // The source table with what the snapshot groups read so far hold.
    virtual void sources(const Head& head, const ScanStats& stats) = 0;
    // status: the exit status of the run (0 after a normal end); offset: the track-file
    // position where the reading stopped.
    virtual void end(int status, uint64_t offset) = 0;
};

// One inspection of an open track file. Reports to `report`; explanations of input that
// cannot be used go to `lstu` as zephalor would write them to its list file.
class Inspection {
  public:
    Inspection(TrackFile& trk, const ReportUnit& lstu, Report& report);

    // Reads the whole file. A file zephalor cannot use ends it with the same Halt or
    // RunFailure exception as in zephalor.
    void run();
    // Completes the report after run() returned or threw: the source table, when the
    // header body was read, and the end.
    void finish(int status);

  private:
    void read_header();
    void scan_groups();

    TrackFile& trk_;
    ReportUnit lstu_;
    Report& report_;
    std::unique_ptr<Head> head_;
    std::unique_ptr<ScanStats> stats_;
    bool have_body_ = false;
};

// Fills stats.shadowed_by from the (upper-cased) names of head.
void find_shadowed(const Head& head, ScanStats& stats);

} // namespace zephalor::inspect
