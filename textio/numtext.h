// Exact decimal texts of 32-bit integers and single-precision reals.
//
// A real's nine significant digits come from one 64x64->128-bit multiply by a cached power
// of ten (the scaling of Ryu printf), exact wherever a halfway case can occur, so every
// digit and every tie (to even) follows the exact binary value: tests/textio/real_text_check
// --all compares every single-precision value with std::to_chars. The fixed-point field's
// shorter roundings come from std::to_chars. Integers are printed two digits per
// step from a pair table (the method of James Anhalt, "jeaiii": https://github.com/jeaiii/itoa).
#pragma once

#include <cstddef>
#include <cstdint>

#include "textio/realtext.h"

namespace zephalor {

inline constexpr std::size_t kIntTextMax = 11;   // "-2147483648"
inline constexpr std::size_t kRealTextMax = 15;  // "-1.00000000E+09"
inline constexpr std::size_t kRealTextRoom = 20; // bytes real_text may write (beyond its end too)

// Writes the integer text (optional "-", digits without leading zeros) at p; returns its end.
char* int_text(char* p, int32_t v);
// Writes the digits of v at p, at least `min_digits` of them (zero-filled); returns the end.
char* uint_digits(char* p, uint32_t v, int min_digits = 1);

// Writes the list-directed text of a real: "Inf"/"NaN" (signed), "0.00000000E+00" for
// zeros, nine significant digits in fixed form for 0.1 <= |v| < 1e9, else in exponent form.
// The text has at most kRealTextMax characters; the buffer at p must have kRealTextRoom
// bytes of room. Returns the end of the text.
inline char* real_text(char* p, float v) {
    return realtext::text(p, v);
}

// Renders the fixed-point field of width w with d decimals into exactly w characters at out
// (right-justified; asterisks when too wide or when d is outside 0 to 60; "Inf"/"NaN" at
// the left edge). Any w >= 0.
void fixed_field(char* out, float v, int w, int d);

namespace decimal {

// The value m * 2^e (0 < m < 2^24, and a single-precision value: -149 <= e, m * 2^e < 2^128)
// rounded to nine significant digits: digits (10^8 <= digits < 10^9) times 10^(E-9), ties
// to even; E is the exponent after rounding, 10^(E-1) <= digits * 10^(E-9) < 10^E.
struct Nine {
    uint32_t digits;
    int E;
};
Nine round9(uint32_t m, int e);

} // namespace decimal
} // namespace zephalor
