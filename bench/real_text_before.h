// Benchmark baseline, not part of any program: the number texts as they were before the
// list-directed real text was rewritten around one 64x64->128-bit multiply per value, kept so
// that micro_bench shows the old routine, the new one and std::to_chars side by side.
//
// Exact decimal texts of 32-bit integers and single-precision reals.
//
// The real texts are computed from the float's 24-bit significand and binary exponent with
// exact integer arithmetic (64-bit, 128-bit and, for the tiniest values, 192-bit), so every
// digit and every halfway case (ties to even) follows the exact binary value; the digits
// come two per step from a pair table (the method of James Anhalt, "jeaiii":
// https://github.com/jeaiii/itoa). The integer texts were not rewritten: the library's
// are used.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plot/data_line.h"

namespace zephalor::before {

// Writes the list-directed text of a real: "Inf"/"NaN" (signed), "0.00000000E+00" for
// zeros, nine significant digits in fixed form for 0.1 <= |v| < 1e9, else in exponent form.
// The buffer at p must have 24 bytes of room; returns the end of the text.
char* real_text(char* p, float v);

// Renders the fixed-point field of width w with d decimals into exactly w characters at out
// (right-justified; asterisks when too wide; "Inf"/"NaN" at the left edge).
// Requires 0 <= d <= 60 and 0 <= w <= 120.
void fixed_field(char* out, float v, int w, int d);

// The data line as it was composed with the routines above.
char* data_line(char* p, const Trak& trak, int k, const IntText& date, const LineTail& tail);

namespace decimal {

// How the discarded fraction of a scaled value compares with one half.
enum class Rest : uint8_t { zero, below, half, above };

struct Scaled {
    uint64_t q; // floor(|value| * 10^-p)
    Rest rest;  // the fraction dropped
};

// floor and rest of m * 2^e * 10^-p, for m < 2^24, -149 <= e <= 104, -55 <= p <= 38;
// the quotient must be below 2^64.
Scaled scale(uint32_t m, int e, int p);

// Decimal exponent E of m * 2^e (m > 0): 10^(E-1) <= value < 10^E.
int exponent10(uint32_t m, int e);

// The value m * 2^e rounded to nine significant digits: digits (10^8 <= digits < 10^9)
// times 10^(E-9), with ties to even; E is the exponent after rounding.
struct Nine {
    uint32_t digits;
    int E;
};
Nine round9(uint32_t m, int e);

} // namespace decimal
} // namespace zephalor::before
