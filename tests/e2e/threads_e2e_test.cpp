// The single-threaded run and the run on worker threads side by side, on track files of
// megabytes: each ending the reading can meet, placed at several points of the file, and
// plot files that fill up before, around and after that point. Both runs must leave the
// same plot and list files, the same standard output and error, and the same status.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/run.h"

namespace zephalor {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;
using trackgen::HeaderFields;
using trackgen::PeriodFields;
using trackgen::TrackRecord;

constexpr int kGroups = 300;

// How the file ends.
enum class Ending {
    none,          // at its end
    snapshot_date, // a selected record's snapshot time on day 367
    other_period,  // a group of the other source beginning on day 0
    period_end,    // a selected group ending on day 0
    capacity,      // a group announcing 201 records
    cut,           // the file ends inside a group's records
    short_record,  // a track record of 40 bytes
};
const char* ending_name(Ending e) {
    switch (e) {
    case Ending::none:
        return "no ending";
    case Ending::snapshot_date:
        return "bad snapshot date";
    case Ending::other_period:
        return "bad period of another source";
    case Ending::period_end:
        return "bad period end";
    case Ending::capacity:
        return "too many records";
    case Ending::cut:
        return "cut inside a group";
    case Ending::short_record:
        return "record too short";
    }
    return "?";
}

// Group i: of STACK1 (selected) unless i % 4 == 3, with 1 to 200 records whose values
// and so line lengths vary.
int32_t records_of(int i) {
    return 1 + (i * 37) % 200;
}
bool selected(int i) {
    return i % 4 != 3;
}

TrackRecord record(int i, int k) {
    TrackRecord t;
    t.ss_dathr = 202000000 + (1 + (i + k / 24) % 365) * 100 + k % 24;
    t.ss_sec = (i * 7 + k) % 3600;
    t.x = static_cast<float>(i) * 1000.0f + static_cast<float>(k) * 0.37f;
    t.y = -static_cast<float>(k) * 12.5f - 0.001f * static_cast<float>(i);
    t.z = static_cast<float>(k % 13) * 1e-3f;
    t.sig_y = 1e9f + static_cast<float>(i);
    t.sig_z = static_cast<float>(k) / 3.0f;
    t.zi = 850.0f;
    t.age_sec = static_cast<float>(i * 200 + k);
    t.pf_code = k % 5;
    return t;
}

PeriodFields period_of(int i) {
    PeriodFields p;
    p.dathr_b = 202000000 + (1 + i % 365) * 100;
    p.dathr_e = p.dathr_b + 1;
    p.sec_b = i % 60;
    p.sec_e = 0;
    p.src_type = 1;
    p.src_num = selected(i) ? 1 : 2;
    p.ipnum = i;
    return p;
}

// The track file with `ending` placed at group `at`.
std::string track_file(Ending ending, int at) {
    HeaderFields h;
    h.srcnames = {{"STACK1", "STACK2"}};
    h.comments = {"Threads side by side"};
    std::string out;
    trackgen::write_header(out, h);
    for (int i = 0; i < kGroups; ++i) {
        PeriodFields p = period_of(i);
        std::vector<TrackRecord> recs;
        for (int k = 0; k < records_of(i); ++k) recs.push_back(record(i, k));
        if (i == at) {
            switch (ending) {
            case Ending::none:
                break;
            case Ending::snapshot_date:
                recs[recs.size() / 2].ss_dathr = 202036700;
                break;
            case Ending::other_period:
                p.src_num = 2;
                p.dathr_b = 0;
                break;
            case Ending::period_end:
                p.src_num = 1;
                p.dathr_e = 202000000;
                break;
            case Ending::capacity:
                p.ntrk = 201;
                recs.clear();
                break;
            case Ending::cut: {
                trackgen::write_group(out, p, recs);
                out.resize(out.size() - 56 * (recs.size() / 2) - 13);
                return out;
            }
            case Ending::short_record: {
                const std::size_t start = out.size();
                trackgen::write_group(out, p, recs);
                const std::size_t rec = start + 40 + 56 * (recs.size() / 2);
                out[rec] = 40; // the length word's low byte: 48 becomes 40
                continue;
            }
            }
        }
        trackgen::write_group(out, p, recs);
    }
    return out;
}

struct Outcome {
    int status = -1;
    std::string out, err, plot, list;
    bool operator==(const Outcome&) const = default;
};

std::string describe(const Outcome& o) {
    std::ostringstream s;
    s << "status " << o.status << ", plot " << o.plot.size() << " bytes, list " << o.list.size()
      << " bytes, stdout '" << o.out << "', stderr '" << o.err << "'";
    return s.str();
}

// Runs zephalor with ZEPHALOR_THREADS=threads on `track` in a fresh directory.
Outcome run(const std::string& track, const std::string& threads, uint64_t limit) {
    TempDir dir;
    write_file(dir.file("track.dat"), track);
    test::write_control(dir, "zephalor.inp", "track.dat", "out.plt", "STACK1");
    const test::ScopedEnv env("ZEPHALOR_THREADS", threads);
    test::Limits limits;
    limits.file_size_bytes = limit;
    const test::RunResult r =
        test::run_in(dir.path(), test::zephalor_bin(), {}, test::Quoting::zephalor, limits);
    return {r.status, r.out, r.err, read_file(dir.file("out.plt")),
            read_file(dir.file("ZEPHALOR.LST"))};
}

TEST(Threads, EveryEndingAtEveryPlaceUnderEveryPlotLimit) {
    // Shows that the threaded run ends exactly as the single-threaded one, whichever of
    // an ending met while reading and a plot file that cannot take more comes first:
    // the lines before the ending and no more, the ending's list-file and console texts
    // only when the plot file took every line before it, and a failed write reported
    // where the single-threaded run reports it.
    const std::string full_track = track_file(Ending::none, -1);
    const Outcome full = run(full_track, "1", 0);
    ASSERT_EQ(full.status, 0) << full.err;
    ASSERT_GT(full.plot.size(), std::size_t{5} << 19); // 2.5 MiB: past two flushes
    ASSERT_EQ(run(full_track, "4", 0), full);

    const uint64_t size = full.plot.size();
    // 0: no limit; the others inside the first flush, just short of the buffer, and
    // through the file.
    const uint64_t limits[] = {0,        4096,         (std::uint64_t{1} << 20) - 1,
                               size / 3, size / 2 + 7, size - 1};
    const int places[] = {1, kGroups / 3, kGroups / 2, kGroups - 2}; // selected groups
    const Ending endings[] = {Ending::snapshot_date, Ending::other_period, Ending::period_end,
                              Ending::capacity,      Ending::cut,          Ending::short_record};
    const int statuses[] = {1, 1, 1, 1, 12, 8}; // of the endings, with no limit
    struct Case {
        Ending ending;
        int at;
        int status;
    };
    std::vector<Case> cases = {{Ending::none, -1, 0}};
    for (std::size_t i = 0; i < std::size(endings); ++i)
        for (int at : places) cases.push_back({endings[i], at, statuses[i]});
    for (const Case& c : cases) {
        const std::string track = track_file(c.ending, c.at);
        for (uint64_t limit : limits) {
            if (limit != 0 && !test::file_size_limits()) continue;
            SCOPED_TRACE(testing::Message() << ending_name(c.ending) << " at group " << c.at
                                            << ", plot limit " << limit);
            const Outcome one = run(track, "1", limit);
            const Outcome four = run(track, "4", limit);
            EXPECT_EQ(four, one) << "single-threaded: " << describe(one)
                                 << "\nthreaded:        " << describe(four);
            // The single-threaded run itself: a prefix of the whole output, within the
            // limit, and without one the ending's status and lines before it only.
            EXPECT_EQ(full.plot.compare(0, one.plot.size(), one.plot), 0);
            if (limit > 0) {
                EXPECT_LE(one.plot.size(), limit);
            } else {
                EXPECT_EQ(one.status, c.status) << one.err;
                if (c.ending != Ending::none) {
                    EXPECT_LT(one.plot.size(), size);
                }
            }
        }
    }
}

TEST(Threads, ListAndPlotFilesOnOneSmallFileSystem) {
    // Shows the two runs side by side when the list file and the plot file share a file
    // system too small for the plot file, so that which file is written first decides
    // what fits: a halt's explanation must reach the list file exactly when it does in
    // the single-threaded run. Needs a private mount namespace (skipped without one).
    if (test::kWindows) GTEST_SKIP() << "no private tmpfs on Windows";
    const std::string base = track_file(Ending::none, -1);
    const uint64_t size = run(base, "1", 0).plot.size();
    TempDir outside;
    write_file(outside.file("probe.sh"), "mount -t tmpfs -o size=64k tmpfs \"$1\"\n");
    fs::create_directory(outside.file("mnt"));
    const test::RunResult probe =
        test::run_in(outside.path(), "/usr/bin/unshare",
                     {"-rm", "/bin/sh", outside.file("probe.sh"), outside.file("mnt")});
    if (probe.status != 0) GTEST_SKIP() << "no private tmpfs: " << probe.err;

    // Mounts a tmpfs of `kib` KiB, runs zephalor in it on the track file outside, and
    // copies the plot and list files out; exits with zephalor's status.
    write_file(outside.file("run.sh"),
               "mount -t tmpfs -o size=\"$1\"k tmpfs \"$2/mnt\" || exit 99\n"
               "cd \"$2/mnt\" || exit 99\n"
               "printf \"'%s'\\n'out.plt'\\n'STACK1'\\n\" \"$2/track.dat\" > \"$2/zephalor.inp\"\n"
               "ZEPHALOR_THREADS=\"$3\" \"$4\" \"$2/zephalor.inp\"\n"
               "status=$?\n"
               "cp out.plt ZEPHALOR.LST \"$2/\" 2>/dev/null\n"
               "exit $status\n");
    auto run_small = [&](const std::string& track, const std::string& threads, uint64_t kib) {
        write_file(outside.file("track.dat"), track);
        fs::remove(outside.file("out.plt"));
        fs::remove(outside.file("ZEPHALOR.LST"));
        const test::RunResult r =
            test::run_in(outside.path(), "/usr/bin/unshare",
                         {"-rm", "/bin/sh", outside.file("run.sh"), std::to_string(kib),
                          outside.path().string(), threads, test::zephalor_bin()});
        return Outcome{r.status, r.out, r.err, read_file(outside.file("out.plt")),
                       read_file(outside.file("ZEPHALOR.LST"))};
    };
    const uint64_t sizes_kib[] = {size / 1024 / 3, size / 1024 / 2, size / 1024 - 4};
    const Ending endings[] = {Ending::none, Ending::snapshot_date, Ending::capacity};
    for (Ending e : endings) {
        for (int at : {kGroups / 2, kGroups - 2}) {
            const std::string track = track_file(e, at);
            for (uint64_t kib : sizes_kib) {
                SCOPED_TRACE(testing::Message()
                             << ending_name(e) << " at group " << at << ", " << kib << " KiB");
                const Outcome one = run_small(track, "1", kib);
                const Outcome four = run_small(track, "4", kib);
                ASSERT_NE(one.status, 99) << one.err;
                EXPECT_EQ(four, one) << "single-threaded: " << describe(one)
                                     << "\nthreaded:        " << describe(four);
            }
        }
    }
}

} // namespace
} // namespace zephalor
