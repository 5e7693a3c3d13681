// The run sequence: open the files, read the control file, run the three phases, close.
#pragma once

#include <string>

namespace zephalor {

struct RunSetup {
    const char* arg1 = nullptr;            // the first command-line argument, if any
    std::string list_name = "ZEPHALOR.LST"; // the list file, in the working directory
    int stdout_fd = 1;                     // the console
    int stderr_fd = 2;
};

// Runs the whole program once and returns its exit status. Every ending (normal, halt,
// run-time failure) returns here with the files closed by the closing rules.
int run_zephalor(const RunSetup& setup);

} // namespace zephalor
