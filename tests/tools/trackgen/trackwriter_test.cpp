// Tests of the track-file writer and of the zephalor-trackgen generator. Expected bytes
// are assembled here from the file layout with helpers of this file only, so a fault in
// the writer's own encoders cannot cancel out.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/run.h"
#include "tools/trackgen/trackwriter.h"

namespace zephalor::trackgen {
// Shows a time in failure messages as year/day/hour/seconds.
void PrintTo(const JulianTime& t, std::ostream* os) {
    *os << t.year << "/" << t.jday << "/" << t.hour << "/" << t.sec;
}
} // namespace zephalor::trackgen

namespace tg = zephalor::trackgen;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// --- expected bytes, built independently ----------------------------------------------

std::string le32(std::uint32_t v) {
    std::string s;
    // Byte i comes from a shift by 8 * i, so the lowest byte goes first whatever the byte order of
    // the machine. For example 300, which is 0x12C, gives 2c 01 00 00. The mask leaves one byte
    // before the cast.
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
    return s;
}
std::string i32(std::int32_t v) {
    return le32(static_cast<std::uint32_t>(v));
}
std::string f32(float v) {
    std::uint32_t u = 0;
    static_assert(sizeof u == sizeof v);
    // The bits are copied rather than converted, so the sign of -0.0f, infinity and denormals
    // survive. As le32 then works on the integer by shifts, the result is the same on any machine
    // with a 32-bit IEEE float.
    std::memcpy(&u, &v, sizeof u);
    return le32(u);
}
std::string txt(const std::string& s, std::size_t n) {
    // Cutting comes before padding, so the result has exactly n bytes: txt("ABCDEF", 4) is "ABCD"
    // and txt("AB", 4) is "AB" with two blanks. The fill is a blank, never a null byte; tests that
    // want nulls spell them out.
    std::string t = s.substr(0, std::min(n, s.size()));
    while (t.size() < n) t.push_back(' ');
    return t;
}
std::string rec(const std::string& data) {
    // The length word counts the data alone, not itself or its twin behind the data, so a record
    // takes data.size() + 8 bytes in the file. An empty string gives two zero words.
    return le32(static_cast<std::uint32_t>(data.size())) + data +
           le32(static_cast<std::uint32_t>(data.size()));
}

std::string hex(const std::string& b) {
    static const char* digits = "0123456789abcdef";
    std::string h;
    for (const char ch : b) {
        // Where char is signed, a byte such as 0xff would be negative and both table lookups below
        // would index outside the digits. The cast keeps the two halves within 0 to 15.
        const auto c = static_cast<unsigned char>(ch);
        h.push_back(digits[c >> 4]);
        h.push_back(digits[c & 15]);
    }
    return h;
}

// --- reading back ---------------------------------------------------------------------

std::uint32_t rd_u32(const std::string& b, std::size_t off) {
    // All reading in these tests ends here, so a field or length word cut off by the end of the
    // data becomes an exception, which fails the test instead of reading outside the string.
    if (off + 4 > b.size()) throw std::out_of_range("read past the end of a record");
    std::uint32_t v = 0;
    // This runs from the highest byte down, the mirror image of le32: for 2c 01 00 00 the value
    // goes 0, 0, 1 and then 1 * 256 + 44 = 300. The cast stops a char above 0x7f from being
    // sign-extended into the upper bits.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[off + static_cast<std::size_t>(i)]);
    return v;
}
std::int32_t rd_i32(const std::string& b, std::size_t off) {
    return static_cast<std::int32_t>(rd_u32(b, off));
}
float rd_f32(const std::string& b, std::size_t off) {
    const std::uint32_t u = rd_u32(b, off);
    float f = 0;
    // This is the inverse of f32: the word is put together by byte position first and then copied
    // bit for bit, so tests can compare the stored value exactly.
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// The data of every record of a well-formed byte stream; throws on any framing fault.
std::vector<std::string> split_records(const std::string& b) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    // The loop ends cleanly only when a record stops exactly at the last byte. One to three stray
    // bytes at the end make rd_u32 throw, so a truncated stream can't pass as a shorter one.
    while (pos < b.size()) {
        const std::uint32_t n = rd_u32(b, pos);
        // The 8 stands for the two length words around n data bytes. This test has to come before
        // the trailer is read and the data cut out, because substr would quietly return fewer
        // bytes than asked for.
        if (pos + 8 + n > b.size()) throw std::runtime_error("record runs past the end");
        if (rd_u32(b, pos + 4 + n) != n) throw std::runtime_error("trailer differs from leader");
        out.push_back(b.substr(pos + 4, n));
        // An empty record still moves the position by 8, so the loop goes forward even when n is
        // 0.
        pos += 8 + static_cast<std::size_t>(n);
    }
    return out;
}

// Tests compare these sizes to check the order and kind of records without looking at their
// content. With from = 3 the identification, the comment count and a single comment are left out.
std::vector<std::size_t> sizes_of(const std::vector<std::string>& recs, std::size_t from = 0) {
    std::vector<std::size_t> s;
    for (std::size_t i = from; i < recs.size(); ++i) s.push_back(recs[i].size());
    return s;
}

// ======================================================================================
// Values and framing
// ======================================================================================

struct IntCase {
    std::int32_t v;
    // The bytes in file order, so the least significant pair comes first: 0x01020304 is written
    // here as 04030201.
    const char* hex;
};
// GoogleTest finds this overload through the namespace of the argument type and uses it to show
// the parameter. Without it a failing case would be shown as the raw bytes of the struct. The
// other overloads in this file serve the same end.
void PrintTo(const IntCase& c, std::ostream* os) {
    *os << c.v;
}
class Int32Encoding : public ::testing::TestWithParam<IntCase> {};
TEST_P(Int32Encoding, LittleEndianTwosComplement) {
    std::string b;
    tg::append_i32(b, GetParam().v);
    EXPECT_EQ(hex(b), GetParam().hex);
}
// The values cover zero, both signs, the two limits and one number with four different bytes,
// which any wrong byte order would change. 200636522 is a date-hour as julian_dathr builds it:
// year 2006, day 365, hour 22.
INSTANTIATE_TEST_SUITE_P(
    Values, Int32Encoding,
    ::testing::Values(IntCase{0, "00000000"}, IntCase{1, "01000000"}, IntCase{-1, "ffffffff"},
                      IntCase{0x01020304, "04030201"}, IntCase{200636522, "6a78f50b"},
                      IntCase{std::numeric_limits<std::int32_t>::min(), "00000080"},
                      IntCase{std::numeric_limits<std::int32_t>::max(), "ffffff7f"}));

struct RealCase {
    float v;
    const char* hex;
};
void PrintTo(const RealCase& c, std::ostream* os) {
    *os << c.v;
}
class Real32Encoding : public ::testing::TestWithParam<RealCase> {};
TEST_P(Real32Encoding, LittleEndianBinary32) {
    std::string b;
    tg::append_r32(b, GetParam().v);
    // Comparing the bytes and not the floats matters here: 0.0f == -0.0f is true, yet their
    // encodings differ in the top bit, 00000000 against 00000080.
    EXPECT_EQ(hex(b), GetParam().hex);
}
// To trace one case, -2.5 is -1.25 * 2, so the sign bit is 1, the exponent 127 + 1 = 128 and the
// fraction 0.25. That makes 0xc0200000, stored as 000020c0.
INSTANTIATE_TEST_SUITE_P(
    Values, Real32Encoding,
    ::testing::Values(RealCase{1.0f, "0000803f"}, RealCase{-2.5f, "000020c0"},
                      RealCase{0.0f, "00000000"}, RealCase{-0.0f, "00000080"},
                      RealCase{0.1f, "cdcccc3d"}, RealCase{-999.0f, "00c079c4"},
                      RealCase{std::numeric_limits<float>::denorm_min(), "01000000"},
                      RealCase{std::numeric_limits<float>::infinity(), "0000807f"}));

struct TextCase {
    std::string in;
    std::size_t n;
    std::string out;
};
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << hex(c.in) << " as text(" << c.n << ")";
}
class TextEncoding : public ::testing::TestWithParam<TextCase> {};
TEST_P(TextEncoding, PaddedWithBlanksOrCut) {
    // The text starts with one character already in it, so the test also shows that append_text
    // adds behind what is there, and that a width of 0 adds nothing at all.
    std::string b = "#";
    tg::append_text(b, GetParam().in, GetParam().n);
    EXPECT_EQ(b, "#" + GetParam().out);
}
// The s suffix is needed for the case with a null byte: a plain literal would end at "A" when
// turned into a string. That case shows that a null is ordinary content and counts towards the
// width, and the last one that leading blanks stay.
INSTANTIATE_TEST_SUITE_P(Values, TextEncoding,
                         ::testing::Values(TextCase{"AB", 4, "AB  "}, TextCase{"ABCDEF", 4, "ABCD"},
                                           TextCase{"ABCD", 4, "ABCD"}, TextCase{"", 3, "   "},
                                           TextCase{"X", 0, ""}, TextCase{"lower", 6, "lower "},
                                           TextCase{"A\0B"s, 5, "A\0B  "s},
                                           TextCase{"  lead", 8, "  lead  "}));

TEST(Framing, BuilderWritesLengthWordsAroundData) {
    std::string b;
    tg::RecordBuilder r(b);
    // Three items of 4 bytes each make 12, the 0c in both length words. The words can't be known
    // at begin, so the leading one is right only if end fills in or writes the final count.
    r.begin().i32(1).r32(1.0f).text("AB", 4).end();
    EXPECT_EQ(hex(b), "0c000000"
                      "01000000"
                      "0000803f"
                      "41422020"
                      "0c000000");
    EXPECT_FALSE(r.is_open());
}

TEST(Framing, EmptyRecordIsTwoZeroWords) {
    std::string b;
    // A temporary builder is enough, because the bytes go into the string handed to it and outlive
    // the builder. Calling begin and end without data must still leave both length words, 8 zero
    // bytes.
    tg::RecordBuilder(b).begin().end();
    EXPECT_EQ(b, std::string(8, '\0'));
    std::string c;
    tg::write_record(c, "");
    EXPECT_EQ(c, b);
}

TEST(Framing, LengthWordOfAMultiByteCount) {
    std::string b;
    tg::RecordBuilder r(b);
    r.begin();
    // 75 integers make 300 bytes, which no longer fits in one byte of the length word. A writer
    // that stored only the lowest byte would pass the smaller framing tests and fail here.
    for (int i = 0; i < 75; ++i) r.i32(i);
    // Read while the record is still open: the count covers the data so far and leaves out the
    // leading length word.
    EXPECT_EQ(r.data_size(), 300u);
    r.end();
    ASSERT_EQ(b.size(), 308u);
    EXPECT_EQ(hex(b.substr(0, 4)), "2c010000");
    EXPECT_EQ(hex(b.substr(304)), "2c010000");
    // The leader takes 4 bytes and 74 integers take 296, so the last integer sits at offset 300,
    // directly before the trailer at 304.
    EXPECT_EQ(rd_i32(b, 4 + 4 * 74), 74);
}

TEST(Framing, RecordsFollowEarlierContent) {
    std::string b = "xyz";
    tg::RecordBuilder r(b);
    // The same builder frames two records one after the other, so begin must measure from the
    // current end of the string. With "xyz" already there, counting from offset 0 would give wrong
    // lengths. The literal holds two bytes, a null and an a.
    r.begin().raw("\0a"s).end();
    r.begin().i32(-2).end();
    EXPECT_EQ(b, "xyz" + rec("\0a"s) + rec(i32(-2)));
}

TEST(Framing, RawBytesAreStoredUnchanged) {
    std::string b;
    // The text has seven bytes with its null, so the width of 8 adds one blank behind the null.
    // Padding must go by the length of the string and not look for a terminator.
    tg::RecordBuilder(b).begin().raw("ab\0\xff"s).text("kelpax\0"s, 8).end();
    EXPECT_EQ(b, rec("ab\0\xff"s + "kelpax\0 "s));
}

TEST(Framing, WriteRecordMatchesBuilder) {
    std::string a;
    std::string b;
    tg::write_record(a, i32(7) + f32(2.5f));
    tg::RecordBuilder(b).begin().i32(7).r32(2.5f).end();
    EXPECT_EQ(a, b);
}

TEST(Framing, ArbitraryLengthWords) {
    std::string b;
    // The length words are taken as given and not checked against the data, which is how tests can
    // make damaged files: here 4 bytes stand between the words 99 and 7. With std::nullopt no
    // trailer is written at all.
    tg::write_record_framed(b, "ABCD", 99, 7u);
    EXPECT_EQ(b, le32(99) + "ABCD" + le32(7));

    std::string c;
    tg::write_record_framed(c, "ABCD", 4, std::nullopt);
    EXPECT_EQ(c, le32(4) + "ABCD");

    std::string d;
    // This is the builder's way to the same damaged framing. The words given replace the real
    // count of 4, and end_framed closes the record in place of end.
    tg::RecordBuilder(d).begin().i32(5).end_framed(0xFFFFFFFFu, 0u);
    EXPECT_EQ(d, le32(0xFFFFFFFFu) + i32(5) + le32(0));

    std::string e;
    tg::RecordBuilder(e).begin().i32(5).end_framed(4, std::nullopt);
    EXPECT_EQ(e, le32(4) + i32(5));
}

TEST(Framing, MisuseIsRefused) {
    std::string b;
    tg::RecordBuilder r(b);
    // The rule is begin, then data, then one end. Data or end without an open record, and begin
    // inside one, are errors of the caller and give std::logic_error.
    EXPECT_THROW(r.i32(1), std::logic_error);
    EXPECT_THROW(r.end(), std::logic_error);
    r.begin();
    EXPECT_THROW(r.begin(), std::logic_error);
    r.end();
    EXPECT_THROW(r.end(), std::logic_error);
    // The refused calls must leave no trace: after five of them around one valid begin and end,
    // the string holds that one empty record and nothing else.
    EXPECT_EQ(b, rec(""));
}

// ======================================================================================
// Header
// ======================================================================================

// A 7.0 header whose every run-record item has its own value.
tg::HeaderFields distinct_v70() {
    // Since the values differ, two fields written in swapped order change the bytes and can't go
    // unnoticed. Whoever adds a run-record item should give it a value not used yet and add it to
    // expected_run_record too.
    tg::HeaderFields h;
    h.version = "7.0";
    h.label = "LBL";
    h.comments = {"first comment", "second"};
    h.idtxt1 = "ID1";
    h.idtxt2 = "ID2";
    h.idtxt3 = "ID3";
    h.begyr = 2019;
    h.begjul = 365;
    h.beghr = 22;
    h.begsec = 15;
    h.tzone = "UTC-0500";
    h.nsteps = 48;
    h.runint2 = 102;
    h.stepsec = 900;
    h.runint4 = 104;
    h.runint5 = 105;
    h.dxkm = 4.0f;
    h.dykm = 5.0f;
    h.x0km = -1500.0f;
    h.y0km = 2.5f;
    h.ixbeg = 3;
    h.ixend = 99;
    h.iybeg = 4;
    h.iyend = 98;
    h.grdint5 = 205;
    h.grdint6 = 206;
    h.grdint7 = 207;
    h.grdint8 = 208;
    h.grdint9 = 209;
    h.utmzone = 17;
    h.falsex = 10.5f;
    h.falsey = -20.25f;
    h.prjval1 = 40.0f;
    h.prjval2 = -97.0f;
    h.prjval3 = 33.0f;
    h.prjval4 = 45.0f;
    h.proj = "LCC";
    h.hemi = "S";
    h.datumid = "NWS-84";
    h.datumtxt = "02-21-2003";
    h.prjtxt = {"40.0N", "97.0W", "33.0N", "45.0N"};
    // The empty second type is on purpose: it must be counted as 0 and get no names record, while
    // the third type keeps its number 3. The lower-case b shows that names are stored as given.
    h.srcnames = {{"A1", "b2"}, {}, {"C3"}};
    return h;
}

std::string expected_run_record(std::int32_t ntypes) {
    // The order and widths here are the layout. Counting through it, the number of types lands at
    // byte 132 and the projection at byte 164, and the whole is 260 bytes. Other tests and
    // parse_generated read those two offsets as plain numbers, so all of them must change
    // together.
    std::string d = txt("ID1", 12) + txt("ID2", 12) + txt("ID3", 12) + i32(2019) + i32(365) +
                    i32(22) + i32(15) + txt("UTC-0500", 8) + i32(48) + i32(102) + i32(900) +
                    i32(104) + i32(105) + f32(4.0f) + f32(5.0f) + f32(-1500.0f) + f32(2.5f) +
                    i32(3) + i32(99) + i32(4) + i32(98) + i32(205) + i32(206) + i32(207) +
                    i32(208) + i32(209) + i32(ntypes) + i32(17) + f32(10.5f) + f32(-20.25f) +
                    f32(40.0f) + f32(-97.0f) + f32(33.0f) + f32(45.0f) + txt("LCC", 8) +
                    txt("S", 4) + txt("NWS-84", 8) + txt("02-21-2003", 12) + txt("40.0N", 16) +
                    txt("97.0W", 16) + txt("33.0N", 16) + txt("45.0N", 16);
    return d;
}

TEST(HeaderV70, ByteExact) {
    std::string b;
    tg::write_header(b, distinct_v70());

    // The count of 3 follows from the three entries in srcnames, the empty one included.
    const std::string run = expected_run_record(3);
    ASSERT_EQ(run.size(), 260u);
    const std::string expected =
        rec(txt("KELPAX.DAT", 16) + txt("7.0", 16) + txt("LBL", 64)) + rec(i32(2)) +
        rec(txt("first comment", 132)) + rec(txt("second", 132)) + rec(run) +
        rec(i32(2) + i32(0) + i32(1)) + rec(i32(1) + txt("A1", 16) + txt("b2", 16)) +
        rec(i32(3) + txt("C3", 16));
    EXPECT_EQ(b, expected);
    // After the byte comparison this adds little to the check, but it shows at once which record
    // went wrong. A names record has 4 bytes for the type and 16 for each name, so 36 and 20 here.
    EXPECT_EQ(sizes_of(split_records(b)),
              (std::vector<std::size_t>{96, 4, 132, 132, 260, 12, 4 + 16 * 2, 4 + 16 * 1}));
}

TEST(HeaderV70, TngBodyEqualsSevenBody) {
    tg::HeaderFields h = distinct_v70();
    std::string seven;
    tg::write_header(seven, h);
    h.version = "TNG-3.0";
    std::string tng;
    tg::write_header(tng, h);
    ASSERT_EQ(seven.size(), tng.size());
    // The version follows the leading length word of 4 bytes and the dataset name of 16, so it
    // fills bytes 20 to 35. The two comparisons below cover what lies before and behind it, and
    // together with this line the whole file.
    EXPECT_EQ(tng.substr(4 + 16, 16), txt("TNG-3.0", 16));
    EXPECT_EQ(seven.substr(0, 20), tng.substr(0, 20));
    EXPECT_EQ(seven.substr(36), tng.substr(36));
}

struct CountCase {
    const char* name;
    // When set, this replaces the count taken from srcnames, which lets a file state more, fewer
    // or a negative number of types. Without a value the test header gives 2.
    std::optional<std::int32_t> ntypes;
    // Counts by type, from the first on. They replace the number of names only in the counts
    // record, except that a count of 0 or less also keeps the names record of that type from being
    // written.
    std::vector<std::int32_t> nsources;
    std::vector<std::int32_t> rectypes;
    std::vector<std::string> after_run; // the records that follow the run record
};
void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.name;
}
class HeaderV70Counts : public ::testing::TestWithParam<CountCase> {};
TEST_P(HeaderV70Counts, CountAndNamesRecords) {
    const CountCase& c = GetParam();
    tg::HeaderFields h;
    h.comments = {};
    h.srcnames = {{"A"}, {"B", "C"}};
    h.ntypes = c.ntypes;
    h.nsources = c.nsources;
    h.rectypes = c.rectypes;
    std::string b;
    tg::write_header(b, h);
    const auto recs = split_records(b);
    ASSERT_GE(recs.size(), 3u);
    // With no comments the run record is the third one, after the identification and the comment
    // count, so everything from index 3 on is compared with the case.
    ASSERT_EQ(recs[2].size(), 260u);
    EXPECT_EQ(rd_i32(recs[2], 132), c.ntypes.value_or(2));
    const std::vector<std::string> rest(recs.begin() + 3, recs.end());
    EXPECT_EQ(rest, c.after_run);
}
// Zero and negative type counts still give a counts record, only an empty one, so a reader must
// always expect it. With four types but two names the extra ones count as 0. In CountOverrides the
// count -5 drops the names of type 1, while 1001 leaves the two names of type 2 as they are.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderV70Counts,
    ::testing::Values(
        CountCase{"Default",
                  std::nullopt,
                  {},
                  {},
                  {i32(1) + i32(2), i32(1) + txt("A", 16), i32(2) + txt("B", 16) + txt("C", 16)}},
        CountCase{"ZeroTypes", 0, {}, {}, {""}}, CountCase{"NegativeTypes", -2, {}, {}, {""}},
        CountCase{"OneType", 1, {}, {}, {i32(1), i32(1) + txt("A", 16)}},
        CountCase{"MoreTypesThanNames",
                  4,
                  {},
                  {},
                  {i32(1) + i32(2) + i32(0) + i32(0), i32(1) + txt("A", 16),
                   i32(2) + txt("B", 16) + txt("C", 16)}},
        CountCase{"CountOverrides",
                  std::nullopt,
                  {-5, 1001},
                  {},
                  {i32(-5) + i32(1001), i32(2) + txt("B", 16) + txt("C", 16)}},
        CountCase{"WrongRecordType",
                  std::nullopt,
                  {},
                  {7},
                  {i32(1) + i32(2), i32(7) + txt("A", 16), i32(2) + txt("B", 16) + txt("C", 16)}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Header, CommentCountMayDifferFromComments) {
    for (const std::int32_t n : {0, -1, 5}) {
        tg::HeaderFields h;
        h.comments = {"a", "b"};
        // The number goes into the file unchanged, and both comments follow it whatever it says,
        // so 0, -1 and 5 each give a file whose count contradicts its records.
        h.ncomment = n;
        h.body = tg::HeaderBody::none;
        std::string b;
        tg::write_header(b, h);
        EXPECT_EQ(b, rec(txt("KELPAX.DAT", 16) + txt("7.0", 16) + txt("Puff track data", 64)) +
                         rec(i32(n)) + rec(txt("a", 132)) + rec(txt("b", 132)))
            << "ncomment " << n;
    }
}

TEST(Header, IdentificationTextsAreStoredAsGiven) {
    tg::HeaderFields h;
    // The null bytes fill the name to its 16 bytes, so no blanks may be added or nulls turned into
    // blanks. The label of 70 letters is cut to 64, and the blank in front of the version stays.
    h.dsname = "KELPAX.DAT\0\0\0\0\0\0"s;
    h.version = " 7.0";
    h.label = std::string(70, 'L');
    h.body = tg::HeaderBody::none;
    std::string b;
    tg::write_header(b, h);
    const auto recs = split_records(b);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0], "KELPAX.DAT\0\0\0\0\0\0"s + txt(" 7.0", 16) + std::string(64, 'L'));
}

struct BodyCase {
    std::string version;
    tg::HeaderBody body;
    // The choice expected from resolved_body. The test checks it twice, once from that function
    // and once through the record sizes of a written header, so the two can't drift apart.
    tg::HeaderBody resolved;
};
void PrintTo(const BodyCase& c, std::ostream* os) {
    *os << '"' << c.version << "\" body " << static_cast<int>(c.body);
}
class HeaderBodyChoice : public ::testing::TestWithParam<BodyCase> {};
TEST_P(HeaderBodyChoice, FromVersion) {
    tg::HeaderFields h;
    h.version = GetParam().version;
    h.body = GetParam().body;
    h.comments = {"c"};
    h.srcnames = {{"S"}};
    EXPECT_EQ(tg::resolved_body(h), GetParam().resolved);
    std::string b;
    tg::write_header(b, h);
    // The first three records are the same for each body: identification, comment count and the
    // one comment set above. What remains belongs to the body alone, and for none it must be
    // empty.
    const auto sizes = sizes_of(split_records(b), 3);
    switch (GetParam().resolved) {
    case tg::HeaderBody::v1:
        // projection, UTM record, datum, units, time zone, type table, names
        EXPECT_EQ(sizes, (std::vector<std::size_t>{8, 8, 20, 4, 8, 64, 20}));
        break;
    case tg::HeaderBody::v70:
        EXPECT_EQ(sizes, (std::vector<std::size_t>{260, 4, 20}));
        break;
    default:
        EXPECT_TRUE(sizes.empty());
        break;
    }
}
// Blanks around the version don't matter to the choice, but otherwise the text must match exactly:
// "7.00", "7" and lower-case "tng-3.0" get no body. A body set by hand wins over the version, as
// the last three cases show.
INSTANTIATE_TEST_SUITE_P(
    Versions, HeaderBodyChoice,
    ::testing::Values(BodyCase{"1.0", tg::HeaderBody::automatic, tg::HeaderBody::v1},
                      BodyCase{"1.1", tg::HeaderBody::automatic, tg::HeaderBody::v1},
                      BodyCase{"TNG-3.0", tg::HeaderBody::automatic, tg::HeaderBody::v70},
                      BodyCase{"7.0", tg::HeaderBody::automatic, tg::HeaderBody::v70},
                      BodyCase{"  7.0   ", tg::HeaderBody::automatic, tg::HeaderBody::v70},
                      BodyCase{"7.00", tg::HeaderBody::automatic, tg::HeaderBody::none},
                      BodyCase{"7", tg::HeaderBody::automatic, tg::HeaderBody::none},
                      BodyCase{"tng-3.0", tg::HeaderBody::automatic, tg::HeaderBody::none},
                      BodyCase{"9.9", tg::HeaderBody::v70, tg::HeaderBody::v70},
                      BodyCase{"7.0", tg::HeaderBody::v1, tg::HeaderBody::v1},
                      BodyCase{"7.0", tg::HeaderBody::none, tg::HeaderBody::none}));

TEST(HeaderV1, LccByteExact) {
    tg::HeaderFields h;
    h.version = "1.1";
    h.label = "old";
    h.comments = {"only comment"};
    h.proj = "LCC";
    h.prjtxt = {"40N", "97W", "33N", "45N"};
    h.falsex = 12.5f;
    h.falsey = -3.25f;
    h.datumid = "NWS-84";
    h.datumtxt = "02-21-2003";
    h.units = "KM";
    h.tzone = "UTC-0600";
    // Codes that differ from the type numbers show that the table and the names records both use
    // the code: type 3 is written as 13, not 3.
    h.typecodes = {11, 12, 13, 14, 15, 16, 17, 18};
    h.srcnames = {{"S1"}, {}, {"S3a", "S3b"}};
    h.ntypes = 99; // not part of a version-1 file
    std::string b;
    tg::write_header(b, h);

    std::string table;
    const std::array<std::int32_t, 8> counts = {1, 0, 2, 0, 0, 0, 0, 0};
    // The table has eight pairs whatever srcnames holds. Types without an entry count as 0, so
    // here the pairs run 11 1, 12 0, 13 2 and then 14 to 18 with 0.
    for (int i = 0; i < 8; ++i) table += i32(11 + i) + i32(counts[static_cast<std::size_t>(i)]);
    const std::string expected =
        rec(txt("KELPAX.DAT", 16) + txt("1.1", 16) + txt("old", 64)) + rec(i32(1)) +
        rec(txt("only comment", 132)) + rec(txt("LCC", 8)) +
        rec(txt("40N", 16) + txt("97W", 16) + txt("33N", 16) + txt("45N", 16)) +
        rec(f32(12.5f) + f32(-3.25f)) + rec(txt("NWS-84", 8) + txt("02-21-2003", 12)) +
        rec(txt("KM", 4)) + rec(txt("UTC-0600", 8)) + rec(table) + rec(i32(11) + txt("S1", 16)) +
        rec(i32(13) + txt("S3a", 16) + txt("S3b", 16));
    EXPECT_EQ(b, expected);
    EXPECT_EQ(sizes_of(split_records(b)),
              (std::vector<std::size_t>{96, 4, 132, 8, 64, 8, 20, 4, 8, 64, 20, 36}));
}

struct ProjCase {
    std::string proj;
    std::vector<std::string> specific; // records between the projection and datum records
};
void PrintTo(const ProjCase& c, std::ostream* os) {
    *os << '"' << c.proj << '"';
}
class HeaderV1Projection : public ::testing::TestWithParam<ProjCase> {};
TEST_P(HeaderV1Projection, ProjectionRecords) {
    tg::HeaderFields h;
    h.version = "1.0";
    h.proj = GetParam().proj;
    h.utmzone = -12;
    h.hemi = "S";
    h.prjtxt = {"P1", "P2", "P3", "P4"};
    h.falsex = 1.5f;
    h.falsey = 2.5f;
    h.srcnames = {{"N"}};
    std::string b;
    tg::write_header(b, h);
    const auto recs = split_records(b);
    ASSERT_GE(recs.size(), 3u);
    EXPECT_EQ(recs[2], txt(GetParam().proj, 8));
    const auto& sp = GetParam().specific;
    // Three records come first (identification, a comment count of 0 and the projection) and five
    // last: datum, units, time zone, type table and names. Checking the total first catches an
    // extra or absent projection record before the records are compared one by one.
    ASSERT_EQ(recs.size(), 3 + sp.size() + 5);
    for (std::size_t k = 0; k < sp.size(); ++k) EXPECT_EQ(recs[3 + k], sp[k]) << "record " << k;
    const std::size_t datum = 3 + sp.size();
    EXPECT_EQ(recs[datum], txt("WGS-84", 8) + txt("02-21-2003", 12));
    EXPECT_EQ(recs[datum + 1], txt("KM", 4));
    EXPECT_EQ(recs[datum + 2], txt("UTC+0000", 8));
    EXPECT_EQ(recs[datum + 3].size(), 64u);
    EXPECT_EQ(recs[datum + 4], i32(1) + txt("N", 16));
}
const std::string t16(const char* s) {
    return txt(s, 16);
}
// The header writer matches the projection exactly. "utm", " UTM" and "XYZ" are written as they
// are but get no records of their own, so the datum follows at once. The generator's --proj option
// does accept lower case.
INSTANTIATE_TEST_SUITE_P(
    Projections, HeaderV1Projection,
    ::testing::Values(
        ProjCase{"UTM", {i32(-12) + txt("S", 4)}},
        ProjCase{"LCC", {t16("P1") + t16("P2") + t16("P3") + t16("P4"), f32(1.5f) + f32(2.5f)}},
        ProjCase{"PS", {t16("P1") + t16("P2") + t16("P3")}},
        ProjCase{"EM", {t16("P1") + t16("P2")}},
        ProjCase{"LAZA", {t16("P1") + t16("P2"), f32(1.5f) + f32(2.5f)}},
        ProjCase{"TTM", {t16("P1") + t16("P2"), f32(1.5f) + f32(2.5f)}}, ProjCase{"utm", {}},
        ProjCase{" UTM", {}}, ProjCase{"XYZ", {}}),
    [](const auto& param_info) {
        // GoogleTest allows only letters, digits and underscores in test names and wants them
        // unique. Adding the index keeps names apart that become alike once other characters are
        // replaced; " UTM" turns into _UTM_7.
        std::string n;
        for (const char c : param_info.param.proj)
            n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return n + "_" + std::to_string(param_info.index);
    });

TEST(HeaderV1, TypeTableHasEightPairsAndIgnoresNinthType) {
    tg::HeaderFields h;
    h.version = "1.0";
    h.srcnames.assign(9, {"X"});
    // The first three types have counts set by hand and the other five take theirs from their
    // single name. Counts of 0 and -3 leave types 1 and 2 without a names record, so records 8 to
    // 13 belong to types 3 to 8.
    h.nsources = {0, -3, 2};
    h.rectypes = {0, 0, 40};
    std::string b;
    tg::write_header(b, h);
    const auto recs = split_records(b);
    // identification, comment count, projection, UTM, datum, units, time zone, table,
    // then the names of types 3 to 8
    ASSERT_EQ(recs.size(), 8u + 6);
    const std::string& table = recs[7];
    ASSERT_EQ(table.size(), 64u);
    const std::array<std::int32_t, 8> counts = {0, -3, 2, 1, 1, 1, 1, 1};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(rd_i32(table, 8 * i), static_cast<std::int32_t>(i + 1));
        // The negative count is written unchanged, because the table states what the fields say
        // even where no names follow.
        EXPECT_EQ(rd_i32(table, 8 * i + 4), counts[i]);
    }
    EXPECT_EQ(recs[8], i32(40) + txt("X", 16)); // count 2 written, the one name given
    EXPECT_EQ(recs[13], i32(8) + txt("X", 16));
}

// ======================================================================================
// Snapshot groups
// ======================================================================================

TEST(Group, ByteExact) {
    tg::PeriodFields p;
    p.dathr_b = 201936522;
    p.sec_b = 1800;
    p.dathr_e = 201936523;
    p.sec_e = 0;
    p.src_num = 7;
    p.src_type = 3;
    p.ipnum = 42;
    std::vector<tg::TrackRecord> t(2);
    t[0] = {201936522, 2700,   -12.5f, 4321.25f, 55.0f, 120.5f,
            30.25f,    800.0f, 9.0f,   2700.0f,  -9.0f, 1};
    t[1] = {201936523, 0, -11.0f, 4322.0f, 60.0f, 130.0f, 35.0f, 810.0f, 0.0f, 3600.0f, 0.0f, 2};
    std::string b;
    tg::write_group(b, p, t);

    // The closing 2 isn't set in the period fields: without ntrk, write_group counts the records
    // handed to it. Source number comes before source type here, the reverse of the order in which
    // people tend to name them.
    std::string expected = rec(i32(201936522) + i32(1800) + i32(201936523) + i32(0) + i32(7) +
                               i32(3) + i32(42) + i32(2));
    for (const auto& r : t) {
        expected += rec(i32(r.ss_dathr) + i32(r.ss_sec) + f32(r.x) + f32(r.y) + f32(r.z) +
                        f32(r.sig_y) + f32(r.sig_z) + f32(r.zi) + f32(r.spare1) + f32(r.age_sec) +
                        f32(r.spare2) + i32(r.pf_code));
    }
    EXPECT_EQ(b, expected);
    // Eight items of 4 bytes make the period record 32 bytes long, and twelve make each track
    // record 48.
    EXPECT_EQ(sizes_of(split_records(b)), (std::vector<std::size_t>{32, 48, 48}));
}

TEST(Group, WrittenCountMayDifferFromRecords) {
    tg::PeriodFields p;
    // Setting ntrk replaces the count of the records given. The file then promises 5 records and
    // holds 1, which tests of readers need. A negative count is written too.
    p.ntrk = 5;
    std::vector<tg::TrackRecord> t(1);
    std::string b;
    tg::write_group(b, p, t);
    const auto recs = split_records(b);
    ASSERT_EQ(sizes_of(recs), (std::vector<std::size_t>{32, 48}));
    EXPECT_EQ(rd_i32(recs[0], 28), 5);

    std::string c;
    p.ntrk = -1;
    tg::write_group(c, p, {});
    EXPECT_EQ(sizes_of(split_records(c)), (std::vector<std::size_t>{32}));
    // This reads the raw stream and not a split record, so the leading length word adds 4 to
    // offset 28 of the count.
    EXPECT_EQ(rd_i32(c, 4 + 28), -1);
}

TEST(Group, PeriodAndTrackWritersAgreeWithGroup) {
    tg::PeriodFields p;
    p.ipnum = 3;
    tg::TrackRecord r;
    r.x = 1.0f;
    std::string a;
    std::string b;
    tg::write_group(a, p, std::vector<tg::TrackRecord>{r, r});
    // Unlike write_group, write_period can't see the records, so the caller passes the count and
    // must then write that many tracks.
    tg::write_period(b, p, 2);
    tg::write_track(b, r);
    tg::write_track(b, r);
    EXPECT_EQ(a, b);
}

// ======================================================================================
// Julian date-hours
// ======================================================================================

struct LeapCase {
    std::int32_t year;
    bool leap;
};
void PrintTo(const LeapCase& c, std::ostream* os) {
    *os << c.year;
}
class LeapYears : public ::testing::TestWithParam<LeapCase> {};
// The calendar of the track file knows no century exception: 1900 and 2100 count as leap years
// although the Gregorian calendar skips them. Standard date functions would therefore give other
// days for those years.
TEST_P(LeapYears, EveryFourthYear) {
    EXPECT_EQ(tg::is_leap_year(GetParam().year), GetParam().leap);
    EXPECT_EQ(tg::days_in_year(GetParam().year), GetParam().leap ? 366 : 365);
}
INSTANTIATE_TEST_SUITE_P(Years, LeapYears,
                         ::testing::Values(LeapCase{2019, false}, LeapCase{2020, true},
                                           LeapCase{2000, true}, LeapCase{1900, true},
                                           LeapCase{2100, true}, LeapCase{2023, false},
                                           LeapCase{2147, false}));

struct AdvanceCase {
    tg::JulianTime from;
    std::int64_t seconds;
    tg::JulianTime to;
};
void PrintTo(const AdvanceCase& c, std::ostream* os) {
    tg::PrintTo(c.from, os);
    *os << (c.seconds < 0 ? " " : " +") << c.seconds << " s";
}
class Advance : public ::testing::TestWithParam<AdvanceCase> {};
TEST_P(Advance, AcrossDayAndYearEnds) {
    EXPECT_EQ(tg::advance(GetParam().from, GetParam().seconds), GetParam().to);
}
// Seconds count within the hour, 0 to 3599, so 2700 + 900 becomes the next hour with 0 seconds.
// Going back follows the same rule: from day 61, 00:00:10, 86411 seconds less is one day and 11
// seconds back, which is day 59, hour 23, second 3599. The hundred-year case crosses 25 leap
// years, 2004 to 2100.
INSTANTIATE_TEST_SUITE_P(
    Times, Advance,
    ::testing::Values(AdvanceCase{{2019, 365, 22, 0}, 0, {2019, 365, 22, 0}},
                      AdvanceCase{{2019, 365, 22, 0}, 900, {2019, 365, 22, 900}},
                      AdvanceCase{{2019, 365, 22, 2700}, 900, {2019, 365, 23, 0}},
                      AdvanceCase{{2019, 365, 23, 0}, 3600, {2020, 1, 0, 0}},
                      AdvanceCase{{2019, 365, 22, 0}, 7200 + 15, {2020, 1, 0, 15}},
                      AdvanceCase{{2019, 365, 23, 3599}, 1, {2020, 1, 0, 0}},
                      AdvanceCase{{2020, 59, 23, 3599}, 1, {2020, 60, 0, 0}}, // 29 February 2020
                      AdvanceCase{{2020, 59, 0, 0}, 86400, {2020, 60, 0, 0}},
                      AdvanceCase{{2020, 60, 23, 0}, 3600, {2020, 61, 0, 0}},
                      AdvanceCase{{2020, 365, 23, 0}, 3600, {2020, 366, 0, 0}},
                      AdvanceCase{{2020, 366, 23, 3599}, 1, {2021, 1, 0, 0}},
                      AdvanceCase{{2021, 365, 23, 3599}, 1, {2022, 1, 0, 0}},
                      AdvanceCase{{1900, 365, 23, 0}, 3600, {1900, 366, 0, 0}},
                      AdvanceCase{{2100, 365, 12, 0}, 86400, {2100, 366, 12, 0}},
                      AdvanceCase{{2019, 1, 0, 0}, 365LL * 86400, {2020, 1, 0, 0}},
                      AdvanceCase{{2020, 1, 0, 0}, 365LL * 86400, {2020, 366, 0, 0}},
                      AdvanceCase{{2020, 1, 0, 0}, 366LL * 86400, {2021, 1, 0, 0}},
                      AdvanceCase{{2019, 1, 0, 0}, (365LL + 366 + 365) * 86400, {2022, 1, 0, 0}},
                      AdvanceCase{
                          {2001, 1, 0, 0}, (100LL * 365 + 25) * 86400 + 3661, {2101, 1, 1, 61}},
                      AdvanceCase{{2020, 1, 0, 0}, -1, {2019, 365, 23, 3599}},
                      AdvanceCase{{2021, 1, 0, 0}, -86400, {2020, 366, 0, 0}},
                      AdvanceCase{{2020, 61, 0, 10}, -86400 - 11, {2020, 59, 23, 3599}}));

TEST(JulianDathr, Encoding) {
    // The value is year * 100000 + day * 100 + hour, so 2004, 32 and 5 give 200403205. Day and
    // hour need their full width, or 32 and 5 couldn't be told apart again.
    EXPECT_EQ(tg::julian_dathr(2004, 32, 5), 200403205);
    EXPECT_EQ(tg::julian_dathr(2019, 365, 23), 201936523);
    // The seconds have no place in a date-hour and are dropped; the file carries them in a field
    // of their own.
    EXPECT_EQ(tg::julian_dathr(tg::JulianTime{2020, 60, 0, 1234}), 202006000);
    // The year 2147 has 365 days by LeapYears, so day 366 shows that the function only combines
    // the numbers and doesn't check them.
    EXPECT_EQ(tg::julian_dathr(2147, 366, 23), 214736623);
}

// ======================================================================================
// Control file
// ======================================================================================

struct QuoteCase {
    std::string in;
    std::string out;
};
void PrintTo(const QuoteCase& c, std::ostream* os) {
    *os << '[' << c.in << ']';
}
class ControlValue : public ::testing::TestWithParam<QuoteCase> {};
TEST_P(ControlValue, QuotedWhenNeeded) {
    EXPECT_EQ(tg::control_value(GetParam().in), GetParam().out);
}
// A blank, slash, comma, asterisk or quote of either kind makes quotes necessary, and so does an
// empty value, which would otherwise leave a blank line. Backslash and colon don't, so Windows
// paths stay plain. A double quote inside is written twice.
INSTANTIATE_TEST_SUITE_P(Values, ControlValue,
                         ::testing::Values(QuoteCase{"track.dat", "track.dat"},
                                           QuoteCase{"STACK001", "STACK001"},
                                           QuoteCase{"C:\\x\\t.dat", "C:\\x\\t.dat"},
                                           QuoteCase{"my track.dat", "\"my track.dat\""},
                                           QuoteCase{"runs/track.dat", "\"runs/track.dat\""},
                                           QuoteCase{"a,b", "\"a,b\""}, QuoteCase{"", "\"\""},
                                           QuoteCase{"3*x", "\"3*x\""}, QuoteCase{"'x'", "\"'x'\""},
                                           QuoteCase{"say \"hi\"", "\"say \"\"hi\"\"\""}));

TEST(ControlFile, ThreeLines) {
    // Each value is quoted on its own, and the last line ends with a line feed too.
    EXPECT_EQ(tg::control_file_text("t.dat", "out/p.plt", "STACK 1"),
              "t.dat\n\"out/p.plt\"\n\"STACK 1\"\n");
}

// ======================================================================================
// The generator
// ======================================================================================

class TempDir {
  public:
    fs::path operator/(const std::string& f) const { return dir_.path() / f; }
    const fs::path& path() const { return dir_.path(); }

  private:
    zephalor::test::TempDir dir_;
};

using zephalor::test::RunResult;

RunResult run_trackgen(const TempDir& dir, const std::vector<std::string>& args) {
    // The program runs with the temporary directory as its working directory, so a relative output
    // name such as plume.dat ends up there and can be read back through dir.
    return zephalor::test::run_in(dir.path().string(), ZEPHALOR_TRACKGEN_EXE, args);
}

std::string slurp(const fs::path& p) {
    // Binary mode keeps Windows from changing line ends, which would spoil byte comparisons. A
    // file that can't be opened gives an empty string and no error, so callers have to notice that
    // themselves.
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

std::string generate(const TempDir& dir, const std::string& name, std::vector<std::string> args) {
    const fs::path out = dir / name;
    args.push_back("-o");
    args.push_back(out.string());
    const RunResult r = run_trackgen(dir, args);
    // An ASSERT can't be used in a function that returns a value, so a failed run is recorded and
    // the test goes on. The caller then gets whatever the file holds; parse_generated throws if
    // that is nothing.
    EXPECT_EQ(r.status, 0) << r.err;
    return slurp(out);
}

// A generated file, taken apart record by record with the layout rules.
struct Parsed {
    std::string version;
    std::string proj;
    std::int32_t ntypes = 0;
    // Indexed by type number minus 1, like names. Version 1 files fill all eight entries, the
    // others as many as the run record states.
    std::vector<std::int32_t> counts;
    std::vector<std::vector<std::string>> names; // trimmed
    struct Group {
        // The period and track records are kept as raw bytes, and the tests read single fields
        // from them by offset. That way a check doesn't depend on the structs the writer uses.
        std::string period;
        std::vector<std::string> tracks;
    };
    std::vector<Group> groups;
};

std::string trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

Parsed parse_generated(const std::string& file) {
    const auto recs = split_records(file);
    Parsed p;
    std::size_t i = 0;
    // Each call takes one record and insists on its size, so calling it in layout order is itself
    // the check of the structure. The reference it returns points into recs, which stays unchanged
    // until the parser returns.
    auto next = [&](std::size_t size) -> const std::string& {
        if (i >= recs.size()) throw std::runtime_error("file ends early");
        if (recs[i].size() != size) {
            throw std::runtime_error("record " + std::to_string(i) + " has " +
                                     std::to_string(recs[i].size()) + " bytes, expected " +
                                     std::to_string(size));
        }
        return recs[i++];
    };
    const std::string& id = next(96);
    if (id.substr(0, 16) != txt("KELPAX.DAT", 16)) throw std::runtime_error("bad dataset name");
    p.version = trim(id.substr(16, 16));
    const std::int32_t nc = rd_i32(next(4), 0);
    for (std::int32_t k = 0; k < nc; ++k) next(132);

    auto read_names = [&](std::int32_t type, std::int32_t code) {
        const auto n = p.counts[static_cast<std::size_t>(type - 1)];
        // The writer leaves out the names record of a type whose count isn't positive. Expecting
        // one here would take the next type's record, or the first period, for it.
        if (n <= 0) return;
        const std::string& r = next(4 + 16 * static_cast<std::size_t>(n));
        if (rd_i32(r, 0) != code) throw std::runtime_error("names record of the wrong type");
        for (std::int32_t j = 0; j < n; ++j) {
            p.names[static_cast<std::size_t>(type - 1)].push_back(
                trim(r.substr(4 + 16 * static_cast<std::size_t>(j), 16)));
        }
    };

    if (p.version == "1.0" || p.version == "1.1") {
        p.proj = trim(next(8));
        // Each projection has its own set of records, so the sizes tell them apart: 8 bytes for
        // the UTM zone and hemisphere, 64, 48 or 32 for four, three or two texts, and 8 more for
        // the pair of false offsets where there is one.
        if (p.proj == "UTM") {
            next(8);
        } else if (p.proj == "LCC") {
            next(64);
            next(8);
        } else if (p.proj == "PS") {
            next(48);
        } else if (p.proj == "EM") {
            next(32);
        } else if (p.proj == "LAZA" || p.proj == "TTM") {
            next(32);
            next(8);
        } else {
            throw std::runtime_error("unknown projection");
        }
        next(20); // datum
        next(4);  // units
        next(8);  // time zone
        const std::string& table = next(64);
        p.ntypes = 8;
        p.names.resize(8);
        for (std::size_t k = 0; k < 8; ++k) {
            // The generator keeps the codes 1 to 8, so they equal the type numbers, and the same
            // number serves below as type and code.
            if (rd_i32(table, 8 * k) != static_cast<std::int32_t>(k + 1))
                throw std::runtime_error("type code");
            p.counts.push_back(rd_i32(table, 8 * k + 4));
        }
        for (std::int32_t t = 1; t <= 8; ++t) read_names(t, t);
    } else {
        const std::string& run = next(260);
        p.ntypes = rd_i32(run, 132);
        p.proj = trim(run.substr(164, 8));
        // The counts record is there even with no types and is then empty. The max keeps a
        // negative count from turning into a huge size when it is cast.
        const std::string& counts = next(4 * static_cast<std::size_t>(std::max(p.ntypes, 0)));
        p.names.resize(static_cast<std::size_t>(std::max(p.ntypes, 0)));
        for (std::int32_t t = 0; t < p.ntypes; ++t)
            p.counts.push_back(rd_i32(counts, 4 * static_cast<std::size_t>(t)));
        for (std::int32_t t = 1; t <= p.ntypes; ++t) read_names(t, t);
    }

    // The header doesn't state how many groups there are, so they are read up to the end of the
    // file. The count at byte 28 of each period tells how many track records belong to it, and a
    // wrong one shows as a record of unexpected size or a file that ends early.
    while (i < recs.size()) {
        Parsed::Group g;
        g.period = next(32);
        const std::int32_t ntrk = rd_i32(g.period, 28);
        for (std::int32_t k = 0; k < ntrk; ++k) g.tracks.push_back(next(48));
        p.groups.push_back(std::move(g));
    }
    return p;
}

bool valid_dathr(std::int32_t d) {
    // For 201936522 these three lines give year 2019, day 365 and hour 22. Day 366 passes only in
    // a leap year by the file's own calendar.
    const std::int32_t y = d / 100000;
    const std::int32_t j = d / 100 % 1000;
    const std::int32_t h = d % 100;
    return y >= 1 && j >= 1 && j <= tg::days_in_year(y) && h >= 0 && h <= 23;
}

TEST(Trackgen, HelpAndUsage) {
    TempDir dir;
    const RunResult help = run_trackgen(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--select-every"), std::string::npos);
    EXPECT_NE(help.out.find("Usage: zephalor-trackgen"), std::string::npos);
    // --version is the program's, as in the other programs; the dataset version has its own
    // name, and the old form of it fails instead of writing a file of the default version.
    const RunResult version = run_trackgen(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "zephalor-trackgen (ZEPHALOR) 7.0.0\n");
    EXPECT_EQ(version.err, "");

    // All bad uses below name this same file, so one look at the end of the test shows whether any
    // of them created it.
    const std::string out = (dir / "t.dat").string();
    // Every bad use names what is wrong on one line and points to --help.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } bad[] = {
        {{}, "no output file given (-o FILE)"},
        {{"--records", "201", "-o", out}, "--records: 201 is out of range 0 to 200"},
        {{"--proj", "XYZ", "-o", out}, "--proj: must be UTM, LCC, PS, EM, LAZA or TTM, not 'XYZ'"},
        {{"--dataset-version", "8.0", "-o", out},
         "--dataset-version: must be 1.0, 1.1, TNG-3.0 or 7.0, not '8.0'"},
        {{"--types", "9", "--dataset-version", "1.0", "-o", out},
         "--types: version 1.0 has at most 8 source types"},
        {{"--sources", "1001", "-o", out},
         "--sources: more than 1000 sources per type; raise --types"},
        {{"--start", "2019,366,0", "-o", out}, "--start day: 366 is out of range 1 to 365"},
        {{"--start", "2019,1", "-o", out},
         "--start: expected YEAR,DAY,HOUR[,SECONDS], got '2019,1'"},
        {{"--step", "0", "-o", out}, "--step: 0 is out of range 1 to 86400"},
        {{"--groups", "ten", "-o", out}, "--groups: not an integer: 'ten'"},
        {{"--select-every", "3", "--source", "NOPE", "-o", out},
         "--source: 'NOPE' is not one of the generated sources"},
        {{"--start", "2147,365,0", "--groups", "100", "--step", "3600", "-o", out},
         "the run would end after the year 2147; use fewer --groups or a shorter --step"},
        {{"--bogus", "-o", out}, "unknown option '--bogus'"},
        {{"-o", out, "extra"}, "unexpected argument 'extra'"},
        {{"-o"}, "--output needs a value"},
        {{"--plume", "--groups", "5", "-o", out}, "--groups: not used with --plume"},
        {{"--version", "1.0", "-o", out}, "unexpected argument '1.0'"},
        {{"--version=1.0", "-o", out}, "option '--version' doesn't allow an argument"},
        {{"--plume", "--source", "STACK001", "-o", out},
         "--source: 'STACK001' is not one of the plume's stacks"},
    };
    for (const auto& row : bad) {
        const RunResult r = run_trackgen(dir, row.args);
        std::string shown;
        for (const auto& a : row.args) shown += a + " ";
        SCOPED_TRACE(shown);
        // Status 2 means that the command line was wrong, while a file that can't be written gives
        // 1, as UnwritableOutputIsAnIoFailure checks.
        EXPECT_EQ(r.status, 2);
        // The whole text is compared and not searched for a phrase, so any additional line of
        // output fails the test as well.
        EXPECT_EQ(r.err, "zephalor-trackgen: " + row.err + " (see --help)\n");
    }
    EXPECT_FALSE(fs::exists(dir / "t.dat"));
}

TEST(Trackgen, NamesInUtf8) {
    // Shows that output names that are not ASCII name their files on every system.
    TempDir dir;
    const std::string out = "piste \u00e9.dat", ctl = "contr\u00f4le.inp";
    const RunResult r = run_trackgen(dir, {"--groups", "1", "-o", out, "--control", ctl});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir.path() / zephalor::test::native(out)));
    EXPECT_TRUE(fs::exists(dir.path() / zephalor::test::native(ctl)));
}

TEST(Trackgen, UnwritableOutputIsAnIoFailure) {
    TempDir dir;
    const RunResult r = run_trackgen(dir, {"-o", (dir / "no-such-dir" / "t.dat").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zephalor-trackgen: cannot write '" +
                         (dir / "no-such-dir" / "t.dat").string() +
                         "': No such file or directory\n");
    const RunResult c = run_trackgen(dir, {"-o", (dir / "t.dat").string(), "--control",
                                           (dir / "no-such-dir" / "c.inp").string()});
    EXPECT_EQ(c.status, 1);
    // On Linux /dev/full opens normally and then refuses every write for lack of space. This
    // covers errors that show up only after the file has been opened, which a directory that
    // doesn't exist can't do.
    if (!zephalor::test::kWindows && fs::exists("/dev/full")) {
        EXPECT_EQ(run_trackgen(dir, {"--groups", "1000", "-o", "/dev/full"}).status, 1);
    }
}

TEST(Trackgen, DeterministicForASeed) {
    TempDir dir;
    const std::vector<std::string> args = {
        "--dataset-version", "7.0", "--proj",    "LCC", "--sources", "50",         "--types", "3",
        "--groups",          "300", "--records", "20",  "--start",   "2019,365,22"};
    auto with_seed = [&](const std::vector<std::string>& a, const char* seed) {
        auto v = a;
        v.push_back("--seed");
        v.push_back(seed);
        return v;
    };
    const std::string a = generate(dir, "a.dat", with_seed(args, "1"));
    const std::string b = generate(dir, "b.dat", with_seed(args, "1"));
    const std::string c = generate(dir, "c.dat", with_seed(args, "2"));
    // A file that couldn't be read comes back empty, and two empty strings would pass as equal, so
    // this has to be ruled out before the comparison.
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == b);
    // The seed changes values but not the layout, so another seed gives a different file of the
    // same length.
    EXPECT_EQ(c.size(), a.size());
    EXPECT_FALSE(a == c);
    // The option syntax does not matter.
    const std::string d = generate(dir, "d.dat",
                                   {"--dataset-version=7.0", "--proj=lcc", "--sources=50",
                                    "--types=3", "--groups=300", "--records=20",
                                    "--start=2019,365,22,0", "--seed=1", "--step=900"});
    // The options of this run are also a check of the defaults: it states 0 start seconds and a
    // step of 900, which the first run leaves out, and lcc in lower case counts as LCC.
    EXPECT_TRUE(a == d);
}

TEST(Trackgen, SameBytesAsTheGoldenFile) {
    // Guards the promise of identical bytes on every compiler and platform: the file of
    // these options as committed. If the generator is changed on purpose, write the file
    // anew with the same options and commit it.
    TempDir dir;
    const std::string f =
        generate(dir, "g.dat",
                 {"--dataset-version", "7.0", "--proj", "LCC", "--sources", "7", "--types", "2",
                  "--groups", "40", "--records", "5", "--seed", "12345", "--start", "2020,59,20"});
    const std::string golden = slurp(fs::path(ZEPHALOR_TRACKGEN_DATA) / "lcc-7-sources.dat");
    // The sizes must be equal before std::mismatch is called, because it is given no end for the
    // second range and would read past a shorter golden file. An unreadable golden file is empty
    // and also stops here.
    ASSERT_EQ(f.size(), golden.size());
    const auto diff = std::mismatch(f.begin(), f.end(), golden.begin());
    EXPECT_TRUE(diff.first == f.end())
        << "first differing byte at offset " << (diff.first - f.begin());
}

TEST(Trackgen, PlumeExampleIsReproduced) {
    // Shows that the committed plume example and its control file are what the command in
    // README writes today, byte for byte. If the plume run is changed on purpose, write
    // both anew with that command and commit them.
    TempDir dir;
    // The names are relative because the control file repeats the track name as it was given. A
    // path into the temporary directory would change plume.inp on every run.
    const RunResult r = run_trackgen(dir, {"--plume", "-o", "plume.dat", "--control", "plume.inp",
                                           "--plot", "thompsons.plt", "--source", "THOMPSONS"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"plume.dat", "plume.inp"}) {
        SCOPED_TRACE(name);
        const std::string f = slurp(dir / name);
        const std::string committed = slurp(fs::path(ZEPHALOR_EXAMPLES_DIR) / name);
        ASSERT_EQ(f.size(), committed.size());
        const auto diff = std::mismatch(f.begin(), f.end(), committed.begin());
        EXPECT_TRUE(diff.first == f.end())
            << "first differing byte at offset " << (diff.first - f.begin());
    }
}

TEST(Trackgen, PlumePuffsGrowAndRise) {
    // Shows that every puff of the plume run starts at its stack, is sampled every 5
    // minutes within its 15-minute groups, and only spreads and rises with age: the
    // properties the pictures and grids of the example rely on.
    TempDir dir;
    const Parsed p = parse_generated(generate(dir, "p.dat", {"--plume", "--seed", "3"}));
    EXPECT_EQ(p.version, "7.0");
    EXPECT_EQ(p.proj, "LCC");
    ASSERT_EQ(p.names.size(), 1u);
    EXPECT_EQ(p.names[0],
              (std::vector<std::string>{"DEERPARK", "BAYTOWN", "TEXASCITY", "THOMPSONS"}));
    // The previous sample of a puff, replaced after each record. The comparisons therefore need
    // the records of one puff to stand in time order in the file, even when groups of other puffs
    // lie between them.
    struct Last {
        float age, sig_y, sig_z, z;
        std::int32_t time;
    };
    std::map<std::pair<std::int32_t, std::int32_t>, Last> puffs; // (source, puff)
    std::map<std::int32_t, std::pair<float, float>> stack_at;    // first record per source
    const auto seconds = [](std::int32_t dathr, std::int32_t sec) {
        // The year is ignored, so differences are right only while the run stays within one year.
        // Day 60, hour 5 gives (60 * 24 + 5) * 3600 = 5202000 seconds, to which the seconds within
        // the hour are added.
        return (dathr / 100 % 1000 * 24 + dathr % 100) * 3600 + sec;
    };
    for (const auto& g : p.groups) {
        const std::int32_t b = seconds(rd_i32(g.period, 0), rd_i32(g.period, 4));
        const std::int32_t e = seconds(rd_i32(g.period, 8), rd_i32(g.period, 12));
        ASSERT_EQ(e - b, 900);
        ASSERT_TRUE(!g.tracks.empty() && g.tracks.size() <= 3);
        EXPECT_EQ(rd_i32(g.period, 20), 1);
        const std::int32_t src = rd_i32(g.period, 16);
        const std::int32_t puff = rd_i32(g.period, 24);
        for (const auto& t : g.tracks) {
            const std::int32_t ts = seconds(rd_i32(t, 0), rd_i32(t, 4));
            // A period excludes its beginning and includes its end. A snapshot exactly on the
            // border thus belongs to the earlier group and isn't counted in two.
            EXPECT_TRUE(ts > b && ts <= e);
            // Offsets in the 48-byte track record: 36 is the age, 20 and 24 the two sigmas and 16
            // the height. They must stay in the order of the members of Last, as the struct is
            // filled by position.
            const Last now{rd_f32(t, 36), rd_f32(t, 20), rd_f32(t, 24), rd_f32(t, 16), ts};
            // The code at byte 44 has to agree with the heights: 2 when the puff is above the
            // value at byte 28, and 1 when it is at or below it.
            EXPECT_EQ(rd_i32(t, 44), now.z > rd_f32(t, 28) ? 2 : 1);
            const auto key = std::make_pair(src, puff);
            const auto it = puffs.find(key);
            if (it == puffs.end()) {
                EXPECT_EQ(now.age, 0.0f);
                const auto at = std::make_pair(rd_f32(t, 8), rd_f32(t, 12));
                // emplace keeps an entry that is already there. The first puff of a source sets
                // the position and is compared with itself; each later puff must start at exactly
                // that point.
                const auto s = stack_at.emplace(src, at).first;
                EXPECT_EQ(s->second, at) << "puff " << puff << " of source " << src;
            } else {
                const Last& before = it->second;
                EXPECT_EQ(now.time - before.time, 300);
                EXPECT_EQ(now.age - before.age, 300.0f);
                EXPECT_GE(now.sig_y, before.sig_y);
                EXPECT_GE(now.sig_z, before.sig_z);
                EXPECT_GE(now.z, before.z);
            }
            puffs[key] = now;
        }
    }
    EXPECT_EQ(puffs.size(), 4u * 120u);
    // The oldest sample may be four hours old, 14400 seconds. The loop above never compares the
    // last age of a puff with a limit, so this is done once all groups are read.
    for (const auto& [key, last] : puffs) EXPECT_LE(last.age, 4 * 3600.0f);
}

struct VersionProj {
    const char* version;
    const char* proj;
};
void PrintTo(const VersionProj& c, std::ostream* os) {
    *os << c.version << ' ' << c.proj;
}
class TrackgenLayouts : public ::testing::TestWithParam<VersionProj> {};
TEST_P(TrackgenLayouts, ValidFile) {
    TempDir dir;
    const std::string f =
        generate(dir, "t.dat",
                 {"--dataset-version", GetParam().version, "--proj", GetParam().proj, "--sources",
                  "11", "--types", "3", "--groups", "25", "--records", "7", "--comments", "2"});
    const Parsed p = parse_generated(f);
    EXPECT_EQ(p.version, GetParam().version);
    EXPECT_EQ(p.proj, GetParam().proj);
    const bool v1 = p.version[0] == '1';
    // A version 1 table always has eight types, of which the generator uses three here; the loop
    // further down checks that the others count 0.
    EXPECT_EQ(p.ntypes, v1 ? 8 : 3);
    ASSERT_GE(p.counts.size(), 3u);
    // Eleven sources go to three types in blocks of four, the last taking the three that remain.
    // Names are numbered across the types, so type 3 ends with STACK011.
    EXPECT_EQ(p.counts[0], 4);
    EXPECT_EQ(p.counts[1], 4);
    EXPECT_EQ(p.counts[2], 3);
    for (std::size_t t = 3; t < p.counts.size(); ++t) EXPECT_EQ(p.counts[t], 0);
    EXPECT_EQ(p.names[0].front(), "STACK001");
    EXPECT_EQ(p.names[2].back(), "STACK011");
    ASSERT_EQ(p.groups.size(), 25u);
    for (const auto& g : p.groups) {
        EXPECT_EQ(rd_i32(g.period, 28), 7);
        const std::int32_t type = rd_i32(g.period, 20);
        const std::int32_t num = rd_i32(g.period, 16);
        ASSERT_TRUE(type >= 1 && type <= 3);
        EXPECT_TRUE(num >= 1 && num <= p.counts[static_cast<std::size_t>(type - 1)]);
        for (const auto& t : g.tracks) {
            EXPECT_TRUE(valid_dathr(rd_i32(t, 0)));
            // The nine floats fill bytes 8 to 43. The loop stops before 44 because that field is
            // an integer, and its bits would mean nothing as a float.
            for (std::size_t off = 8; off < 44; off += 4)
                EXPECT_TRUE(std::isfinite(rd_f32(t, off)));
        }
    }
}
INSTANTIATE_TEST_SUITE_P(All, TrackgenLayouts,
                         ::testing::Values(VersionProj{"1.0", "UTM"}, VersionProj{"1.1", "LCC"},
                                           VersionProj{"1.0", "PS"}, VersionProj{"1.1", "EM"},
                                           VersionProj{"1.0", "LAZA"}, VersionProj{"1.1", "TTM"},
                                           VersionProj{"7.0", "UTM"}, VersionProj{"7.0", "LCC"},
                                           VersionProj{"TNG-3.0", "PS"}, VersionProj{"7.0", "EM"},
                                           VersionProj{"TNG-3.0", "LAZA"},
                                           VersionProj{"7.0", "TTM"}, VersionProj{"TNG-3.0", "UTM"},
                                           VersionProj{"1.0", "LCC"}),
                         [](const auto& param_info) {
                             std::string n = std::string(param_info.param.version) + "_" +
                                             param_info.param.proj;
                             // Dots and hyphens aren't allowed in test names, so TNG-3.0 with PS
                             // becomes TNG_3_0_PS. No index is added here, so a pair of version
                             // and projection may stand in the list only once.
                             for (auto& c : n) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return n;
                         });

// Period begin/end and snapshot times of every group, checked against the run start.
void check_times(const Parsed& p, tg::JulianTime start, std::int32_t step) {
    // The periods must follow each other without a gap: each one begins where the last ended, so a
    // wrong time in one group isn't hidden by the next.
    tg::JulianTime tb = start;
    for (std::size_t g = 0; g < p.groups.size(); ++g) {
        const auto& per = p.groups[g].period;
        const tg::JulianTime te = tg::advance(tb, step);
        ASSERT_EQ(rd_i32(per, 0), tg::julian_dathr(tb)) << "group " << g;
        ASSERT_EQ(rd_i32(per, 4), tb.sec) << "group " << g;
        ASSERT_EQ(rd_i32(per, 8), tg::julian_dathr(te)) << "group " << g;
        ASSERT_EQ(rd_i32(per, 12), te.sec) << "group " << g;
        const auto& tr = p.groups[g].tracks;
        // Starting at -1 lets the first puff age be 0, while each later one in the group has to be
        // greater than the one before.
        std::int64_t prev = -1;
        for (std::size_t k = 0; k < tr.size(); ++k) {
            // The snapshots divide the period evenly and the last falls on its end: with a step of
            // 900 and 4 records they lie at 225, 450, 675 and 900 seconds. Multiplying before
            // dividing keeps integer rounding from adding up over the records.
            const tg::JulianTime ts = tg::advance(tb, static_cast<std::int64_t>(k + 1) * step /
                                                          static_cast<std::int64_t>(tr.size()));
            EXPECT_EQ(rd_i32(tr[k], 0), tg::julian_dathr(ts));
            EXPECT_EQ(rd_i32(tr[k], 4), ts.sec);
            const float age = rd_f32(tr[k], 36);
            EXPECT_GT(age, static_cast<float>(prev));
            prev = static_cast<std::int64_t>(age);
        }
        if (!tr.empty()) {
            EXPECT_EQ(rd_i32(tr.back(), 0), tg::julian_dathr(te));
            EXPECT_EQ(rd_i32(tr.back(), 4), te.sec);
        }
        tb = te;
    }
}

std::set<std::int32_t> days_seen(const Parsed& p) {
    std::set<std::int32_t> s;
    for (const auto& g : p.groups) {
        // Dividing by 100 takes the hour off and leaves year and day, so 202000100 becomes
        // 2020001.
        for (const auto& t : g.tracks) s.insert(rd_i32(t, 0) / 100);
    }
    return s;
}

TEST(Trackgen, TimesCrossTheYearEnd) {
    TempDir dir;
    const Parsed p =
        parse_generated(generate(dir, "t.dat",
                                 {"--start", "2019,365,22", "--step", "900", "--groups", "40",
                                  "--records", "4", "--sources", "3"}));
    ASSERT_EQ(p.groups.size(), 40u);
    // 40 groups of 900 seconds are ten hours, so the run goes from 22:00 on day 365 of 2019 to
    // 08:00 on day 1 of 2020.
    check_times(p, {2019, 365, 22, 0}, 900);
    const auto days = days_seen(p);
    EXPECT_TRUE(days.count(2019365));
    EXPECT_TRUE(days.count(2020001));
}

TEST(Trackgen, TimesCrossTheLeapDay) {
    TempDir dir;
    const Parsed p =
        parse_generated(generate(dir, "t.dat",
                                 {"--start", "2020,59,20,1800", "--step", "3600", "--groups", "60",
                                  "--records", "3", "--dataset-version", "1.0"}));
    // The start lies at half past eight in the evening, and 60 hours later it is day 62. Day 60 of
    // 2020 is 29 February, so the run passes through the whole leap day.
    check_times(p, {2020, 59, 20, 1800}, 3600);
    const auto days = days_seen(p);
    EXPECT_TRUE(days.count(2020059));
    EXPECT_TRUE(days.count(2020060));
    EXPECT_TRUE(days.count(2020061));
}

TEST(Trackgen, GroupsCycleOverTheSources) {
    TempDir dir;
    const Parsed p = parse_generated(generate(
        dir, "t.dat", {"--sources", "50", "--types", "3", "--groups", "1000", "--records", "2"}));
    std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::int32_t>> puffs;
    for (const auto& g : p.groups) {
        puffs[{rd_i32(g.period, 20), rd_i32(g.period, 16)}].push_back(rd_i32(g.period, 24));
    }
    ASSERT_EQ(puffs.size(), 50u);
    // 1000 groups over 50 sources leave 20 for each. The puff number counts per source and not
    // over the file, so every source must show 1 to 20 in this order.
    for (const auto& [src, ip] : puffs) {
        ASSERT_EQ(ip.size(), 20u);
        for (std::size_t k = 0; k < ip.size(); ++k)
            EXPECT_EQ(ip[k], static_cast<std::int32_t>(k + 1));
    }
}

TEST(Trackgen, SelectEveryAndControlFile) {
    TempDir dir;
    const fs::path ctl = dir / "run.inp";
    const std::string track = (dir / "t.dat").string();
    const Parsed p = parse_generated(generate(
        dir, "t.dat",
        {"--sources", "20", "--types", "2", "--groups", "100", "--records", "1", "--select-every",
         "5", "--source", "stack013", "--control", ctl.string(), "--plot", "out dir/p.plt"}));
    // STACK013 is source 3 of type 2 (ten sources per type).
    int selected = 0;
    for (std::size_t g = 0; g < p.groups.size(); ++g) {
        // Sources are numbered afresh within each type: with ten in type 1, the thirteenth is
        // number 3 of type 2.
        const bool is_sel =
            rd_i32(p.groups[g].period, 20) == 2 && rd_i32(p.groups[g].period, 16) == 3;
        // This checks both directions: groups 0, 5, 10 and so on belong to the selected source,
        // and none of the groups between them does. That gives 100 / 5 = 20.
        EXPECT_EQ(is_sel, g % 5 == 0) << "group " << g;
        selected += is_sel ? 1 : 0;
    }
    EXPECT_EQ(selected, 20);
    // The source is found without regard to case but goes into the control file as typed, in lower
    // case. The plot path is quoted for its blank and slash; the track path depends on the system,
    // so control_value decides about it.
    EXPECT_EQ(slurp(ctl), tg::control_value(track) + "\n\"out dir/p.plt\"\nstack013\n");
}

TEST(Trackgen, ControlFileDefaults) {
    TempDir dir;
    const fs::path ctl = dir / "run.inp";
    generate(dir, "t.dat", {"--groups", "1", "--control", ctl.string()});
    const std::string track = (dir / "t.dat").string();
    // Without --plot the plot file is named after the track file with .plt added behind .dat, and
    // without --source the first stack is taken.
    EXPECT_EQ(slurp(ctl),
              tg::control_value(track) + "\n" + tg::control_value(track + ".plt") + "\nSTACK001\n");
}

TEST(Trackgen, EmptyGroupsAndNoGroups) {
    TempDir dir;
    // With no groups the file is a header alone. With groups of zero records each period is still
    // written and states a count of 0, so a reader must handle two periods in a row.
    const Parsed none = parse_generated(generate(dir, "a.dat", {"--groups", "0"}));
    EXPECT_TRUE(none.groups.empty());
    const Parsed empty =
        parse_generated(generate(dir, "b.dat", {"--groups", "3", "--records", "0"}));
    ASSERT_EQ(empty.groups.size(), 3u);
    for (const auto& g : empty.groups) EXPECT_TRUE(g.tracks.empty());
}

} // namespace
