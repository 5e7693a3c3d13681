// The parts of zephalor-split: its command line, the naming rules, CSV fields, the progress line,
// and the bounded set of open plot files (reopened where they left off, cut when finished, and
// keeping to the open-file limit it meets).
#include <filesystem>
#include <string>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "support/testutil.h"
#include "tools/split/file_names.h"
#include "tools/split/plot_files.h"
#include "tools/split/progress.h"
#include "tools/split/split_main.h"

namespace zephalor::split {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

TEST(SplitArgs, OptionsAndOperands) {
    // Shows what each command line gives: the options and operands, or the message of bad
    // usage (main writes it with the hint to try --help and ends with status 2).
    struct Row {
        std::vector<std::string> args;
        bool ok;
        std::string what; // the error, or a summary of the options
    } rows[] = {
        {{"t.dat", "out"}, true, "t.dat out sources= open=0 help=0 version=0"},
        {{"--source", "a", "t.dat", "--source=b", "out", "--open-files=3"},
         true,
         "t.dat out sources=a,b open=3 help=0 version=0"},
        {{"t.dat", "out", "--so", "x", "--open", "12"},
         true,
         "t.dat out sources=x open=12 help=0 version=0"},
        {{"--source="}, false, "missing track file operand"},
        {{"--", "-t.dat", "--out"}, true, "-t.dat --out sources= open=0 help=0 version=0"},
        {{"--he"}, true, "  sources= open=0 help=1 version=0"},
        {{"t.dat", "--version"}, true, "t.dat  sources= open=0 help=0 version=1"},
        {{}, false, "missing track file operand"},
        {{"t.dat"}, false, "missing output directory operand after 't.dat'"},
        {{"a", "b", "c"}, false, "extra operand 'c'"},
        {{"a", "b", "c", "--help"}, false, "extra operand 'c'"},
        {{"a", "b", "--source"}, false, "option '--source' requires an argument"},
        {{"a", "b", "--help=x"}, false, "option '--help' doesn't allow an argument"},
        {{"a", "b", "--open-files=0"}, false, "invalid number of open files '0'"},
        {{"a", "b", "--open-files", "x"}, false, "invalid number of open files 'x'"},
        {{"a", "b", "--open-files=2x"}, false, "invalid number of open files '2x'"},
        {{"a", "b", "--open-files=-1"}, false, "invalid number of open files '-1'"},
        {{"--open-files=0", "--help"}, false, "invalid number of open files '0'"},
        {{"a", "b", "--json"}, false, "unrecognized option '--json'"},
        {{"-x", "a", "b"}, false, "invalid option -- 'x'"},
    };
    for (const Row& row : rows) {
        std::string trace;
        for (const std::string& a : row.args) trace += "[" + a + "]";
        SCOPED_TRACE(trace);
        SplitArgs o;
        std::string error;
        ASSERT_EQ(parse_split_args(row.args, o, error), row.ok) << error;
        if (!row.ok) {
            EXPECT_EQ(error, row.what);
            continue;
        }
        std::string sources;
        for (const std::string& s : o.run.sources) sources += (sources.empty() ? "" : ",") + s;
        EXPECT_EQ(o.run.track + " " + o.run.outdir + " sources=" + sources +
                      " open=" + std::to_string(o.run.open_files) +
                      " help=" + (o.help ? "1" : "0") + " version=" + (o.version ? "1" : "0"),
                  row.what);
    }
}

TEST(PlotFileNames, Rules) {
    // Shows each naming rule on a table of header names.
    struct Row {
        const char* what;
        std::vector<NamedSource> in;
        std::vector<std::string> out;
    } rows[] = {
        {"upper case, trailing blanks dropped", {{"stack 1   ", 1, 1}}, {"STACK_1.plt"}},
        {"the bytes kept", {{"a.b_c-D9", 1, 1}}, {"A.B_C-D9.plt"}},
        {"every other byte",
         {{" /\\:*?\"<>|\t\xe9", 1, 1}, {std::string_view("A\0B", 3), 1, 2}},
         {"____________.plt", "A_B.plt"}},
        {"empty and blank names",
         {{"", 1, 1}, {"    ", 2, 1}},
         {"source-1-1.plt", "source-2-1.plt"}},
        {"equal once mapped",
         {{"a b", 1, 1}, {"A_B", 1, 2}, {"A?B", 3, 7}},
         {"A_B-1-1.plt", "A_B-1-2.plt", "A_B-3-7.plt"}},
        {"equal when letter case is ignored",
         {{"", 1, 1}, {"SOURCE", 1, 2}},
         {"source-1-1.plt", "SOURCE-1-2.plt"}},
        {"a suffixed name meets a plain one, which meets another",
         {{"X", 1, 1}, {"X", 1, 2}, {"X-1-1", 2, 1}, {"X-1-1-2-1", 3, 1}, {"Y", 3, 2}},
         {"X-1-1.plt", "X-1-2.plt", "X-1-1-2-1.plt", "X-1-1-2-1-3-1.plt", "Y.plt"}},
        {"names that only look alike",
         {{"AB", 1, 1}, {"AB.", 1, 2}, {"AB-", 1, 3}},
         {"AB.plt", "AB..plt", "AB-.plt"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(plot_file_names(row.in), row.out);
    }
}

TEST(CsvField, QuotedOnlyWhereNeeded) {
    // Shows which texts are quoted, and that quotes inside are doubled.
    EXPECT_EQ(csv_field("STACK-1"), "STACK-1");
    EXPECT_EQ(csv_field(""), "");
    EXPECT_EQ(csv_field("A/B C"), "A/B C");
    EXPECT_EQ(csv_field("A,B"), "\"A,B\"");
    EXPECT_EQ(csv_field("SAY \"HI\""), "\"SAY \"\"HI\"\"\"");
    EXPECT_EQ(csv_field(" LEAD"), "\" LEAD\"");
    EXPECT_EQ(csv_field("A\rB"), "\"A\rB\"");
    EXPECT_EQ(csv_field("A\nB"), "\"A\nB\"");
}

TEST(ProgressLine, RedrawnOnlyWhenThePercentageChanges) {
    // Shows the line drawn in place, ended before a message and drawn again after it, and
    // nothing at all when not shown.
    TempDir dir;
    const std::string path = dir.file("err");
    const int fd = test::open_write(path);
    {
        Progress p(fd, "reading 't.dat'", 250'000'000, true);
        p.update(0);
        p.update(1'000'000);
        p.update(125'000'000);
        p.interrupt();
        p.interrupt();
        p.update(125'000'001);
        p.finish();
        Progress hidden(fd, "hidden", 250'000'000, false);
        hidden.update(200'000'000);
        hidden.finish();
    }
    int err = 0;
    platform::close(fd, err);
    EXPECT_EQ(read_file(path),
              "\rreading 't.dat': 0% of 250 MB\rreading 't.dat': 50% of 250 MB\n"
              "\rreading 't.dat': 50% of 250 MB\rreading 't.dat': 100% of 250 MB\n");
}

class Recorded : public PlotFiles::Failures {
  public:
    void failed(std::size_t file, const std::string& diagnostic) override {
        files.push_back(file);
        text += diagnostic;
    }
    std::vector<std::size_t> files;
    std::string text;
};

// Writes the pieces of several files in turn through a set of `max_open` files with tiny
// buffers, each file existing already with longer content, and returns the contents.
std::vector<std::string> interleaved(std::size_t max_open, std::size_t nfiles, uint64_t& opens,
                                     Recorded& rec) {
    TempDir dir;
    PlotFiles::Options o;
    o.max_open = max_open;
    o.buffer = 256;
    PlotFiles files(dir.path().string(), o, rec);
    for (std::size_t i = 0; i < nfiles; ++i) {
        write_file(dir.file("f" + std::to_string(i)), std::string(5000, 'x'));
        EXPECT_EQ(files.add("f" + std::to_string(i)), i);
    }
    for (int round = 0; round < 20; ++round)
        for (std::size_t i = 0; i < nfiles; ++i) {
            const std::string piece =
                std::to_string(round) + ":" +
                std::string(static_cast<std::size_t>(round * 7 % 300), static_cast<char>('a' + i)) +
                "\n";
            files.write(i, piece);
        }
    for (std::size_t i = 0; i < nfiles; ++i) files.finish(i);
    opens = files.opens();
    std::vector<std::string> out;
    for (std::size_t i = 0; i < nfiles; ++i)
        out.push_back(read_file(dir.file("f" + std::to_string(i))));
    return out;
}

std::vector<std::string> expected_pieces(std::size_t nfiles) {
    std::vector<std::string> out(nfiles);
    for (int round = 0; round < 20; ++round)
        for (std::size_t i = 0; i < nfiles; ++i)
            out[i] +=
                std::to_string(round) + ":" +
                std::string(static_cast<std::size_t>(round * 7 % 300), static_cast<char>('a' + i)) +
                "\n";
    return out;
}

TEST(PlotFiles, ReopenedWhereTheyLeftOffAndCutWhenFinished) {
    // Shows that with fewer files open than written, and pieces under half the buffer, up to
    // it and over it, every file holds exactly its pieces in order, however often it was
    // reopened.
    for (std::size_t max_open : {std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
        SCOPED_TRACE(max_open);
        Recorded rec;
        uint64_t opens = 0;
        EXPECT_EQ(interleaved(max_open, 6, opens, rec), expected_pieces(6));
        EXPECT_EQ(rec.text, "");
        if (max_open >= 6)
            EXPECT_EQ(opens, 6u);
        else
            EXPECT_GT(opens, 6u * 10);
    }
}

TEST(PlotFiles, KeepsToTheOpenFileLimitItMeets) {
    // Shows that when the process may open fewer files than the set was told, opening
    // gives up open files and keeps to what is left, writing every file whole.
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no limit of open files for a process to lower";
#else
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    // The descriptors open now, and room for four more.
    int probe = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(probe, 0);
    ::close(probe);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(probe + 4);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    Recorded rec;
    uint64_t opens = 0;
    const std::vector<std::string> got = interleaved(50, 12, opens, rec);
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(got, expected_pieces(12));
    EXPECT_EQ(rec.text, "");
#endif
}

TEST(PlotFiles, FailuresEndOnlyTheirFile) {
    // Shows that a file that cannot be opened, and one whose writes fail, are each told
    // once with a diagnostic naming the file, take nothing more, and leave the others be.
    TempDir dir;
    Recorded rec;
    PlotFiles::Options o;
    o.max_open = 2;
    o.buffer = 256;
    o.prog = "zephalor-split";
    const std::string base = test::utf8(dir.path()) + "/";
    PlotFiles files(base, o, rec);
    std::filesystem::create_directory(dir.file("dir"));
    // Windows has no /dev/full, and lets only privileged users make symbolic links.
    const bool full = !test::kWindows && std::filesystem::exists("/dev/full");
    if (full) std::filesystem::create_symlink("/dev/full", dir.file("full"));
    files.add("dir");
    files.add(full ? "full" : "ok2");
    files.add("ok");
    for (int i = 0; i < 50; ++i)
        for (std::size_t f = 0; f < 3; ++f) files.write(f, "0123456789");
    for (std::size_t f = 0; f < 3; ++f) files.finish(f);
    EXPECT_TRUE(files.failed(0));
    EXPECT_EQ(files.failed(1), full);
    EXPECT_FALSE(files.failed(2));
    std::string expect =
        "zephalor-split: cannot open plot file '" + base + "dir': Is a directory\n";
    if (full)
        expect += "zephalor-split: cannot write plot file '" + base + "full" +
                  "': No space left on device\n";
    EXPECT_EQ(rec.text, expect);
    EXPECT_EQ(read_file(dir.file("ok")).size(), 500u);
    EXPECT_EQ(files.length(2), 500u);
}

} // namespace
} // namespace zephalor::split
