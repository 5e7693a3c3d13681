// The run sequence in process: whatever exception ends a run, the files are closed by the
// closing rules and the status is the program's.
#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/run.h"
#include "params.h"
#include "support/fixtures.h"
#include "support/testutil.h"

#if defined(__GNUC__) && !defined(__clang__)
// The replacement below pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Allocation failure on demand: the allocation numbered `fail_at` (counting from 1 after
// arming) throws std::bad_alloc, once.
namespace {
std::atomic<long> allocations{0};
std::atomic<long> fail_at{0};
} // namespace

void* operator new(std::size_t n) {
    const long at = fail_at.load();
    if (at > 0 && allocations.fetch_add(1) + 1 == at) {
        fail_at = 0;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace zephalor {
namespace {

using test::read_file;
using test::TempDir;

struct Ending {
    int status;
    std::string err, plot, list;
};

// One run with the k-th allocation failing (0: none; -1: none, and count them).
Ending run_failing_at(const TempDir& dir, long k, int threads, int workers = -1) {
    test::write_file(dir.file("out.plt"), std::string(5000, 'x') + "\r\n"); // an older, longer file
    const std::string err = dir.file("stderr");
    const int efd = test::open_write(err);
    RunSetup setup;
    const std::string ctl = dir.file("zephalor.inp");
    setup.arg1 = ctl.c_str();
    setup.list_name = dir.file("ZEPHALOR.LST");
    setup.stdout_fd = efd;
    setup.stderr_fd = efd;
    setup.threads = threads;
    setup.workers = workers;
    allocations = 0;
    fail_at = k < 0 ? std::numeric_limits<long>::max() : k;
    const int status = run_zephalor(setup);
    fail_at = 0;
    int close_err = 0;
    platform::close(efd, close_err);
    return {status, read_file(err), read_file(dir.file("out.plt")),
            read_file(dir.file("ZEPHALOR.LST"))};
}

// Shows that running out of memory anywhere in a run ends it with status 12 and a
// diagnostic, the list file empty and the plot file either untouched or cut after whole
// lines, never with an escaped exception or a file left half-written; on worker threads,
// an allocation that the threads' own setup cannot make means fewer threads (or none),
// and the run goes on to its normal end.
TEST(RunSequence, OutOfMemoryAnywhereEndsWithStatus12) {
    TempDir dir;
    test::write_file(dir.file("track.dat"), test::small_track());
    test::write_control(dir, "zephalor.inp", dir.file("track.dat"), dir.file("out.plt"), "stack1");
    const std::string older = std::string(5000, 'x') + "\r\n";
    // Single-threaded, on four workers, and on none (the reading and the writing thread
    // composing the lines).
    const struct { int threads, workers; } shapes[] = {{1, -1}, {4, -1}, {2, 0}};
    for (const auto [threads, workers] : shapes) {
        const Ending normal = run_failing_at(dir, -1, threads, workers);
        ASSERT_EQ(normal.status, 0) << normal.err;
        const long total = allocations;
        int failures = 0;
        for (long k = 1; k <= total; ++k) {
            SCOPED_TRACE(testing::Message()
                         << threads << " threads, " << workers << " workers, allocation " << k);
            const Ending e = run_failing_at(dir, k, threads, workers);
            if (e.status == 0) { // an allocation that could be done without
                EXPECT_EQ(e.plot, normal.plot);
                EXPECT_GT(threads, 1);
                continue;
            }
            ++failures;
            EXPECT_EQ(e.status, 12);
            EXPECT_EQ(e.err, "zephalor: out of memory\n");
            EXPECT_EQ(e.list, "");
            EXPECT_TRUE(e.plot == older || normal.plot.compare(0, e.plot.size(), e.plot) == 0)
                << e.plot;
            EXPECT_TRUE(e.plot.empty() || e.plot.ends_with("\r\n"));
        }
        EXPECT_GT(failures, 5); // the run allocates: files, buffers, the header record
    }
}

// Shows that a chunk of the threaded loop that cannot be made never stops the run: with
// too few chunks, the writing thread could hold every one, waiting for the next while
// the reading thread waits for one to fill.
TEST(RunSequence, OutOfMemoryForTheThreadsChunksNeverStopsTheRun) {
    TempDir dir;
    trackgen::HeaderFields h;
    h.srcnames = {{"STACK1", "STACK2"}};
    std::string track;
    trackgen::write_header(track, h);
    for (int g = 0; g < 80; ++g) { // 16,000 records: eight chunks
        trackgen::PeriodFields p;
        p.dathr_b = p.dathr_e = 202000100;
        p.src_type = 1;
        p.src_num = 1;
        p.ipnum = g;
        std::vector<trackgen::TrackRecord> recs(MXTRAK);
        for (int k = 0; k < MXTRAK; ++k) {
            recs[static_cast<std::size_t>(k)].ss_dathr = 202000100;
            recs[static_cast<std::size_t>(k)].x = static_cast<float>(k) * 0.37f;
        }
        trackgen::write_group(track, p, recs);
    }
    test::write_file(dir.file("track.dat"), track);
    test::write_control(dir, "zephalor.inp", dir.file("track.dat"), dir.file("out.plt"), "stack1");
    const Ending normal = run_failing_at(dir, -1, 4);
    ASSERT_EQ(normal.status, 0) << normal.err;
    const long total = allocations;
    for (long k = 1; k <= total; ++k) {
        SCOPED_TRACE(k);
        const Ending e = run_failing_at(dir, k, 4);
        if (e.status == 0)
            EXPECT_EQ(e.plot, normal.plot);
        else
            EXPECT_EQ(e.status, 12);
    }
}

} // namespace
} // namespace zephalor
