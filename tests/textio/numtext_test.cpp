// Number texts: integers, list-directed reals and the exact decimal core.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "textio/numtext.h"

namespace zephalor {
namespace {

std::string real(float v) {
    char buf[32];
    return std::string(buf, real_text(buf, v));
}
std::string integer(int32_t v) {
    char buf[16];
    return std::string(buf, int_text(buf, v));
}
float from_bits(uint32_t b) {
    return std::bit_cast<float>(b);
}

TEST(IntText, EdgeValues) {
    struct Row {
        int32_t v;
        const char* text;
    } rows[] = {{0, "0"},
                {-5, "-5"},
                {7, "7"},
                {10, "10"},
                {99, "99"},
                {100, "100"},
                {-100, "-100"},
                {2147483647, "2147483647"},
                {-2147483648, "-2147483648"},
                {1000000000, "1000000000"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(integer(r.v), r.text);
    }
}

TEST(IntText, UintDigitsPadsToMinimum) {
    char buf[32];
    EXPECT_EQ(std::string(buf, uint_digits(buf, 5, 4)), "0005");
    EXPECT_EQ(std::string(buf, uint_digits(buf, 0, 4)), "0000");
    EXPECT_EQ(std::string(buf, uint_digits(buf, 123456, 4)), "123456");
    EXPECT_EQ(std::string(buf, uint_digits(buf, 4294967295u)), "4294967295");
}

TEST(RealText, TableOfTexts) {
    struct Row {
        float v;
        const char* text;
    } rows[] = {
        {0.0f, "0.00000000E+00"},
        {-0.0f, "0.00000000E+00"},
        {1.0f, "1.00000000"},
        {-1.0f, "-1.00000000"},
        {0.5f, "0.500000000"},
        {0.1f, "0.100000001"},
        {0.099999994f, "9.99999940E-02"},
        {0.05f, "5.00000007E-02"},
        {-0.05f, "-5.00000007E-02"},
        {123.456f, "123.456001"},
        {-2.5f, "-2.50000000"},
        {1.001953125f, "1.00195312"},
        {1.005859375f, "1.00585938"},
        {1234567.875f, "1234567.88"},
        {12345678.0f, "12345678.0"},
        {999999936.0f, "999999936."},
        {1000000000.0f, "1.00000000E+09"},
        {1.0e-10f, "1.00000001E-10"},
        {std::numeric_limits<float>::max(), "3.40282347E+38"},
        {std::numeric_limits<float>::denorm_min(), "1.40129846E-45"},
        {std::numeric_limits<float>::infinity(), "Inf"},
        {-std::numeric_limits<float>::infinity(), "-Inf"},
        {100.0f, "100.000000"},
        {25.4f, "25.3999996"},
        {523.5f, "523.500000"},
        {4210.25f, "4210.25000"},
        {12.3f, "12.3000002"},
        {850.0f, "850.000000"},
        {std::numeric_limits<float>::min(), "1.17549435E-38"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(real(r.v), r.text);
    }
}

TEST(RealText, NotANumberKeepsItsSign) {
    EXPECT_EQ(real(from_bits(0x7fc00000u)), "NaN");
    EXPECT_EQ(real(from_bits(0xffc00000u)), "-NaN");
    EXPECT_EQ(real(from_bits(0x7f800001u)), "NaN"); // signalling
}

TEST(RealText, RoundsByTheBitsBelowTheLastDigitsFraction) {
    // Shows that a value lying a hair above a halfway case rounds up: its scaled product
    // has exactly one half in the 32 bits below the ninth digit, and only the bits below
    // those tell it from a tie (which would keep the even 6).
    EXPECT_EQ(real(from_bits(0x2262aef2u)), "3.07213267E-18");
    EXPECT_EQ(real(from_bits(0xa262aef2u)), "-3.07213267E-18");
}

TEST(RealText, FormChangesAtTheExactBounds) {
    // The float nearest 0.1 lies above it; the next lower one takes the exponent form.
    float tenth = 0.1f;
    EXPECT_EQ(real(tenth), "0.100000001");
    EXPECT_EQ(real(std::nextafter(tenth, 0.0f)), "9.99999940E-02");
    EXPECT_EQ(real(std::nextafter(1.0e9f, 0.0f)), "999999936.");
}

// The reference: nine correctly rounded digits of the exact value widened to double.
std::string reference(float v) {
    if (std::isnan(v)) return std::signbit(v) ? "-NaN" : "NaN";
    if (std::isinf(v)) return v < 0 ? "-Inf" : "Inf";
    if (v == 0.0f) return "0.00000000E+00";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(std::fabs(v)),
                             std::chars_format::scientific, 8);
    std::string s(buf, res.ptr); // d.ddddddddE±xx
    std::string digits = s.substr(0, 1) + s.substr(2, 8);
    int x = std::stoi(s.substr(11));
    int E = x + 1;
    std::string out = v < 0 ? "-" : "";
    float a = std::fabs(v);
    if (a >= 0.1f && a < 1.0e9f) {
        if (E == 0)
            out += "0." + digits;
        else
            out += digits.substr(0, static_cast<std::size_t>(E)) + "." +
                   digits.substr(static_cast<std::size_t>(E));
    } else {
        char e[16];
        std::snprintf(e, sizeof e, "E%c%02d", x < 0 ? '-' : '+', x < 0 ? -x : x);
        out += digits.substr(0, 1) + "." + digits.substr(1) + e;
    }
    return out;
}

TEST(RealText, AgreesWithReferenceOnSampledBitPatterns) {
    // Every 4999th bit pattern, plus every power of ten and both its neighbours.
    uint64_t checked = 0;
    for (uint64_t b = 0; b < (uint64_t{1} << 32); b += 4999) {
        float v = from_bits(static_cast<uint32_t>(b));
        ASSERT_EQ(real(v), reference(v)) << "bits 0x" << std::hex << b;
        ++checked;
    }
    for (int p = -45; p <= 38; ++p) {
        float v = static_cast<float>(std::pow(10.0, p));
        for (float w : {v, std::nextafter(v, 0.0f), std::nextafter(v, INFINITY)})
            ASSERT_EQ(real(w), reference(w)) << w;
    }
    EXPECT_GT(checked, 850000u);
}

TEST(DecimalCore, Round9TiesToEven) {
    // 1.001953125 = 1 + 2^-9: exactly halfway at the ninth digit, kept even.
    auto split = [](float v) {
        uint32_t b = std::bit_cast<uint32_t>(v);
        return std::pair<uint32_t, int>((b & 0x7fffffu) | 0x800000u,
                                        static_cast<int>((b >> 23) & 0xffu) - 150);
    };
    auto [m1, e1] = split(1.001953125f);
    EXPECT_EQ(decimal::round9(m1, e1).digits, 100195312u);
    auto [m2, e2] = split(1.005859375f);
    EXPECT_EQ(decimal::round9(m2, e2).digits, 100585938u);
    EXPECT_EQ(decimal::round9(m2, e2).E, 1);
}

} // namespace
} // namespace zephalor
