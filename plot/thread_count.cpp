#include "plot/thread_count.h"

#include <algorithm>

namespace zephalor {

int auto_workers(uint64_t track_bytes, unsigned cpus) {
    if (track_bytes < kThreadsFrom || cpus < 2) return 1;
    return static_cast<int>(std::min(cpus, kMaxAutoWorkers));
}

int auto_pipeline_workers(int workers, unsigned cpus) {
    return cpus <= 2 ? 0 : std::min(workers, static_cast<int>(cpus - 2));
}

int threads_from_env(const char* value) {
    if (value == nullptr || *value == '\0') return 0;
    int n = 0;
    for (const char* p = value; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        n = n * 10 + (*p - '0');
        if (n > kMaxThreads) return 0;
    }
    return n;
}

} // namespace zephalor
