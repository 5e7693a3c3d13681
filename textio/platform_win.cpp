// The platform layer on Windows: C runtime descriptors, always in binary mode, with
// 64-bit offsets and sizes; names and the command line in UTF-8 (see platform.h), opened
// through the UTF-16 functions.
#include "textio/platform.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// After windows.h, whose declarations it uses (its own block, so that sorting the includes
// keeps the order).
#include <shellapi.h>

namespace zephalor::platform {
namespace {

// One call of _read or _write takes at most this many bytes (their count is an int).
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

std::wstring to_wide(const char* s, UINT code_page, DWORD flags) {
    const int n = static_cast<int>(std::strlen(s));
    if (n == 0) return {};
    const int w = ::MultiByteToWideChar(code_page, flags, s, n, nullptr, 0);
    if (w <= 0) return {};
    std::wstring out(static_cast<std::size_t>(w), L'\0');
    ::MultiByteToWideChar(code_page, flags, s, n, out.data(), w);
    return out;
}

// A name for the UTF-16 functions: UTF-8, or the active code page when it is not UTF-8.
// Like the POSIX functions, the name ends at its first zero byte.
std::wstring wide_name(const std::string& name) {
    const char* s = name.c_str();
    if (*s == '\0') return {};
    std::wstring w = to_wide(s, CP_UTF8, MB_ERR_INVALID_CHARS);
    if (w.empty()) w = to_wide(s, CP_ACP, 0);
    return w;
}

std::string to_utf8(const wchar_t* w) {
    const int n = static_cast<int>(std::wcslen(w));
    if (n == 0) return {};
    const int k = ::WideCharToMultiByte(CP_UTF8, 0, w, n, nullptr, 0, nullptr, nullptr);
    if (k <= 0) return {};
    std::string out(static_cast<std::size_t>(k), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w, n, out.data(), k, nullptr, nullptr);
    return out;
}

// The system's errors for a name that cannot exist or lies on a path that does not.
bool names_nothing(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
    case ERROR_NOT_READY:
        return true;
    default:
        return false;
    }
}

bool is_directory_name(const std::wstring& w) {
    const DWORD a = ::GetFileAttributesW(w.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Opens like open(2). The runtime refuses a directory as "permission denied"; it is
// reported as a directory, as on POSIX systems.
int open_name(const std::string& name, int flags, int& err) {
    const std::wstring w = wide_name(name);
    if (w.empty()) {
        err = ENOENT;
        return -1;
    }
    const int fd = ::_wopen(w.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        err = errno;
        if (err == EACCES && is_directory_name(w)) err = EISDIR;
    }
    return fd;
}

bool stat_fd(int fd, struct _stati64& st) {
    return ::_fstati64(fd, &st) == 0;
}

// The error number of a failed call on a handle.
int errno_of(DWORD error) {
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_ACCESS_DENIED:
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
        return EINVAL;
    case ERROR_FILE_TOO_LARGE:
        return EFBIG;
    default:
        return EIO;
    }
}

} // namespace

Lookup look_up(const std::string& name) {
    const std::wstring w = wide_name(name);
    if (w.empty()) return Lookup::missing;
    const DWORD a = ::GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        return names_nothing(::GetLastError()) ? Lookup::missing : Lookup::other;
    return (a & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Lookup::directory : Lookup::other;
}

int open_read(const std::string& name, int& err) {
    return open_name(name, _O_RDONLY, err);
}

int open_write(const std::string& name, bool truncate, int& err) {
    return open_name(name, _O_WRONLY | _O_CREAT | (truncate ? _O_TRUNC : 0), err);
}

int close(int fd, int& err) {
    int r = ::_close(fd);
    if (r != 0) err = errno;
    return r;
}

bool is_directory(int fd) {
    struct _stati64 st;
    return stat_fd(fd, st) && (st.st_mode & _S_IFMT) == _S_IFDIR;
}

bool is_regular(int fd) {
    struct _stati64 st;
    return stat_fd(fd, st) && (st.st_mode & _S_IFMT) == _S_IFREG;
}

bool file_size(int fd, uint64_t& size) {
    struct _stati64 st;
    if (!stat_fd(fd, st) || st.st_size < 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

long long read(int fd, void* dst, std::size_t n, int& err) {
    const int k = ::_read(fd, dst, static_cast<unsigned>(n < kMaxTransfer ? n : kMaxTransfer));
    if (k < 0) err = errno;
    return k;
}

long long write(int fd, const void* src, std::size_t n, int& err) {
    const int k = ::_write(fd, src, static_cast<unsigned>(n < kMaxTransfer ? n : kMaxTransfer));
    if (k < 0) err = errno;
    return k;
}

// No gathering write: the pieces one after another, stopping at the first that is not
// written whole, which is how a gathering write ends short too.
long long write_pieces(int fd, const Bytes* pieces, std::size_t count, int& err) {
    long long done = 0;
    for (std::size_t i = 0; i < count && i < kMaxPieces; ++i) {
        if (pieces[i].size == 0) continue;
        const long long k = write(fd, pieces[i].data, pieces[i].size, err);
        if (k < 0) return done > 0 ? done : -1;
        done += k;
        if (static_cast<std::size_t>(k) < pieces[i].size) break;
    }
    return done;
}

bool seek(int fd, uint64_t offset, int& err) {
    if (offset > static_cast<uint64_t>(LLONG_MAX)) {
        err = EINVAL;
        return false;
    }
    if (::_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) >= 0) return true;
    err = errno;
    return false;
}

// SetEndOfFile at the length, the position kept: extending this way leaves the new part
// unwritten (a hole in a sparse file), where the runtime's _chsize_s writes zero bytes.
bool truncate(int fd, uint64_t length, int& err) {
    if (length > static_cast<uint64_t>(LLONG_MAX)) {
        err = EINVAL;
        return false;
    }
    const intptr_t h = ::_get_osfhandle(fd);
    if (h == -1) {
        err = EBADF;
        return false;
    }
    const HANDLE file = reinterpret_cast<HANDLE>(h);
    LARGE_INTEGER zero{}, here{}, end{};
    end.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFilePointerEx(file, zero, &here, FILE_CURRENT)) {
        err = errno_of(::GetLastError());
        return false;
    }
    const bool ok = ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
    if (!ok) err = errno_of(::GetLastError());
    ::SetFilePointerEx(file, here, nullptr, FILE_BEGIN);
    return ok;
}

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Where the directories of a name begin: after "C:", "C:\", "\", or "\\server\share\".
std::size_t root_length(const std::string& name) {
    const std::size_t n = name.size();
    if (n >= 2 && is_separator(name[0]) && is_separator(name[1])) {
        std::size_t at = 2, parts = 0;
        while (at < n && parts < 2) {
            while (at < n && !is_separator(name[at])) ++at;
            ++parts;
            if (at < n) ++at;
        }
        return at;
    }
    if (n >= 2 && name[1] == ':') return n >= 3 && is_separator(name[2]) ? 3 : 2;
    return n >= 1 && is_separator(name[0]) ? 1 : 0;
}

} // namespace

// Files are read, not mapped, on Windows.
MappedFile::~MappedFile() = default;

bool MappedFile::map(int, uint64_t) {
    return false;
}

void MappedFile::release(uint64_t, uint64_t) {}

bool make_directories(const std::string& name, int& err) {
    if (name.empty()) {
        err = ENOENT;
        return false;
    }
    // Each prefix that ends before a separator, then the whole name.
    const std::size_t root = root_length(name);
    for (std::size_t at = root;; ++at) {
        while (at < name.size() && !is_separator(name[at])) ++at;
        if (at > root && !is_separator(name[at - 1])) {
            const std::wstring dir = wide_name(name.substr(0, at));
            if (::_wmkdir(dir.c_str()) != 0 && !is_directory_name(dir)) {
                err = errno == EEXIST ? ENOTDIR : errno;
                return false;
            }
        }
        if (at >= name.size()) break;
    }
    if (!is_directory_name(wide_name(name))) {
        err = look_up(name) == Lookup::missing ? ENOENT : ENOTDIR;
        return false;
    }
    return true;
}

// The C runtime's limit of descriptors open at once.
std::size_t open_file_limit() {
#ifdef _UCRT
    return 8192;
#else
    return 2048;
#endif
}

bool too_many_open_files(int err) {
    return err == EMFILE || err == ENFILE;
}

std::string error_text(int err) {
    return std::strerror(err);
}
int no_space_error() {
    return ENOSPC;
}
int is_directory_error() {
    return EISDIR;
}

void init_console() {
    ::_setmode(kStdout, _O_BINARY);
    ::_setmode(kStderr, _O_BINARY);
}

void console_write(int fd, std::string_view s) {
    while (!s.empty()) {
        int err = 0;
        long long k = write(fd, s.data(), s.size(), err);
        if (k <= 0) return;
        s.remove_prefix(static_cast<std::size_t>(k));
    }
}

// A console window; _isatty would also say so of the NUL device.
bool is_terminal(int fd) {
    const intptr_t h = ::_get_osfhandle(fd);
    DWORD mode = 0;
    return h != -1 && ::GetConsoleMode(reinterpret_cast<HANDLE>(h), &mode) != 0;
}

unsigned cpu_count() {
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned n = 0;
        for (; process != 0; process &= process - 1) ++n;
        return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

bool raw_command_line(std::string& line) {
    line = to_utf8(::GetCommandLineW());
    return true;
}

Arguments::Arguments(int argc, char** argv) {
    int n = 0;
    wchar_t** w = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    if (w != nullptr) {
        for (int i = 0; i < n; ++i) args_.push_back(to_utf8(w[i]));
        ::LocalFree(w);
    } else {
        for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i]);
    }
    for (std::string& a : args_) ptrs_.push_back(a.data());
    ptrs_.push_back(nullptr);
}

} // namespace zephalor::platform
