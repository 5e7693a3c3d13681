#include "driver/textin.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "driver/halt.h"

namespace zephalor {

TextIn::~TextIn() {
    if (fd_ >= 0) ::close(fd_);
}

void TextIn::attach(int fd, std::string label, std::size_t buffer) {
    fd_ = fd;
    label_ = std::move(label);
    cap_ = buffer < 64 ? 64 : buffer;
    buf_ = std::make_unique<char[]>(cap_);
    cur_ = end_ = buf_.get();
}

bool TextIn::fill() {
    if (fd_ < 0) return false;
    for (;;) {
        ssize_t k = ::read(fd_, buf_.get(), cap_);
        if (k > 0) {
            cur_ = buf_.get();
            end_ = cur_ + k;
            return true;
        }
        if (k == 0) return false;
        if (errno == EINTR) continue;
        fail(kExitIo, "zephalor: cannot read " + label_ + ": " + std::strerror(errno) + "\n");
    }
}

void TextIn::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

} // namespace zephalor
