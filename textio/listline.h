// List-directed (value-by-value) output lines: one blank in column 1, values separated by
// one blank, character values joined as stored, no wrapping, CR LF at the end.
#pragma once

#include <cstdint>
#include <string_view>

#include "fixtext.h"
#include "textio/numtext.h"
#include "textio/textout.h"

namespace zephalor {

// One line under construction: create it, add the values in order, then list_end.
class listline {
  public:
    explicit listline(TextOut& out) : out_(out) { out_.put(' '); }
    listline(const listline&) = delete;
    listline& operator=(const listline&) = delete;

    void list_int(int32_t v) {
        char* p = out_.reserve(kIntTextMax + 2);
        p = separate(p);
        p = int_text(p, v);
        out_.commit(p);
        owed_ = true;
    }
    void list_real(float v) {
        char* p = out_.reserve(kRealTextRoom + 2);
        p = separate(p);
        p = real_text(p, v);
        out_.commit(p);
        owed_ = true;
    }
    void list_chars(std::string_view s) {
        if (owed_) out_.put(' ');
        owed_ = false;
        out_.write(s);
        pending_ = true;
    }
    template <std::size_t N> void list_chars(const Text<N>& t) { list_chars(view(t)); }
    // Finishes the line; the blank after a final number is never written.
    void list_end() { out_.end_line(); }

  private:
    // A number is followed by one blank; that blank is only written once another value
    // follows, which is the same as removing it at the end of the line.
    char* separate(char* p) {
        if (owed_) *p++ = ' ';
        if (pending_) *p++ = ' ';
        pending_ = false;
        return p;
    }

    TextOut& out_;
    bool pending_ = false; // a character value was the last value
    bool owed_ = false;    // a number was the last value
};

// A list-directed write with no values: the line " ".
inline void list_blank_line(TextOut& out) {
    listline(out).list_end();
}

} // namespace zephalor
