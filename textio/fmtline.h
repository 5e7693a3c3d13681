// Fixed-layout text lines: fields of fixed width, literal text and blank columns, written
// with every trailing blank and ended with CR LF. A layout is a chain of calls ending in
// end_line; an end_line in the middle is a line break (before anything else: an empty line).
#pragma once

#include <cstdint>
#include <string_view>

#include "fixtext.h"
#include "textio/textout.h"

namespace zephalor {

class fmtline {
  public:
    explicit fmtline(TextOut& out) : out_(out) {}

    // Character field of width w: right-justified, or the first w characters.
    fmtline& put_chars(std::string_view value, int w);
    template <std::size_t N> fmtline& put_chars(const Text<N>& value, int w) {
        return put_chars(view(value), w);
    }
    // Integer field of width w with at least m digits; asterisks when too wide.
    fmtline& put_int(int32_t v, int w, int m = 1);
    // Fixed-point field of width w with d decimals (0 <= d <= 60; w at most 256, the
    // smallest output buffer).
    fmtline& put_fixed(float v, int w, int d);
    fmtline& put_text(std::string_view s) {
        out_.write(s);
        return *this;
    }
    fmtline& put_blanks(int n);
    // Writes the line end and starts a new, empty line.
    fmtline& end_line() {
        out_.end_line();
        return *this;
    }

  private:
    TextOut& out_;
};

} // namespace zephalor
