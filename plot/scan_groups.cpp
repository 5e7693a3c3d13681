#include "plot/scan_groups.h"

#include "trackio/trakdat.h"
#include "util/calendar.h"

namespace zephalor {

void scan_groups(TrackFile& trk, const ReportUnit& lstu, Trak& trak, GroupSink& sink) {
    Group g;
    while (!sink.finished() && read_period(trk, lstu.file, g.per)) {
        const Period& per = g.per;
        trak.src_num = per.src_num;
        trak.src_type = per.src_type;
        trak.ntrk = per.ntrk;
        const bool wanted = sink.wants(per.src_type, per.src_num);
        if (wanted)
            read_tracks(trk, trak, per.ntrk);
        else
            skip_tracks(trk, per.ntrk);
        // Every group's period is converted, whether or not it is written.
        g.dathr_b = julian_to_gregorian(lstu, per.dathr_b);
        g.dathr_e = julian_to_gregorian(lstu, per.dathr_e);
        if (wanted) sink.group(g, trak);
    }
}

} // namespace zephalor
