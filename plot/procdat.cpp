#include "plot/procdat.h"

#include <cstddef>

#include "params.h"
#include "plot/data_line.h"
#include "plot/scan_groups.h"
#include "util/calendar.h"

namespace zephalor {

namespace {

// The lines of one source.
class OneSource final : public GroupSink {
  public:
    OneSource(TextOut& plt, const ReportUnit& lstu, int32_t itype, int32_t isrc)
        : plt_(plt), lstu_(lstu), itype_(itype), isrc_(isrc) {}

    bool wants(int32_t src_type, int32_t src_num) override {
        return src_type == itype_ && src_num == isrc_;
    }
    void group(const Group& g, Trak& trak) override {
        if (g.per.ntrk <= 0) return;
        // The whole group is composed straight into the plot file's buffer.
        static_assert(MXTRAK * kDataLineRoom <= TextOut::Options{}.buffer);
        const GroupLines c = compose_group(
            plt_.reserve(static_cast<std::size_t>(g.per.ntrk) * kDataLineRoom), g, trak, dates_);
        plt_.commit(c.end);
        // The record whose day is not in its year: its report, and the halt.
        if (c.lines < g.per.ntrk) (void)julian_to_gregorian(lstu_, trak.ss_dathr[c.lines]);
    }

  private:
    TextOut& plt_;
    const ReportUnit& lstu_;
    int32_t itype_, isrc_;
    SnapshotDates dates_;
};

} // namespace

void procdat(TrackFile& trk, TextOut& plt, const ReportUnit& lstu, Trak& trak, int32_t itype,
             int32_t isrc) {
    OneSource one(plt, lstu, itype, isrc);
    scan_groups(trk, lstu, trak, one);
}

} // namespace zephalor
