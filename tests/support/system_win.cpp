// What the tests need of Windows: running programs by CreateProcessW with a command
// line quoted for the rules the child splits it by, standard output and error into
// files, and the limits of a job object; pipes; sparse files.
#include <fcntl.h>
#include <filesystem>
#include <io.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>

#include "support/largefile.h"
#include "support/run.h"

namespace zephalor::test {
namespace {

std::wstring wide(const std::string& s) {
    if (s.empty()) return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::filesystem::path full_path(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p;
}

// By the C runtime's rules: 2n backslashes before a double quote stand for n backslashes
// and the quote toggles quoting, 2n+1 for n backslashes and a literal quote; backslashes
// elsewhere are literal.
std::string quote_runtime(const std::string& a) {
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) return a;
    std::string q = "\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < a.size() && a[i] == '\\') ++i, ++backslashes;
        if (i == a.size()) {
            q.append(2 * backslashes, '\\');
            break;
        }
        if (a[i] == '"') {
            q.append(2 * backslashes + 1, '\\');
        } else {
            q.append(backslashes, '\\');
        }
        q += a[i];
    }
    return q + "\"";
}

// By zephalor's rules: blanks separate unless quoted, a double quote toggles quoting and
// a backslash right before one makes it literal; every other backslash is literal. So a
// quote of the argument is written \" and the quoting runs from the start of the
// argument to just after its last blank, never closing right after a backslash.
std::string quote_zephalor(const std::string& a) {
    if (a.empty()) return "\"\"";
    const std::size_t last_blank = a.rfind(' ');
    std::string q = last_blank == std::string::npos ? "" : "\"";
    for (std::size_t i = 0; i < a.size(); ++i) {
        q += a[i] == '"' ? std::string("\\\"") : std::string(1, a[i]);
        if (i == last_blank) q += '"';
    }
    return q;
}

HANDLE inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return ::CreateFileW(path.c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A run over this much time is taken for one that never ends (Wine does not enforce the
// job's CPU time limit).
DWORD wall_clock_ms(const Limits& limits) {
    return limits.cpu_seconds != 0 ? 2000 * limits.cpu_seconds : 600000;
}

RunResult spawn(const std::filesystem::path& cwd, const std::string& exe, const std::string& tail,
                const Limits& limits) {
    const std::string path = full_path(exe).string();
    const std::wstring line = wide("\"" + path + "\"" + (tail.empty() ? "" : " " + tail));
    TempDir io;
    const std::string out = io.file("stdout"), err = io.file("stderr");
    RunResult r;
    {
        HANDLE in = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
        HANDLE o = inheritable(wide(out), GENERIC_WRITE, CREATE_ALWAYS);
        HANDLE e = inheritable(wide(err), GENERIC_WRITE, CREATE_ALWAYS);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in, si.hStdOutput = o, si.hStdError = e;
        PROCESS_INFORMATION pi{};
        const std::wstring wexe = wide(path), wcwd = full_path(cwd).wstring();
        // Wine now and then fails to start a process when many start at once (with
        // ERROR_INTERNAL_ERROR): a start is tried a few times.
        BOOL started = FALSE;
        DWORD start_error = 0;
        for (int attempt = 0; attempt < 5 && !started; ++attempt) {
            if (attempt > 0) ::Sleep(200);
            std::wstring writable = line; // CreateProcessW may write to it
            started = ::CreateProcessW(wexe.c_str(), writable.data(), nullptr, nullptr, TRUE,
                                       CREATE_SUSPENDED, nullptr, wcwd.c_str(), &si, &pi);
            if (!started) start_error = ::GetLastError();
        }
        ::CloseHandle(in), ::CloseHandle(o), ::CloseHandle(e);
        if (!started)
            return {-1, "",
                    "cannot start " + path + ": error " + std::to_string(start_error) + "\n"};
        HANDLE job = nullptr;
        if (limits.memory_bytes != 0 || limits.cpu_seconds != 0) {
            job = ::CreateJobObjectW(nullptr, nullptr);
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
            info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            if (limits.memory_bytes != 0) {
                info.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
                info.ProcessMemoryLimit = static_cast<SIZE_T>(limits.memory_bytes);
            }
            if (limits.cpu_seconds != 0) {
                info.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_TIME;
                info.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart =
                    static_cast<LONGLONG>(limits.cpu_seconds) * 10000000;
            }
            if (job != nullptr) {
                ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info,
                                          sizeof info);
                ::AssignProcessToJobObject(job, pi.hProcess);
            }
        }
        ::ResumeThread(pi.hThread);
        DWORD code = 0;
        if (::WaitForSingleObject(pi.hProcess, wall_clock_ms(limits)) != WAIT_OBJECT_0) {
            ::TerminateProcess(pi.hProcess, 1);
            ::WaitForSingleObject(pi.hProcess, INFINITE);
            r.status = -1;
        } else if (::GetExitCodeProcess(pi.hProcess, &code)) {
            // An exception status (0xC0000005 and the like) is no exit.
            r.status = code >= 0xC0000000u ? -1 : static_cast<int>(code);
        }
        ::CloseHandle(pi.hThread), ::CloseHandle(pi.hProcess);
        if (job != nullptr) ::CloseHandle(job);
    }
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

} // namespace

std::string program(const char* env_var) {
    const char* p = std::getenv(env_var);
    return p != nullptr && *p != '\0' ? full_path(p).string() : "";
}

std::string quote_arguments(const std::vector<std::string>& args, Quoting quoting) {
    std::string line;
    for (const std::string& a : args)
        line += (line.empty() ? "" : " ") +
                (quoting == Quoting::zephalor ? quote_zephalor(a) : quote_runtime(a));
    return line;
}

RunResult run_in(const std::filesystem::path& cwd, const std::string& exe,
                 const std::vector<std::string>& args, Quoting quoting, const Limits& limits) {
    return spawn(cwd, exe, quote_arguments(args, quoting), limits);
}

bool make_pipe(int fds[2]) {
    return ::_pipe(fds, 1 << 16, _O_BINARY | _O_NOINHERIT) == 0;
}

// Windows has no limit on the size of the files a process writes.
bool file_size_limits() {
    return false;
}

bool write_sparse(const std::string& path, const std::vector<Piece>& pieces, std::uint64_t size) {
    const HANDLE f = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD got = 0;
    ::DeviceIoControl(f, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &got,
                      nullptr); // unwritten parts stay holes
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    bool ok = ::SetFilePointerEx(f, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(f);
    for (const Piece& p : pieces) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(p.offset & 0xffffffffu);
        at.OffsetHigh = static_cast<DWORD>(p.offset >> 32);
        DWORD written = 0;
        ok = ok &&
             ::WriteFile(f, p.bytes.data(), static_cast<DWORD>(p.bytes.size()), &written, &at) &&
             written == p.bytes.size();
    }
    return ::CloseHandle(f) && ok;
}

RunResult run_raw(const std::filesystem::path& cwd, const std::string& exe,
                  const std::string& tail) {
    return spawn(cwd, exe, tail, {});
}

} // namespace zephalor::test
