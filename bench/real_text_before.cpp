// Benchmark baseline (see real_text_before.h): the number texts before the rewrite.
#include "real_text_before.h"

#include <bit>
#include <cstring>

#include "textio/numtext.h"

namespace zephalor::before {
namespace {

using u128 = unsigned __int128;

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

struct Pow5Table {
    u128 v[56];
    constexpr Pow5Table() : v() {
        v[0] = 1;
        for (int i = 1; i < 56; ++i) v[i] = v[i - 1] * 5;
    }
};
struct Pow10Table {
    u128 v[39];
    constexpr Pow10Table() : v() {
        v[0] = 1;
        for (int i = 1; i < 39; ++i) v[i] = v[i - 1] * 10;
    }
};
constexpr Pow5Table kPow5;   // 5^55 < 2^128
constexpr Pow10Table kPow10; // 10^38 < 2^127

constexpr uint64_t kPow10u64[20] = {1ull,
                                    10ull,
                                    100ull,
                                    1000ull,
                                    10000ull,
                                    100000ull,
                                    1000000ull,
                                    10000000ull,
                                    100000000ull,
                                    1000000000ull,
                                    10000000000ull,
                                    100000000000ull,
                                    1000000000000ull,
                                    10000000000000ull,
                                    100000000000000ull,
                                    1000000000000000ull,
                                    10000000000000000ull,
                                    100000000000000000ull,
                                    1000000000000000000ull,
                                    10000000000000000000ull};

inline void put2(char* p, uint32_t two_digits) {
    std::memcpy(p, kPairs + 2 * two_digits, 2);
}

// Rest of r out of a divisor D (0 <= r < D).
template <class U> inline decimal::Rest classify(U r, U D) {
    if (r == 0) return decimal::Rest::zero;
    U other = D - r;
    if (r < other) return decimal::Rest::below;
    return r == other ? decimal::Rest::half : decimal::Rest::above;
}

// Rest of the low t bits (t >= 1) of a value held in 64 bits.
inline decimal::Rest low_bits_rest(uint64_t low, int t) {
    uint64_t half = uint64_t{1} << (t - 1);
    if (low == 0) return decimal::Rest::zero;
    if (low < half) return decimal::Rest::below;
    return low == half ? decimal::Rest::half : decimal::Rest::above;
}

// floor(P / 2^t) and its rest, P = l[0] + l[1] 2^64 + l[2] 2^128, 0 < t < 192.
decimal::Scaled shift192(const uint64_t l[3], int t) {
    auto bits_at = [&](int pos) -> uint64_t { // 64 bits starting at bit pos (pos < 192)
        int i = pos >> 6, s = pos & 63;
        uint64_t lo = l[i] >> s;
        uint64_t hi = (s != 0 && i + 1 < 3) ? l[i + 1] << (64 - s) : 0;
        return lo | hi;
    };
    uint64_t q = bits_at(t);
    int hb = t - 1; // the half bit
    bool half_bit = (l[hb >> 6] >> (hb & 63)) & 1;
    bool lower = false;
    for (int i = 0; i < (hb >> 6); ++i) lower |= l[i] != 0;
    if ((hb & 63) != 0) lower |= (l[hb >> 6] & ((uint64_t{1} << (hb & 63)) - 1)) != 0;
    decimal::Rest rest = !half_bit ? (lower ? decimal::Rest::below : decimal::Rest::zero)
                                   : (lower ? decimal::Rest::above : decimal::Rest::half);
    return {q, rest};
}

struct Decoded {
    uint32_t m;
    int e;
};

inline Decoded decode(uint32_t bits) { // finite and non-zero
    uint32_t ex = (bits >> 23) & 0xffu;
    uint32_t frac = bits & 0x7fffffu;
    if (ex == 0) return {frac, -149};
    return {frac | 0x800000u, static_cast<int>(ex) - 150};
}

// floor(log10(2^(b-1))) + 1 for -150 <= b <= 128: the exponent E of any value in
// [2^(b-1), 2^b), or one less.
inline int exponent_estimate(uint32_t m, int e) {
    int b = static_cast<int>(std::bit_width(m)) + e;
    return (((b - 1) * 78913) >> 18) + 1;
}

} // namespace

namespace decimal {

Scaled scale(uint32_t m, int e, int p) {
    if (p >= 0) {
        if (p > 38) return {0, Rest::below}; // value < 2^128 < 10^p / 2
        if (e >= 0) {
            u128 n = static_cast<u128>(m) << e;
            if (p == 0) return {static_cast<uint64_t>(n), Rest::zero};
            if ((n >> 64) == 0 && p < 20) {
                uint64_t n64 = static_cast<uint64_t>(n), d = kPow10u64[p];
                return {n64 / d, classify(n64 % d, d)};
            }
            u128 d = kPow10.v[p];
            return {static_cast<uint64_t>(n / d), classify(n % d, d)};
        }
        int s = -e;
        if (s >= 25 || p >= 8) return {0, Rest::below}; // value * 10^-p < 1/2
        uint64_t d = kPow10u64[p] << s;
        return {m / d, classify(uint64_t{m} % d, d)};
    }
    int k = -p;
    if (k > 55) k = 55; // outside the stated range; keeps the tables in bounds
    int sh = e + k;     // value * 10^k = m * 5^k * 2^sh
    if (sh >= 0) {
        if (k > 27 || sh > 63) return {~uint64_t{0}, Rest::zero}; // cannot fit 64 bits
        u128 prod = static_cast<u128>(m) * kPow5.v[k];
        return {static_cast<uint64_t>(prod << sh), Rest::zero};
    }
    int t = -sh;
    if (k <= 17) { // m * 5^k < 2^64
        uint64_t prod = uint64_t{m} * static_cast<uint64_t>(kPow5.v[k]);
        if (t < 64) return {prod >> t, low_bits_rest(prod & ((uint64_t{1} << t) - 1), t)};
        if (t > 64) return {0, Rest::below};
        return {0, prod < (uint64_t{1} << 63)    ? Rest::below
                   : prod == (uint64_t{1} << 63) ? Rest::half
                                                 : Rest::above};
    }
    if (k <= 44) { // m * 5^k < 2^127
        u128 prod = static_cast<u128>(m) * kPow5.v[k];
        if (t >= 128) return {0, Rest::below};
        u128 low = prod & ((static_cast<u128>(1) << t) - 1);
        u128 half = static_cast<u128>(1) << (t - 1);
        Rest rest = low == 0      ? Rest::zero
                    : low < half  ? Rest::below
                    : low == half ? Rest::half
                                  : Rest::above;
        return {static_cast<uint64_t>(prod >> t), rest};
    }
    // m * 5^k needs up to 152 bits: three 64-bit limbs.
    u128 f = kPow5.v[k];
    u128 lo = static_cast<u128>(m) * static_cast<uint64_t>(f);
    u128 hi = static_cast<u128>(m) * static_cast<uint64_t>(f >> 64);
    u128 mid = (lo >> 64) + static_cast<uint64_t>(hi);
    uint64_t limbs[3] = {static_cast<uint64_t>(lo), static_cast<uint64_t>(mid),
                         static_cast<uint64_t>(hi >> 64) + static_cast<uint64_t>(mid >> 64)};
    if (t >= 192) return {0, Rest::below};
    return shift192(limbs, t);
}

int exponent10(uint32_t m, int e) {
    int E = exponent_estimate(m, e);
    return scale(m, e, E - 9).q >= 1000000000u ? E + 1 : E;
}

Nine round9(uint32_t m, int e) {
    int E = exponent_estimate(m, e);
    Scaled s = scale(m, e, E - 9); // 10^8 <= s.q < 10^10
    uint64_t q = s.q;
    bool up;
    if (q >= 1000000000u) { // the estimate was one low: drop the tenth digit
        ++E;
        uint32_t last = static_cast<uint32_t>(q % 10);
        q /= 10;
        up = last > 5 || (last == 5 && (s.rest != Rest::zero || (q & 1) != 0));
    } else {
        up = s.rest == Rest::above || (s.rest == Rest::half && (q & 1) != 0);
    }
    q += up;
    if (q == 1000000000u) q = 100000000u, ++E;
    return {static_cast<uint32_t>(q), E};
}

} // namespace decimal

namespace {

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

inline char* special_text(char* p, uint32_t bits) {
    if (bits >> 31) *p++ = '-';
    std::memcpy(p, (bits & 0x7fffffu) ? "NaN" : "Inf", 3);
    return p + 3;
}

// For a normal value the decimal exponent is the estimate of its binade, or one more
// from a threshold significand on; with the exponent known, the scale that brings nine
// digits before the point is fixed. For everyday magnitudes (1e-8 to 1e9) that scaling
// is one 64-bit product m * 5^k and a shift, and the rounding needs no branch.
struct Scale {
    uint64_t pow5 = 0;     // 5^k, k = 9 - E
    uint64_t mask = 0;     // the bits shifted out
    uint64_t half = ~0ull; // half of what they weigh (never reached without a right shift)
    uint8_t right = 0;     // right shift of the product
    uint8_t left = 0;      // left shift of the product
    int8_t E = 0;          // decimal exponent: 10^(E-1) <= value < 10^E
    uint8_t fast = 0;      // 1 when the scaling stays within 64 bits
};
struct ScaleTable {
    Scale s[512]; // [2 * ex + (m >= threshold[ex])]
    uint32_t threshold[256] = {};
    constexpr ScaleTable() : s() {
        for (int ex = 1; ex < 255; ++ex) {
            const int e = ex - 150;
            const int Eest = (((ex - 127) * 78913) >> 18) + 1;
            threshold[ex] = 1u << 24;
            if (Eest < -9 || Eest > 9) continue; // no fast scaling for either exponent
            // The least significand m with m * 2^e >= 10^Eest, if the binade reaches it.
            unsigned __int128 thr;
            if (Eest >= 0) {
                unsigned __int128 p10 = 1;
                for (int i = 0; i < Eest; ++i) p10 *= 10;
                thr = e >= 0 ? (p10 + ((static_cast<unsigned __int128>(1) << e) - 1)) >> e
                             : p10 << -e;
            } else {
                unsigned __int128 p10 = 1;
                for (int i = 0; i < -Eest; ++i) p10 *= 10;
                unsigned __int128 num = static_cast<unsigned __int128>(1) << -e;
                thr = (num + p10 - 1) / p10;
            }
            threshold[ex] = thr >= (1u << 24) ? (1u << 24) : static_cast<uint32_t>(thr);
            for (int up = 0; up < 2; ++up) {
                Scale& x = s[2 * ex + up];
                const int E = Eest + up;
                x.E = static_cast<int8_t>(E);
                const int k = 9 - E;
                if (k < 0 || k > 17) continue; // below 1e-8 or from 1e9: the exact core
                const int sh = e + k;          // value * 10^k = m * 5^k * 2^sh, below 10^9
                if (sh < -63) continue;
                uint64_t p5 = 1;
                for (int i = 0; i < k; ++i) p5 *= 5;
                x.pow5 = p5;
                if (sh < 0) {
                    x.right = static_cast<uint8_t>(-sh);
                    x.half = uint64_t{1} << (-sh - 1);
                    x.mask = (uint64_t{1} << -sh) - 1;
                } else {
                    x.left = static_cast<uint8_t>(sh);
                }
                x.fast = 1;
            }
        }
    }
};
constexpr ScaleTable kScales;

} // namespace

char* real_text(char* p, float v) {
    uint32_t bits = std::bit_cast<uint32_t>(v);
    uint32_t ex = (bits >> 23) & 0xffu;
    if (ex == 0xffu) return special_text(p, bits);
    if ((bits & 0x7fffffffu) == 0) {
        std::memcpy(p, "0.00000000E+00", 14);
        return p + 14;
    }
    *p = '-';
    p += bits >> 31;

    const uint32_t m = (bits & 0x7fffffu) | 0x800000u;
    const Scale& sc = kScales.s[2 * ex + (m >= kScales.threshold[ex])];
    uint32_t q;
    int E = sc.E;
    if (sc.fast && ex != 0) {
        const uint64_t prod = (uint64_t{m} * sc.pow5) << sc.left;
        uint64_t q64 = prod >> sc.right;
        const uint64_t rem = prod & sc.mask;
        q64 += rem + (q64 & 1) > sc.half; // to nearest, ties to even
        q = static_cast<uint32_t>(q64);
        if (q == 1000000000u) q = 100000000u, ++E; // rounded up to the next power of ten
    } else {
        Decoded d = decode(bits);
        decimal::Nine r = decimal::round9(d.m, d.e);
        q = r.digits;
        E = r.E;
    }

    char t[24] = {};
    digits_n(t, q, 9);
    // 0.1 <= |v| < 1e9 takes the fixed form; no single-precision value rounds across
    // either bound, so the rounded exponent decides the same way as the exact value.
    if (E >= 1 && E <= 9) {
        std::memcpy(p, t, 16);
        std::memcpy(p + E + 1, t + E, 8);
        p[E] = '.';
        return p + 10;
    }
    if (E == 0) {
        p[0] = '0', p[1] = '.';
        std::memcpy(p + 2, t, 9);
        return p + 11;
    }
    p[0] = t[0];
    p[1] = '.';
    std::memcpy(p + 2, t + 1, 8);
    int x = E - 1;
    p[10] = 'E';
    p[11] = x < 0 ? '-' : '+';
    put2(p + 12, static_cast<uint32_t>(x < 0 ? -x : x));
    return p + 14;
}

void fixed_field(char* out, float v, int w, int d) {
    if (w <= 0) return;
    if (d < 0 || d > 60) { // outside what the field supports
        std::memset(out, '*', static_cast<std::size_t>(w));
        return;
    }
    uint32_t bits = std::bit_cast<uint32_t>(v);
    uint32_t ex = (bits >> 23) & 0xffu;
    char text[200];
    int len = 0;
    if (ex == 0xffu) {
        len = static_cast<int>(special_text(text, bits) - text);
        if (len > w) {
            std::memset(out, '*', static_cast<std::size_t>(w));
        } else {
            std::memcpy(out, text, static_cast<std::size_t>(len));
            std::memset(out + len, ' ', static_cast<std::size_t>(w - len));
        }
        return;
    }
    uint64_t q = 0;
    int p = -d;
    if ((bits & 0x7fffffffu) != 0) {
        Decoded dec = decode(bits);
        int E = decimal::exponent10(dec.m, dec.e);
        if (E - 9 > p) p = E - 9; // never more than nine significant digits
        decimal::Scaled s = decimal::scale(dec.m, dec.e, p);
        q = s.q +
            (s.rest == decimal::Rest::above || (s.rest == decimal::Rest::half && (s.q & 1) != 0));
    }
    // The shown value is q * 10^p: the digits of q, then p + d zeros, d of them decimals.
    char digits[120];
    int nd = 0;
    if (q != 0) {
        char buf[24];
        char* e = buf;
        uint64_t hi = q / 1000000000u;
        if (hi != 0) {
            e = zephalor::uint_digits(e, static_cast<uint32_t>(hi));
            e = zephalor::uint_digits(e, static_cast<uint32_t>(q % 1000000000u), 9);
        } else {
            e = zephalor::uint_digits(e, static_cast<uint32_t>(q));
        }
        nd = static_cast<int>(e - buf);
        std::memcpy(digits, buf, static_cast<std::size_t>(nd));
        std::memset(digits + nd, '0', static_cast<std::size_t>(p + d));
        nd += p + d;
    }
    bool neg = (bits >> 31) != 0 && q != 0;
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

char* data_line(char* p, const Trak& t, int k, const IntText& date, const LineTail& tail) {
    std::memcpy(p, date.text, sizeof date.text);
    p += date.len;
    *p++ = ' ';
    p = zephalor::int_text(p, t.ss_sec[k]);
    *p++ = ' ';
    p = real_text(p, t.x[k]);
    *p++ = ' ';
    p = real_text(p, t.y[k]);
    *p++ = ' ';
    p = real_text(p, t.sig_y[k]);
    *p++ = ' ';
    p = real_text(p, t.sig_z[k]);
    *p++ = ' ';
    p = real_text(p, t.age_sec[k]);
    *p++ = ' ';
    p = real_text(p, t.z[k]);
    *p++ = ' ';
    p = real_text(p, t.zi[k]);
    *p++ = ' ';
    p = zephalor::int_text(p, t.pf_code[k]);
    std::memcpy(p, tail.text, sizeof tail.text);
    return p + tail.len;
}

} // namespace zephalor::before
