// The loop over the snapshot groups of a track file, which procdat runs with a one-source
// sink and a program that takes every source in one pass runs with a sink of its own.
#pragma once

#include <cstdint>

#include "textio/textout.h"
#include "trackio/trackfile.h"
#include "trackio/trakdat.h"
#include "trak.h"

namespace zephalor {

// A snapshot group as the loop hands it on: the period record as read, with its begin and
// end as Gregorian date-hours.
struct Group {
    Period per;
    int32_t dathr_b = 0; // YYYYMMDDHH
    int32_t dathr_e = 0;
};

// What the loop does with each group.
class GroupSink {
  public:
    virtual ~GroupSink() = default;
    // Whether the track records of a group of this source are read into trak (they are
    // passed over otherwise).
    virtual bool wants(int32_t src_type, int32_t src_num) = 0;
    // A group of a wanted source: its records are trak's elements 0 to ntrk - 1, their
    // snapshot date-hours still in Julian form.
    virtual void group(const Group& g, Trak& trak) = 0;
    // Whether nothing more is wanted from the file, so that the loop may stop before the
    // next group.
    virtual bool finished() { return false; }
};

// Reads every snapshot group to the end of the track file (or until the sink is
// finished): the period record, then the track records (read when the sink wants the
// source, else passed over), then the period's begin and end converted, for every group;
// then the group goes to the sink if it wants it. trak's src_num, src_type and ntrk are
// the last group's. Calendar reports go to lstu; every halt and failure of the groups
// ends the loop as it ends the run.
void scan_groups(TrackFile& trk, const ReportUnit& lstu, Trak& trak, GroupSink& sink);

} // namespace zephalor
