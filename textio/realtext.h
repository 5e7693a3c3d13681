// The common path of the list-directed real text (real_text, textio/numtext.h), inline so
// that the reals of a line share the loaded table addresses and constants and no call is
// made per value. The method and the tables are described in textio/numtext.cpp, which
// builds the tables once; zeros, subnormals, infinities and NaNs take the call there.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(ZEPHALOR_PORTABLE_DIGITS)
#include <emmintrin.h>
#define ZEPHALOR_REALTEXT_SSE2 1
#else
#define ZEPHALOR_REALTEXT_SSE2 0
#endif

namespace zephalor::realtext {

using u128 = unsigned __int128;

// Binades b: the biased exponent of a normal value; subnormals are normalised and numbered
// from 0 down to kLowBinade. e = b - 150.
inline constexpr int kLowBinade = -22; // the smallest subnormal, 2^-149
inline constexpr int kHighBinade = 254;
inline constexpr int kLowE = -44; // 1.4e-45 (2^-149) has E = -44
inline constexpr int kHighE = 39; // 3.4e38 has E = 39

// The bytes after the first digit for a decimal exponent E (numtext.cpp, "Layout").
struct Layout {
    alignas(64) uint8_t keep[16] = {};
    uint8_t shifted[16] = {};
    uint8_t fill[16] = {};
    uint8_t zero = 0; // 2: "0." before the first digit
    uint8_t len = 0;  // length of the text from the first digit on
};

// The scalings and layouts of a binade (numtext.cpp, "The table per binade").
struct Binade {
    uint64_t g[2] = {};           // for E and for E + 1 (0 where E + 1 is no float's exponent)
    const Layout* layout[2] = {}; // the layouts of E and E + 1
    uint32_t up_from = 0;         // the least m with m * 2^e >= 10^E (2^24: none in the binade)
    int8_t E = 0;                 // decimal exponent of the binade's least value
};
struct Table {
    Binade binade[kHighBinade - kLowBinade + 1];
};
extern const Table kTable;

// The entry of binade b (kLowBinade <= b <= kHighBinade).
inline const Binade& binade_of(int b) {
    return kTable.binade[b - kLowBinade];
}

// m * 2^7 * g (m in [2^23, 2^24), g of its exponent) rounded to nearest integer, ties to
// even: the nine digits, or 10^9 when they rounded up to the next power of ten.
inline uint64_t round9_scaled(uint32_t m, uint64_t g) {
    const u128 prod = static_cast<u128>(uint64_t{m} << 7) * g;
    const auto hi = static_cast<uint64_t>(prod >> 64);
    const auto lo = static_cast<uint64_t>(prod);
    // Up above one half, and at one half when the digits are odd.
    return hi + ((lo | (hi & 1)) > (uint64_t{1} << 63));
}

// The nine digits of q (10^8 <= q < 10^9) laid out by l: the first digit at p, the 16
// bytes of the others at p + 1. The first digit and two groups of four come from
// divisions; the eight digits of the groups are made at once, each group in four lanes
// divided by 1000, 100, 10 and 1 and the digit being a lane less ten times the lane before
// it (after Wojciech Mula's SSE2 conversion, http://0x80.pl/articles/sse-itoa.html; without
// SSE2, the same in the two 32-bit halves of one word, the "SWAR" form of Daniel Lemire,
// "Converting integers to fix-digit representations quickly",
// https://lemire.me/blog/2021/11/18/converting-integers-to-fix-digit-representations-quickly/).
inline void lay_out(char* p, uint32_t q, const Layout& l) {
    // q / 10^4 as (q * ceil(2^44 / 10^4)) >> 44, exact below 10^9, its factor short enough
    // to be an immediate operand.
    const uint32_t first = q / 100000000u;
    const auto five = static_cast<uint32_t>((uint64_t{q} * 1759218605u) >> 44);
    *p = static_cast<char>('0' + first);
#if ZEPHALOR_REALTEXT_SSE2
    // Lanes of 4a and 4b, a = five - 10^4 * first and b = q - 10^4 * five below 10^4: the
    // word 4a + 2^18 b, taken modulo 2^32 as 2^18 q + (4 - 2^18 * 10^4) five - 4 * 10^4 first.
    const uint32_t lanes = (q << 18) + five * 1673527300u - first * 40000u;
    // The high halves of two products give each lane divided by 1000, 100, 10 and 1, exactly
    // for every value below 10^4.
    __m128i v = _mm_cvtsi32_si128(static_cast<int>(lanes));
    v = _mm_unpacklo_epi16(v, v);
    v = _mm_unpacklo_epi32(v, v);
    v = _mm_mulhi_epu16(v, _mm_setr_epi16(8389, 5243, 6554, -32768, 8389, 5243, 6554, -32768));
    v = _mm_mulhi_epu16(
        v, _mm_setr_epi16(1 << 7, 1 << 11, 1 << 14, -32768, 1 << 7, 1 << 11, 1 << 14, -32768));
    __m128i ten = _mm_set1_epi16(10);
#if defined(__GNUC__)
    asm("" : "+x"(ten)); // one multiply, not the shifts and adds a known factor turns into
#endif
    v = _mm_sub_epi16(v, _mm_slli_epi64(_mm_mullo_epi16(v, ten), 16));
    const __m128i d = _mm_packus_epi16(v, v); // the copy in bytes 8 to 15 is masked off
    const __m128i keep = _mm_load_si128(reinterpret_cast<const __m128i*>(l.keep));
    const __m128i shifted = _mm_load_si128(reinterpret_cast<const __m128i*>(l.shifted));
    const __m128i fill = _mm_load_si128(reinterpret_cast<const __m128i*>(l.fill));
    const __m128i text = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(d, keep), _mm_and_si128(_mm_slli_si128(d, 1), shifted)), fill);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 1), text);
#else
    const uint32_t a = five - first * 10000u, b = q - five * 10000u; // below 10^4
    const uint64_t v = a | uint64_t{b} << 32;                        // two lanes below 10^4
    const uint64_t v10 = ((v * 6554) >> 16) & 0x000003ff000003ffull;
    const uint64_t v100 = ((v * 5243) >> 19) & 0x0000007f0000007full;
    const uint64_t v1000 = ((v * 8389) >> 23) & 0x0000000f0000000full;
    const uint64_t eight =
        v1000 | (v100 - 10 * v1000) << 8 | (v10 - 10 * v100) << 16 | (v - 10 * v10) << 24;
    const u128 d = eight;
    u128 keep, shifted, fill;
    std::memcpy(&keep, l.keep, 16);
    std::memcpy(&shifted, l.shifted, 16);
    std::memcpy(&fill, l.fill, 16);
    const u128 text = (d & keep) | ((d << 8) & shifted) | fill;
    std::memcpy(p + 1, &text, 16);
#endif
}

// The text of m * 2^e (m in [2^23, 2^24), binade x) at p, without sign.
inline char* nine_digit_text(char* p, uint32_t m, const Binade& x) {
    // Both scalings are loaded and one chosen (a conditional move), rather than one loaded
    // after the comparison or a branch on it, which the values of a line would mispredict:
    // told that either side is as likely, the compiler keeps the move where the seven
    // values of a line are composed inline.
#if defined(__GNUC__)
    const bool up = __builtin_expect_with_probability(m >= x.up_from, 1, 0.5);
#else
    const bool up = m >= x.up_from;
#endif
    const uint64_t g0 = x.g[0], g1 = x.g[1];
    uint64_t q = round9_scaled(m, up ? g1 : g0);
    const Layout* l = x.layout[up];
    if (q == 1000000000u) [[unlikely]] // the layout of the next exponent follows
        q = 100000000u, ++l;
    std::memcpy(p, "0.", 2);
    p += l->zero;
    lay_out(p, static_cast<uint32_t>(q), *l);
    return p + l->len;
}

// Zeros, subnormals, infinities and NaNs (bits: the value's).
char* rare_text(char* p, uint32_t bits);

// real_text (textio/numtext.h).
inline char* text(char* p, float v) {
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    const uint32_t b = (bits >> 23) & 0xffu;
    if (b - 1u >= 0xfeu) [[unlikely]]
        return rare_text(p, bits);
    *p = '-';
    p += bits >> 31;
    return nine_digit_text(p, (bits & 0x7fffffu) | 0x800000u, (kTable.binade - kLowBinade)[b]);
}

} // namespace zephalor::realtext
