#include "trackio/trackfile.h"

#include "textio/halt.h"
#include "textio/platform.h"

namespace zephalor {

TrackFile::~TrackFile() {
    close();
}

void TrackFile::attach(int fd, std::string label, std::size_t block) {
    fd_ = fd;
    label_ = std::move(label);
    seekable_ = platform::is_regular(fd);
    cap_ = block < 4096 ? 4096 : block;
    buf_ = std::make_unique<unsigned char[]>(cap_);
    cur_ = end_ = buf_.get();
    file_pos_ = 0;
    at_eof_ = false;
}

void TrackFile::close() {
    int err = 0;
    if (fd_ >= 0) platform::close(fd_, err);
    fd_ = -1;
}

std::size_t TrackFile::read_some(unsigned char* dst, std::size_t n) {
    if (at_eof_ || fd_ < 0) return 0;
    int err = 0;
    const long long k = platform::read(fd_, dst, n, err);
    if (k < 0)
        fail(kExitIo, "zephalor: cannot read " + label_ + " at byte offset " +
                          std::to_string(offset()) + ": " + platform::error_text(err) + "\n");
    if (k == 0) {
        at_eof_ = true;
        return 0;
    }
    file_pos_ += static_cast<uint64_t>(k);
    return static_cast<std::size_t>(k);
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
        const uint64_t target = file_pos_ + n;
        uint64_t size = 0;
        int err = 0;
        if (!platform::file_size(fd_, size) || target > size) {
            if (platform::file_size(fd_, size) && platform::seek(fd_, size, err)) file_pos_ = size;
            at_eof_ = true;
            return false;
        }
        if (platform::seek(fd_, target, err)) {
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
