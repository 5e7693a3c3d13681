#include "textio/numtext.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace zephalor {
namespace {

using realtext::kHighBinade;
using realtext::kHighE;
using realtext::kLowBinade;
using realtext::kLowE;
using realtext::u128;

constexpr char kPairs[201] = "00010203040506070809"
                             "10111213141516171819"
                             "20212223242526272829"
                             "30313233343536373839"
                             "40414243444546474849"
                             "50515253545556575859"
                             "60616263646566676869"
                             "70717273747576777879"
                             "80818283848586878889"
                             "90919293949596979899";

inline void put2(char* p, uint32_t two_digits) {
    std::memcpy(p, kPairs + 2 * two_digits, 2);
}

inline int count_digits(uint32_t u) {
    if (u < 10) return 1;
    if (u < 100) return 2;
    if (u < 1000) return 3;
    if (u < 10000) return 4;
    if (u < 100000) return 5;
    if (u < 1000000) return 6;
    if (u < 10000000) return 7;
    if (u < 100000000) return 8;
    if (u < 1000000000) return 9;
    return 10;
}

// Digit writing after James Anhalt (https://github.com/jeaiii/itoa): u is scaled once to
// a 32.32 fixed-point number whose integer part holds the leading two digits; every
// further pair is the integer part of the fraction times 100, the last single digit of
// the fraction times 10. The scale constants are exact for every u of the given length.
template <int N> inline uint64_t scaled_head(uint32_t u) { // u < 10^(N+2), N >= 1
    constexpr int shift = N / 5 * N * 53 / 16;
    constexpr uint64_t pow = [] {
        uint64_t x = 1;
        for (int i = 0; i < N; ++i) x *= 10;
        return x;
    }();
    constexpr uint64_t mul = (uint64_t{1} << (32 + shift)) / pow + 1 + N / 6 - N / 8;
    return ((mul * u) >> shift) + N / 6 * 4;
}
inline void next_pair(char* p, uint64_t& t) {
    t = uint64_t{100} * static_cast<uint32_t>(t);
    put2(p, static_cast<uint32_t>(t >> 32));
}
inline void last_digit(char* p, uint64_t t) {
    *p = static_cast<char>('0' + ((uint64_t{10} * static_cast<uint32_t>(t)) >> 32));
}

// Exactly n digits of u (u < 10^n, or n = 10), 1 <= n <= 10.
inline char* digits_n(char* p, uint32_t u, int n) {
    uint64_t t;
    switch (n) {
    case 1:
        *p = static_cast<char>('0' + u);
        return p + 1;
    case 2:
        put2(p, u);
        return p + 2;
    case 3:
        t = scaled_head<1>(u), put2(p, static_cast<uint32_t>(t >> 32)), last_digit(p + 2, t);
        return p + 3;
    case 4:
        t = scaled_head<2>(u), put2(p, static_cast<uint32_t>(t >> 32)), next_pair(p + 2, t);
        return p + 4;
    case 5:
        t = scaled_head<3>(u), put2(p, static_cast<uint32_t>(t >> 32)), next_pair(p + 2, t);
        last_digit(p + 4, t);
        return p + 5;
    case 6:
        t = scaled_head<4>(u), put2(p, static_cast<uint32_t>(t >> 32)), next_pair(p + 2, t);
        next_pair(p + 4, t);
        return p + 6;
    case 7:
        t = scaled_head<5>(u), put2(p, static_cast<uint32_t>(t >> 32)), next_pair(p + 2, t);
        next_pair(p + 4, t), last_digit(p + 6, t);
        return p + 7;
    case 8:
        t = scaled_head<6>(u), put2(p, static_cast<uint32_t>(t >> 32)), next_pair(p + 2, t);
        next_pair(p + 4, t), next_pair(p + 6, t);
        return p + 8;
    case 9:
        t = scaled_head<7>(u), put2(p, static_cast<uint32_t>(t >> 32)), next_pair(p + 2, t);
        next_pair(p + 4, t), next_pair(p + 6, t), last_digit(p + 8, t);
        return p + 9;
    default:
        t = scaled_head<8>(u), put2(p, static_cast<uint32_t>(t >> 32)), next_pair(p + 2, t);
        next_pair(p + 4, t), next_pair(p + 6, t), next_pair(p + 8, t);
        return p + 10;
    }
}

} // namespace

char* uint_digits(char* p, uint32_t u, int min_digits) {
    int n = count_digits(u);
    if (n < min_digits) {
        std::memset(p, '0', static_cast<std::size_t>(min_digits - n));
        p += min_digits - n;
    }
    return digits_n(p, u, n);
}

char* int_text(char* p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    if (v < 0) {
        *p++ = '-';
        u = 0u - u;
    }
    return digits_n(p, u, count_digits(u));
}

namespace {

// ---- Nine significant digits --------------------------------------------------------------
//
// The scaling of Ryu printf (Ulf Adams, "Ryu revisited: printf floating point conversion",
// OOPSLA 2019, https://dl.acm.org/doi/10.1145/3360595; https://github.com/ulfjack/ryu),
// reduced to single precision and nine digits. A finite non-zero value is m * 2^e with m
// normalised to [2^23, 2^24); its decimal exponent E (10^(E-1) <= value < 10^E) is its
// binade's, or one more from a threshold significand on. One 64x64->128-bit product
// (m * 2^7) * g, with g = 10^(9-E) * 2^(e+57) rounded up to an integer (2^59 < g < 2^64),
// is value * 10^(9-E) * 2^64: the nine digits in the high word, the fraction in the low
// one, rounded by comparing the low word with one half.
//
// g is exact wherever 10^(9-E) * 2^(e+57) = 5^(9-E) * 2^(9-E+e+57) is an integer, which
// holds for 0 <= 9 - E <= 25 (5^25 < 2^59 < g), so from 1e-17 up to 1e9 the product and the
// rounding are exact. That covers every value whose rounding can meet an exact halfway case:
// value * 10^k = n + 1/2 needs 2^-(e+k+1) to divide m, so k = 9 - E is between 1 and 13.
// Elsewhere (below 1e-17, from 1e9 up) g is rounded up and the product exceeds the exact one
// by less than m * 2^7 < 2^31, less than 2^-33 of the last digit; the run of
// tests/textio/real_text_check over all 2^32 bit patterns shows that no value comes that
// close to a rounding boundary, so no rounding moves.

constexpr u128 pow5(int n) {
    u128 f = 1;
    for (int i = 0; i < n; ++i) f *= 5;
    return f;
}
constexpr int bit_length(u128 f) {
    int n = 0;
    for (; f != 0; f >>= 1) ++n;
    return n;
}

// Whether m * 2^e >= 10^E, exactly (m < 2^24, -172 <= e <= 104, -44 <= E <= 39).
constexpr bool reaches_pow10(uint32_t m, int e, int E) {
    if (E >= 0) { // m * 2^(e-E) >= 5^E, 5^E < 2^91
        const u128 f = pow5(E);
        const int s = e - E;
        if (s >= 0) return s >= 100 || (static_cast<u128>(m) << s) >= f;
        if (bit_length(f) - 1 - s >= 24) return false; // 5^E * 2^-s >= 2^24 > m
        return m >= (f << -s);
    }
    const int t = E - e; // m * 5^-E >= 2^(E-e), m * 5^44 < 2^127
    if (t <= 0) return true;
    if (t >= 127) return false;
    return static_cast<u128>(m) * pow5(-E) >= (static_cast<u128>(1) << t);
}

// 10^k * 2^s rounded up to an integer, for a result below 2^64 (-30 <= k <= 53).
constexpr uint64_t scaled_pow10_up(int k, int s) {
    if (k >= 0) { // 5^k * 2^(k+s)
        const u128 f = pow5(k);
        const int t = k + s;
        if (t >= 0) return static_cast<uint64_t>(f << t);
        const bool cut = (f & ((static_cast<u128>(1) << -t) - 1)) != 0;
        return static_cast<uint64_t>(f >> -t) + cut;
    }
    // 2^(k+s) / 5^-k by long division, one bit at a time (the quotient is below 2^64).
    const u128 f = pow5(-k);
    u128 r = 1;
    uint64_t q = 0;
    for (int i = 0; i < k + s; ++i) {
        r <<= 1;
        q <<= 1;
        if (r >= f) r -= f, q |= 1;
    }
    return q + (r != 0);
}

// ---- Layout -------------------------------------------------------------------------------
//
// The text of a value is its sign, "0." when E is 0, the first digit, and then 16 bytes
// made for its exponent E (after rounding) from the other eight digit values (0 to 9,
// bytes 0 to 7 of `digits`, zeros above):
//   (digits & keep) | ((digits << 8) & shifted) | fill,
// the digits before the point in place, the others one byte up to make room for the point;
// fill holds the point, the "0" that makes a digit value its character, and in the
// exponent form "E+xx" in bytes 9 to 12.
using realtext::Layout;
struct Layouts {
    Layout by_E[kHighE + 1 - kLowE + 1];
    constexpr Layouts() {
        for (int E = kLowE; E <= kHighE + 1; ++E) {
            Layout& l = by_E[E - kLowE];
            // 0.1 <= |v| < 1e9 takes the fixed form; no single-precision value rounds across
            // either bound, so the rounded exponent decides as the exact value does.
            int point = 0; // the byte of the point (-1: none, all eight digits in place)
            if (E == 0) {
                point = -1;
                l.zero = 2;
                l.len = 9;
            } else if (E >= 1 && E <= 9) {
                point = E - 1;
                l.len = 10;
            } else {
                const int x = E - 1, ax = x < 0 ? -x : x;
                l.fill[9] = 'E';
                l.fill[10] = x < 0 ? '-' : '+';
                l.fill[11] = static_cast<uint8_t>('0' + ax / 10);
                l.fill[12] = static_cast<uint8_t>('0' + ax % 10);
                l.len = 14;
            }
            const int digits_end = point < 0 ? 8 : 9;
            for (int i = 0; i < digits_end; ++i) {
                if (point < 0 || i < point) l.keep[i] = 0xff;
                if (point >= 0 && i > point) l.shifted[i] = 0xff;
                l.fill[i] = i == point ? '.' : '0';
            }
        }
    }
};
constexpr Layouts kLayouts;

// ---- The table per binade -----------------------------------------------------------------

using realtext::Binade;
struct Scaling : realtext::Table {
    constexpr Scaling() {
        for (int b = kLowBinade; b <= kHighBinade; ++b) {
            const int e = b - 150;
            Binade& x = binade[b - kLowBinade];
            int E = kLowE;
            while (reaches_pow10(1u << 23, e, E)) ++E;
            x.E = static_cast<int8_t>(E);
            uint32_t lo = 1u << 23, hi = 1u << 24; // the least m reaching 10^E is in [lo, hi]
            while (lo < hi) {
                const uint32_t mid = lo + (hi - lo) / 2;
                if (reaches_pow10(mid, e, E))
                    hi = mid;
                else
                    lo = mid + 1;
            }
            x.up_from = lo;
            for (int up = 0; up < 2; ++up) {
                // value * 10^(9-E-up) * 2^64 = (m * 2^7) * 10^(9-E-up) * 2^(e+57).
                if (E + up <= kHighE) x.g[up] = scaled_pow10_up(9 - E - up, e + 57);
                x.layout[up] = &kLayouts.by_E[E + up - kLowE];
            }
        }
    }
};
constexpr Scaling kScaling;

// g within (2^59, 2^64), the exponents kLowE to kHighE.
constexpr bool scaling_in_range() {
    for (const Binade& x : kScaling.binade) {
        for (int up = 0; up < 1 + (x.up_from < (1u << 24)); ++up)
            if ((x.g[up] >> 59) == 0) return false;
    }
    const Binade& top = kScaling.binade[kHighBinade - kLowBinade];
    return kScaling.binade[0].E == kLowE && top.E + (top.up_from < (1u << 24)) == kHighE;
}
static_assert(scaling_in_range());

using realtext::binade_of;
using realtext::nine_digit_text;
using realtext::round9_scaled;

} // namespace

namespace realtext {

constexpr Table kTable = kScaling;

// Zeros, subnormals, infinities and NaNs.
char* rare_text(char* p, uint32_t bits) {
    const uint32_t frac = bits & 0x7fffffu;
    if ((bits & 0x7f800000u) != 0) { // Inf, NaN
        *p = '-';
        p += bits >> 31;
        std::memcpy(p, frac != 0 ? "NaN" : "Inf", 3);
        return p + 3;
    }
    if (frac == 0) {
        std::memcpy(p, "0.00000000E+00", 14);
        return p + 14;
    }
    *p = '-';
    p += bits >> 31;
    const int lz = std::countl_zero(frac) - 8; // 1 to 23
    return nine_digit_text(p, frac << lz, binade_of(1 - lz));
}

} // namespace realtext

namespace {

inline decimal::Nine round9_any(uint32_t m, int e) { // 0 < m < 2^24
    const int lz = std::countl_zero(m) - 8;
    const Binade& x = binade_of(e - lz + 150);
    const int up = (m << lz) >= x.up_from;
    const uint64_t q = round9_scaled(m << lz, x.g[up]);
    if (q == 1000000000u) return {100000000u, x.E + up + 1};
    return {static_cast<uint32_t>(q), x.E + up};
}

} // namespace

namespace decimal {
Nine round9(uint32_t m, int e) {
    return round9_any(m, e);
}
} // namespace decimal

void fixed_field(char* out, float v, int w, int d) {
    if (w <= 0) return;
    if (d < 0 || d > 60) { // outside what the field supports
        std::memset(out, '*', static_cast<std::size_t>(w));
        return;
    }
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    char text[128];
    int len = 0;
    if (((bits >> 23) & 0xffu) == 0xffu) {
        if (bits >> 31) text[len++] = '-';
        std::memcpy(text + len, (bits & 0x7fffffu) ? "NaN" : "Inf", 3);
        len += 3;
        if (len > w) {
            std::memset(out, '*', static_cast<std::size_t>(w));
        } else {
            std::memcpy(out, text, static_cast<std::size_t>(len));
            std::memset(out + len, ' ', static_cast<std::size_t>(w - len));
        }
        return;
    }
    // The shown value in units of 10^-d: nd digits, without leading zeros (none for zero).
    char digits[112]; // at most 39 + 60
    int nd = 0;
    if ((bits & 0x7fffffffu) != 0) {
        const uint32_t frac = bits & 0x7fffffu, ex = (bits >> 23) & 0xffu;
        const decimal::Nine r = ex != 0 ? round9_any(frac | 0x800000u, static_cast<int>(ex) - 150)
                                        : round9_any(frac, -149);
        if (9 - r.E <= d) { // nine significant digits, then zeros to the last decimal
            digits_n(digits, r.digits, 9);
            std::memset(digits + 9, '0', static_cast<std::size_t>(r.E - 9 + d));
            nd = r.E + d;
        } else { // fewer: the exact value rounded at the last decimal (ties to even)
            char buf[80];
            const double a = std::fabs(static_cast<double>(v)); // exact
            const char* end =
                std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, d).ptr;
            for (const char* c = buf; c < end; ++c)
                if (*c != '.' && (nd != 0 || *c != '0')) digits[nd++] = *c;
        }
    }
    const bool neg = (bits >> 31) != 0 && nd != 0;
    if (neg) text[len++] = '-';
    if (nd > d) {
        std::memcpy(text + len, digits, static_cast<std::size_t>(nd - d));
        len += nd - d;
        text[len++] = '.';
        std::memcpy(text + len, digits + nd - d, static_cast<std::size_t>(d));
        len += d;
    } else {
        if (w >= (neg ? 1 : 0) + d + 2) text[len++] = '0';
        text[len++] = '.';
        std::memset(text + len, '0', static_cast<std::size_t>(d - nd));
        len += d - nd;
        std::memcpy(text + len, digits, static_cast<std::size_t>(nd));
        len += nd;
    }
    if (len > w) {
        std::memset(out, '*', static_cast<std::size_t>(w));
        return;
    }
    std::memset(out, ' ', static_cast<std::size_t>(w - len));
    std::memcpy(out + (w - len), text, static_cast<std::size_t>(len));
}

} // namespace zephalor
