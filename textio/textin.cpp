#include "textio/textin.h"

#include "textio/halt.h"
#include "textio/platform.h"

namespace zephalor {

TextIn::~TextIn() {
    close();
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
    int err = 0;
    const long long k = platform::read(fd_, buf_.get(), cap_, err);
    if (k < 0)
        fail(kExitIo, "zephalor: cannot read " + label_ + ": " + platform::error_text(err) + "\n");
    if (k == 0) return false;
    cur_ = buf_.get();
    end_ = cur_ + k;
    return true;
}

void TextIn::close() {
    int err = 0;
    if (fd_ >= 0) platform::close(fd_, err);
    fd_ = -1;
}

} // namespace zephalor
