// How many threads compose the data lines: the automatic choice from the track file's
// size and the processors, and the count the environment asks for.
#pragma once

#include <cstdint>

namespace zephalor {

// Track files smaller than this are done on one thread: starting threads costs more than
// they save there (measured with every record written: break-even from 1 MB on a quiet
// machine to 5 MB on a busy one).
inline constexpr uint64_t kThreadsFrom = uint64_t{4} << 20;
// More workers than this gain nothing: reading the track file or writing the plot file
// is then the slowest part.
inline constexpr unsigned kMaxAutoWorkers = 8;
// The most threads a count asked for may give.
inline constexpr int kMaxThreads = 256;

// The workers for a track file of `track_bytes` bytes on a machine with `cpus`
// processors to run on: 1 (the single-threaded loop) below kThreadsFrom, else one per
// processor, at most kMaxAutoWorkers.
int auto_workers(uint64_t track_bytes, unsigned cpus);

// The worker threads of the threaded loop for the automatic choice, `workers` (> 1) from
// auto_workers on `cpus` processors: one for each processor beyond two, the reading and
// the writing thread's (which compose lines whenever they would wait), at most `workers`;
// none on two processors. Measured with every record written, this gained a third on
// three to six processors over one worker per processor.
int auto_pipeline_workers(int workers, unsigned cpus);

// The thread count the environment variable ZEPHALOR_THREADS asks for: its value when it
// is a whole number from 1 to kMaxThreads written in digits alone, else 0 (the automatic
// choice); 0 when it is not set (value nullptr).
int threads_from_env(const char* value);

} // namespace zephalor
