// zephalor-split's command line as a library: the arguments read into options, and the
// program as one function over the command line, so that main is a few lines and the tests
// read command lines without a process.
#pragma once

#include <string>
#include <vector>

#include "tools/split/split.h"

namespace zephalor::split {

struct SplitArgs {
    SplitOptions run; // TRACKFILE, OUTDIR, --source, --open-files
    bool help = false;
    bool version = false;
};

// Reads the arguments after the program name, GNU style (util/cmdline). Returns false,
// with the message in `error`, on bad usage: an option it does not know or with a wrong
// value, an extra operand, and (unless --help or --version is given) a missing one.
bool parse_split_args(const std::vector<std::string>& args, SplitArgs& o, std::string& error);

// The command line as main gets it: --help, --version, or the run with the thread count
// from ZEPHALOR_THREADS; returns the exit status (2 on bad usage).
int split_main(int argc, char** argv);

extern const char* const kSplitUsage;

} // namespace zephalor::split
