// The reader behind the Python module on every track file of the fuzz corpus, in process
// beside zephalor's own run on the same file, so that the sanitizer builds check it too
// (they do not build the module): each file ends as zephalor's run ends, with the same
// status and explanation, or gives as many records as zephalor writes lines.
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "driver/run.h"
#include "fixtext.h"
#include "support/plot_header.h"
#include "support/testutil.h"
#include "tools/python/trackread.h"

#ifndef ZEPHALOR_SOURCE_DIR
#error "ZEPHALOR_SOURCE_DIR must be defined by the build"
#endif

namespace zephalor {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The source names the harness's trailer byte chooses (bits 0-2), as its control file
// gives them once read.
constexpr const char* kTrailerSources[8] = {"STACK001",       "stack002", "Stack003", "STACK010",
                                            "NOSUCHSOURCE99", "",         "STACK001", "STACK001"};

std::vector<fs::path> corpus() {
    std::vector<fs::path> files;
    for (const char* d : {"corpus", "seeds", "regressions"}) {
        const fs::path dir = fs::path(ZEPHALOR_SOURCE_DIR) / "fuzz" / d / "fuzz_run";
        if (!fs::is_directory(dir)) continue;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string lf_lines(std::string s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    return out;
}

std::string without_final_lf(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

struct Outcome {
    int status = 0;
    std::string message;
    int64_t records = 0;
};

// zephalor on the file, and what the module's error would say.
Outcome zephalor_run(const TempDir& dir, const std::string& track, const std::string& source) {
    test::write_file(dir.file("zephalor.inp"),
                     "'" + track + "'\n'" + dir.file("out.plt") + "'\n'" + source + "'\n");
    fs::remove(dir.file("out.plt"));
    const int out = ::open(dir.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    RunSetup setup;
    const std::string ctl = dir.file("zephalor.inp");
    setup.arg1 = ctl.c_str();
    setup.list_name = dir.file("ZEPHALOR.LST");
    setup.stdout_fd = out;
    setup.stderr_fd = err;
    Outcome o;
    o.status = run_zephalor(setup);
    ::close(out);
    ::close(err);
    const std::string stderr_text = test::read_file(dir.file("stderr"));
    if (o.status == 1)
        o.message =
            without_final_lf(lf_lines(test::read_file(dir.file("ZEPHALOR.LST")) + stderr_text));
    else
        o.message = without_final_lf(stderr_text);
    if (o.status == 0) {
        // The data lines: those after the header's own last line.
        o.records = test::plot_data_lines(test::read_file(dir.file("out.plt")));
    }
    return o;
}

// The module's calls for one source.
Outcome module_read(const std::string& track, const std::string& source) {
    Outcome o;
    try {
        const pyread::Header h = pyread::read_header_of(track);
        const pyread::SourceRef ref = pyread::find_source_named(h, text_of<16>(source));
        const pyread::Counts counts = pyread::count_groups(track, h);
        pyread::Selection sel;
        sel.all = false;
        sel.sources = {ref};
        o.records = pyread::read_columns(track, h, counts, sel, -18000).n;
    } catch (const pyread::ReadFailed& f) {
        o.status = f.error().status;
        o.message = f.error().message;
    }
    return o;
}

TEST(TrackRead, EndsEveryCorpusFileAsZephalorDoes) {
    const std::vector<fs::path> files = corpus();
    ASSERT_GT(files.size(), 100u);
    TempDir dir;
    const std::string track = dir.file("track.dat");
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.filename().string());
        std::string bytes = test::read_file(f.string());
        const unsigned char trailer = bytes.empty() ? 0 : static_cast<unsigned char>(bytes.back());
        if (!bytes.empty()) bytes.pop_back();
        test::write_file(track, bytes);
        const std::string source = kTrailerSources[trailer & 7];

        const Outcome z = zephalor_run(dir, track, source);
        const Outcome m = module_read(track, source);
        EXPECT_EQ(m.status, z.status);
        EXPECT_EQ(m.message, z.message);
        EXPECT_EQ(m.records, z.records);

        // Every source at once, and the counts alone: either a result or a ReadFailed.
        try {
            const pyread::Header h = pyread::read_header_of(track);
            const pyread::Counts counts = pyread::count_groups(track, h);
            const pyread::Columns all = pyread::read_columns(track, h, counts, {}, 0);
            EXPECT_FALSE(counts.error.has_value());
            EXPECT_EQ(all.n, counts.total.records);
        } catch (const pyread::ReadFailed& e) {
            EXPECT_NE(e.error().status, 0);
            EXPECT_FALSE(e.error().message.empty());
        }
    }
}

TEST(TrackRead, RangesOfGroupsReadFromTheirOffsetsGiveTheFileReadWhole) {
    // Shows, on every corpus file, the ranges of snapshot groups read from their offsets
    // giving every record of the whole file in order, and the checking first pass ending
    // where, and as, reading every source ends.
    TempDir dir;
    const std::string track = dir.file("track.dat");
    int cut_files = 0;
    std::vector<fs::path> files = corpus();
    const std::size_t fuzz_files = files.size();
    for (const char* example : {"track.dat", "plume.dat"})
        files.push_back(fs::path(ZEPHALOR_SOURCE_DIR) / "examples" / example);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path& f = files[i];
        SCOPED_TRACE(f.filename().string());
        std::string bytes = test::read_file(f.string());
        if (!bytes.empty() && i < fuzz_files) bytes.pop_back(); // the harness's trailer byte
        test::write_file(track, bytes);
        std::optional<pyread::Header> h;
        try {
            h.emplace(pyread::read_header_of(track));
        } catch (const pyread::ReadFailed&) {
            continue; // no groups to cut
        }
        std::optional<pyread::Columns> all;
        std::optional<pyread::ReadError> failure;
        try {
            all.emplace(pyread::read_columns(track, *h, pyread::count_groups(track, *h), {}, 0));
        } catch (const pyread::ReadFailed& e) {
            failure = e.error();
        }
        const pyread::Ranges checked = pyread::group_ranges(track, *h, 5, true);
        ASSERT_EQ(checked.error.has_value(), failure.has_value());
        if (failure) {
            EXPECT_EQ(checked.error->status, failure->status);
            EXPECT_EQ(checked.error->message, failure->message);
            EXPECT_EQ(checked.error->offset, failure->offset);
            continue;
        }
        const pyread::Ranges skipped = pyread::group_ranges(track, *h, 5, false);
        ASSERT_FALSE(skipped.error.has_value());
        ASSERT_EQ(skipped.ranges.size(), checked.ranges.size());
        int64_t at = 0;
        for (const pyread::GroupRange& r : skipped.ranges) {
            const pyread::Columns part = pyread::read_range(track, *h, r, 0);
            ASSERT_EQ(part.n, r.records);
            for (int64_t k = 0; k < part.n; ++k) {
                ASSERT_EQ(std::memcmp(&part.x[k], &all->x[at + k], sizeof(float)), 0);
                ASSERT_EQ(part.time[k], all->time[at + k]);
                ASSERT_EQ(part.ss_dathr[k], all->ss_dathr[at + k]);
                ASSERT_EQ(part.src_num[k], all->src_num[at + k]);
                ASSERT_EQ(part.ipnum[k], all->ipnum[at + k]);
            }
            at += part.n;
        }
        EXPECT_EQ(at, all->n);
        cut_files += skipped.ranges.size() > 1 ? 1 : 0;
    }
    EXPECT_GT(cut_files, 5);
}

TEST(TrackRead, SnapshotTimesFromTheDayCount) {
    // Shows the day count of the track file's dates: 2100 day 60 is 1 March, and the
    // zone's offset moves local times to UTC.
    struct Case {
        int32_t julian, sec, offset;
        int64_t seconds; // since 1970
    };
    const Case cases[] = {
        {197000100, 0, 0, 0},
        {196936523, 3599, 0, -1},
        {201936521, 112, -18000, 1577844112},
        {210006000, 0, 0, 4107542400},
        {200406012, 0, 3600, 1078052400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.julian);
        EXPECT_EQ(pyread::snapshot_ns(c.julian, c.sec, c.offset), c.seconds * 1000000000);
    }
    EXPECT_EQ(pyread::snapshot_ns(230000100, 0, 0), pyread::kNaT);
    EXPECT_EQ(pyread::snapshot_ns(-2147483647 - 1, -2147483647 - 1, 0), pyread::kNaT);
}

} // namespace
} // namespace zephalor
