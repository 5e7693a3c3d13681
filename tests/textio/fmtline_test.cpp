// Fixed-layout fields: integer, character and fixed-point, and whole layouts.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "support/testutil.h"
#include "textio/fmtline.h"
#include "textio/numtext.h"

namespace zephalor {
namespace {

using test::capture;

// The fmtline is gone before capture closes the TextOut, and the result is what reached the file,
// line ends included.
std::string line(const std::function<void(fmtline&)>& body) {
    return capture([&](TextOut& o) {
        fmtline f(o);
        body(f);
    });
}
std::string int_field(int32_t v, int w, int m) {
    return line([&](fmtline& f) { f.put_int(v, w, m); });
}
std::string fixed(float v, int w = 12, int d = 3) {
    return line([&](fmtline& f) { f.put_fixed(v, w, d); });
}

TEST(IntegerField, Table) {
    // m is the least number of digits, not counting the sign: -5 with m = 4 gives -0005. A value
    // that needs more than w characters fills the field with stars, so -99999 just fits in 6 and
    // -100000 does not. The smallest int32_t is included because its magnitude does not fit in an
    // int32_t.
    struct Row {
        int32_t v;
        int w, m;
        const char* field;
    } rows[] = {
        {0, 6, 1, "     0"},
        {-5, 6, 1, "    -5"},
        {-99999, 6, 1, "-99999"},
        {-100000, 6, 1, "******"},
        {1234567, 6, 1, "******"},
        {5, 6, 4, "  0005"},
        {0, 6, 4, "  0000"},
        {-5, 6, 4, " -0005"},
        {123456, 6, 4, "123456"},
        {2024010100, 12, 1, "  2024010100"},
        {-2147483648, 12, 1, " -2147483648"},
        {999999, 6, 1, "999999"},
        {1000000, 6, 1, "******"},
        {9999, 4, 1, "9999"},
        {10000, 4, 1, "****"},
        {-999, 4, 1, "-999"},
        {-1000, 4, 1, "****"},
        {7, 3, 5, "***"},
        {-2147483648, 11, 1, "-2147483648"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.field);
        EXPECT_EQ(int_field(r.v, r.w, r.m), r.field);
    }
}

TEST(FixedField, TableWidth12Decimals3) {
    // Rounding goes by the exact binary value: 0.0625 is a true tie and goes to the even digit,
    // 0.062, while 0.0005f lies just above its tie and gives 0.001. At most nine significant
    // digits are shown, so 1000000.125 becomes 1000000.12 and is filled up with a zero.
    // 99999999.0f is stored as 100000000 and needs 13 characters.
    struct Row {
        float v;
        const char* field;
    } rows[] = {
        {0.0f, "       0.000"},
        {-0.0f, "       0.000"},
        {0.5f, "       0.500"},
        {-1.0f, "      -1.000"},
        {0.0625f, "       0.062"},
        {0.1875f, "       0.188"},
        {100.0625f, "     100.062"},
        {0.0015f, "       0.002"},
        {0.0025f, "       0.002"},
        {-0.0004f, "       0.000"},
        {-0.0006f, "      -0.001"},
        {1234.5677f, "    1234.568"},
        {999.9995f, "    1000.000"},
        {1000000.125f, " 1000000.120"},
        {12345678.0f, "12345678.000"},
        {-12345678.0f, "************"},
        {123456789.0f, "************"},
        {std::numeric_limits<float>::infinity(), "Inf         "},
        {-std::numeric_limits<float>::infinity(), "-Inf        "},
        // Around the capacity of the field.
        {99999999.0f, "************"},
        {-9999999.0f, "-9999999.000"},
        {-10000000.0f, "************"},
        {9999999.0f, " 9999999.000"},
        {0.0004f, "       0.000"},
        {0.0005f, "       0.001"},
        {std::bit_cast<float>(0x7fc00000u), "NaN         "},
        {std::numeric_limits<float>::denorm_min(), "       0.000"},
        {3.4e38f, "************"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.field);
        EXPECT_EQ(fixed(r.v), r.field);
    }
}

TEST(FixedField, LeadingZeroOnlyWhenThereIsRoom) {
    // The zero before the point is the first thing given up: 0.5 with three decimals needs 5
    // characters with it and 4 without. Stars appear only when the shorter form does not fit
    // either, as for -0.5 in width 4.
    struct Row {
        float v;
        int w, d;
        const char* field;
    } rows[] = {
        {0.5f, 5, 3, "0.500"},    {0.5f, 4, 3, ".500"},  {-0.5f, 6, 3, "-0.500"},
        {-0.5f, 5, 3, "-.500"},   {-0.5f, 4, 3, "****"}, {0.0f, 5, 3, "0.000"},
        {0.0f, 4, 3, ".000"},     {0.0f, 3, 3, "***"},   {0.0f, 2, 0, "0."},
        {0.0f, 1, 0, "."},        {0.7f, 3, 0, " 1."},   {0.3f, 3, 0, " 0."},
        {2.5f, 3, 0, " 2."},      {3.5f, 3, 0, " 4."},   {1.0e-20f, 8, 6, "0.000000"},
        {-0.0004f, 4, 3, ".000"}, {123.0f, 3, 0, "***"}, {123.0f, 4, 0, "123."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.field);
        EXPECT_EQ(fixed(r.v, r.w, r.d), r.field);
    }
}

// An independent rendering: exact decimal digits from the library, nine significant
// digits at most, then the layout rules.
std::string reference_fixed(float v, int w, int d) {
    // Infinities and NaN are left-justified, unlike numbers, and keep their sign.
    if (std::isinf(v) || std::isnan(v)) {
        std::string t = std::signbit(v) ? "-" : "";
        t += std::isnan(v) ? "NaN" : "Inf";
        const auto width = static_cast<std::size_t>(w);
        return t.size() > width ? std::string(width, '*') : t + std::string(width - t.size(), ' ');
    }
    // Widening a float to double is exact, so the digits below are those of the float itself.
    double a = std::fabs(static_cast<double>(v));
    char buf[512];
    std::string digits; // the shown value in units of 10^-d, as decimal digits
    if (a != 0) {
        // Precision 8 after the leading digit makes nine significant digits.
        auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, 8);
        std::string s(buf, r.ptr); // d.ddddddddE+xx
        // The exponent of the exact value, before any rounding.
        int Eexact = static_cast<int>(std::floor(std::log10(a))) + 1;
        while (a >= std::pow(10.0, Eexact)) ++Eexact;
        while (a < std::pow(10.0, Eexact - 1)) --Eexact;
        // Eexact is the number of digits before the point, 4 for 1234.5677 and 0 for 0.5, so
        // Eexact + d is how many significant digits the field would show. Up to nine, the value is
        // rounded once, straight to d decimals: 1234.5677 gives the digits 1234568.
        if (Eexact + d <= 9) {
            auto f = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, d);
            for (char* p = buf; p < f.ptr; ++p)
                if (*p != '.') digits += *p;
        } else {
            // For 1000000.125, s is 1.00000012E+06, so nine is 100000012, Er is 7 and 7 - 9 + 3 =
            // 1 zero is added, which reads as 1000000.120. Er comes from the rounded text because
            // rounding can carry into a new leading digit.
            std::string nine = s.substr(0, 1) + s.substr(2, 8);
            int Er = std::stoi(s.substr(11)) + 1;
            digits = nine + std::string(static_cast<std::size_t>(Er - 9 + d), '0');
        }
        // Leading zeros go, so 0062 becomes 62 and a value rounded to zero becomes empty.
        std::size_t nz = digits.find_first_not_of('0');
        digits = nz == std::string::npos ? "" : digits.substr(nz);
    }
    // A value that rounds to zero loses its sign: -0.0004 shows as 0.000.
    bool neg = std::signbit(v) && !digits.empty();
    std::string text = neg ? "-" : "";
    if (static_cast<int>(digits.size()) > d) {
        text += digits.substr(0, digits.size() - static_cast<std::size_t>(d)) + "." +
                digits.substr(digits.size() - static_cast<std::size_t>(d));
    } else {
        // The optional zero needs room for the sign, the zero itself, the point and d decimals.
        if (w >= (neg ? 1 : 0) + d + 2) text += "0";
        text += '.';
        // With d = 3 the digits 62 get one zero in front, giving .062.
        text.append(static_cast<std::size_t>(d) - digits.size(), '0');
        text += digits;
    }
    const auto width = static_cast<std::size_t>(w);
    if (text.size() > width) return std::string(width, '*');
    return std::string(width - text.size(), ' ') + text;
}

TEST(FixedField, AgreesWithReferenceOnSampledBitPatterns) {
    char out[12];
    uint64_t n = 0;
    // The counter has 64 bits because a 32-bit one could never reach the bound. The step is far
    // smaller than the 2^23 patterns that share a sign and exponent, so every such group is
    // sampled, about 1059 times.
    for (uint64_t b = 0; b < (uint64_t{1} << 32); b += 7919, ++n) {
        float v = std::bit_cast<float>(static_cast<uint32_t>(b));
        fixed_field(out, v, 12, 3);
        // The field has no terminating null, so the string is built from its length.
        ASSERT_EQ(std::string(out, 12), reference_fixed(v, 12, 3)) << "bits 0x" << std::hex << b;
    }
    // The loop makes 542363 steps; this catches a change that would quietly thin out the sample.
    EXPECT_GT(n, 500000u);
}

TEST(CharacterField, JustifiesAndCuts) {
    // A short value is right-justified. In the next case the value is already 16 characters long,
    // so its own trailing blanks fill the field, and a longer value keeps its first characters.
    EXPECT_EQ(line([](fmtline& f) { f.put_chars(text_of<8>("SS_DATHR"), 10); }), "  SS_DATHR");
    EXPECT_EQ(line([](fmtline& f) { f.put_chars(text_of<16>("STACK"), 16); }), "STACK           ");
    EXPECT_EQ(line([](fmtline& f) { f.put_chars(std::string_view("ABCDEFGHIJKLMNOPQRST"), 16); }),
              "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(line([](fmtline& f) { f.put_chars(std::string_view(""), 3); }), "   ");
}

TEST(Layout, LineBreaksBeforeAnythingWriteEmptyLines) {
    EXPECT_EQ(
        line([](fmtline& f) { f.end_line().end_line().put_blanks(2).put_text("text").end_line(); }),
        "\r\n\r\n  text\r\n");
}

TEST(Layout, TrailingBlanksAreKept) {
    // The text fills the whole field, so its 127 trailing blanks must all stand before the line
    // end.
    std::string comment(132, ' ');
    comment.replace(0, 5, "Hello");
    EXPECT_EQ(line([&](fmtline& f) { f.put_chars(std::string_view(comment), 132).end_line(); }),
              comment + "\r\n");
}

} // namespace
} // namespace zephalor
