// The run sequence: open the files, read the control file, run the three phases, close.
#pragma once

#include <cstddef>
#include <string>

namespace zephalor {

struct RunSetup {
    const char* arg1 = nullptr;             // the first command-line argument, if any
    std::string list_name = "ZEPHALOR.LST"; // the list file, in the working directory
    int stdout_fd = 1;                      // the console
    int stderr_fd = 2;
    // Threads composing the plot file's lines: 0 chooses from the track file's size and
    // the processors, 1 is the single-threaded run, N > 1 is N worker threads. The files
    // and the ending of a run are the same whatever the count.
    int threads = 0;
    // Sizes for tests (0: the usual ones): the plot file's buffer (at least 4096 bytes)
    // and the track records of a chunk of work (at least 200).
    std::size_t plot_buffer = 0;
    int chunk_records = 0;
    // For tests: the worker threads of a threaded run (-1: as the count says; 0: none,
    // the reading and the writing thread compose the lines, as on two processors).
    int workers = -1;
};

// Runs the whole program once and returns its exit status. Every ending (normal, halt,
// run-time failure) returns here with the files closed by the closing rules.
int run_zephalor(const RunSetup& setup);

// The program as the command line starts it: `--help` or `--version` as argument 1 print
// the usage or the version on standard output and return 0, without touching the list
// file, but only when no file of that name exists (a control file may be called so);
// any other argument 1 is the control file's name for run_zephalor. With setup.threads
// 0, the thread count comes from ZEPHALOR_THREADS.
int zephalor_main(const RunSetup& setup);

// The text of --help (--version: version_text in textio/version.h).
extern const char* const kUsage;

} // namespace zephalor
