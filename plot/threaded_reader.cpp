#include "plot/threaded_reader.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "params.h"
#include "textio/halt.h"
#include "trackio/trakdat.h"
#include "util/calendar.h"

namespace zephalor {

namespace {

// Whether date-hours are valid, remembering the last valid one.
class ValidDates {
  public:
    bool operator()(int32_t julian) {
        if (have_ && julian == last_) return true;
        if (!julian_valid(julian)) return false;
        last_ = julian;
        have_ = true;
        return true;
    }

  private:
    int32_t last_ = 0;
    bool have_ = false;
};

} // namespace

void scan_groups_threaded(TrackFile& trk, const ReportUnit& lstu, GroupPipeline& pipe,
                          GroupSelector& selector, bool snapshot_halts) {
    // How the reading ended, to be carried out once the consumer has taken every group
    // before it.
    enum class Ending { end_of_file, capacity, bad_date, failure, settled };
    Ending ending = Ending::end_of_file;
    Period per;
    int32_t bad_date = 0;
    std::optional<RunFailure> failure;
    ValidDates valid_b, valid_e, valid_ss;
    try {
        for (;;) {
            if (pipe.settled()) {
                ending = Ending::settled;
                break;
            }
            if (!read_period_record(trk, per)) break;
            if (per.ntrk > MXTRAK) {
                ending = Ending::capacity;
                break;
            }
            Chunk* c = nullptr;
            int32_t first = 0;
            const int32_t tag = selector.tag(per.src_type, per.src_num);
            const int32_t ntrk = std::max(per.ntrk, 0);
            if (tag >= 0) {
                c = &pipe.room_for(ntrk);
                first = c->records();
                copy_tracks(trk, c->record(first), ntrk);
            } else {
                skip_tracks(trk, per.ntrk);
            }
            // Every group's period is checked, whether or not it is kept.
            if (!valid_b(per.dathr_b) || !valid_e(per.dathr_e)) {
                bad_date = julian_valid(per.dathr_b) ? per.dathr_e : per.dathr_b;
                ending = Ending::bad_date;
                break;
            }
            if (c == nullptr) continue;
            int32_t kept = ntrk;
            if (snapshot_halts) {
                kept = 0; // the records before the first bad snapshot time
                while (kept < ntrk && valid_ss(c->record_time(first + kept))) ++kept;
            }
            // A group whose first snapshot time is bad still goes to the consumer, which
            // may have to make room for it first.
            c->add_group({per, tag, first, kept, 0}, trk.offset());
            if (kept < ntrk) {
                bad_date = c->record_time(first + kept);
                ending = Ending::bad_date;
                break;
            }
        }
    } catch (const RunFailure& e) {
        failure = e;
        ending = Ending::failure;
    }
    // An ending after the point where nothing more mattered is never reached.
    if (pipe.finish()) return;
    switch (ending) {
    case Ending::end_of_file:
    case Ending::settled:
        return;
    case Ending::capacity:
        check_ntrk(lstu.file, per.ntrk); // reports and halts
        return;
    case Ending::bad_date:
        (void)julian_to_gregorian(lstu, bad_date); // reports and halts
        return;
    case Ending::failure:
        fail(failure->status, std::move(failure->diagnostic));
    }
}

} // namespace zephalor
