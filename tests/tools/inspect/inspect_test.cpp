// zephalor-inspect end to end: the report of generated files of every dataset version
// against what was generated and against zephalor's own plot-file header; damaged files
// against zephalor's list file, console and exit status on the same bytes; the bundled
// example byte for byte; JSON that parses; the command line.
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/run.h"
#include "tools/inspect/inspect_report.h"
#include "tools/trackgen/trackwriter.h"

namespace zephalor {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::RunResult;
using test::TempDir;
using test::write_file;
using trackgen::HeaderFields;
using trackgen::PeriodFields;
using trackgen::TrackRecord;

std::string inspect_bin() {
    return test::tool_bin("zephalor-inspect");
}

// Running the tool inside the directory lets a test pass a bare file name. The report repeats that
// name as given, so the expected texts need no temporary path.
RunResult inspect(const std::string& cwd, const std::vector<std::string>& args) {
    return test::run_in(cwd, inspect_bin(), args);
}

// A failed ASSERT in SetUp keeps googletest from running the test body, so an unset ZEPHALOR_BIN
// or an unbuilt tool gives one plain message instead of a string of failed comparisons.
class Inspect : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(test::zephalor_bin().empty()) << "ZEPHALOR_BIN is not set";
        ASSERT_TRUE(fs::exists(inspect_bin()))
            << "no zephalor-inspect at '" << inspect_bin() << "'";
    }
};

// --- generated files --------------------------------------------------------------------

void group(std::string& out, int32_t type, int32_t num, int32_t b, int32_t sec_b, int32_t e,
           int32_t sec_e, std::size_t nrec) {
    // Dates are packed as year, day of the year and hour: 201936522 is 2019, day 365, 22 h. Each
    // record is stamped with the period's begin hour and otherwise keeps TrackRecord's defaults,
    // since these tests look at counts, dates and offsets and not at positions.
    PeriodFields p;
    p.src_type = type;
    p.src_num = num;
    p.dathr_b = b;
    p.sec_b = sec_b;
    p.dathr_e = e;
    p.sec_e = sec_e;
    std::vector<TrackRecord> recs(nrec);
    for (std::size_t k = 0; k < nrec; ++k) recs[k].ss_dathr = b;
    trackgen::write_group(out, p, recs);
}

HeaderFields header(const std::string& version) {
    HeaderFields h;
    h.version = version;
    // One inner list per source type: two sources of type 1 and one of type 2. The mixed case is
    // deliberate input, as the report must show STACK-A, B2 and C3.
    h.srcnames = {{"Stack-A", "b2"}, {"c3"}};
    // The second comment has blanks at both ends: the report is expected to keep the leading two
    // and to end the line without the trailing two.
    h.comments = {"first comment", "  second, indented  "};
    h.begyr = 2019;
    h.begjul = 365;
    h.beghr = 22;
    h.begsec = 30;
    h.nsteps = 3;
    h.stepsec = 1200;
    h.dxkm = 2.5f;
    h.x0km = -10.0f;
    h.ixbeg = 3;
    h.ixend = 40;
    h.iyend = 8;
    return h;
}

// Four groups: two of STACK-A (3 and 2 records), one of C3 without records, one of a
// source the header does not name.
std::string track(const HeaderFields& h) {
    // The two STACK-A groups lie on either side of the new year, so its first and last dates can
    // be right only if day 365 of 2019 becomes December 31 and day 1 of 2020 January 1. The totals
    // are 4 groups and 3 + 0 + 2 + 1 = 6 records.
    std::string out;
    trackgen::write_header(out, h);
    group(out, 1, 1, 201936522, 0, 201936523, 0, 3);
    group(out, 2, 1, 201936522, 900, 201936523, 900, 0);
    group(out, 1, 1, 202000100, 0, 202000101, 5, 2);
    group(out, 3, 7, 202000101, 0, 202000102, 0, 1);
    return out;
}

// A row of the source table.
std::string row(int type, int num, const std::string& name, int groups, int records,
                const std::string& first = "-              ", const std::string& last = "-") {
    // The default for a source without groups is a dash padded to 15 columns, the length of
    // "YYYYMMDDHH SSSS", so that the last column stays in line. The last dash is not padded,
    // because the report's lines carry no trailing blanks.
    std::ostringstream s;
    // A stream's width falls back to 0 after one formatted output, so it is set again before each
    // number.
    s.width(4);
    s << type << ' ';
    s.width(6);
    // The size is tested first because 16 - name.size() is unsigned and would wrap to a huge count
    // for a name longer than 16. Such a name is put in whole.
    s << num << "  " << name << std::string(name.size() < 16 ? 16 - name.size() : 0, ' ') << ' ';
    s.width(8);
    s << groups << ' ';
    s.width(10);
    s << records << "  " << first << "  " << last << "\n";
    return s.str();
}

// The value after the 16-column label of the line that starts with `label`.
std::string item(const std::string& report, const std::string& label) {
    // The first matching line wins. The blank required after the label keeps "Source" from
    // matching "Sources". Blanks that belong to the value are kept, so right-aligned numbers are
    // compared with their padding.
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);)
        if (line.size() >= 16 && line.compare(0, label.size(), label) == 0 &&
            line[label.size()] == ' ')
            return line.substr(16);
    // A missing label gives a text that no expectation holds, so the failed comparison itself
    // names the label.
    return "<no " + label + ">";
}

// Only text closed by "\r\n" becomes a line: a remainder after the last pair is dropped, and a
// lone "\n" stays inside its line. Empty lines are kept, so counting back from the end stays
// right.
std::vector<std::string> crlf_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t e; (e = text.find("\r\n", at)) != std::string::npos; at = e + 2)
        lines.push_back(text.substr(at, e - at));
    return lines;
}

// "YYYYMMDDHH SSSS" from the integers of a plot-file start or end line.
std::string plot_date(const std::string& line) {
    // The plot file's integer is already in calendar form, as 2019123122, which fits in an int32_t
    // (at most 2147483647). Passing it through date_text gives both sides the same zero padding. A
    // line shorter than 24 characters makes substr throw, which fails the test.
    std::istringstream in(line.substr(24));
    int32_t dathr = 0, sec = 0;
    in >> dathr >> sec;
    return inspect::date_text({dathr, sec});
}

// One dataset version with the projection to store in it and the two points in which the expected
// report differs between versions.
struct VersionCase {
    const char* version;
    const char* proj;
    const char* source_types; // the version-1 type table always has eight
    bool has_run;             // the version-1 header has no run record
};

// Deriving from Inspect as well runs its SetUp, and so its checks for both programs, before each
// parameter's test.
class InspectVersions : public Inspect, public testing::WithParamInterface<VersionCase> {};

// The report is held against two independent sources: the numbers the generator was given, and
// what zephalor itself computes from the same track file and writes to its plot file.
TEST_P(InspectVersions, ReportsWhatWasGeneratedAndWhatZephalorComputes) {
    const VersionCase& c = GetParam();
    HeaderFields h = header(c.version);
    h.proj = c.proj;
    h.prjtxt = {"40.0N", "97.0W", "33.0N", "45.0N"};
    TempDir dir;
    write_file(dir.file("track.dat"), track(h));
    // The name is given in lower case while the header has "Stack-A". The five data lines counted
    // on below are there only if zephalor matches names without regard to case.
    test::write_control(dir, "zephalor.inp", "track.dat", "out.plt", "stack-a");
    // zephalor has to run first, since out.plt is read further down. Its status is asserted
    // because without that file the later comparisons mean nothing.
    RunResult z = test::run_zephalor(dir.path().string());
    ASSERT_EQ(z.status, 0) << z.err;
    RunResult r = inspect(dir.path().string(), {"track.dat"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    EXPECT_EQ(item(r.out, "Version"), c.version);
    EXPECT_EQ(item(r.out, "Comments"), "2");
    // The leading "\n" ties the label to the start of a line. Comment lines are indented by the 16
    // columns of the label, so the second one has 18 blanks, its own two included.
    EXPECT_NE(r.out.find("\nComments        2\n                first comment\n"
                         "                  second, indented\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(item(r.out, "Projection"), c.proj);
    EXPECT_EQ(item(r.out, "Source types"), c.source_types);
    EXPECT_EQ(item(r.out, "Sources"), "3");
    // The table is matched from its heading to the blank line after it, so an extra row would
    // fail: the source of type 3, number 7 must not appear here. B2 must have its row although no
    // group belongs to it.
    const std::string table =
        "\nType Number  Name               Groups    Records  First            Last\n" +
        row(1, 1, "STACK-A", 2, 5, "2019123122 0000", "2020010101 0005") + row(1, 2, "B2", 0, 0) +
        row(2, 1, "C3", 1, 0, "2019123122 0900", "2019123123 0900") + "\n";
    EXPECT_NE(r.out.find(table), std::string::npos) << r.out;
    EXPECT_EQ(item(r.out, "Not in header"),
              "1 group, 1 track record, 2020010101 0000 to 2020010102 0000");
    // The group of the unnamed source counts in these totals: the three listed sources alone make
    // 3 groups and 5 records.
    EXPECT_EQ(item(r.out, "All groups"),
              "4 groups, 6 track records, 2019123122 0000 to 2020010102 0000");
    // The offset must be the full length of the generated bytes, which shows that the reader went
    // through to the end of the last record.
    EXPECT_EQ(item(r.out, "End of file"), "byte offset " + std::to_string(track(h).size()));

    // The domain range and the run period are the plot-file header's, and the records of
    // STACK-A are the data lines zephalor wrote for it.
    const std::vector<std::string> plot = crlf_lines(read_file(dir.file("out.plt")));
    // The assertion also guards the subtraction below, which is unsigned and would wrap on a short
    // plot file.
    ASSERT_GE(plot.size(), 15u + 5u); // 15 or 16 header lines, then STACK-A's 5
    const std::size_t at =
        plot.size() - 5 -
        5; // the X range, Y range, Start and End lines: the four before the column names
    // The plot file's label takes 20 columns against the report's 16. What follows must agree to
    // the character, padding included.
    EXPECT_EQ(item(r.out, "X range (km)"), plot[at].substr(20));
    EXPECT_EQ(item(r.out, "Y range (km)"), plot[at + 1].substr(20));
    // The start is compared by its beginning only, because for a version-1 header the report adds
    // a remark after the date. The end has no such remark and is compared whole.
    const std::string start = item(r.out, "Run start"), end = item(r.out, "Run end");
    EXPECT_EQ(start.substr(0, plot_date(plot[at + 2]).size()), plot_date(plot[at + 2]));
    EXPECT_EQ(end, plot_date(plot[at + 3]));
    if (c.has_run) {
        // Fixed values as well, so that an error shared by both programs would still show: 22 h 30
        // s plus 3 * 1200 s is 23 h 30 s.
        EXPECT_EQ(start, "2019123122 0030");
        EXPECT_EQ(end, "2019123123 0030");
        EXPECT_EQ(item(r.out, "X range (km)"), "      -5.000      90.000");
    } else {
        // Without a run record the period and the grid values set in header() never reach the
        // file, so dates and range are expected as zeros.
        EXPECT_EQ(start, "0 0000  (the header gives no start date)");
        EXPECT_EQ(end, "0 0000");
        EXPECT_EQ(item(r.out, "X range (km)"), "       0.000       0.000");
    }
}

INSTANTIATE_TEST_SUITE_P(AllVersions, InspectVersions,
                         testing::Values(VersionCase{"1.0", "UTM", "8", false},
                                         VersionCase{"1.1", "LCC", "8", false},
                                         VersionCase{"TNG-3.0", "PS", "2", true},
                                         VersionCase{"7.0", "TTM", "2", true}),
                         [](const testing::TestParamInfo<VersionCase>& i) {
                             // googletest takes only letters, digits and underscores in a
                             // parameter's name, so "TNG-3.0" becomes "vTNG_3_0".
                             std::string n = i.param.version;
                             for (char& ch : n)
                                 if (ch == '.' || ch == '-') ch = '_';
                             return "v" + n;
                         });

TEST_F(Inspect, WholeTextReportOfASmallFile) {
    // Shows every line of the text report: the header items, the table, the totals.
    HeaderFields h = header("7.0");
    h.comments = {"one comment"};
    TempDir dir;
    write_file(dir.file("track.dat"), track(h));
    RunResult r = inspect(dir.path().string(), {"track.dat"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Compared as one string, so a change of order, spacing or blank lines fails here too. The
    // offset is computed from the generated bytes, so it follows a change in the generator.
    EXPECT_EQ(
        r.out,
        "Track file      track.dat\n"
        "Dataset         KELPAX.DAT\n"
        "Version         7.0\n"
        "Label           Puff track data\n"
        "Comments        1\n"
        "                one comment\n"
        "Projection      UTM\n"
        "UTM zone        17 N\n"
        "Datum           WGS-84  02-21-2003\n"
        "Units           KM\n"
        "Time zone       UTC+0000\n"
        "Source types    2\n"
        "Sources         3\n"
        "X range (km)          -5.000      90.000\n"
        "Y range (km)           0.000       8.000\n"
        "Run start       2019123122 0030\n"
        "Run end         2019123123 0030\n"
        "\n"
        "Type Number  Name               Groups    Records  First            Last\n"
        "   1      1  STACK-A                 2          5  2019123122 0000  2020010101 0005\n"
        "   1      2  B2                      0          0  -                -\n"
        "   2      1  C3                      1          0  2019123122 0900  2019123123 0900\n"
        "\n"
        "Not in header   1 group, 1 track record, 2020010101 0000 to 2020010102 0000\n"
        "All groups      4 groups, 6 track records, 2019123122 0000 to 2020010102 0000\n"
        "End of file     byte offset " +
            std::to_string(track(h).size()) + "\n");
}

TEST_F(Inspect, ShadowedNameIsTheOneZephalorDoesNotSelect) {
    // Shows that of a name stored twice the report marks the entry zephalor passes over.
    HeaderFields h = header("7.0");
    // Upper-cased, type 1 number 1 and type 2 number 1 are both "DUP". The unique "OTHER" serves
    // to show that an unshadowed row stays unmarked.
    h.srcnames = {{"dup", "other"}, {"DUP"}};
    TempDir dir;
    write_file(dir.file("track.dat"), track(h));
    test::write_control(dir, "zephalor.inp", "track.dat", "out.plt", "Dup");
    ASSERT_EQ(test::run_zephalor(dir.path().string()).status, 0);
    const std::vector<std::string> plot = crlf_lines(read_file(dir.file("out.plt")));
    ASSERT_GE(plot.size(), 11u);
    // The chosen source, type 2 number 1, has one group without records and so no data lines. The
    // last five lines are then the two ranges, Start, End and the column names, and the sixth from
    // the end names the source.
    EXPECT_EQ(plot[plot.size() - 6], "DUP                  2     1"); // type 2, number 1
    RunResult r = inspect(dir.path().string(), {"track.dat"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string shadowed = row(1, 1, "DUP", 2, 5, "2019123122 0000", "2020010101 0005");
    // row() ends with a newline, so the mark is inserted just before it.
    shadowed.insert(shadowed.size() - 1, "  shadowed by type 2 number 1");
    EXPECT_NE(r.out.find(shadowed), std::string::npos) << r.out;
    // row() includes the newline right after the last column, so a mark on this row or on the type
    // 2 row would break the match.
    EXPECT_NE(r.out.find(row(1, 2, "OTHER", 0, 0)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(row(2, 1, "DUP", 1, 0, "2019123122 0900", "2019123123 0900")),
              std::string::npos)
        << r.out;
}

// --- damaged files: the same explanation and status as zephalor ------------------------

struct Damage {
    const char* name;
    std::string bytes;
    int status;
    std::string stderr_text; // zephalor's list file, console and halt text, or ""
    // Compared for run-time failures only, that is for a status other than 1; the halts leave it
    // at 0.
    std::size_t offset = 0;  // where a run-time failure leaves the reader
};

std::string with_header(const HeaderFields& h) {
    std::string out;
    trackgen::write_header(out, h);
    return out;
}

// Each case spoils one thing in an otherwise good file, so the expected status and text can come
// from that thing alone. A name must have letters, digits or underscores only, as it becomes the
// test's name.
std::vector<Damage> damages() {
    std::vector<Damage> d;
    const HeaderFields good = header("7.0");
    const std::string whole = track(good);
    {
        // The file ends inside the second track record of the first group.
        std::string head = with_header(good);
        // After the header come the period record of 40 bytes (eight 4-byte integers between two
        // 4-byte length markers) and one track record of 56. The next 20 bytes leave the second
        // track record incomplete. The expected offset is the whole cut length: all bytes there
        // are get read.
        const std::size_t size = head.size() + 40 + 56 + 20;
        d.push_back({"TruncatedMidRecord", whole.substr(0, size), 12, "", size});
    }
    {
        // The rest of the header is laid out as for 7.0, so the version text is the one thing
        // wrong.
        HeaderFields h = header("7.1");
        h.body = trackgen::HeaderBody::v70;
        d.push_back({"UnknownVersion", track(h), 1,
                     " TRAKHDR Error - unknown dataset version: 7.1\r\n"
                     "HALT in TRAKHDR -- see list file\n"});
    }
    {
        // One more than the limit of 13, while srcnames still holds two types: the expected halt
        // is about the stored count, not about the types that follow it.
        HeaderFields h = header("7.0");
        h.ntypes = 14;
        d.push_back({"TooManyTypes", track(h), 1,
                     " \r\n"
                     " Error in RDHD_V70:  Source type arrays too small\r\n"
                     " Arrays use MXTYPES =  13\r\n"
                     " Input file contains NTYPES =  14\r\n"
                     " Increase parameter MXTYPES and recompile\r\n"
                     "HALT in RDHD_V70 -- see list file\n"});
    }
    {
        // The right name in the wrong case. Unlike source names, the dataset name has to match in
        // case.
        HeaderFields h = header("1.0");
        h.dsname = "kelpax.dat";
        d.push_back({"UnknownDataset", track(h), 1,
                     " TRAKHDR Error - unknown dataset: kelpax.dat\r\n"
                     "HALT in TRAKHDR -- see list file\n"});
    }
    {
        HeaderFields h = header("TNG-3.0");
        // Both entries say type 1 although the header has types 1 and 2.
        h.rectypes = {1, 1};
        d.push_back({"BadSourceType", track(h), 1, "RDHD_V30: Bad Source TYPE\n"});
    }
    {
        HeaderFields h = header("1.1");
        // Lower case again, here for the projection. The message shows the name in a field of 8
        // characters, hence the five blanks after "utm".
        h.proj = "utm";
        d.push_back({"UnknownProjection", track(h), 1,
                     " RDHD_V1 Error - unknown projection: utm     \r\n"
                     "HALI in RDHD_V1 -- see list file\n"});
    }
    {
        std::string bytes = whole;
        PeriodFields p;
        // One more than the limit of 200. No track records are written after the period, so the
        // halt must come from the count itself; a reader that went on to the records would meet
        // the end of the file and fail with another status.
        p.ntrk = 201;
        trackgen::write_period(bytes, p, 201);
        d.push_back({"TooManyTrackRecords", bytes, 1,
                     " \r\n"
                     " Error in TRAKDAT:  TRAK arrays are too small\r\n"
                     " Arrays use MXTRAK =  200\r\n"
                     " Input file contains NTRK =  201\r\n"
                     " Increase parameter MXTRAK and recompile\r\n"
                     "HALT in TRAKDAT -- see list file\n"});
    }
    {
        // A group of a source that is not the selected one, with an invalid begin.
        std::string bytes = whole;
        // 201936600 is day 366 of 2019, which has 365 days. With STACK-A selected, this shows that
        // the dates of unselected groups are converted, and can halt the run, as well.
        group(bytes, 2, 1, 201936600, 0, 201936601, 0, 1);
        d.push_back({"InvalidJulianDay", bytes, 1,
                     "\r\n\r\n  ERROR in SUBR. GRDAY -- invalid Julian day \r\n\r\n"
                     "  iyr =  2019   ijul =   366\r\n"
                     " \r\n"
                     "Halted in GRDAY -- see list file.\n"});
    }
    {
        // A period record of 28 data bytes.
        std::string bytes = whole;
        trackgen::write_record(bytes, std::string(28, '\0'));
        // The reader stops at the item that does not fit: after seven of eight integers.
        d.push_back({"ShortPeriodRecord", bytes, 8, "", bytes.size() - 4});
    }
    return d;
}

class InspectDamaged : public Inspect, public testing::WithParamInterface<Damage> {};

// Both programs read the same bytes, and zephalor's own output is the reference. The table's
// status is asserted for zephalor first, so a wrong entry in the table is not blamed on the
// inspector.
TEST_P(InspectDamaged, SameExplanationAndStatusAsZephalor) {
    const Damage& c = GetParam();
    TempDir dir;
    write_file(dir.file("track.dat"), c.bytes);
    test::write_control(dir, "zephalor.inp", "track.dat", "out.plt", "STACK-A");
    RunResult z = test::run_zephalor(dir.path().string());
    const std::string lst = read_file(dir.file("ZEPHALOR.LST"));
    ASSERT_EQ(z.status, c.status) << z.err;
    RunResult r = inspect(dir.path().string(), {"track.dat"});
    EXPECT_EQ(r.status, c.status);
    // zephalor spreads a halt over three places; the inspector must put them all on standard error
    // in this order. The second comparison, with the literal text, catches a change made to both
    // programs alike.
    if (c.status == 1) {
        // A halt: what zephalor writes to its list file, its console line and its halt text.
        EXPECT_EQ(r.err, lst + z.out + z.err);
        EXPECT_EQ(r.err, c.stderr_text);
    } else {
        // A run-time failure: zephalor's diagnostic, then where the reading stopped.
        EXPECT_EQ(lst, "");
        const std::string where =
            "zephalor-inspect: track file 'track.dat' read up to byte offset ";
        // Without this, an empty diagnostic from both programs would pass the comparison below.
        EXPECT_NE(z.err, "");
        EXPECT_EQ(r.err, z.err + where + std::to_string(c.offset) + "\n");
    }
    // What was read up to there is on standard output, then where it stopped.
    EXPECT_EQ(r.out.substr(0, 26), "Track file      track.dat\n");
    EXPECT_NE(r.out.find("\nStopped         at byte offset "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", exit status " + std::to_string(c.status) +
                         "; the reason is on standard error\n"),
              std::string::npos)
        << r.out;
}

INSTANTIATE_TEST_SUITE_P(Files, InspectDamaged, testing::ValuesIn(damages()),
                         [](const testing::TestParamInfo<Damage>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(Inspect, TruncatedFileReportsTheGroupsBeforeTheDamage) {
    // Shows that the groups read before the damage are counted and the offset is given.
    HeaderFields h = header("7.0");
    std::string bytes = track(h);
    // A fifth group, of B2. Its first track record is whole and 26 of the second's 56 bytes remain
    // after the cut, yet neither the group nor its first record may appear in the totals.
    group(bytes, 1, 2, 202000102, 0, 202000103, 0, 2);
    bytes.resize(bytes.size() - 30); // inside the last track record
    TempDir dir;
    write_file(dir.file("track.dat"), bytes);
    RunResult r = inspect(dir.path().string(), {"track.dat"});
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(item(r.out, "All groups"),
              "4 groups, 6 track records, 2019123122 0000 to 2020010102 0000");
    EXPECT_EQ(item(r.out, "Stopped"), "at byte offset " + std::to_string(bytes.size()) +
                                          ", exit status 12; the reason is on standard error");
    EXPECT_NE(r.err.find("end of file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("read up to byte offset " + std::to_string(bytes.size()) + "\n"),
              std::string::npos)
        << r.err;
}

TEST_F(Inspect, MissingTrackFile) {
    TempDir dir;
    // The control file is for zephalor alone, which must end with the same status 8. The
    // inspector's report stays empty, without even its first line, since there is nothing to open.
    test::write_control(dir, "zephalor.inp", "gone.dat", "out.plt", "STACK-A");
    EXPECT_EQ(test::run_zephalor(dir.path().string()).status, 8);
    RunResult r = inspect(dir.path().string(), {"gone.dat"});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zephalor-inspect: track file 'gone.dat' does not exist\n");
}

TEST_F(Inspect, FullStandardOutputIsAnError) {
    // Shows that a report that cannot be written ends with status 12 and a diagnostic.
    if (test::kWindows) GTEST_SKIP() << "Windows has no device that is always full, as /dev/full";
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    write_file(dir.file("track.dat"), track(header("7.0")));
    // The program's path is passed as $0, so the shell does not parse it and odd characters in it
    // do no harm. With exec the status is the tool's own.
    RunResult r = test::run_in(dir.path().string(), "/bin/sh",
                               {"-c", "exec \"$0\" track.dat >/dev/full", inspect_bin()});
    EXPECT_EQ(r.status, 12);
    EXPECT_NE(r.err.find("cannot write standard output"), std::string::npos) << r.err;
}

// --- the bundled example ----------------------------------------------------------------

const std::string kExamples = ZEPHALOR_SOURCE_DIR "/examples";
const std::string kData = ZEPHALOR_SOURCE_DIR "/tests/tools/inspect/data";

// Run inside the examples directory, so the report shows the bare name. Any change to the wording
// or layout of either form must go into the stored text and JSON as well.
TEST_F(Inspect, BundledExampleByteForByte) {
    RunResult r = inspect(kExamples, {"track.dat"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, read_file(kData + "/inspect_example.txt"));
    RunResult j = inspect(kExamples, {"--json", "track.dat"});
    EXPECT_EQ(j.status, 0) << j.err;
    EXPECT_EQ(j.out, read_file(kData + "/inspect_example.json"));
}

// --- JSON ---------------------------------------------------------------------------------

// Why the JSON cannot be checked here, or "": it is checked with Debian's Python
// (whatever python3 comes first on the PATH), which a test built for Windows cannot start.
std::string python_missing() {
    if (test::kWindows)
        return "the JSON is checked with the build machine's Python, which a Windows program "
               "cannot start";
    return fs::exists("/usr/bin/python3") ? "" : "/usr/bin/python3 is not installed";
}

// Runs a Python program on the JSON text; returns its exit status and standard output.
std::pair<int, std::string> python(const std::string& program, const std::string& json) {
    // Standard error is joined to standard output, so that a Python traceback reaches the failure
    // message of the calling test.
    TempDir dir;
    write_file(dir.file("in.json"), json);
    write_file(dir.file("prog.py"), program);
    RunResult r = test::run_in(dir.path().string(), "/bin/sh",
                               {"-c", "exec /usr/bin/python3 prog.py <in.json 2>&1"});
    return {r.status, r.out};
}

TEST_F(Inspect, JsonOfTheExampleParses) {
    if (const std::string why = python_missing(); !why.empty()) GTEST_SKIP() << why;
    RunResult j = inspect(kExamples, {"track.dat", "--json"});
    ASSERT_EQ(j.status, 0);
    // json.load raises an exception on malformed input, which ends Python with a status other than
    // 0.
    auto [st, out] = python("import json,sys; json.load(sys.stdin)\n", j.out);
    EXPECT_EQ(st, 0) << out;
}

TEST_F(Inspect, JsonKeepsEveryByteOfANameAndComment) {
    // Shows that names of any bytes come through the JSON unchanged (bytes above 127 as
    // the code points U+0080 to U+00FF), upper-cased as zephalor matches them.
    if (const std::string why = python_missing(); !why.empty()) GTEST_SKIP() << why;
    HeaderFields h = header("7.0");
    // The explicit lengths count every byte, 13 here and 16 for the comment. The comment needs its
    // length because it contains a zero byte: built from the bare literal it would end after
    // "line\r\nbreak", at 11 bytes.
    h.srcnames = {{std::string("a\"b\\c\x01\x1f\x7f\xe9\xff/ z", 13), "tab\there"}};
    h.comments = {std::string("line\r\nbreak\0zero", 16)};
    TempDir dir;
    write_file(dir.file("track.dat"), track(h));
    RunResult j = inspect(dir.path().string(), {"--json", "track.dat"});
    ASSERT_EQ(j.status, 0) << j.err;
    auto [st, out] = python("import json,sys\n"
                            "d = json.load(sys.stdin)\n"
                            "for s in d['sources']: print(s['name'].encode('latin-1').hex())\n"
                            "print(d['comments'][0].encode('latin-1').hex())\n"
                            "print(d['sources'][0]['groups'], d['sources'][0]['records'])\n",
                            j.out);
    ASSERT_EQ(st, 0) << out;
    // Encoding as Latin-1 turns the code points back into single bytes. In the name a, b, c and z
    // have become 41, 42, 43 and 5a while e9 and ff are unchanged; the comment keeps its lower
    // case.
    EXPECT_EQ(out, "4122425c43011f7fe9ff2f205a\n"
                   "5441420948455245\n"
                   "6c696e650d0a627265616b007a65726f\n"
                   "2 5\n");
}

TEST_F(Inspect, JsonOfADamagedFileIsStillADocument) {
    // Shows that a file ending inside its comments gives a closed document saying so.
    if (const std::string why = python_missing(); !why.empty()) GTEST_SKIP() << why;
    HeaderFields h;
    // The header announces three comments, holds two and has no body, so the file ends where the
    // third is due. The two already read must still be in the document.
    h.comments = {"one", "two"};
    h.ncomment = 3;
    h.body = trackgen::HeaderBody::none;
    const std::string cut = with_header(h);
    TempDir dir;
    write_file(dir.file("track.dat"), cut);
    RunResult j = inspect(dir.path().string(), {"--json", "track.dat"});
    EXPECT_EQ(j.status, 12);
    auto [st, out] = python("import json,sys\n"
                            "d = json.load(sys.stdin)\n"
                            "print(d['comments'], d['complete'], d['exit_status'], d['offset'])\n",
                            j.out);
    ASSERT_EQ(st, 0) << out << j.out;
    EXPECT_EQ(out, "['one', 'two'] False 12 " + std::to_string(cut.size()) + "\n");
}

struct Escape {
    std::string bytes;
    std::string json;
};

TEST(InspectJsonString, EscapesQuotesBackslashesControlAndHighBytes) {
    const Escape cases[] = {
        {"", R"("")"},
        {"STACK1", R"("STACK1")"},
        {"a\"b", R"("a\"b")"},
        {"a\\b", R"("a\\b")"},
        {"/", R"("/")"},
        {std::string("\0", 1), R"("\u0000")"},
        {"\n\r\t", R"("\u000A\u000D\u0009")"},
        {"\x1f\x20\x7e\x7f", R"("\u001F ~\u007F")"},
        {"\x80\xe9\xff", R"("\u0080\u00E9\u00FF")"},
    };
    for (const Escape& c : cases) {
        SCOPED_TRACE(c.json);
        std::string out;
        inspect::append_json_string(out, c.bytes);
        EXPECT_EQ(out, c.json);
    }
}

TEST(InspectJsonReal, ShortestTextOrNull) {
    // 0.1f must give "0.1", the shortest text that reads back as the same float, and not the
    // longer digits of its value as a double. JSON has no infinity or NaN, hence null.
    const std::pair<float, const char*> cases[] = {
        {0.0f, "0"},
        {-1500.0f, "-1500"},
        {0.1f, "0.1"},
        {1.0e10f, "1e+10"},
        {std::numeric_limits<float>::infinity(), "null"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
    };
    for (const auto& [v, text] : cases) {
        SCOPED_TRACE(text);
        std::string out;
        inspect::append_json_real(out, v);
        EXPECT_EQ(out, text);
    }
}

// Four digits are a minimum, not a limit: 123456 is kept whole. A minus sign comes before the four
// digits and is not counted among them.
TEST(InspectDateText, SecondsWithFourDigits) {
    EXPECT_EQ(inspect::date_text({2019123121, 0}), "2019123121 0000");
    EXPECT_EQ(inspect::date_text({2020010101, 59}), "2020010101 0059");
    EXPECT_EQ(inspect::date_text({0, 123456}), "0 123456");
    EXPECT_EQ(inspect::date_text({0, -5}), "0 -0005");
}

// --- the command line ---------------------------------------------------------------------

struct Usage {
    std::vector<std::string> args;
    int status;
    // Standard output must begin with this; when it is empty, standard output must be empty too.
    std::string out_prefix;
    std::string err;
};

TEST_F(Inspect, CommandLine) {
    const std::string hint = "Try 'zephalor-inspect --help' for more information.\n";
    // None of the named files exists in the directory, so these cases also show that the command
    // line is judged before a file is opened: otherwise the answer would be the missing-file error
    // with status 8. "--he" is accepted as a short form of "--help".
    const Usage cases[] = {
        {{"--help"}, 0, "Usage: zephalor-inspect [OPTION]... TRACKFILE\n", ""},
        {{"--he", "nothere.dat"}, 0, "Usage: zephalor-inspect", ""},
        {{"--version"}, 0, "zephalor-inspect (ZEPHALOR) 7.0.0\n", ""},
        {{}, 2, "", "zephalor-inspect: missing track file operand\n" + hint},
        {{"--json"}, 2, "", "zephalor-inspect: missing track file operand\n" + hint},
        {{"a.dat", "b.dat"}, 2, "", "zephalor-inspect: extra operand 'b.dat'\n" + hint},
        {{"--frob", "a.dat"}, 2, "", "zephalor-inspect: unrecognized option '--frob'\n" + hint},
        {{"-x", "a.dat"}, 2, "", "zephalor-inspect: invalid option -- 'x'\n" + hint},
        {{"--json=yes", "a.dat"},
         2,
         "",
         "zephalor-inspect: option '--json' doesn't allow an argument\n" + hint},
    };
    TempDir dir;
    for (const Usage& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        RunResult r = inspect(dir.path().string(), c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out.substr(0, c.out_prefix.size()), c.out_prefix);
        // An empty prefix matches any output in the comparison above, so silence needs its own
        // check.
        if (c.out_prefix.empty()) {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(Inspect, OptionsAnywhereAbbreviatedAndAfterDoubleDash) {
    TempDir dir;
    write_file(dir.file("track.dat"), track(header("7.0")));
    // A file whose name looks like an option: after "--" it must be taken as the operand, and the
    // report must come out as text, not JSON.
    write_file(dir.file("--json"), track(header("7.0")));
    RunResult a = inspect(dir.path().string(), {"track.dat", "--js"});
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.out.substr(0, 2), "{\n");
    RunResult b = inspect(dir.path().string(), {"--", "--json"});
    EXPECT_EQ(b.status, 0) << b.err;
    // 23 is the 16-column label, the 6 characters of "--json" and the newline.
    EXPECT_EQ(b.out.substr(0, 23), "Track file      --json\n");
}

} // namespace
} // namespace zephalor
