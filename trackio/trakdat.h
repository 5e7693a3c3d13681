// Snapshot groups: a period record, then ntrk track records, until the end of the file.
#pragma once

#include <cstdint>

#include "driver/textout.h"
#include "trackio/trackfile.h"
#include "trak.h"

namespace zephalor {

// The period record of a group, in file order.
struct Period {
    int32_t dathr_b = 0; // begin, YYYYJJJHH
    int32_t sec_b = 0;
    int32_t dathr_e = 0; // end, YYYYJJJHH
    int32_t sec_e = 0;
    int32_t src_num = 0;
    int32_t src_type = 0;
    int32_t ipnum = 0; // puff number
    int32_t ntrk = 0;  // track records that follow
};

// Reads one whole group into trak and the arguments; ieof is 1 when the file ended
// before a period record (then nothing was read), else 0.
void trakdat(TrackFile& trk, TextOut& lst, Trak& trak, int32_t& ipnum, int32_t& dathr_b,
             int32_t& sec_b, int32_t& dathr_e, int32_t& sec_e, int32_t& ieof);

// The parts of trakdat, for readers that pass over the groups of other sources:
// the period record (false at the end of the file; more than MXTRAK records halts) ...
bool read_period(TrackFile& trk, TextOut& lst, Period& per);
// ... then the group's track records into trak.x(1..ntrk) and the others ...
void read_tracks(TrackFile& trk, Trak& trak, int32_t ntrk);
// ... or past them, checking only that each is long enough and complete.
void skip_tracks(TrackFile& trk, int32_t ntrk);

} // namespace zephalor
