// Runs a built program in a directory and collects its exit status and output.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace zephalor::test {

struct RunResult {
    int status = -1; // exit status, or -1 when the program did not exit normally
    std::string out; // standard output
    std::string err; // standard error
};

// The path of a built program, from the environment variable CTest sets, made absolute
// (on Windows a path from the build system names no drive).
std::string program(const char* env_var);
inline std::string zephalor_bin() {
    return program("ZEPHALOR_BIN");
}
// A further program, `name` beside zephalor in the build's bin/ (empty when zephalor's
// path is not known).
inline std::string tool_bin(const std::string& name) {
    const std::string bin = zephalor_bin();
    if (bin.empty()) return "";
    return (std::filesystem::path(bin).parent_path() / (name + kExeSuffix)).string();
}

// How the program splits its command line, which decides how the arguments are quoted
// on Windows: by the C runtime's rules (every program but zephalor) or by zephalor's own.
// POSIX systems pass the arguments as they are.
enum class Quoting { runtime, zephalor };

// What a run may use; 0 is no limit. A run over its CPU time is killed (status -1), and
// so is a run over twice its CPU time (600 s without one) of wall-clock time, so that a
// run that waits for ever cannot hang the tests. No file it writes can pass
// file_size_bytes: the write that would fails as on a full disk (where the system has
// such a limit: file_size_limits()).
struct Limits {
    std::uint64_t memory_bytes = 0;
    unsigned cpu_seconds = 0;
    std::uint64_t file_size_bytes = 0;
};
bool file_size_limits();

// Sets an environment variable for the programs run while it lives, and puts the old
// value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        set(value.c_str());
    }
    ~ScopedEnv() { set(had_ ? old_.c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void set(const char* value) {
#ifdef _WIN32
        ::_putenv_s(name_, value != nullptr ? value : "");
#else
        if (value != nullptr)
            ::setenv(name_, value, 1);
        else
            ::unsetenv(name_);
#endif
    }
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// Runs `exe` with `args` in directory `cwd`.
RunResult run_in(const std::filesystem::path& cwd, const std::string& exe,
                 const std::vector<std::string>& args, Quoting quoting = Quoting::runtime,
                 const Limits& limits = {});

// Runs `exe` with the raw command line `"exe" tail`, exactly as written (Windows only,
// where a program receives its command line as one string).
RunResult run_raw(const std::filesystem::path& cwd, const std::string& exe,
                  const std::string& tail);

inline RunResult run_zephalor(const std::filesystem::path& cwd,
                              const std::vector<std::string>& args = {}) {
    return run_in(cwd, zephalor_bin(), args, Quoting::zephalor);
}

// A pipe, fds[0] to read and fds[1] to write, in binary mode; false when none can be made.
bool make_pipe(int fds[2]);

// The command line that gives `args` to a program splitting by `quoting`, after the
// program name (Windows).
std::string quote_arguments(const std::vector<std::string>& args, Quoting quoting);

} // namespace zephalor::test
