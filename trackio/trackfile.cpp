#include "trackio/trackfile.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/halt.h"

namespace zephalor {

TrackFile::~TrackFile() {
    if (fd_ >= 0) ::close(fd_);
}

void TrackFile::attach(int fd, std::string label, std::size_t block) {
    fd_ = fd;
    label_ = std::move(label);
    struct stat st;
    seekable_ = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    cap_ = block < 4096 ? 4096 : block;
    buf_ = std::make_unique<unsigned char[]>(cap_);
    cur_ = end_ = buf_.get();
    file_pos_ = 0;
    at_eof_ = false;
}

void TrackFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::size_t TrackFile::read_some(unsigned char* dst, std::size_t n) {
    if (at_eof_ || fd_ < 0) return 0;
    for (;;) {
        ssize_t k = ::read(fd_, dst, n);
        if (k > 0) {
            file_pos_ += static_cast<uint64_t>(k);
            return static_cast<std::size_t>(k);
        }
        if (k == 0) {
            at_eof_ = true;
            return 0;
        }
        if (errno == EINTR) continue;
        fail(kExitIo, "zephalor: cannot read " + label_ + " at byte offset " +
                          std::to_string(offset()) + ": " + std::strerror(errno) + "\n");
    }
}

bool TrackFile::refill(std::size_t want) {
    std::size_t have = buffered();
    if (cur_ != buf_.get()) {
        std::memmove(buf_.get(), cur_, have);
        cur_ = buf_.get();
        end_ = cur_ + have;
    }
    if (want > cap_) want = cap_;
    while (have < want) {
        std::size_t k = read_some(end_, cap_ - have);
        if (k == 0) return false;
        end_ += k;
        have += k;
    }
    return true;
}

bool TrackFile::take_slow(unsigned char* dst, std::size_t n) {
    while (n > 0) {
        if (buffered() == 0 && !refill(n < cap_ ? n : cap_)) {
            if (buffered() == 0) return false;
        }
        std::size_t k = n < buffered() ? n : buffered();
        std::memcpy(dst, cur_, k);
        cur_ += k, dst += k, n -= k;
    }
    return true;
}

bool TrackFile::skip_slow(uint64_t n) {
    n -= buffered();
    cur_ = end_ = buf_.get();
    if (seekable_ && n > cap_) {
        // Seek past a large remainder, but tell the end of the file exactly as reading
        // through it would.
        uint64_t target = file_pos_ + n;
        struct stat st;
        if (::fstat(fd_, &st) != 0 || target > static_cast<uint64_t>(st.st_size)) {
            if (::fstat(fd_, &st) == 0 && ::lseek(fd_, 0, SEEK_END) >= 0)
                file_pos_ = static_cast<uint64_t>(st.st_size);
            at_eof_ = true;
            return false;
        }
        if (::lseek(fd_, static_cast<off_t>(target), SEEK_SET) >= 0) {
            file_pos_ = target;
            return true;
        }
        // A file that cannot seek is read through instead.
        seekable_ = false;
    }
    while (n > 0) {
        std::size_t k = read_some(buf_.get(), cap_);
        if (k == 0) return false;
        if (k >= n) {
            cur_ = buf_.get() + n;
            end_ = buf_.get() + k;
            return true;
        }
        n -= k;
    }
    return true;
}

} // namespace zephalor
