#include "fuzz_files.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz {

namespace {
const char* harness_name = "fuzz";
}

void set_harness_name(const char* name) {
    harness_name = name;
}

void die(const char* fmt, ...) {
    std::fprintf(stderr, "%s: ", harness_name);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "\n");
    std::abort();
}

void write_file(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) die("cannot create %s: %s", path.c_str(), std::strerror(errno));
    while (!bytes.empty()) {
        ssize_t k = ::write(fd, bytes.data(), bytes.size());
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) die("cannot write %s: %s", path.c_str(), std::strerror(errno));
        bytes.remove_prefix(static_cast<std::size_t>(k));
    }
    if (::close(fd) != 0) die("cannot close %s: %s", path.c_str(), std::strerror(errno));
}

bool read_file(const std::string& path, std::string& out) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    char buf[8192];
    for (;;) {
        ssize_t k = ::read(fd, buf, sizeof buf);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) die("cannot read %s: %s", path.c_str(), std::strerror(errno));
        if (k == 0) break;
        out.append(buf, static_cast<std::size_t>(k));
    }
    ::close(fd);
    return true;
}

void remove_path(const std::string& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
    if ((errno == EISDIR || errno == EPERM) && ::rmdir(path.c_str()) == 0) return;
    die("cannot remove %s: %s", path.c_str(), std::strerror(errno));
}

bool ends_with_crlf(const std::string& s) {
    return s.size() >= 2 && s[s.size() - 2] == '\r' && s.back() == '\n';
}

std::string make_temp_dir(const char* prefix) {
    const char* base = "/dev/shm";
    struct stat st;
    if (::stat(base, &st) != 0 || !S_ISDIR(st.st_mode) || ::access(base, W_OK) != 0) {
        base = std::getenv("TMPDIR");
        if (base == nullptr || *base != '/') base = "/tmp";
    }
    std::string tmpl = std::string(base) + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr)
        die("cannot make a directory like %s: %s", tmpl.c_str(), std::strerror(errno));
    return tmpl;
}

std::set<std::string> names_in(const std::string& path) {
    std::set<std::string> names;
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.insert(e->d_name);
    ::closedir(d);
    return names;
}

int open_output(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) die("cannot create %s: %s", path.c_str(), std::strerror(errno));
    return fd;
}

FdSet open_fds() {
    FdSet s;
    for (int fd = 0; fd < kFdScan; ++fd)
        if (::fcntl(fd, F_GETFD) != -1) s.w[fd / 64] |= uint64_t{1} << (fd % 64);
    return s;
}

} // namespace fuzz
