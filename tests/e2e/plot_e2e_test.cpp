// The whole job end to end: plot-file header and data lines, byte for byte, for every
// dataset version and projection, and the failures met while writing them.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include <gtest/gtest.h>

#include "support/bytes.h"
#include "support/fixtures.h"
#include "support/largefile.h"
#include "support/plot_header.h"
#include "support/run.h"

namespace zephalor {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
using trackgen::HeaderFields;
using trackgen::PeriodFields;
using trackgen::TrackRecord;

// The text may not be longer than n. The subtraction is unsigned, so a longer text would wrap to a
// huge count and make the string constructor throw.
std::string pad(const std::string& s, std::size_t n) {
    return s + std::string(n - s.size(), ' ');
}
// The line end is spelled out as CR LF, so each comparison built from this covers the line ends as
// well as the text.
std::string L(const std::string& s) {
    return s + "\r\n";
}

// The 7.0 here belongs to the plot file, not to the track file read: the projection test expects
// this same line for dataset versions 7.0, TNG-3.0, 1.0 and 1.1.
const std::string kLine1 = L("QUORIDEX.DAT    7.0             " +
                             pad("Snap-shot (SS) times (Gregorian) Domain Range", 64));
const std::string kBanner =
    L(pad("Processed by ZEPHALOR Version: v7.0.0        Level: 141029", 132));
// This must stay defined above kDefaultTail, which is built from it. Namespace-scope objects of
// one file are initialised in the order of their definitions, so the other order would read a
// string not yet constructed.
const std::string kColumns =
    L("SS_DATHR SS_Sec   X         Y         SIG-Y     SIG-Z     AGE-SEC   Z         ZI      "
      "PF-CODE DATHR-B SEC-B   DATHR-E SEC-E   IPNUM   ");

// Everything one run leaves behind, held as strings so that a test can still look at it once the
// run's directory object is gone.
struct Outcome {
    int status;
    std::string out, err, plot, list;
};

// Each call works in its own temporary directory, so runs cannot see each other's files. The track
// name, plot name and source name reach the program through the control file, and the output files
// are read back before the directory object goes out of scope.
Outcome run(const std::string& track, const std::string& source) {
    TempDir dir;
    write_file(dir.file("track.dat"), track);
    test::write_control(dir, "zephalor.inp", "track.dat", "out.plt", source);
    auto r = test::run_zephalor(dir.path().string());
    return {r.status, r.out, r.err, read_file(dir.file("out.plt")),
            read_file(dir.file("ZEPHALOR.LST"))};
}

// A track file with a header and no groups. Header tests run it as it is, and data tests append
// groups to it.
std::string header_bytes(const HeaderFields& h) {
    std::string out;
    trackgen::write_header(out, h);
    return out;
}

HeaderFields base(const std::string& version = "7.0") {
    HeaderFields h;
    h.version = version;
    h.srcnames = {{"STACK1", "Stack2"}, {"FLARE"}};
    h.comments = {"Test run of the plot file", "second comment"};
    return h;
}

// The last five header lines (11 to 15, or 12 to 16 after a false-origin line) for the
// default grid (cells 1 to 100 of 1 km from 0) and a run from 2020 day 1 hour 0 lasting
// 24 hours.
const std::string kDefaultTail = L("X-Domain Range(km):        0.000     100.000") +
                                 L("Y-Domain Range(km):        0.000     100.000") +
                                 L("Start YYYYMMDDHH, SSSS:   2020010100  0000") +
                                 L("End   YYYYMMDDHH, SSSS:   2020010200  0000") + kColumns;

// The comment line keeps its full width of 132 columns, so a short comment is followed by blanks
// before the line end.
std::string comment_line(const std::string& c) {
    return L(pad(c, 132));
}

// The source is asked for as "stack1" and found as STACK1, so the lookup ignores case. The header
// holds two comments, but only the first is expected in the plot file.
TEST(PlotHeader, Version7UtmWholeHeader) {
    Outcome o = run(header_bytes(base()), "stack1");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.list, "");
    EXPECT_EQ(o.plot, kLine1 + L(" 2") + comment_line("Test run of the plot file") + kBanner +
                          L("UTM     ") + L("  17N   ") + L("WGS-84  02-21-2003  ") + L("KM  ") +
                          L("UTC+0000") + L("STACK1               1     1") + kDefaultTail);
}

// The projection decides which texts are printed and whether a false-origin line follows. LCC
// shows four texts, PS three, EM, LAZA and TTM two, and UTM its zone instead. LCC, LAZA and TTM
// add the false-origin line, which moves every later line down by one.
TEST(PlotHeader, ProjectionLinesSixAndSeven) {
    struct Row {
        const char* proj;
        std::string lines; // lines 6 and 7
    } rows[] = {
        {"UTM", L("  17N   ")},
        {"LCC", L("33N             45N             97W             40N             ") +
                    L(" 1500.00000 -250.500000")},
        {"PS", L("33N             45N             97W             ")},
        {"EM", L("33N             45N             ")},
        {"LAZA", L("33N             45N             ") + L(" 1500.00000 -250.500000")},
        {"TTM", L("33N             45N             ") + L(" 1500.00000 -250.500000")},
    };
    // All six projections are repeated for each version, because the lines before the domain
    // ranges must not depend on the version.
    for (const char* version : {"7.0", "TNG-3.0", "1.0", "1.1"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << version << " " << row.proj);
            HeaderFields h = base(version);
            h.proj = row.proj;
            h.prjtxt = {"33N", "45N", "97W", "40N"};
            h.falsex = 1500.0f;
            h.falsey = -250.5f;
            // For versions 1.0 and 1.1 the expected domain ranges and dates are all zero, although
            // h holds the same default grid and start as for the other versions.
            bool v1 = version[0] == '1';
            Outcome o = run(header_bytes(h), "FLARE");
            ASSERT_EQ(o.status, 0) << o.err;
            std::string tail = v1 ? L("X-Domain Range(km):        0.000       0.000") +
                                        L("Y-Domain Range(km):        0.000       0.000") +
                                        L("Start YYYYMMDDHH, SSSS:            0  0000") +
                                        L("End   YYYYMMDDHH, SSSS:            0  0000") + kColumns
                                  : kDefaultTail;
            EXPECT_EQ(o.plot, kLine1 + L(" 2") + comment_line("Test run of the plot file") +
                                  kBanner + L(pad(row.proj, 8)) + row.lines +
                                  L("WGS-84  02-21-2003  ") + L("KM  ") + L("UTC+0000") +
                                  L("FLARE                2     1") + tail);
        }
    }
}

// A zero is printed in exponent form, unlike the 1500.00000 of the test above. The line ends on
// both sides of the pattern make it match a whole line, not a part of one.
TEST(PlotHeader, LccWithZeroFalseOrigin) {
    HeaderFields h = base();
    h.proj = "LCC";
    Outcome o = run(header_bytes(h), "FLARE");
    EXPECT_NE(o.plot.find("\r\n 0.00000000E+00 0.00000000E+00\r\n"), std::string::npos);
}

// The end is the start plus nsteps times stepsec. From 2019 day 365 hour 23, two steps of 3600 s
// lead to hour 1 of 1 January 2020. In 2004, day 59 is 28 February, so 24 hours later is the 29th.
// With year 0 the start date prints as 0 but keeps its seconds, while the end is zero throughout.
TEST(PlotHeader, RunPeriodLines) {
    struct Row {
        const char* name;
        int32_t begyr, begjul, beghr, begsec, nsteps, stepsec;
        std::string start_and_end;
    } rows[] = {
        {"year end", 2019, 365, 23, 0, 2, 3600,
         L("Start YYYYMMDDHH, SSSS:   2019123123  0000") +
             L("End   YYYYMMDDHH, SSSS:   2020010101  0000")},
        {"start second 5", 2004, 60, 12, 5, 1, 54, // 5 + 54 seconds leave 59
         L("Start YYYYMMDDHH, SSSS:   2004022912  0005") +
             L("End   YYYYMMDDHH, SSSS:   2004022912  0059")},
        {"leap day end", 2004, 59, 0, 0, 24, 3600,
         L("Start YYYYMMDDHH, SSSS:   2004022800  0000") +
             L("End   YYYYMMDDHH, SSSS:   2004022900  0000")},
        {"unknown start", 0, 77, 5, 12, 10, 3600,
         L("Start YYYYMMDDHH, SSSS:            0  0012") +
             L("End   YYYYMMDDHH, SSSS:            0  0000")},
        {"negative run length", 2004, 1, 0, 0, -1, 3600,
         L("Start YYYYMMDDHH, SSSS:   2004010100  0000") +
             L("End   YYYYMMDDHH, SSSS:   2003123123  0000")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HeaderFields h = base();
        h.begyr = row.begyr, h.begjul = row.begjul, h.beghr = row.beghr, h.begsec = row.begsec;
        h.nsteps = row.nsteps, h.stepsec = row.stepsec;
        Outcome o = run(header_bytes(h), "STACK1");
        ASSERT_EQ(o.status, 0) << o.err;
        // Searching for the two lines joined to the column names also checks that they stand
        // directly before them.
        EXPECT_NE(o.plot.find(row.start_and_end + kColumns), std::string::npos) << o.plot;
    }
}

// The comment is 1 + 120 + 11 = 132 characters, exactly the width of the line, so any cut at the
// end or squeezing of the inner blanks would show.
TEST(PlotHeader, CommentOf132ColumnsAndNoComment) {
    HeaderFields h = base();
    std::string c = "C" + std::string(120, ' ') + "end of text";
    h.comments = {c};
    Outcome o = run(header_bytes(h), "STACK1");
    EXPECT_EQ(o.plot.substr(kLine1.size() + 4, 134), c + "\r\n");
    h.comments = {};
    o = run(header_bytes(h), "STACK1");
    // Without any comment the line is still written, all blank, so the lines after it keep their
    // places.
    EXPECT_EQ(o.plot.substr(kLine1.size() + 4, 134), std::string(132, ' ') + "\r\n");
}

// The edges are x0 + (ixbeg - 1) * dx and x0 + ixend * dx: for the first row -500 + 10 * 4 = -460
// and -500 + 60 * 4 = -260. Each is printed in 12 columns with three decimals, and a value that
// does not fit becomes 12 asterisks, as 120000000.000 with its 13 characters does. Infinity and a
// quiet NaN are printed as left-aligned words and do not stop the run.
TEST(PlotHeader, DomainEdges) {
    struct Row {
        const char* name;
        // The infinite-spacing row starts at cell 2 on purpose: from cell 1 the lower edge would
        // be zero times infinity, which the next test expects to fail.
        int32_t ixbeg, ixend;
        float dx, x0;
        std::string x_range_line;
    } rows[] = {
        {"grid origin", 11, 60, 4.0f, -500.0f, L("X-Domain Range(km):     -460.000    -260.000")},
        {"fractions", 1, 3, 0.3333f, 0.0f, L("X-Domain Range(km):        0.000       1.000")},
        {"too wide", 1, 30000000, 4.0f, 0.0f, L("X-Domain Range(km):        0.000************")},
        {"wrapped first cell", -2147483647 - 1, 1, 1.0f, 0.0f,
         L("X-Domain Range(km): ************       1.000")},
        {"infinite spacing", 2, 3, std::numeric_limits<float>::infinity(), 0.0f,
         L("X-Domain Range(km): Inf         Inf         ")},
        {"quiet NaN origin", 1, 3, 1.0f, std::numeric_limits<float>::quiet_NaN(),
         L("X-Domain Range(km): NaN         NaN         ")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HeaderFields h = base();
        h.ixbeg = row.ixbeg, h.ixend = row.ixend, h.dxkm = row.dx, h.x0km = row.x0;
        Outcome o = run(header_bytes(h), "STACK1");
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_NE(o.plot.find(row.x_range_line), std::string::npos) << o.plot;
    }
}

// These rows use the same edge formula, but here the arithmetic itself raises an exception.
// 2000000 * 3.0e38 exceeds the float range, (1 - 1) * infinity and infinity - infinity are invalid
// operations, and a signalling NaN raises invalid as soon as it is used in arithmetic. An infinity
// or quiet NaN that merely passes through, as in the test above, does not.
TEST(PlotHeader, FloatingPointFailuresInTheDomainEdges) {
    struct Row {
        const char* name;
        int32_t ixbeg, ixend;
        float dx, x0;
    } rows[] = {
        {"overflow", 1, 2000000, 3.0e38f, 0.0f},
        {"zero times infinity", 1, 5, std::numeric_limits<float>::infinity(), 0.0f},
        {"infinity minus infinity", 5, 5, std::numeric_limits<float>::infinity(),
         -std::numeric_limits<float>::infinity()},
        {"signalling NaN", 5, 5, std::numeric_limits<float>::signaling_NaN(), 0.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HeaderFields h = base();
        h.ixbeg = row.ixbeg, h.ixend = row.ixend, h.dxkm = row.dx, h.x0km = row.x0;
        Outcome o = run(header_bytes(h), "STACK1");
        EXPECT_EQ(o.status, 16) << o.err;
        EXPECT_NE(o.err.find("floating-point"), std::string::npos) << o.err;
        // The plot file ends after the source line (line 10).
        EXPECT_EQ(o.plot.substr(o.plot.size() - 30), L("STACK1               1     1")) << o.plot;
    }
}

// 2003 has 365 days, so day 366 does not exist. The date is converted only after both domain lines
// are out, so those stay in the plot file. The explanation goes to the list file, while standard
// error only points there.
TEST(PlotHeader, InvalidStartDayHaltsAfterTheDomainLines) {
    HeaderFields h = base();
    h.begyr = 2003, h.begjul = 366;
    Outcome o = run(header_bytes(h), "STACK1");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, " \r\n");
    EXPECT_EQ(o.err, "Halted in GRDAY -- see list file.\n");
    EXPECT_EQ(o.list, "\r\n\r\n  ERROR in SUBR. GRDAY -- invalid Julian day \r\n\r\n  iyr =  2003  "
                      " ijul =   366\r\n");
    // The Y range line is 44 characters plus CR LF, hence the 46 bytes from the end.
    EXPECT_EQ(o.plot.substr(o.plot.size() - 46), L("Y-Domain Range(km):        0.000     100.000"));
}

// Minus 25 steps of one hour make an increment of -25 hours, the NHRINC shown in the list file.
// One hour back is accepted, as the run-period test shows.
TEST(PlotHeader, RunLongerThan24HoursBackHalts) {
    HeaderFields h = base();
    h.nsteps = -25, h.stepsec = 3600;
    Outcome o = run(header_bytes(h), "STACK1");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Halted in INCR -- see list file.\n");
    EXPECT_EQ(o.list, " ERROR IN SUBR. INCR -- Invalid value of NHRINC -- NHRINC =  -25\r\n");
}

// ---------------------------------------------------------------------------------------

std::string data_of(const std::string& plot) {
    // The marker text differs from an empty string, so a plot file without a complete header
    // cannot pass in the tests that expect no data lines.
    const std::size_t at = test::plot_data_offset(plot);
    return at == std::string::npos ? "<no header>" : plot.substr(at);
}

// The time packs year, day of the year and hour, so 202000100 is 2020, day 1, hour 0. The measured
// values all differ, so a column printed in the wrong place shows up: after x the line reads 2, 4,
// 5, 7, 3, 6, which is y, sig_y, sig_z, age_sec, z, zi. The two spare values are read from the
// file but are expected in no line.
TrackRecord record(int32_t dathr, float x) {
    TrackRecord t;
    t.ss_dathr = dathr;
    t.ss_sec = 0;
    t.x = x;
    t.y = 2.0f;
    t.z = 3.0f;
    t.sig_y = 4.0f;
    t.sig_z = 5.0f;
    t.zi = 6.0f;
    t.age_sec = 7.0f;
    t.pf_code = 1;
    t.spare1 = -1.0f;
    t.spare2 = -2.0f;
    return t;
}
// The defaults cover the first hour of 2020. The arguments come in the order type, number, ipnum;
// type and number decide whether the group is selected, and ipnum ends each of its data lines.
PeriodFields period(int32_t type, int32_t num, int32_t ipnum, int32_t b = 202000100,
                    int32_t e = 202000101) {
    PeriodFields p;
    p.src_type = type, p.src_num = num, p.ipnum = ipnum, p.dathr_b = b, p.dathr_e = e;
    return p;
}

// Reals are printed with nine significant digits, so 12.3f appears as 12.3000002, the nearest
// float. Day 1 hour 5 of 2004 becomes 2004010105, and the spare values 99 and 98 stay out of the
// line.
TEST(PlotData, TheDataLineExample) {
    std::string track = header_bytes(base());
    TrackRecord t;
    t.ss_dathr = 200400105, t.ss_sec = 1800, t.x = 523.5f, t.y = 4210.25f, t.z = 10.0f;
    t.sig_y = 12.3f, t.sig_z = 4.5f, t.zi = 850.0f, t.age_sec = 3600.0f, t.pf_code = 1;
    t.spare1 = 99.0f, t.spare2 = 98.0f;
    PeriodFields p = period(1, 1, 17, 200400105, 200400106);
    trackgen::write_group(track, p, std::vector<TrackRecord>{t});
    Outcome o = run(track, "STACK1");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(data_of(o.plot),
              L(" 2004010105 1800 523.500000 4210.25000 12.3000002 4.50000000 "
                "3600.00000 10.0000000 850.000000 1 2004010105 0 2004010106 0 17"));
}

TEST(PlotData, CountedFromTheHeadersOwnLastLine) {
    // Shows that the data lines are found after the header's own last line, whatever its
    // texts hold: a comment, a projection text and the datum's date, each a line end and
    // "SS_DATHR", fool a search for the column names into counting header lines as data
    // (after such a comment alone, the 13 lines from the banner to the column names of an
    // LCC header).
    const std::string fake = "\r\nSS_DATHR";
    for (const char* proj : {"UTM", "LCC", "PS", "EM", "LAZA", "TTM"}) {
        // Zero groups checks that no header line is taken for data, and two groups check that real
        // data lines are still counted.
        for (int groups : {0, 2}) {
            SCOPED_TRACE(testing::Message() << proj << ", " << groups << " groups");
            HeaderFields h = base();
            h.proj = proj;
            h.comments = {"a comment of two lines" + fake + " SS_Sec   X"};
            h.prjtxt = {"33N" + fake, "45N", "97W", "40N"};
            h.datumtxt = "2003" + fake;
            std::string track = header_bytes(h);
            for (int g = 0; g < groups; ++g)
                trackgen::write_group(track, period(1, 1, g + 1),
                                      std::vector<TrackRecord>{record(202000100, 1.0f)});
            const Outcome o = run(track, "STACK1");
            ASSERT_EQ(o.status, 0) << o.err;
            EXPECT_EQ(test::plot_data_lines(o.plot), groups);
            const std::size_t at = test::plot_data_offset(o.plot);
            ASSERT_NE(at, std::string::npos);
            // The bytes just before the offset must be the real column line, so an offset after
            // one of the false column names fails here.
            EXPECT_EQ(o.plot.substr(at - kColumns.size(), kColumns.size()), kColumns);
            const std::size_t searched = o.plot.find(fake);
            // Counting starts past the CR LF of the first false text, and the 1 taken off is the
            // end of that false column line itself. What remains is the number of lines a plain
            // search would call data; the header lines after the comment alone push it above two.
            const long searched_lines =
                static_cast<long>(
                    std::count(o.plot.begin() + static_cast<std::ptrdiff_t>(searched) + 2,
                               o.plot.end(), '\n')) -
                1;
            EXPECT_GT(searched_lines, groups); // the search is fooled
        }
    }
}

// The same day number gives different dates by year: day 60 is 29 February in 2004 but 1 March in
// 2003. 2100 counts as a leap year in the expected output, and day 366 of 2004 is 31 December. The
// period's dates go through the same conversion, and its end may lie before its beginning.
TEST(PlotData, LeapDayConversions) {
    std::string track = header_bytes(base());
    trackgen::write_group(track, period(1, 1, 1, 200406012, 200306012),
                          std::vector<TrackRecord>{record(200406012, 1.0f), record(200306012, 1.0f),
                                                   record(210006000, 1.0f),
                                                   record(200436623, 1.0f)});
    Outcome o = run(track, "STACK1");
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string rest = " 2.00000000 4.00000000 5.00000000 7.00000000 3.00000000 6.00000000 1 "
                             "2004022912 0 2003030112 0 1";
    EXPECT_EQ(data_of(o.plot),
              L(" 2004022912 0 1.00000000" + rest) + L(" 2003030112 0 1.00000000" + rest) +
                  L(" 2100022900 0 1.00000000" + rest) + L(" 2004123123 0 1.00000000" + rest));
}

// A group is selected only when both type and number match. Each x equals the group's ipnum or one
// more, so the expected lines show which records came through. The group without records adds no
// line, and the reader must still find the group that follows it.
TEST(PlotData, OnlyTheSelectedSourceInFileOrder) {
    std::string track = header_bytes(base());
    auto write = [&](PeriodFields p, std::vector<TrackRecord> r) {
        trackgen::write_group(track, p, r);
    };
    write(period(1, 2, 10), {record(202000100, 10.0f)}); // other number
    write(period(2, 1, 11), {record(202000100, 11.0f)}); // other type
    write(period(1, 1, 12), {record(202000100, 12.0f), record(202000101, 13.0f)});
    write(period(1, 1, 13), {}); // ntrk 0
    write(period(2, 1, 14), {record(202000100, 14.0f)});
    write(period(1, 1, 15, 202000102, 202000103), {record(202000102, 15.0f)});
    Outcome o = run(track, "STACK1");
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string mid = " 2.00000000 4.00000000 5.00000000 7.00000000 3.00000000 6.00000000 1 ";
    EXPECT_EQ(data_of(o.plot),
              L(" 2020010100 0 12.0000000" + mid + "2020010100 0 2020010101 0 12") +
                  L(" 2020010101 0 13.0000000" + mid + "2020010100 0 2020010101 0 12") +
                  L(" 2020010102 0 15.0000000" + mid + "2020010102 0 2020010103 0 15"));
}

// A group may hold 200 records. The full group must come out complete, and 201 must stop the run.
TEST(PlotData, GroupCapacity) {
    std::vector<TrackRecord> recs;
    for (int i = 0; i < 201; ++i) recs.push_back(record(202000100, static_cast<float>(i)));
    std::string ok = header_bytes(base());
    trackgen::write_group(ok, period(1, 1, 1), std::span(recs).first(200));
    Outcome o = run(ok, "STACK1");
    ASSERT_EQ(o.status, 0) << o.err;
    // Every record of the full group, in order: x is the record's index, nine digits shown.
    std::string expected;
    const std::string mid = " 2.00000000 4.00000000 5.00000000 7.00000000 3.00000000 6.00000000 1 ";
    for (int i = 0; i < 200; ++i) {
        const std::string n = std::to_string(i);
        // Builds the nine-digit form from the index: 7 gives "7." and eight zeros, 150 gives
        // "150." and six. Zero needs its own case because it is printed in exponent form.
        const std::string x = i == 0 ? "0.00000000E+00" : n + "." + std::string(9 - n.size(), '0');
        expected += L(" 2020010100 0 " + x + mid + "2020010100 0 2020010101 0 1");
    }
    EXPECT_EQ(data_of(o.plot), expected);

    std::string big = header_bytes(base());
    trackgen::write_group(big, period(2, 1, 1), recs); // another source's group: still checked
    o = run(big, "STACK1");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "HALT in TRAKDAT -- see list file\n");
    EXPECT_EQ(o.list,
              " \r\n Error in TRAKDAT:  TRAK arrays are too small\r\n Arrays use MXTRAK =  200\r\n"
              " Input file contains NTRK =  201\r\n Increase parameter MXTRAK and recompile\r\n");
    // The header is complete, but no record of the oversized group has been written.
    EXPECT_EQ(data_of(o.plot), "");
}

// The period dates of a group are converted even when its source is not selected, so a beginning
// of 0, which is year 0 day 0, halts the run here.
TEST(PlotData, InvalidDateInAnotherSourcesGroupHalts) {
    std::string track = header_bytes(base());
    trackgen::write_group(track, period(1, 1, 1),
                          std::vector<TrackRecord>{record(202000100, 1.0f)});
    trackgen::write_group(track, period(2, 1, 2, 0, 202000101),
                          std::vector<TrackRecord>{record(202000100, 1.0f)});
    Outcome o = run(track, "STACK1");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, " \r\n");
    EXPECT_EQ(o.err, "Halted in GRDAY -- see list file.\n");
    EXPECT_EQ(o.list, "\r\n\r\n  ERROR in SUBR. GRDAY -- invalid Julian day \r\n\r\n  iyr =     0  "
                      " ijul =     0\r\n");
    // The selected source's line was written before the other group halted.
    EXPECT_EQ(data_of(o.plot),
              L(" 2020010100 0 1.00000000 2.00000000 4.00000000 5.00000000 7.00000000 "
                "3.00000000 6.00000000 1 2020010100 0 2020010101 0 1"));
}

// A record is 48 bytes between two length words of 4 bytes, 56 in all. Cutting 20 bytes leaves the
// last one ending inside its data.
TEST(PlotData, TruncatedGroupKeepsTheLinesBefore) {
    std::string track = header_bytes(base());
    trackgen::write_group(track, period(1, 1, 1),
                          std::vector<TrackRecord>{record(202000100, 1.0f)});
    std::string before = track;
    trackgen::write_group(track, period(1, 1, 2),
                          std::vector<TrackRecord>{record(202000100, 2.0f)});
    Outcome o = run(track.substr(0, track.size() - 20), "STACK1");
    EXPECT_EQ(o.status, 12);
    // These are the 15 header lines of a UTM file and the one line of the first group.
    EXPECT_EQ(std::count(o.plot.begin(), o.plot.end(), '\n'), 16);
    // A track record shorter than 48 bytes is the record-too-short failure.
    std::string shortrec = before;
    // The period announces one track record, and the 8-byte record that follows has intact length
    // words, so it fails for its size and not as an end of file.
    trackgen::write_period(shortrec, period(1, 1, 3), 1);
    trackgen::RecordBuilder(shortrec).begin().i32(202000100).i32(0).end();
    EXPECT_EQ(run(shortrec, "STACK1").status, 8);
}

TEST(PlotData, NoGroupsGivesTheHeaderOnly) {
    Outcome o = run(header_bytes(base()), "STACK1");
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(data_of(o.plot), "");
}

TEST(PlotData, LongerRecordsAreReadAndTheirRestSkipped) {
    std::string track = header_bytes(base());
    trackgen::RecordBuilder b(track);
    b.begin();
    // The words are beginning date and second, end date and second, type, number, ipnum and the
    // count of track records; 777 is the surplus one.
    for (int32_t v : {202000100, 0, 202000101, 0, 1, 1, 5, 1, 777})
        b.i32(v); // a 36-byte period record: one word more than is read
    b.end();
    std::string rec;
    trackgen::write_track(rec, record(202000100, 9.0f));
    // The substring strips the length words from the finished record, leaving its 48 data bytes.
    // With the 11 extra ones the new record is 59 bytes long, so the reader has to step by the
    // declared length and not by the size it uses.
    b.begin().raw(rec.substr(4, 48)).raw("extra bytes").end();
    Outcome o = run(track, "STACK1");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(data_of(o.plot),
              L(" 2020010100 0 9.00000000 2.00000000 4.00000000 5.00000000 7.00000000 "
                "3.00000000 6.00000000 1 2020010100 0 2020010101 0 5"));
}

TEST(PlotData, TrackFileOverFourGiB) {
    // Shows that a track file of more than 4 GiB is read to its end: after three groups
    // of another source whose period records declare nearly 2 GiB each, the group of the
    // selected source beyond the 4 GiB mark gives the same plot file as alone.
    const std::string head = header_bytes(base());
    std::string last;
    trackgen::write_group(last, period(1, 1, 4), std::vector<TrackRecord>{record(202000100, 4.5f)});
    // This is 16 bytes below 2 GiB, so the length still fits a signed 32-bit word. With its two
    // length words each record advances the offset by 2147483640 bytes, and three of them reach
    // 6442450920, past the 4294967296 of 4 GiB.
    constexpr uint32_t kBig = 0x7ffffff0u;
    std::vector<test::Piece> pieces{{0, head}};
    uint64_t at = head.size();
    for (int32_t g = 1; g <= 3; ++g) {
        std::string rec;
        trackgen::write_period(rec, period(1, 2, g), 0);
        // Only the ends of each huge record are written: the length word with the real period
        // fields here, and the closing length word below. The stretch between them is left to the
        // sparse file. The period announces no track records, so the next one follows directly.
        pieces.push_back({at, test::le32(kBig) + rec.substr(4, rec.size() - 8)});
        pieces.push_back({at + 4 + kBig, test::le32(kBig)});
        at += 8 + uint64_t{kBig};
    }
    ASSERT_GT(at, uint64_t{1} << 32);
    pieces.push_back({at, last});
    TempDir dir;
    if (!test::write_sparse(dir.file("track.dat"), pieces, at + last.size()))
        GTEST_SKIP() << "no room here for a sparse file of " << at + last.size() << " bytes";
    test::write_control(dir, "zephalor.inp", "track.dat", "out.plt", "STACK1");
    const test::RunResult r = test::run_zephalor(dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("ZEPHALOR.LST")), "");
    // The reference is a small file with the same header and last group, so the huge records in
    // between must leave no trace in the plot file.
    EXPECT_EQ(read_file(dir.file("out.plt")), run(head + last, "STACK1").plot);
}

} // namespace
} // namespace zephalor
