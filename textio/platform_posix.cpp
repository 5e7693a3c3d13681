// The platform layer on POSIX systems.
#include "textio/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace zephalor::platform {

Lookup look_up(const std::string& name) {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Lookup::missing : Lookup::other;
    return S_ISDIR(st.st_mode) ? Lookup::directory : Lookup::other;
}

int open_read(const std::string& name, int& err) {
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) err = errno;
    return fd;
}

int open_write(const std::string& name, bool truncate, int& err) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0666);
    if (fd < 0) err = errno;
    return fd;
}

int close(int fd, int& err) {
    int r = ::close(fd);
    if (r != 0) err = errno;
    return r;
}

bool is_directory(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool file_size(int fd, uint64_t& size) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

long long read(int fd, void* dst, std::size_t n, int& err) {
    for (;;) {
        ssize_t k = ::read(fd, dst, n);
        if (k >= 0) return k;
        if (errno == EINTR) continue;
        err = errno;
        return -1;
    }
}

long long write(int fd, const void* src, std::size_t n, int& err) {
    for (;;) {
        ssize_t k = ::write(fd, src, n);
        if (k >= 0) return k;
        if (errno == EINTR) continue;
        err = errno;
        return -1;
    }
}

long long write_pieces(int fd, const Bytes* pieces, std::size_t count, int& err) {
    iovec iov[kMaxPieces];
    if (count > kMaxPieces) count = kMaxPieces;
    for (std::size_t i = 0; i < count; ++i) {
        iov[i].iov_base = const_cast<char*>(pieces[i].data);
        iov[i].iov_len = pieces[i].size;
    }
    for (;;) {
        ssize_t k = ::writev(fd, iov, static_cast<int>(count));
        if (k >= 0) return k;
        if (errno == EINTR) continue;
        err = errno;
        return -1;
    }
}

bool seek(int fd, uint64_t offset, int& err) {
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0) return true;
    err = errno;
    return false;
}

bool truncate(int fd, uint64_t length, int& err) {
    if (::ftruncate(fd, static_cast<off_t>(length)) == 0) return true;
    err = errno;
    return false;
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), static_cast<size_t>(size_));
}

bool MappedFile::map(int fd, uint64_t size) {
    if (data_ != nullptr || size == 0 || size > SIZE_MAX) return false;
    void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) return false;
    (void)::madvise(p, static_cast<size_t>(size), MADV_SEQUENTIAL);
    data_ = static_cast<const unsigned char*>(p);
    size_ = size;
    return true;
}

void MappedFile::release(uint64_t from, uint64_t to) {
    static const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    if (data_ == nullptr || page == 0) return;
    to = std::min(to, size_);
    const uint64_t a = (from + page - 1) / page * page, b = to / page * page;
    if (a < b)
        (void)::madvise(const_cast<unsigned char*>(data_) + a, static_cast<size_t>(b - a),
                        MADV_DONTNEED);
}

bool make_directories(const std::string& name, int& err) {
    if (name.empty()) {
        err = ENOENT;
        return false;
    }
    // Each prefix that ends before a slash, then the whole name.
    for (std::size_t at = name.find('/', 1);; at = name.find('/', at + 1)) {
        const std::string dir = name.substr(0, at);
        if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
            err = errno;
            return false;
        }
        if (at == std::string::npos) break;
    }
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) {
        err = errno;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        err = ENOTDIR;
        return false;
    }
    return true;
}

std::size_t open_file_limit() {
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 1 << 20;
    return static_cast<std::size_t>(rl.rlim_cur);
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

void init_console() {}

void console_write(int fd, std::string_view s) {
    while (!s.empty()) {
        int err = 0;
        long long k = write(fd, s.data(), s.size(), err);
        if (k <= 0) return;
        s.remove_prefix(static_cast<std::size_t>(k));
    }
}

bool is_terminal(int fd) {
    return ::isatty(fd) == 1;
}

unsigned cpu_count() {
#ifdef CPU_COUNT
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

bool raw_command_line(std::string&) {
    return false;
}

Arguments::Arguments(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i]);
    for (std::string& a : args_) ptrs_.push_back(a.data());
    ptrs_.push_back(nullptr);
}

} // namespace zephalor::platform
