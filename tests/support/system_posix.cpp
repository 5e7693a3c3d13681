// What the tests need of a POSIX system: running programs by fork and exec, with the
// limits set in the child before it starts the program; pipes; sparse files.
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/largefile.h"
#include "support/run.h"

namespace zephalor::test {

std::string program(const char* env_var) {
    const char* p = std::getenv(env_var);
    return p != nullptr ? p : "";
}

std::string quote_arguments(const std::vector<std::string>& args, Quoting) {
    std::string line;
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
    return line;
}

RunResult run_in(const std::filesystem::path& cwd_path, const std::string& exe,
                 const std::vector<std::string>& args, Quoting, const Limits& limits) {
    const std::string cwd = cwd_path.string();
    // The captured output goes to a directory of its own, so the run leaves no such files in cwd.
    // io has to live until both files are read, because its destructor deletes them.
    TempDir io;
    std::string out = io.file("stdout"), err = io.file("stderr");
    // Built before the fork, so the child allocates no memory for it. The pointers borrow from exe
    // and args, and execv needs the closing null.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        // Failures in the child leave through _exit, which does not flush the stdio buffers copied
        // from the parent. The caller sees them as status 127.
        if (::chdir(cwd.c_str()) != 0) _exit(127);
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(o, 1);
        ::dup2(e, 2);
        // Soft and hard limit are equal, so an unprivileged program cannot raise its own limit
        // again. Limits set here survive execv.
        if (limits.memory_bytes != 0) {
            const rlimit as{limits.memory_bytes, limits.memory_bytes};
            if (::setrlimit(RLIMIT_AS, &as) != 0) _exit(127);
        }
        if (limits.cpu_seconds != 0) {
            const rlimit cpu{limits.cpu_seconds, limits.cpu_seconds};
            if (::setrlimit(RLIMIT_CPU, &cpu) != 0) _exit(127);
        }
        ::alarm(limits.cpu_seconds != 0 ? 2 * limits.cpu_seconds : 600); // kept across exec
        if (limits.file_size_bytes != 0) {
            // The write that would pass the limit then fails with EFBIG instead of
            // stopping the program with SIGXFSZ.
            ::signal(SIGXFSZ, SIG_IGN);
            // The limit also covers the captured stdout and stderr, which are regular files.
            const rlimit fsize{limits.file_size_bytes, limits.file_size_bytes};
            if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0) _exit(127);
        }
        ::execv(exe.c_str(), argv.data());
        _exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    RunResult r;
    // Exit code 3 gives 3, while a death by signal, such as SIGALRM from the alarm, gives -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

bool make_pipe(int fds[2]) {
    return ::pipe(fds) == 0;
}

bool file_size_limits() {
    return true;
}

bool write_sparse(const std::string& path, const std::vector<Piece>& pieces, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // Setting the size first makes the gaps between pieces read as zeros without being written.
    bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (const Piece& p : pieces)
        for (std::size_t done = 0; ok && done < p.bytes.size();) {
            // A write may be short: if 4 of 10 bytes go out, the next call writes the other 6 at
            // offset + 4.
            const ssize_t k = ::pwrite(fd, p.bytes.data() + done, p.bytes.size() - done,
                                       static_cast<off_t>(p.offset + done));
            ok = k > 0;
            if (ok) done += static_cast<std::size_t>(k);
        }
    // close comes first in the condition so that the descriptor is released even when a write
    // failed.
    return ::close(fd) == 0 && ok;
}

RunResult run_raw(const std::filesystem::path&, const std::string&, const std::string&) {
    return {-1, "", "a raw command line exists only on Windows\n"};
}

} // namespace zephalor::test
