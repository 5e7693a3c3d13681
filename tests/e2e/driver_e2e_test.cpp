// The built program end to end: file opening rules, the control file, the command line,
// halts and run-time failures with their exit statuses.
#include <filesystem>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/run.h"

namespace zephalor {
namespace {

using test::read_file;
using test::run_zephalor;
using test::TempDir;
using test::write_control;
using test::write_file;

// Every test gets a fresh directory that already holds a valid track file, and writes its own
// control file there. The program is run on that directory, so plain names in a control file refer
// to files beside it.
class Driver : public testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no test tries to start a
        // program with an empty name.
        ASSERT_FALSE(test::zephalor_bin().empty()) << "ZEPHALOR_BIN is not set";
        write_file(dir.file("track.dat"), test::small_track());
    }
    // Reads the file again at each call, so after several runs in one test it shows what the
    // latest one left.
    std::string lst() { return read_file(dir.file("ZEPHALOR.LST")); }
    bool exists(const std::string& name) { return test::file_exists(dir.file(name)); }
    TempDir dir;
};

// The control file asks for stack1 while the track file holds STACK1, so this run also depends on
// source names matching without regard to case. The list file must exist even though nothing was
// reported.
TEST_F(Driver, NormalRunIsSilentAndLeavesAnEmptyListFile) {
    write_control(dir, "zephalor.inp", "track.dat", "out.plt", "stack1");
    auto r = run_zephalor(dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(exists("ZEPHALOR.LST"));
    EXPECT_EQ(lst(), "");
    std::string plot = read_file(dir.file("out.plt"));
    // The first field is 16 characters wide: 12 for the name and 4 blanks.
    EXPECT_EQ(plot.substr(0, 16), "QUORIDEX.DAT    ");
    EXPECT_EQ(plot.substr(plot.size() - 2), "\r\n");
}

// Shows that --help and --version answer on standard output without a list file, and
// that a control file of either name is still read as a control file.
TEST_F(Driver, HelpAndVersionUnlessAFileHasTheName) {
    // The old text is a marker: a run that opens the list file empties it, so finding the text
    // afterwards proves that the option was answered before that step.
    write_file(dir.file("ZEPHALOR.LST"), "stale lines\r\n");
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        // The extra argument shows that an option is recognised as argument 1 whatever follows it.
        auto r = run_zephalor(dir.path(), {option, "ignored"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(lst(), "stale lines\r\n"); // not touched
        if (std::string(option) == "--version") {
            EXPECT_EQ(r.out, "zephalor (ZEPHALOR) 7.0.0\n");
        } else {
            // Searching backwards from position 0 can match only at the start, so this checks that
            // the help text begins with the usage line.
            EXPECT_EQ(r.out.rfind("Usage: zephalor [CONTROLFILE]\n", 0), 0u) << r.out;
            for (const char* part : {"the track file", "the plot file", "the source name",
                                     "Exit status:", "  8   ", "  16  ", "man zephalor"})
                EXPECT_NE(r.out.find(part), std::string::npos) << part;
        }
    }
    for (const char* name : {"--help", "--version"}) {
        SCOPED_TRACE(name);
        write_control(dir, name, "track.dat", "out.plt", "stack1");
        auto r = run_zephalor(dir.path(), {name});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lst(), "");
        EXPECT_TRUE(exists("out.plt"));
        // Both files must go before the next name is tried. A leftover out.plt would satisfy the
        // existence check without the second run having written anything.
        std::filesystem::remove(dir.file("out.plt"));
        std::filesystem::remove(dir.file(name));
    }
}

// Status 8 stands for an input file that does not exist, here and for the track file. Other
// failures to open a file give 12.
TEST_F(Driver, MissingControlFile) {
    write_file(dir.file("ZEPHALOR.LST"), "stale lines\r\n");
    auto r = run_zephalor(dir.path(), {"nothere.inp"});
    EXPECT_EQ(r.status, 8);
    EXPECT_NE(r.err.find("nothere.inp"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(exists("ZEPHALOR.LST"));
    EXPECT_EQ(lst(), ""); // replaced, even by a run that ends at once
}

// The source name is missing, so reading the third value meets the end of the file. No plot file
// appears because all three values are read before it is opened.
TEST_F(Driver, ControlFileWithTwoLines) {
    write_file(dir.file("zephalor.inp"), "track.dat\nout.plt\n");
    auto r = run_zephalor(dir.path());
    EXPECT_EQ(r.status, 12);
    EXPECT_NE(r.err.find("end of file"), std::string::npos) << r.err;
    EXPECT_EQ(lst(), "");
    EXPECT_FALSE(exists("out.plt"));
}

// The track file is opened before the plot file, so a missing one leaves no plot file behind.
TEST_F(Driver, MissingTrackFile) {
    write_control(dir, "zephalor.inp", "gone.dat", "out.plt", "STACK1");
    auto r = run_zephalor(dir.path());
    EXPECT_EQ(r.status, 8);
    EXPECT_NE(r.err.find("gone.dat"), std::string::npos) << r.err;
    EXPECT_EQ(lst(), "");
    EXPECT_FALSE(exists("out.plt"));
}

// The plot file is created when absent, so failing to open it is status 12, not the 8 of a missing
// input file.
TEST_F(Driver, PlotFileInAMissingDirectory) {
    write_control(dir, "zephalor.inp", "track.dat", "nodir/out.plt", "STACK1");
    auto r = run_zephalor(dir.path());
    EXPECT_EQ(r.status, 12);
    EXPECT_NE(r.err.find("nodir/out.plt"), std::string::npos) << r.err;
    EXPECT_EQ(lst(), "");
}

// A directory exists, so it is not reported as a missing file: the status is 12 in all three
// roles, track, plot and control file.
TEST_F(Driver, DirectoriesAreNotFiles) {
    std::filesystem::create_directory(dir.file("adir"));
    write_control(dir, "a.inp", "adir", "out.plt", "STACK1");
    EXPECT_EQ(run_zephalor(dir.path(), {"a.inp"}).status, 12);
    EXPECT_FALSE(exists("out.plt"));
    write_control(dir, "b.inp", "track.dat", "adir", "STACK1");
    EXPECT_EQ(run_zephalor(dir.path(), {"b.inp"}).status, 12);
    EXPECT_EQ(run_zephalor(dir.path(), {"adir"}).status, 12); // the control file
}

TEST_F(Driver, OlderLongerPlotFileHoldsExactlyTheNewOutput) {
    write_control(dir, "zephalor.inp", "track.dat", "out.plt", "STACK1");
    ASSERT_EQ(run_zephalor(dir.path()).status, 0);
    std::string fresh = read_file(dir.file("out.plt"));
    // Three times the new length, so that any '#' left behind the new output would show if the
    // file were overwritten without being cut.
    write_file(dir.file("out.plt"), std::string(fresh.size() * 3, '#'));
    ASSERT_EQ(run_zephalor(dir.path()).status, 0);
    EXPECT_EQ(read_file(dir.file("out.plt")), fresh);
}

// The search fails while the header is being read, before the first plot line. The older plot file
// survives, so opening it must not empty it; the cut has to wait until there is output. The list
// file shows the request in capitals, padded to 16 characters.
TEST_F(Driver, SourceNotFoundHaltsAndLeavesAnOlderPlotFileAlone) {
    write_control(dir, "zephalor.inp", "track.dat", "out.plt", "nosuch");
    write_file(dir.file("out.plt"), "older plot\r\n");
    auto r = run_zephalor(dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "HALT in TRAKHDR -- see list file\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lst(), " \r\n ERROR -- Requested source not found: NOSUCH          \r\n"
                     " Source names found in file:\r\n"
                     "   Name              Type Number\r\n"
                     "  STACK1               1     1\r\n"
                     "  STACK2               1     2\r\n");
    EXPECT_EQ(read_file(dir.file("out.plt")), "older plot\r\n");
    // A plot file that did not exist is created, and stays empty.
    write_control(dir, "new.inp", "track.dat", "new.plt", "nosuch");
    EXPECT_EQ(run_zephalor(dir.path(), {"new.inp"}).status, 1);
    EXPECT_TRUE(exists("new.plt"));
    EXPECT_EQ(read_file(dir.file("new.plt")), "");
}

TEST_F(Driver, CommandLineChoosesTheControlFile) {
    // Each control file names a different missing track file, so the diagnostic tells
    // which control file was read.
    write_control(dir, "zephalor.inp", "from-default.dat", "o.plt", "S");
    write_control(dir, "first.inp", "from-first.dat", "o.plt", "S");
    write_control(dir, "second.inp", "from-second.dat", "o.plt", "S");
    struct Row {
        std::vector<std::string> args;
        const char* read;
    } rows[] = {
        {{}, "from-default.dat"},
        {{"first.inp"}, "from-first.dat"},
        {{"first.inp", "second.inp"}, "from-first.dat"},
        {{""}, "from-default.dat"},
        {{" first.inp"}, "from-default.dat"},
    };
    // A missing control file also gives status 8, so the status alone proves little. The track
    // file name in the diagnostic is what shows which control file was read.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.read);
        auto r = run_zephalor(dir.path(), row.args);
        EXPECT_EQ(r.status, 8);
        EXPECT_NE(r.err.find(row.read), std::string::npos) << r.err;
    }
    // An argument of 140 characters: its first 132 name the control file.
    std::string name132(132, 'c');
    write_control(dir, name132, "from-long.dat", "o.plt", "S");
    // Eight more characters than the field holds. Without the cut at 132, the run would look for a
    // control file that does not exist, and from-long.dat would not be mentioned.
    auto r = run_zephalor(dir.path(), {name132 + std::string(8, 'e')});
    EXPECT_EQ(r.status, 8);
    EXPECT_NE(r.err.find("from-long.dat"), std::string::npos) << r.err;
}

TEST_F(Driver, NamesInUtf8) {
    // Shows that names that are not ASCII, in UTF-8, name their files: the control file
    // on the command line, the track and plot files in the control file.
    const std::string ctl = "contr\u00f4le \u65e5.inp", trk = "piste \u00e9.dat",
                      plt = "trac\u00e9.plt";
    write_file(dir.file(trk), test::small_track());
    write_control(dir, ctl, trk, plt, "STACK1");
    auto r = run_zephalor(dir.path(), {ctl});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Reading the plot back under the same UTF-8 name shows that the program created it under
    // exactly that name.
    EXPECT_EQ(read_file(dir.file(plt)).substr(0, 16), "QUORIDEX.DAT    ");
}

TEST_F(Driver, RawCommandLineSplitByTheProgramsOwnRules) {
    // Shows that on Windows argument 1 comes from the raw command line split by the
    // program's rules, not the C runtime's: a tab is no separator, and a backslash before
    // a double quote makes the quote literal also after another backslash (where the
    // runtime would see one backslash and the end of the quoting).
    if (!test::kWindows) GTEST_SKIP() << "a POSIX program receives its arguments already split";
    std::filesystem::create_directory(dir.file("sub dir"));
    write_control(dir, "zephalor.inp", "from-default.dat", "o.plt", "S");
    write_control(dir, "sub dir\\run.inp", "from-sub.dat", "o.plt", "S");
    write_control(dir, "first.inp", "from-first.dat", "o.plt", "S");
    // An absolute path also contains backslashes that stand before ordinary characters, and these
    // must pass through unchanged.
    const std::string abs = dir.file("sub dir\\run.inp");
    struct Row {
        std::string tail;
        int status;
        std::string err; // a part of standard error
    } rows[] = {
        {"", 8, "'from-default.dat'"},
        {"\"sub dir\\run.inp\"", 8, "'from-sub.dat'"},
        {"sub\" \"dir\\run.inp", 8, "'from-sub.dat'"},
        {"\"" + abs + "\"", 8, "'from-sub.dat'"},
        {"   first.inp   second.inp  ", 8, "'from-first.dat'"},
        {"\"\" first.inp", 8, "'from-default.dat'"},
        {"\" first.inp\"", 8, "'from-default.dat'"},
        {"first.inp\tsecond.inp", 8, "control file 'first.inp\tsecond.inp' does not exist"},
        {"\"sub dir\\\\\"", 8, "control file 'sub dir\\\"' does not exist"},
        {"fir\\\"st.inp", 8, "control file 'fir\"st.inp' does not exist"},
    };
    // In the row with two backslashes, the first is kept because no quote follows it directly, and
    // the second makes the quote literal. Quoting then stays open to the end, which gives the name
    // sub dir\" in the diagnostic. The rows with an empty first argument or a leading blank fall
    // back to the default control file.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tail);
        // The tail is handed over as one string, because passing separate arguments would leave
        // the splitting rules untested.
        const test::RunResult r = test::run_raw(dir.path(), test::zephalor_bin(), row.tail);
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
    }
}

TEST_F(Driver, WindowsNamesInTheControlFile) {
    // Shows that names with a drive letter and backslashes work unquoted, and that a name
    // with a blank works quoted, as everywhere.
    if (!test::kWindows) GTEST_SKIP() << "drive letters and backslashes name files only on Windows";
    std::filesystem::create_directory(dir.file("plots dir"));
    const std::string track = dir.file("track.dat"), plot = dir.file("plots dir\\o.plt");
    // Without a drive letter in the temporary path, the test would pass without showing what it is
    // for.
    ASSERT_EQ(track.substr(1, 2), ":\\") << track;
    // The track name stands unquoted and the plot name is quoted for the blank in its directory.
    // The lines end in CR LF, which must not become part of a name.
    write_file(dir.file("w.inp"), track + "\r\n'" + plot + "'\r\nSTACK1\r\n");
    auto r = run_zephalor(dir.path(), {"w.inp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(exists("plots dir/o.plt"));
    EXPECT_EQ(read_file(plot).substr(0, 16), "QUORIDEX.DAT    ");
}

// A lone comma, a slash and an empty quoted string supply no file name. The status depends on
// which file is left without one: 8 for the track file, as if it were missing, and 12 for the plot
// file.
TEST_F(Driver, ControlValuesThatNameNoFile) {
    write_file(dir.file("a.inp"), ",\nout.plt\nSTACK1\n");
    EXPECT_EQ(run_zephalor(dir.path(), {"a.inp"}).status, 8);
    write_file(dir.file("b.inp"), "track.dat\n/\nSTACK1\n");
    EXPECT_EQ(run_zephalor(dir.path(), {"b.inp"}).status, 12);
    write_file(dir.file("c.inp"), "''\nout.plt\nSTACK1\n");
    EXPECT_EQ(run_zephalor(dir.path(), {"c.inp"}).status, 8);
}

TEST_F(Driver, QuotedNamesLoseTheirTrailingBlanks) {
    std::filesystem::create_directory(dir.file("my runs"));
    write_file(dir.file("my runs/track, 1.dat"), test::small_track());
    // The comma and blanks inside the quotes belong to the name, except the trailing blanks,
    // without whose removal the file would not be found. The words after the closing quote are
    // passed over, and the next value comes from the next line. Both kinds of quote are accepted.
    write_file(dir.file("q.inp"),
               "  'my runs/track, 1.dat   '  the track file\n\"my runs/o.plt\"\n'stack1'\n");
    auto r = run_zephalor(dir.path(), {"q.inp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists("my runs/o.plt"));
}

// The device opens normally and refuses data when it is written, so the failure appears only once
// output is flushed. It must still reach the exit status.
TEST_F(Driver, PlotFileOnAFullDisk) {
    if (test::kWindows) GTEST_SKIP() << "Windows has no device that is always full, as /dev/full";
    write_control(dir, "zephalor.inp", "track.dat", "/dev/full", "STACK1");
    auto r = run_zephalor(dir.path());
    EXPECT_EQ(r.status, 12);
    EXPECT_NE(r.err.find("/dev/full"), std::string::npos) << r.err;
}

// The null device accepts writes but has no length to cut, so failing to shorten the plot file
// must not end the run.
TEST_F(Driver, PlotFileThatCannotBeCut) {
    write_control(dir, "zephalor.inp", "track.dat", test::kWindows ? "NUL" : "/dev/null", "STACK1");
    auto r = run_zephalor(dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(Driver, TrackFileEndingInsideAGroupKeepsTheLinesBefore) {
    std::string track = test::small_track();
    trackgen::PeriodFields p;
    // The digits are year, day of the year and hour: 202000102 is 2020, day 001, hour 02, which a
    // plot line would show as 2020010102.
    p.dathr_b = p.dathr_e = 202000102;
    // Overrides the count that is written to the period record, which can then disagree with the
    // number of track records that follow.
    p.ntrk = 3;
    std::vector<trackgen::TrackRecord> one(1);
    one[0].ss_dathr = 202000102;
    trackgen::write_group(track, p, one); // announces 3, holds 1
    write_file(dir.file("cut.dat"), track);
    write_control(dir, "zephalor.inp", "cut.dat", "out.plt", "STACK1");
    auto r = run_zephalor(dir.path());
    EXPECT_EQ(r.status, 12);
    EXPECT_NE(r.err.find("end of file"), std::string::npos) << r.err;
    std::string plot = read_file(dir.file("out.plt"));
    // These two lines come from the complete groups of the small track file. They must be in the
    // plot file although the run fails later.
    EXPECT_NE(plot.find(" 2020010100 0 1.50000000"), std::string::npos);
    EXPECT_NE(plot.find(" 2020010101 0 2.50000000"), std::string::npos);
    // The file must end with a whole line, so nothing of the broken group is left half-written.
    EXPECT_EQ(plot.substr(plot.size() - 2), "\r\n");
}

} // namespace
} // namespace zephalor
