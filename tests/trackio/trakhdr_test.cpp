// The header reader: identification, both body layouts, the checks and their reports,
// and the source search.
#include <gtest/gtest.h>

#include "support/header_run.h"
#include "tools/trackgen/trackwriter.h"

namespace zephalor {
namespace {

using test::HeaderOutcome;
using test::run_trakhdr;
using trackgen::HeaderFields;

// Builds a header file in memory, which run_trakhdr then reads in place of a file on disk. Tests
// keep the string when they need its length: comparing it with r.offset shows whether the reader
// stopped exactly at the end of the header.
std::string bytes_of(const HeaderFields& h) {
    std::string out;
    trackgen::write_header(out, h);
    return out;
}
// Starting point for the version 7 tests. Fields not set here keep the HeaderFields defaults, and
// a test overwrites just what it is about, often the version too. Each inner list is one source
// type, so the default argument is a single type with two names.
HeaderFields v70(std::vector<std::vector<std::string>> names = {{"STACK1", "STACK2"}}) {
    HeaderFields h;
    h.version = "7.0";
    h.srcnames = std::move(names);
    return h;
}
// Version 1 counterpart. The projection is a parameter because in this layout it decides which
// records follow it.
HeaderFields v1(const std::string& proj,
                std::vector<std::vector<std::string>> names = {{"STACK1"}}) {
    HeaderFields h;
    h.version = "1.0";
    h.proj = proj;
    h.srcnames = std::move(names);
    return h;
}
// Copies by size and not as a C string, so that trailing blanks and zero bytes take part in the
// comparison.
std::string s16(const Text<16>& t) {
    return std::string(t.data(), t.size());
}
// Blank-fills s to n characters, the form in which fixed-length fields are compared. s must not be
// longer than n, because the unsigned difference would wrap to a huge count.
std::string pad(const std::string& s, std::size_t n) {
    return s + std::string(n - s.size(), ' ');
}

// The dataset, version and source-not-found checks share this halt text, so a test that must tell
// them apart has to compare r.list as well.
constexpr const char* kTrakhdrHalt = "HALT in TRAKHDR -- see list file";

TEST(Trakhdr, ReadsAVersion7HeaderAndFindsTheSource) {
    HeaderFields h = v70({{"STACK1", "STACK2"}, {"Flare"}});
    h.comments = {"first comment", "second", "third"};
    std::string bytes = bytes_of(h);
    // The request is in lower case and the stored name in mixed case. Both fold to FLARE, the
    // first name of the second list, hence itype 2 and isrc 1.
    HeaderOutcome r = run_trakhdr(bytes, "flare");
    EXPECT_EQ(r.halt, "");
    EXPECT_EQ(r.failure, 0);
    EXPECT_EQ(r.list, "");
    EXPECT_EQ(r.itype, 2);
    EXPECT_EQ(r.isrc, 1);
    EXPECT_EQ(s16(r.srcreq), pad("FLARE", 16));
    // Of the three comments the first is kept, blank-filled to 132 characters. The offset check
    // below shows that the other two were still read past.
    EXPECT_EQ(std::string(r.comment.data(), 132), pad("first comment", 132));
    EXPECT_EQ(r.offset, bytes.size());
    EXPECT_EQ(std::string(r.head->units.data(), 4), "KM  ");
    EXPECT_EQ(r.head->isutm, 1);
    EXPECT_EQ(r.head->ntypes, 2);
}

// The name is compared after its leading blanks are dropped, and case matters. Zero bytes are not
// blanks, so a name filled up with them is refused. The report shows the name without leading or
// trailing blanks: " K ELPAX.DAT" appears as "K ELPAX.DAT". The explicit length 52 is 34
// characters of message, the 16 stored bytes and the line end; without it the string would stop at
// the first zero byte.
TEST(Trakhdr, DatasetNameCheck) {
    struct Row {
        std::string name; // the 16 stored bytes (shorter: blank-padded by the writer)
        std::string list; // the list file, empty when accepted
    } rows[] = {
        {"KELPAX.DAT", ""},
        {"  KELPAX.DAT", ""},
        {"kelpax.dat", " TRAKHDR Error - unknown dataset: kelpax.dat\r\n"},
        {std::string("KELPAX.DAT\0\0\0\0\0\0", 16),
         std::string(" TRAKHDR Error - unknown dataset: KELPAX.DAT\0\0\0\0\0\0\r\n", 52)},
        {"", " TRAKHDR Error - unknown dataset: \r\n"},
        {"KELPAX.DA", " TRAKHDR Error - unknown dataset: KELPAX.DA\r\n"},
        {" K ELPAX.DAT", " TRAKHDR Error - unknown dataset: K ELPAX.DAT\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HeaderFields h = v70();
        h.dsname = row.name;
        HeaderOutcome r = run_trakhdr(bytes_of(h), "STACK1");
        EXPECT_EQ(r.list, row.list);
        EXPECT_EQ(r.halt, row.list.empty() ? "" : kTrakhdrHalt);
        if (row.list.empty()) {
            // The name is stored left-justified, so the row with two leading blanks gives the same
            // 16 bytes as the plain one.
            EXPECT_EQ(s16(r.head->dsname), pad("KELPAX.DAT", 16));
        }
    }
}

TEST(Trakhdr, DatasetNameIsCheckedBeforeAnythingElseIsRead) {
    std::string bytes;
    trackgen::RecordBuilder(bytes).begin().text("OTHER", 16).text("7.0", 16).text("", 64).end();
    HeaderOutcome r = run_trakhdr(bytes, "X"); // the file ends after the first record
    EXPECT_EQ(r.halt, kTrakhdrHalt);
    // Reading on to the comment count would have hit the end of the file and given failure 12.
    // Zero shows that the name was judged first.
    EXPECT_EQ(r.failure, 0);
}

// A negative comment count is treated like zero: no comment record is read and the comment stays
// blank. With three records the first one is returned, and the offset shows that the others were
// consumed, without which the body would be read from the wrong place.
TEST(Trakhdr, CommentRecords) {
    struct Row {
        int32_t ncomment;
        int written;
        std::string comment;
    } rows[] = {{0, 0, std::string(132, ' ')},
                {-3, 0, std::string(132, ' ')},
                {1, 1, pad("c1", 132)},
                {3, 3, pad("c1", 132)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ncomment);
        HeaderFields h = v70();
        h.ncomment = row.ncomment;
        for (int i = 1; i <= row.written; ++i)
            h.comments.push_back(std::string("c").append(std::to_string(i)));
        std::string bytes = bytes_of(h);
        HeaderOutcome r = run_trakhdr(bytes, "STACK1");
        EXPECT_EQ(r.halt, "");
        EXPECT_EQ(std::string(r.comment.data(), 132), row.comment);
        EXPECT_EQ(r.offset, bytes.size());
    }
}

// Blanks on either side of the version are ignored, but the rest must match exactly: "7.00" and
// "7" are not taken as 7.0, and "tng-3.0" fails on case.
TEST(Trakhdr, Versions) {
    struct Row {
        std::string version;
        bool known;
    } rows[] = {{"7.0", true}, {" 7.0", true},  {"TNG-3.0", true}, {"1.0", true},
                {"1.1", true}, {"7.00", false}, {"7", false},      {"tng-3.0", false},
                {"", false},   {"1.10", false}, {"  1.1  ", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version);
        HeaderFields h = v70();
        h.version = row.version;
        // The layout is derived from the version, so an unknown version gets no body. The reader
        // halts before it would need one.
        h.body = row.known ? trackgen::HeaderBody::automatic : trackgen::HeaderBody::none;
        HeaderOutcome r = run_trakhdr(bytes_of(h), "STACK1");
        if (row.known) {
            EXPECT_EQ(r.halt, "");
            EXPECT_EQ(r.list, "");
        } else {
            // The report shows the version without trailing blanks, so the expected text is
            // trimmed in the same way.
            std::string shown = row.version;
            while (!shown.empty() && shown.back() == ' ') shown.pop_back();
            EXPECT_EQ(r.halt, kTrakhdrHalt);
            EXPECT_EQ(r.list, " TRAKHDR Error - unknown dataset version: " + shown + "\r\n");
        }
    }
}

TEST(Trakhdr, UnknownVersionIsReportedOnlyAfterTheComments) {
    HeaderFields h = v70();
    h.version = "7.00";
    h.body = trackgen::HeaderBody::none;
    h.comments = {"a", "b"};
    std::string bytes = bytes_of(h);
    EXPECT_EQ(run_trakhdr(bytes, "X").halt, kTrakhdrHalt);
    // Cut inside the second comment: the end of the file comes first.
    HeaderOutcome cut = run_trakhdr(bytes.substr(0, bytes.size() - 10), "X");
    // The 10 bytes cut off are the 4-byte end marker of the last record and 6 characters of its
    // text. The empty list shows that the version had not been judged yet.
    EXPECT_EQ(cut.failure, 12);
    EXPECT_EQ(cut.list, "");
}

// The two versions must give the same header from the same fields. LCC is used because it fills
// the four projection texts and the false origin, which a UTM header would leave untested.
TEST(Trakhdr, SameBodyForTng30And70) {
    HeaderFields a = v70({{"S1"}, {"S2", "S3"}});
    a.proj = "LCC";
    a.prjtxt = {"33N", "45N", "97W", "40N"};
    a.falsex = 12.5f;
    HeaderFields b = a;
    b.version = "TNG-3.0";
    HeaderOutcome ra = run_trakhdr(bytes_of(a), "S3"), rb = run_trakhdr(bytes_of(b), "S3");
    ASSERT_EQ(ra.halt, "");
    ASSERT_EQ(rb.halt, "");
    // The version text is the one expected difference, so it is made equal before the bytes are
    // compared. memcmp also covers any padding inside Head, so both structures must start out from
    // the same bytes.
    rb.head->dsversion = ra.head->dsversion;
    EXPECT_EQ(std::memcmp(ra.head.get(), rb.head.get(), sizeof(Head)), 0);
    EXPECT_EQ(ra.head->islcc, 1);
    EXPECT_EQ(ra.head->falsex, 12.5f);
    EXPECT_EQ(std::string(ra.head->prjtxt4.data(), 16), pad("40N", 16));
}

// Each row gives the flag a projection sets, whether a false origin follows it and how many
// projection texts are read. UTM has neither and carries the zone instead. A wrong choice of
// records would shift all later reads, so the units, time zone, sources and final offset are
// checked too.
TEST(Trakhdr, Version1RecordSequenceOfEachProjection) {
    struct Row {
        const char* proj;
        int32_t Head::*flag;
        bool false_origin;
        int texts;
    } rows[] = {{"UTM", &Head::isutm, false, 0},  {"LCC", &Head::islcc, true, 4},
                {"PS", &Head::isps, false, 3},    {"EM", &Head::isem, false, 2},
                {"LAZA", &Head::islaza, true, 2}, {"TTM", &Head::isttm, true, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.proj);
        // The empty second type still counts as a position, which is why "C" is found as type 3,
        // number 2.
        HeaderFields h = v1(row.proj, {{"A"}, {}, {"B", "C"}});
        h.prjtxt = {"T1", "T2", "T3", "T4"};
        h.falsex = 1.5f;
        h.falsey = -2.5f;
        h.utmzone = 33;
        h.hemi = "S";
        h.units = "M";
        h.tzone = "UTC-0500";
        std::string bytes = bytes_of(h);
        HeaderOutcome r = run_trakhdr(bytes, "C");
        ASSERT_EQ(r.halt, "");
        EXPECT_EQ(r.offset, bytes.size()); // every record consumed, none more
        const Head& hd = *r.head;
        EXPECT_EQ(hd.*row.flag, 1);
        // Together with the check above, a sum of 1 shows that no second projection flag was set.
        EXPECT_EQ(hd.isutm + hd.islcc + hd.isps + hd.isem + hd.islaza + hd.isttm, 1);
        EXPECT_EQ(hd.falsex, row.false_origin ? 1.5f : 0.0f);
        // Without a UTM projection the zone is -999, not the 33 given to the writer.
        EXPECT_EQ(hd.utmzone, row.texts == 0 ? 33 : -999);
        // Texts that a projection does not use stay zero bytes, not blanks. PS reads three, so
        // prjtxt3 begins with T and prjtxt4 with a zero byte.
        EXPECT_EQ(hd.prjtxt1[0], row.texts >= 1 ? 'T' : '\0');
        EXPECT_EQ(hd.prjtxt3[0], row.texts >= 3 ? 'T' : '\0');
        EXPECT_EQ(hd.prjtxt4[0], row.texts >= 4 ? 'T' : '\0');
        EXPECT_EQ(std::string(hd.units.data(), 4), "M   ");
        EXPECT_EQ(std::string(hd.tzone.data(), 8), "UTC-0500");
        // A version 1 header has eight types, although three name lists were given here.
        EXPECT_EQ(hd.ntypes, 8);
        EXPECT_EQ(hd.begyr, 0);
        EXPECT_EQ(hd.stepsec, 3600);
        EXPECT_EQ(hd.dxkm, 0.0f);
        EXPECT_EQ(r.itype, 3);
        EXPECT_EQ(r.isrc, 2);
    }
}

// Unlike the dataset name and the version, the projection is compared with its leading blanks, so
// " UTM" is unknown. The report shows all 8 characters, trailing blanks included.
TEST(Trakhdr, Version1UnknownProjectionHaltsRightAfterItsRecord) {
    for (const char* proj : {"utm", " UTM", "MERC"}) {
        SCOPED_TRACE(proj);
        HeaderOutcome r = run_trakhdr(bytes_of(v1(proj)), "STACK1");
        EXPECT_EQ(r.halt, "HALI in RDHD_V1 -- see list file");
        EXPECT_EQ(r.list, " RDHD_V1 Error - unknown projection: " + pad(proj, 8) + "\r\n");
        // Each record costs 8 bytes of length markers besides its data: 104 for the
        // identification, 12 for the comment count and 16 for the projection, so the reader stops
        // at 132.
        EXPECT_EQ(r.offset, 96u + 8 + 4 + 8 + 8 + 8); // identification, count, projection
    }
}

// Version 1 stores a code for each type. The search still returns the position: "target" is under
// code 13 but gives itype 3.
TEST(Trakhdr, Version1TypeCodes) {
    HeaderFields h = v1("UTM", {{"a"}, {"b"}, {"X", "target"}, {}, {}, {}, {}, {"z"}});
    h.typecodes = {11, 12, 13, 14, 15, 16, 17, 18};
    HeaderOutcome r = run_trakhdr(bytes_of(h), "TARGET");
    EXPECT_EQ(r.halt, "");
    EXPECT_EQ(r.itype, 3);
    EXPECT_EQ(r.isrc, 2);

    // A names record must begin with the type code of its position, not the position.
    HeaderFields bad = v1("UTM", {{}, {}, {"P", "Q"}});
    // Position 3 has code 5, and it is the one type with names, so just the third entry of
    // rectypes matters. The value 3 is refused although it equals the position; 5 is accepted.
    bad.typecodes = {1, 2, 5, 4, 5, 6, 7, 8};
    bad.rectypes = {1, 2, 3};
    HeaderOutcome rb = run_trakhdr(bytes_of(bad), "P");
    EXPECT_EQ(rb.halt, "RDHD_V1: Bad Source TYPE");
    EXPECT_EQ(rb.list, "");
    bad.rectypes = {1, 2, 5};
    EXPECT_EQ(run_trakhdr(bytes_of(bad), "P").halt, "");

    // The not-found table shows positions 1 to 8, not the codes.
    HeaderOutcome nf = run_trakhdr(bytes_of(h), "NONE");
    EXPECT_EQ(nf.halt, kTrakhdrHalt);
    EXPECT_NE(nf.list.find("  TARGET               3     2\r\n"), std::string::npos) << nf.list;
    EXPECT_NE(nf.list.find("  Z                    8     1\r\n"), std::string::npos) << nf.list;
}

// With no names at all the search fails in the usual way, and the report has its headings but no
// rows.
TEST(Trakhdr, Version1NoSourcesAtAll) {
    HeaderOutcome r = run_trakhdr(bytes_of(v1("UTM", {})), "STACK1");
    EXPECT_EQ(r.halt, kTrakhdrHalt);
    EXPECT_EQ(r.list, " \r\n ERROR -- Requested source not found: STACK1          \r\n"
                      " Source names found in file:\r\n   Name              Type Number\r\n");
}

// Numbered names, counted from 1: names(3, "S") gives S1, S2, S3.
std::vector<std::string> names(int n, const std::string& prefix) {
    std::vector<std::string> v;
    for (int i = 1; i <= n; ++i) v.push_back(std::string(prefix).append(std::to_string(i)));
    return v;
}

// A type may hold up to 1000 names, and exactly 1000 is accepted. The report gives the largest
// count in the file, not the first or last one over the limit: {1500, 1001} reports 1500 and {5,
// 1001} reports 1001.
TEST(Trakhdr, SourceCapacity) {
    struct Row {
        const char* version;
        std::vector<int32_t> counts;
        const char* reader; // empty: accepted
        int32_t largest;
    } rows[] = {
        {"7.0", {1000}, "", 0},
        {"7.0", {1001}, "RDHD_V70", 1001},
        {"7.0", {5, 1001}, "RDHD_V70", 1001},
        {"7.0", {1500, 1001}, "RDHD_V70", 1500},
        {"TNG-3.0", {1001}, "RDHD_V30", 1001},
        {"1.0", {1000}, "", 0},
        {"1.1", {3, 1001}, "RDHD_V1", 1001},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.version << " " << row.counts.back());
        HeaderFields h = v70();
        h.version = row.version;
        // The default type of v70 has to go first, or the generated types would be appended after
        // it.
        h.srcnames.clear();
        for (std::size_t i = 0; i < row.counts.size(); ++i)
            h.srcnames.push_back(names(std::min(row.counts[i], 1000),
                                       std::string("S").append(std::to_string(i)).append("_")));
        // The declared counts are set apart from the names, of which at most 1000 per type are
        // generated. The capacity check goes by the declared count.
        h.nsources = row.counts;
        HeaderOutcome r = run_trakhdr(bytes_of(h), "S0_1");
        std::string reader = row.reader;
        if (reader.empty()) {
            EXPECT_EQ(r.halt, "");
            EXPECT_EQ(r.failure, 0);
            continue;
        }
        EXPECT_EQ(r.halt, "HALT in " + reader + " -- see list file");
        EXPECT_EQ(r.list, " \r\n Error in " + reader +
                              ":  Source arrays too small\r\n"
                              " Arrays use MXSRC =  1000\r\n Input file contains NSOURCES =  " +
                              std::to_string(row.largest) +
                              "\r\n Increase parameter MXSRC and recompile\r\n");
    }
}

TEST(Trakhdr, NegativeAndZeroCountsReadNoNamesRecord) {
    HeaderFields h = v70({{"A", "B", "C"}, {}, {"X"}});
    // The third type has a name in the list but a count of -4, so the count decides and "X" is not
    // expected in the file.
    h.nsources = {3, 0, -4};
    h.body = trackgen::HeaderBody::v70;
    std::string bytes = bytes_of(h);
    // A count of zero or less has no names record: the writer writes none and the reader
    // reads none.
    HeaderOutcome r = run_trakhdr(bytes, "B");
    EXPECT_EQ(r.halt, "");
    EXPECT_EQ(r.itype, 1);
    EXPECT_EQ(r.isrc, 2);
    EXPECT_EQ(r.offset, bytes.size());
}

TEST(Trakhdr, NoTypesStillHasItsCountRecord) {
    for (int32_t ntypes : {0, -2}) {
        HeaderFields h = v70({});
        h.ntypes = ntypes;
        // The four extra bytes after the header must stay unread. An offset just before them shows
        // that the count record was consumed although there are no types, and that no names record
        // was looked for.
        std::string bytes = bytes_of(h) + "MORE";
        HeaderOutcome r = run_trakhdr(bytes, "X");
        EXPECT_EQ(r.halt, kTrakhdrHalt);
        EXPECT_EQ(r.offset, bytes.size() - 4);
    }
}

TEST(Trakhdr, MoreTypesThanTheCapacity) {
    HeaderFields h = v70();
    // Adds 13 types to the one from v70, one more than the 13 that fit.
    for (int i = 1; i < 14; ++i) h.srcnames.push_back({std::string("T").append(std::to_string(i))});
    ASSERT_EQ(h.srcnames.size(), 14u);
    for (const char* version : {"7.0", "TNG-3.0"}) {
        SCOPED_TRACE(version);
        h.version = version;
        std::string reader = std::string(version) == "7.0" ? "RDHD_V70" : "RDHD_V30";
        HeaderOutcome r = run_trakhdr(bytes_of(h), "T1");
        EXPECT_EQ(r.halt, "HALT in " + reader + " -- see list file");
        EXPECT_EQ(r.list, " \r\n Error in " + reader +
                              ":  Source type arrays too small\r\n"
                              " Arrays use MXTYPES =  13\r\n Input file contains NTYPES =  14\r\n"
                              " Increase parameter MXTYPES and recompile\r\n");
        // The thirteenth type has one name, so a stored count would be 1. Zero shows that the halt
        // comes before the counts are stored.
        EXPECT_EQ(r.head->nsources[12], 0);
    }
    // Without the fourteenth type the header just fits. STACK1 is in type 1 and T1 in type 2, so
    // T12 is in type 13.
    h.srcnames.pop_back();
    h.version = "7.0";
    EXPECT_EQ(run_trakhdr(bytes_of(h), "T12").itype, 13); // 13 types are accepted
}

TEST(Trakhdr, Version7NamesRecordMustCarryItsTypeNumber) {
    HeaderFields h = v70({{"A"}, {"B"}});
    // The second record claims type 1 instead of 2. The requested "A" is in the correct first
    // record, yet the read halts, because the records are checked before the search.
    h.rectypes = {1, 1};
    HeaderOutcome r = run_trakhdr(bytes_of(h), "A");
    EXPECT_EQ(r.halt, "RDHD_V70: Bad Source TYPE");
    EXPECT_EQ(r.list, "");
    h.version = "TNG-3.0";
    EXPECT_EQ(run_trakhdr(bytes_of(h), "A").halt, "RDHD_V30: Bad Source TYPE");
    // A wrong names record and an unknown projection: the names record is checked first.
    h.proj = "XYZ";
    EXPECT_EQ(run_trakhdr(bytes_of(h), "A").halt, "RDHD_V30: Bad Source TYPE");
}

// Here the projection is judged once the whole header has been consumed, so the offset is the full
// length, whereas version 1 stops at the projection record. "LCCX" shows that a known prefix is
// not enough.
TEST(Trakhdr, Version7UnknownProjectionAfterTheNames) {
    for (const char* proj : {"utm", " UTM", "LCCX"}) {
        SCOPED_TRACE(proj);
        HeaderFields h = v70();
        h.proj = proj;
        std::string bytes = bytes_of(h);
        HeaderOutcome r = run_trakhdr(bytes, "STACK1");
        EXPECT_EQ(r.halt, "HALI in RDHD_V70 -- see list file");
        EXPECT_EQ(r.list, " RDHD_V70 Error - unknown projection: " + pad(proj, 8) + "\r\n");
        EXPECT_EQ(r.offset, bytes.size());
    }
}

// The cuts leave an empty file, part of the first length marker, part of the first record, the
// complete first record with nothing after it, and a file lacking its last byte. These end with
// failure 12, while a complete record with too little data gives 8.
TEST(Trakhdr, TruncatedAndShortHeaderRecords) {
    std::string bytes = bytes_of(v70());
    for (std::size_t cut :
         {std::size_t{0}, std::size_t{3}, std::size_t{50}, std::size_t{104}, bytes.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(run_trakhdr(bytes.substr(0, cut), "STACK1").failure, 12);
    }
    std::string shortrun;
    trackgen::RecordBuilder b(shortrun);
    b.begin().text("KELPAX.DAT", 16).text("7.0", 16).text("", 64).end();
    b.begin().i32(0).end();
    b.begin().raw(std::string(259, ' ')).end(); // one byte short of the run record
    EXPECT_EQ(run_trakhdr(shortrun, "STACK1").failure, 8);
}

// Names and request are compared over 16 characters after folding a to z. Leading blanks and zero
// bytes count, and bytes outside ASCII are left alone, so \xe4 and \xc4 differ. When a name occurs
// more than once the last one is returned, as in DUP at type 2, number 7. The b is written \x62
// because a plain b would be read as part of the hex escape before it.
TEST(FindSource, MatchRules) {
    struct Row {
        const char* name;
        std::vector<std::vector<std::string>> names;
        std::string request;
        int32_t itype, isrc;
    } rows[] = {
        {"case folds on both sides", {{"Stack-1b"}}, "sTACK-1B", 1, 1},
        {"leading blank counts", {{"STACK1"}}, " STACK1", 0, 0},
        {"all blank matches all blank", {{"A", "                "}}, "", 1, 2},
        {"last type wins", {{"X", "DUP"}, {"Y"}, {"DUP"}}, "dup", 3, 1},
        {"last name within a type wins",
         {{"Q"}, {"a", "b", "c", "DUP", "e", "f", "dup"}},
         "DUP",
         2,
         7},
        {"other bytes unchanged", {{"\xc4\x62-1"}}, "\xc4\x42-1", 1, 1},
        {"other bytes are not folded", {{"\xe4x"}}, "\xc4X", 0, 0},
        {"zero bytes count", {{std::string("A\0", 2)}}, "A", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HeaderOutcome r = run_trakhdr(bytes_of(v70(row.names)), row.request);
        EXPECT_EQ(r.itype, row.itype == 0 ? 0 : row.itype);
        EXPECT_EQ(r.isrc, row.isrc);
        EXPECT_EQ(r.halt, row.itype == 0 ? kTrakhdrHalt : "");
    }
}

// The table goes type by type in file order and numbers the names within each type from 1. Names
// and request appear in upper case, as they were compared. In srcname the name number comes first
// and the type second, both counted from 1.
TEST(FindSource, NotFoundListsEveryName) {
    HeaderOutcome r = run_trakhdr(bytes_of(v70({{"a1", "B2"}, {"c3"}})), "stack9");
    EXPECT_EQ(r.halt, kTrakhdrHalt);
    EXPECT_EQ(r.list, " \r\n"
                      " ERROR -- Requested source not found: STACK9          \r\n"
                      " Source names found in file:\r\n"
                      "   Name              Type Number\r\n"
                      "  A1                   1     1\r\n"
                      "  B2                   1     2\r\n"
                      "  C3                   2     1\r\n");
    EXPECT_EQ(s16(r.head->srcname(1, 2)), pad("C3", 16)); // upper-cased in place
}

} // namespace
} // namespace zephalor
