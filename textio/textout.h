// Buffered text output file: the plot file, the list file or the console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "textio/platform.h"

namespace zephalor {

class TextOut {
  public:
    struct Options {
        std::size_t buffer = 64 * 1024; // bytes buffered before a write
        bool cut_at_close = true;       // cut a regular file after its last line when closed
        bool owns_fd = true;            // close the descriptor when the file is closed
        bool report_errors =
            true; // a failed write, cut or close is a run-time failure (else ignored)
        const char* prog = "zephalor"; // the program that failure diagnostics name
    };

    TextOut() = default;
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;
    ~TextOut(); // closes a still open file quietly

    // Takes over an open descriptor positioned at the file's first byte. `label` names
    // the file in diagnostics, for instance "plot file 'out.plt'".
    void attach(int fd, std::string label, const Options& options);
    void attach(int fd, std::string label) { attach(fd, std::move(label), Options{}); }
    // Writes into `sink` instead of a file: every flush appends what is buffered. For
    // callers that keep a routine's explanation as text; nothing can fail.
    void attach_memory(std::string& sink, std::string label);
    bool is_open() const { return fd_ >= 0 || mem_ != nullptr; }
    const std::string& label() const { return label_; }

    // Room for n more bytes (n at most the buffer size); append there, then commit.
    char* reserve(std::size_t n) {
        if (static_cast<std::size_t>(end_ - cur_) < n) make_room(n);
        return cur_;
    }
    void commit(char* p) { cur_ = p; }

    void write(const char* s, std::size_t n);
    void write(std::string_view s) { write(s.data(), s.size()); }
    void put(char c) { *reserve(1) = c, ++cur_; }
    // Writes the line end, CR LF.
    void end_line() {
        char* p = reserve(2);
        p[0] = '\r', p[1] = '\n';
        cur_ = p + 2;
    }
    void flush();

    // For a writer that composes elsewhere and keeps to this file's flushing: the buffer
    // size, the bytes buffered, and one flush of the buffered bytes followed by `pieces`
    // (written as they stand, without a copy), which fails as flush does.
    std::size_t capacity() const { return opt_.buffer; }
    std::size_t buffered() const { return static_cast<std::size_t>(cur_ - buf_.get()); }
    void flush_with(const platform::Bytes* pieces, std::size_t count);
    // Writes what is buffered, cuts a regular file after its last line if anything was
    // written, and closes. A failure is a run-time failure with status 12.
    void close();

  private:
    void make_room(std::size_t n);
    [[noreturn]] void write_failed(const char* what, int err);

    int fd_ = -1;
    std::string* mem_ = nullptr; // the sink of attach_memory
    Options opt_;
    bool regular_ = false;
    bool failed_ = false;
    bool touched_ = false; // something was appended, so the file is cut when closed
    std::string label_;
    std::unique_ptr<char[]> buf_;
    char* cur_ = nullptr;
    char* end_ = nullptr;
    std::uint64_t flushed_ = 0;
};

} // namespace zephalor

namespace zephalor {

// Where a routine's error report goes: the list file, and the console (standard output)
// for the blank line that the calendar reports write before their halt.
struct ReportUnit {
    TextOut& file;
    TextOut& console;
};

} // namespace zephalor
