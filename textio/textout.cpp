#include "textio/textout.h"

#include <cstring>

#include "textio/halt.h"
#include "textio/platform.h"

namespace zephalor {

TextOut::~TextOut() {
    if (fd_ < 0) return;
    failed_ = true; // no diagnostics from a destructor: the run already ended another way
    int err = 0;
    if (opt_.owns_fd) platform::close(fd_, err);
}

void TextOut::attach(int fd, std::string label, const Options& options) {
    fd_ = fd;
    mem_ = nullptr;
    opt_ = options;
    label_ = std::move(label);
    regular_ = platform::is_regular(fd);
    if (opt_.buffer < 256) opt_.buffer = 256;
    buf_ = std::make_unique<char[]>(opt_.buffer);
    cur_ = buf_.get();
    end_ = cur_ + opt_.buffer;
    flushed_ = 0;
    failed_ = false;
    touched_ = false;
}

void TextOut::attach_memory(std::string& sink, std::string label) {
    Options o;
    o.buffer = 4096;
    o.cut_at_close = false;
    o.owns_fd = false;
    attach(-1, std::move(label), o);
    regular_ = false;
    mem_ = &sink;
}

void TextOut::write_failed(const char* what, int err) {
    failed_ = true;
    cur_ = buf_.get(); // what could not be written is dropped
    fail(kExitIo, std::string(opt_.prog) + ": cannot " + what + " " + label_ + ": " +
                      platform::error_text(err) + "\n");
}

void TextOut::flush() {
    const char* p = buf_.get();
    std::size_t n = static_cast<std::size_t>(cur_ - p);
    if (mem_ != nullptr) {
        mem_->append(p, n);
        cur_ = buf_.get();
        return;
    }
    if (fd_ < 0) return;
    if (n > 0) touched_ = true;
    if (failed_) {
        cur_ = buf_.get();
        return;
    }
    while (n > 0) {
        int err = 0;
        const long long k = platform::write(fd_, p, n, err);
        if (k <= 0) {
            // A write that takes nothing would never finish: count it as a full device.
            if (k == 0) err = platform::no_space_error();
            if (!opt_.report_errors) break;
            write_failed("write", err);
        }
        p += k;
        n -= static_cast<std::size_t>(k);
        flushed_ += static_cast<std::uint64_t>(k);
    }
    cur_ = buf_.get();
}

void TextOut::flush_with(const platform::Bytes* pieces, std::size_t count) {
    if (mem_ != nullptr) {
        flush();
        for (std::size_t i = 0; i < count; ++i) mem_->append(pieces[i].data, pieces[i].size);
        return;
    }
    if (fd_ < 0) return;
    // What is left to write: the buffered bytes, then the pieces from pieces[next] on,
    // the first of them `at` bytes in.
    platform::Bytes head{buf_.get(), buffered()};
    std::size_t total = head.size;
    for (std::size_t i = 0; i < count; ++i) total += pieces[i].size;
    if (total > 0) touched_ = true;
    if (failed_) {
        cur_ = buf_.get();
        return;
    }
    const platform::Bytes* first = &head;
    std::size_t next = 0; // pieces[next] follows *first
    std::size_t at = 0;   // bytes of *first already written
    while (total > 0) {
        platform::Bytes batch[platform::kMaxPieces];
        std::size_t n = 0;
        if (first->size > at) batch[n++] = {first->data + at, first->size - at};
        for (std::size_t i = next; i < count && n < platform::kMaxPieces; ++i)
            if (pieces[i].size > 0) batch[n++] = pieces[i];
        int err = 0;
        const long long k = platform::write_pieces(fd_, batch, n, err);
        if (k <= 0) {
            if (k == 0) err = platform::no_space_error();
            if (!opt_.report_errors) break;
            write_failed("write", err);
        }
        flushed_ += static_cast<std::uint64_t>(k);
        total -= static_cast<std::size_t>(k);
        // Step over what was written.
        std::size_t left = static_cast<std::size_t>(k);
        while (left > 0) {
            const std::size_t rest = first->size - at;
            if (left < rest) {
                at += left;
                break;
            }
            left -= rest;
            if (next == count) break; // all written
            first = &pieces[next++];
            at = 0;
        }
    }
    cur_ = buf_.get();
}

void TextOut::make_room(std::size_t n) {
    flush();
    if (static_cast<std::size_t>(end_ - cur_) < n) {
        // Never happens for the fixed-size pieces the writers reserve.
        fail(kExitIo, std::string(opt_.prog) +
                          ": internal error: output piece larger than the buffer of " + label_ +
                          "\n");
    }
}

void TextOut::write(const char* s, std::size_t n) {
    while (n > 0) {
        std::size_t room = static_cast<std::size_t>(end_ - cur_);
        if (room == 0) {
            flush();
            continue;
        }
        std::size_t k = n < room ? n : room;
        std::memcpy(cur_, s, k);
        cur_ += k, s += k, n -= k;
    }
}

void TextOut::close() {
    if (mem_ != nullptr) {
        flush();
        mem_ = nullptr;
        return;
    }
    if (fd_ < 0) return;
    int fd = fd_;
    bool report = opt_.report_errors && !failed_;
    int err = 0;
    const char* what = nullptr;
    try {
        flush();
    } catch (...) {
        fd_ = -1;
        if (opt_.cut_at_close && regular_) (void)platform::truncate(fd, flushed_, err);
        if (opt_.owns_fd) platform::close(fd, err);
        throw;
    }
    fd_ = -1;
    // After a failed write the file is still cut after the bytes that did reach it.
    if (opt_.cut_at_close && regular_ && touched_) {
        if (!platform::truncate(fd, flushed_, err)) what = "cut";
    }
    int close_err = 0;
    if (opt_.owns_fd && platform::close(fd, close_err) != 0 && what == nullptr)
        err = close_err, what = "close";
    if (what != nullptr && report) {
        failed_ = true;
        fail(kExitIo, std::string(opt_.prog) + ": cannot " + what + " " + label_ + ": " +
                          platform::error_text(err) + "\n");
    }
}

} // namespace zephalor
