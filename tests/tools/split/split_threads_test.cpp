// zephalor-split single-threaded and on worker threads side by side, on a track file of
// megabytes with five sources: endings of one source and of all of them placed at several
// points, plot files that fill up at several sizes (each its own, so that the sources stop
// at different points, and all of them stop before the end). Both runs must leave the
// same files in the output directory, the same console texts and the same status.
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/run.h"
#include "tools/trackgen/trackwriter.h"

namespace zephalor {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;
using trackgen::HeaderFields;
using trackgen::PeriodFields;
using trackgen::TrackRecord;

std::string split_bin() {
    return test::tool_bin("zephalor-split");
}

constexpr int kGroups = 600;

enum class Ending { none, own_date, period, capacity, cut };
const char* ending_name(Ending e) {
    switch (e) {
    case Ending::none:
        return "no ending";
    case Ending::own_date:
        return "one source's bad snapshot date";
    case Ending::period:
        return "a bad period";
    case Ending::capacity:
        return "too many records";
    case Ending::cut:
        return "cut inside a group";
    }
    return "?";
}

// Group i is of source (type 1 + i % 2, number 1 + i % 3), with 1 to 200 records.
std::string track_file(Ending ending, int at) {
    HeaderFields h;
    h.srcnames = {{"A1", "A2", "A3"}, {"B1", "B2", "B3"}};
    h.comments = {"Split side by side"};
    std::string out;
    trackgen::write_header(out, h);
    for (int i = 0; i < kGroups; ++i) {
        PeriodFields p;
        p.dathr_b = 202000000 + (1 + i % 365) * 100;
        p.dathr_e = p.dathr_b + 1;
        p.src_type = 1 + i % 2;
        p.src_num = 1 + i % 3;
        p.ipnum = i;
        std::vector<TrackRecord> recs(static_cast<std::size_t>(1 + (i * 53) % 200));
        for (std::size_t k = 0; k < recs.size(); ++k) {
            TrackRecord& t = recs[k];
            t.ss_dathr =
                202000000 +
                static_cast<int32_t>(1 + (static_cast<std::size_t>(i) + k / 24) % 365) * 100 +
                static_cast<int32_t>(k % 24);
            t.x = static_cast<float>(i) + 0.25f * static_cast<float>(k);
            t.y = -1e-3f * static_cast<float>(k);
            t.sig_y = 7.0f + static_cast<float>(i);
            t.age_sec = static_cast<float>(k * 60);
        }
        if (i == at) {
            if (ending == Ending::own_date) recs[recs.size() / 2].ss_dathr = 202036700;
            if (ending == Ending::period) p.dathr_e = 202000000;
            if (ending == Ending::capacity) {
                p.ntrk = 201;
                recs.clear();
            }
            if (ending == Ending::cut) {
                trackgen::write_group(out, p, recs);
                out.resize(out.size() - 56 * (recs.size() / 2) - 9);
                return out;
            }
        }
        trackgen::write_group(out, p, recs);
    }
    return out;
}

struct Outcome {
    int status = -1;
    std::string out, err;
    std::map<std::string, std::string> files; // the output directory
    bool operator==(const Outcome&) const = default;
};

std::string describe(const Outcome& o) {
    std::ostringstream s;
    s << "status " << o.status << ", stderr '" << o.err << "', files:";
    for (const auto& [name, bytes] : o.files) s << " " << name << " (" << bytes.size() << ")";
    return s.str();
}

Outcome run(const std::string& track, const std::string& threads, uint64_t limit) {
    TempDir dir;
    write_file(dir.file("track.dat"), track);
    const test::ScopedEnv env("ZEPHALOR_THREADS", threads);
    test::Limits limits;
    limits.file_size_bytes = limit;
    const test::RunResult r =
        test::run_in(dir.path(), split_bin(), {"track.dat", "out"}, test::Quoting::runtime, limits);
    Outcome o{r.status, r.out, r.err, {}};
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir.file("out"), ec))
        o.files[e.path().filename().string()] = read_file(e.path().string());
    return o;
}

TEST(SplitThreads, EveryEndingAtEveryPlaceUnderEveryFileLimit) {
    // Shows that the threaded split ends each source and the whole run as the single-
    // threaded one does, whichever of a source's own halt, its full plot file, an ending
    // of every source and the last source stopping comes first.
    ASSERT_TRUE(fs::exists(split_bin())) << "no zephalor-split at '" << split_bin() << "'";
    const std::string full_track = track_file(Ending::none, -1);
    const Outcome full = run(full_track, "1", 0);
    ASSERT_EQ(full.status, 0) << full.err;
    ASSERT_EQ(full.files.size(), 8u); // six plot files, the list file, the table
    ASSERT_GT(full.files.at("A1.plt").size(), std::size_t{1} << 20);

    // 0: no limit; then every file stopping in its first buffer, the sources stopping at
    // different points, and all of them before the end.
    const uint64_t limits[] = {0, 4096, 300000, 1 << 20};
    const Ending endings[] = {Ending::own_date, Ending::period, Ending::capacity, Ending::cut};
    struct Case {
        Ending ending;
        int at;
    };
    std::vector<Case> cases = {{Ending::none, -1}};
    for (Ending e : endings)
        for (int at : {2, kGroups / 3, kGroups - 3}) cases.push_back({e, at});
    for (const Case& c : cases) {
        const std::string track = track_file(c.ending, c.at);
        for (uint64_t limit : limits) {
            if (limit != 0 && !test::file_size_limits()) continue;
            SCOPED_TRACE(testing::Message() << ending_name(c.ending) << " at group " << c.at
                                            << ", file limit " << limit);
            const Outcome one = run(track, "1", limit);
            const Outcome four = run(track, "4", limit);
            EXPECT_EQ(four, one) << "single-threaded: " << describe(one)
                                 << "\nthreaded:        " << describe(four);
            if (limit == 0 && c.ending != Ending::none) {
                EXPECT_NE(one.status, 0);
            }
        }
    }
}

} // namespace
} // namespace zephalor
