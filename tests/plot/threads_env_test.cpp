// The thread count from ZEPHALOR_THREADS: a whole number from 1 to 256 in digits alone,
// anything else the automatic choice (0); and the workers the automatic choice starts.
#include <gtest/gtest.h>

#include "plot/thread_count.h"

namespace zephalor {
namespace {

TEST(ThreadsFromEnv, OnlyPlainCountsInRange) {
    struct Row {
        const char* value;
        int threads;
    } rows[] = {
        {nullptr, 0},
        {"", 0},
        {"1", 1},
        {"4", 4},
        {"04", 4},
        {"256", 256},
        {"257", 0},
        {"0", 0},
        {"-1", 0},
        {"+4", 0},
        {" 4", 0},
        {"4 ", 0},
        {"4x", 0},
        {"0x10", 0},
        {"auto", 0},
        {"2147483648", 0},
        {"99999999999999999999", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value == nullptr ? "(unset)" : row.value);
        EXPECT_EQ(threads_from_env(row.value), row.threads);
    }
}

// The automatic choice's workers: none on two processors, where the reading and the
// writing thread compose alone; then one for each processor beyond those two, at most
// the count auto_workers chose.
TEST(AutoPipelineWorkers, ProcessorsBeyondTheReadingAndWritingThreads) {
    EXPECT_EQ(auto_pipeline_workers(auto_workers(kThreadsFrom, 2), 2), 0);
    EXPECT_EQ(auto_pipeline_workers(auto_workers(kThreadsFrom, 3), 3), 1);
    EXPECT_EQ(auto_pipeline_workers(auto_workers(kThreadsFrom, 4), 4), 2);
    EXPECT_EQ(auto_pipeline_workers(auto_workers(kThreadsFrom, 9), 9), 7);
    EXPECT_EQ(auto_pipeline_workers(auto_workers(kThreadsFrom, 15), 15), 8);
    EXPECT_EQ(auto_pipeline_workers(auto_workers(kThreadsFrom, 64), 64), 8);
}

} // namespace
} // namespace zephalor
