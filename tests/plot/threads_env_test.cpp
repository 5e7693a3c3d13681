// The thread count from ZEPHALOR_THREADS: a whole number from 1 to 256 in digits alone,
// anything else the automatic choice (0).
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

} // namespace
} // namespace zephalor
