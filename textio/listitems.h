// List-directed input of character values from a text file (the control file).
#pragma once

#include <cstddef>

#include "fixtext.h"
#include "textio/textin.h"

namespace zephalor {

// The reading side of list-directed text. Every read starts at the beginning of a line
// that no earlier read touched, and leaves the file at the start of the line after the
// one on which its value ended.
class listitems {
  public:
    explicit listitems(TextIn& in) : in_(in) {}

    // Reads one character value into var[0..len): blank-padded or cut to len. A null value
    // (comma, "n*" followed by a separator) or a slash leaves var unchanged. The end of the
    // file before a value, or inside a quoted one, is the end-of-file failure; nothing is
    // assigned then.
    void list_read_chars(char* var, std::size_t len);
    template <std::size_t N> void list_read_chars(Text<N>& var) { list_read_chars(var.data(), N); }

  private:
    bool at_line_end(int c); // consumes the rest of a CR LF pair
    void skip_rest_of_line();
    [[noreturn]] void end_of_file();

    TextIn& in_;
};

} // namespace zephalor
