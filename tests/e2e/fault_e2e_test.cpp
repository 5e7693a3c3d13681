// Faults of the built program end to end: output files that cannot be written, track
// files cut at every byte or framed with impossible length words, counts at and beyond
// the capacities, and every halt text as the whole program reports it.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "support/fault.h"
#include "support/fixtures.h"
#include "support/run.h"

namespace zephalor {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_control;
using test::write_file;
using trackgen::HeaderFields;
using trackgen::PeriodFields;
using trackgen::TrackRecord;

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

std::string L(const std::string& s) {
    return s + "\r\n";
}
std::string pad(const std::string& s, std::size_t n) {
    return s + std::string(n - s.size(), ' ');
}
bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

const std::string kColumns =
    L("SS_DATHR SS_Sec   X         Y         SIG-Y     SIG-Z     AGE-SEC   Z         ZI      "
      "PF-CODE DATHR-B SEC-B   DATHR-E SEC-E   IPNUM   ");

// The first `n` lines of `text` (all of it when it has fewer).
std::string first_lines(const std::string& text, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t e = text.find("\r\n", at);
        if (e == std::string::npos) return text;
        at = e + 2;
    }
    return text.substr(0, at);
}
std::size_t line_count(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

struct Outcome {
    int status = -1;
    std::string out, err, plot, list;
    bool plot_exists = false;
};

// Runs the program in a fresh directory on the track file `track`, with a control file
// naming track.dat, `plot` and `source`.
Outcome run_track(const std::string& track, const std::string& source = "STACK1",
                  const std::string& plot = "out.plt",
                  const std::function<void(const TempDir&)>& prepare = nullptr) {
    TempDir dir;
    write_file(dir.file("track.dat"), track);
    write_control(dir, "zephalor.inp", "track.dat", plot, source);
    if (prepare) prepare(dir);
    test::RunResult r = test::run_guarded(dir.path().string());
    Outcome o;
    o.status = r.status, o.out = r.out, o.err = r.err;
    std::error_code ec;
    o.plot_exists = fs::is_regular_file(dir.file(plot), ec);
    if (o.plot_exists) o.plot = read_file(dir.file(plot));
    if (fs::is_regular_file(dir.file("ZEPHALOR.LST"), ec))
        o.list = read_file(dir.file("ZEPHALOR.LST"));
    return o;
}

std::string header_bytes(const HeaderFields& h) {
    std::string out;
    trackgen::write_header(out, h);
    return out;
}

HeaderFields fault_header(const std::string& version, const std::string& proj = "UTM") {
    HeaderFields h;
    h.version = version;
    h.proj = proj;
    h.prjtxt = {"33N", "45N", "97W", "40N"};
    h.srcnames = {{"STACK1", "STACK2"}};
    h.comments = {"Fault test"};
    return h;
}

// The list file after a search that found nothing, with the table of names found.
std::string not_found_lines(const std::string& request, const std::string& table) {
    return std::string(" \r\n ERROR -- Requested source not found: ") + pad(request, 16) +
           "\r\n Source names found in file:\r\n   Name              Type Number\r\n" + table;
}

// Header lines of the plot file: 15, and the false-origin line for three projections.
std::size_t header_lines(const std::string& proj) {
    return proj == "LCC" || proj == "LAZA" || proj == "TTM" ? 16 : 15;
}

TrackRecord track_record(int32_t dathr, float x) {
    TrackRecord t;
    t.ss_dathr = dathr;
    t.ss_sec = 30;
    t.x = x;
    t.y = 2.5f;
    t.z = 10.0f;
    t.sig_y = 4.0f;
    t.sig_z = 5.0f;
    t.zi = 800.0f;
    t.age_sec = 60.0f;
    t.pf_code = 3;
    return t;
}

PeriodFields period(int32_t type, int32_t num, int32_t ipnum) {
    PeriodFields p;
    p.dathr_b = 202000100, p.dathr_e = 202000101;
    p.src_type = type, p.src_num = num, p.ipnum = ipnum;
    return p;
}

// ---------------------------------------------------------------------------------------
// Output files that cannot be created or written
// ---------------------------------------------------------------------------------------

// A track file whose header halts in GRDAY once the plot file holds its lines up to the
// Y-domain line (12 lines: a UTM header has no false-origin line).
std::string grday_track() {
    HeaderFields h = fault_header("7.0");
    h.begyr = 2003, h.begjul = 366;
    return header_bytes(h);
}

TEST(OutputFaults, ListFileThatCannotBeCreated) {
    // Shows that a list file that cannot be created ends the run before any other file
    // is opened, also when running as root, where permission bits do not stop writes.
    // Windows lets only privileged users make symbolic links: there the directory row runs.
    struct Row {
        const char* name;
        std::function<void(const TempDir&)> make;
        bool link;
    } rows[] = {
        {"a directory", [](const TempDir& d) { fs::create_directory(d.file("ZEPHALOR.LST")); },
         false},
        {"a link into a missing directory",
         [](const TempDir& d) { fs::create_symlink("nodir/list", d.file("ZEPHALOR.LST")); }, true},
        {"a link to a directory",
         [](const TempDir& d) {
             fs::create_directory(d.file("sub"));
             fs::create_directory_symlink("sub", d.file("ZEPHALOR.LST"));
         },
         true},
    };
    for (const Row& row : rows) {
        if (row.link && test::kWindows) continue;
        SCOPED_TRACE(row.name);
        Outcome o = run_track(test::small_track(), "STACK1", "out.plt", row.make);
        EXPECT_EQ(o.status, 12) << o.err;
        EXPECT_TRUE(has(o.err, "ZEPHALOR.LST")) << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_FALSE(o.plot_exists);
    }
}

TEST(OutputFaults, ListFileOnAFullDisk) {
    if (test::kWindows) GTEST_SKIP() << "Windows has no device that is always full, as /dev/full";
    // Shows that a list file that cannot take its lines is a failure with status 12 that
    // names it, once something is written to it; a run with nothing to report ends
    // normally.
    const std::string normal = run_track(test::small_track()).plot;
    ASSERT_TRUE(has(normal, kColumns));
    const std::string up_to_domain =
        first_lines(run_track(header_bytes(fault_header("7.0"))).plot, 12);
    struct Row {
        const char* name;
        std::string track, source;
        int status;
        std::string err_start, out, plot;
    } rows[] = {
        {"nothing to report", test::small_track(), "STACK1", 0, "", "", normal},
        {"source not found", test::small_track(), "NOSUCH", 12,
         "HALT in TRAKHDR -- see list file\n", "", ""},
        {"calendar halt", grday_track(), "STACK1", 12, "Halted in GRDAY -- see list file.\n",
         " \r\n", up_to_domain},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Outcome o = run_track(row.track, row.source, "out.plt", [](const TempDir& d) {
            fs::create_symlink("/dev/full", d.file("ZEPHALOR.LST"));
        });
        EXPECT_EQ(o.status, row.status) << o.err;
        EXPECT_EQ(o.out, row.out);
        EXPECT_EQ(o.err.substr(0, row.err_start.size()), row.err_start) << o.err;
        if (row.status == 0) {
            EXPECT_EQ(o.err, "");
        } else {
            EXPECT_TRUE(has(o.err.substr(row.err_start.size()), "ZEPHALOR.LST")) << o.err;
        }
        EXPECT_EQ(o.plot, row.plot);
    }
}

TEST(OutputFaults, PlotFileOnAFullDisk) {
    if (test::kWindows) GTEST_SKIP() << "Windows has no device that is always full, as /dev/full";
    // Shows that a plot file on a full disk ends every run that writes to it with
    // status 12 and a diagnostic naming it: when the output outgrows any write buffer,
    // when a halt or a read failure follows the lines written, and that a run ending
    // before its first plot line is not affected.
    std::string big = header_bytes(fault_header("7.0"));
    std::vector<TrackRecord> recs(200, track_record(202000100, 1.0f));
    for (int g = 0; g < 60; ++g) trackgen::write_group(big, period(1, 1, g), recs); // 12000 lines
    std::string cut = test::small_track();
    cut.resize(cut.size() - 10);
    struct Row {
        const char* name;
        std::string track, source;
        int status;
        std::string err_start, err_part;
    } rows[] = {
        {"output beyond the write buffer", big, "STACK1", 12, "", "/dev/full"},
        {"calendar halt after the domain lines", grday_track(), "STACK1", 12,
         "Halted in GRDAY -- see list file.\n", "/dev/full"},
        {"end of file inside a group", cut, "STACK1", 12, "", "end of file"},
        {"halt before the first line", test::small_track(), "NOSUCH", 1,
         "HALT in TRAKHDR -- see list file\n", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Outcome o = run_track(row.track, row.source, "/dev/full");
        EXPECT_EQ(o.status, row.status) << o.err;
        EXPECT_EQ(o.err.substr(0, row.err_start.size()), row.err_start) << o.err;
        EXPECT_TRUE(has(o.err, row.err_part)) << o.err;
        if (row.status == 12) {
            EXPECT_TRUE(has(o.err, "/dev/full")) << o.err;
        } else {
            EXPECT_EQ(o.err, row.err_start);
        }
    }
}

TEST(OutputFaults, StandardErrorOnAFullDisk) {
    if (test::kWindows) GTEST_SKIP() << "Windows has no device that is always full, as /dev/full";
    // Shows that a halt text or a diagnostic that cannot be written to standard error is
    // lost without changing how the run ends: the status, and the list file.
    struct Row {
        const char* name;
        const char* track;
        const char* source;
        int status;
        std::string list;
    } rows[] = {
        {"halt", "track.dat", "NOSUCH", 1,
         not_found_lines("NOSUCH",
                         "  STACK1               1     1\r\n  STACK2               1     2\r\n")},
        {"run-time failure", "gone.dat", "STACK1", 8, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        write_file(dir.file("track.dat"), test::small_track());
        write_control(dir, "zephalor.inp", row.track, "out.plt", row.source);
        test::RunResult r = test::run_in(dir.path().string(), "/bin/sh",
                                         {"-c", "exec \"$0\" 2>/dev/full", test::zephalor_bin()});
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(dir.file("ZEPHALOR.LST")), row.list);
    }
}

TEST(OutputFaults, DirectoryNamedAsAFile) {
    // Shows that a directory named as the control, track or plot file is a failure with
    // status 12 whose diagnostic names it, that the files opened later are not created,
    // and that the directory is left as it was.
    struct Row {
        const char* name;
        std::vector<std::string> args;
        const char* track;
        const char* plot;
        const char* dirname;
    } rows[] = {
        {"control file", {"ctldir"}, "track.dat", "out.plt", "ctldir"},
        {"track file", {}, "trackdir", "out.plt", "trackdir"},
        {"plot file", {}, "track.dat", "plotdir", "plotdir"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        write_file(dir.file("track.dat"), test::small_track());
        write_control(dir, "zephalor.inp", row.track, row.plot, "STACK1");
        fs::create_directory(dir.file(row.dirname));
        test::RunResult r = test::run_guarded(dir.path().string(), row.args);
        EXPECT_EQ(r.status, 12) << r.err;
        EXPECT_TRUE(has(r.err, row.dirname)) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(dir.file("ZEPHALOR.LST")), "");
        EXPECT_FALSE(fs::exists(dir.file("out.plt")));
        EXPECT_TRUE(fs::is_directory(dir.file(row.dirname)));
        EXPECT_TRUE(fs::is_empty(dir.file(row.dirname)));
    }
}

TEST(InputFaults, ControlFileEndsBeforeItsThirdValue) {
    // Shows that a control file running out before its third value, also inside a
    // quoted value, is the end-of-file failure (status 12) naming the control file,
    // with an empty list file and no plot file.
    struct Row {
        const char* name;
        std::string text;
    } rows[] = {
        {"empty", ""},
        {"one line", "track.dat\n"},
        {"blank lines after two values", "track.dat\nout.plt\n   \n\t\n\n"},
        {"unclosed quote", "track.dat\nout.plt\n'STACK1\n"},
        {"unclosed quote over lines", "track.dat\n'out.plt\nSTACK1\n"},
        {"no line end at all", "track.dat"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        write_file(dir.file("track.dat"), test::small_track());
        write_file(dir.file("zephalor.inp"), row.text);
        test::RunResult r = test::run_guarded(dir.path().string());
        EXPECT_EQ(r.status, 12) << r.err;
        EXPECT_TRUE(has(r.err, "end of file")) << r.err;
        EXPECT_TRUE(has(r.err, "zephalor.inp")) << r.err;
        EXPECT_EQ(read_file(dir.file("ZEPHALOR.LST")), "");
        EXPECT_FALSE(fs::exists(dir.file("out.plt")));
    }
}

// ---------------------------------------------------------------------------------------
// A track file cut at every byte
// ---------------------------------------------------------------------------------------

// A small valid track file of one version, and where its parts lie.
struct Layout {
    std::string bytes;
    std::string proj;
    std::size_t header_end = 0;
    struct Group {
        std::size_t period_start, tracks_start, end;
        std::size_t lines; // plot lines the group gives
    };
    std::vector<Group> groups;
};

Layout small_layout(const std::string& version, const std::string& proj) {
    Layout l;
    l.proj = proj;
    l.bytes = header_bytes(fault_header(version, proj));
    l.header_end = l.bytes.size();
    auto group = [&](PeriodFields p, std::vector<TrackRecord> recs, bool selected) {
        Layout::Group g;
        g.period_start = l.bytes.size();
        trackgen::write_period(l.bytes, p, static_cast<int32_t>(recs.size()));
        g.tracks_start = l.bytes.size();
        for (const TrackRecord& t : recs) trackgen::write_track(l.bytes, t);
        g.end = l.bytes.size();
        g.lines = selected ? recs.size() : 0;
        l.groups.push_back(g);
    };
    group(period(1, 1, 11), {track_record(202000100, 1.5f), track_record(202000101, 2.5f)}, true);
    group(period(1, 2, 12), {track_record(202000100, 3.5f)}, false);
    group(period(1, 1, 13), {}, true);
    group(period(1, 1, 14), {track_record(202000102, 4.5f)}, true);
    return l;
}

// What a run on the first `cut` bytes must give, from the framing rules alone: every
// read but the period-record read refuses the end of the file, and the lines of a group
// are written once the whole group has been read. The length words that remain are
// intact, so no read can find its record too short.
struct Expected {
    int status;
    std::size_t lines; // plot lines
};

Expected expected_after_cut(const Layout& l, std::size_t cut) {
    if (cut < l.header_end) return {12, 0};
    std::size_t lines = header_lines(l.proj);
    for (const Layout::Group& g : l.groups) {
        if (cut < g.tracks_start) return {0, lines}; // inside, or just before, a period record
        if (cut < g.end) return {12, lines};         // inside the group's track records
        lines += g.lines;
    }
    return {0, lines}; // a cut at a record boundary after the last group, or no cut
}

struct CutCase {
    const char* version;
    const char* proj;
};
void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.version << " " << c.proj;
}
std::string case_name(const testing::TestParamInfo<CutCase>& info) {
    std::string n = std::string("V") + info.param.version + "_" + info.param.proj;
    std::replace_if(
        n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
        '_');
    return n;
}

class CutTrackFile : public testing::TestWithParam<CutCase> {};

TEST_P(CutTrackFile, AtEveryByteOffset) {
    // Shows that a track file cut at any byte ends normally or with the end-of-file
    // failure exactly where the framing rules put it, and that the plot file then holds
    // the uncut run's output up to the last line written before the cut, byte for byte.
    const Layout l = small_layout(GetParam().version, GetParam().proj);
    TempDir dir;
    write_control(dir, "zephalor.inp", "track.dat", "out.plt", "stack1");
    const std::string plot = dir.file("out.plt");
    write_file(dir.file("track.dat"), l.bytes);
    test::RunResult whole = test::run_zephalor(dir.path().string());
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::string full = read_file(plot);
    ASSERT_EQ(line_count(full), expected_after_cut(l, l.bytes.size()).lines) << full;
    const std::string head = first_lines(full, header_lines(l.proj));
    ASSERT_EQ(head.substr(head.size() - kColumns.size()), kColumns);

    std::size_t wrong = 0;
    std::ostringstream first_wrong;
    for (std::size_t cut = 0; cut < l.bytes.size(); ++cut) {
        fs::remove(plot);
        write_file(dir.file("track.dat"), l.bytes.substr(0, cut));
        test::RunResult r = test::run_zephalor(dir.path().string());
        const Expected want = expected_after_cut(l, cut);
        const std::string got_plot = read_file(plot);
        const std::string want_plot = want.lines == 0 ? "" : first_lines(full, want.lines);
        bool ok = r.status == want.status && got_plot == want_plot && fs::exists(plot) &&
                  r.out == "" && read_file(dir.file("ZEPHALOR.LST")).empty();
        if (want.status == 0) ok = ok && r.err.empty();
        if (want.status == 12) ok = ok && has(r.err, "end of file") && has(r.err, "track.dat");
        if (!ok && ++wrong <= 5) {
            first_wrong << "cut at " << cut << ": status " << r.status << " (want " << want.status
                        << "), " << line_count(got_plot) << " plot lines (want " << want.lines
                        << ")" << (got_plot == want_plot ? "" : ", plot differs")
                        << ", stderr: " << r.err << "\n";
        }
    }
    EXPECT_EQ(wrong, 0u) << first_wrong.str();
}

INSTANTIATE_TEST_SUITE_P(Versions, CutTrackFile,
                         testing::Values(CutCase{"1.0", "LCC"}, CutCase{"1.1", "UTM"},
                                         CutCase{"TNG-3.0", "PS"}, CutCase{"7.0", "TTM"}),
                         case_name);

// ---------------------------------------------------------------------------------------
// Impossible length words
// ---------------------------------------------------------------------------------------

class LengthWords : public testing::TestWithParam<CutCase> {};

TEST_P(LengthWords, InEveryRecord) {
    // Shows that a leading length word of 0, of less than the record's items need, of
    // 2^31-1 or of 2^31 and more, in any header or data record, ends the run as the
    // framing rules say: a length below what is read is the record-too-short failure
    // (status 8, also for the period record); a length that runs past the end of the
    // file is the end of file, fatal everywhere but in a period record, where it ends
    // the run normally. A length word of 2^31 or more reads as negative. No run needs
    // more memory or time than a normal one.
    const Layout l = small_layout(GetParam().version, GetParam().proj);
    std::string full;
    {
        Outcome o = run_track(l.bytes, "stack1");
        ASSERT_EQ(o.status, 0) << o.err;
        full = o.plot;
    }
    const std::vector<test::RecordSpan> spans = test::record_spans(l.bytes);
    ASSERT_EQ(spans.back().end, l.bytes.size());
    const uint32_t words[] = {0u,          1u,          3u,          0x7fffffffu, 0x7ffffff8u,
                              0x80000000u, 0x80000001u, 0xfffffff8u, 0xffffffffu};
    std::size_t wrong = 0, runs = 0;
    std::ostringstream first_wrong;
    for (const test::RecordSpan& s : spans) {
        const std::size_t need = s.end - s.start - 8; // the writer stores exactly what is read
        // Where the record stands: the header, a period record or a track record, and
        // the plot lines written before it.
        bool is_period = false;
        std::size_t lines_before = 0;
        if (s.start >= l.header_end) {
            lines_before = header_lines(l.proj);
            for (const Layout::Group& g : l.groups) {
                if (s.start >= g.end) lines_before += g.lines;
                if (s.start == g.period_start) is_period = true;
            }
        }
        std::vector<uint32_t> values(std::begin(words), std::end(words));
        values.push_back(static_cast<uint32_t>(need - 1));
        for (uint32_t v : values) {
            if (v == need) continue;
            const auto len = static_cast<int32_t>(v);
            int status;
            if (len < static_cast<int64_t>(need))
                status = 8;
            else if (s.start + 8 + static_cast<uint64_t>(len) > l.bytes.size())
                status = is_period ? 0 : 12;
            else
                continue; // lands inside later records: nothing to say in general
            ++runs;
            Outcome o = run_track(test::patched(l.bytes, s.start, v), "stack1");
            const std::string want_plot = lines_before == 0 ? "" : first_lines(full, lines_before);
            bool ok = o.status == status && o.plot == want_plot && o.list.empty() && o.out.empty();
            if (status == 8) ok = ok && has(o.err, "too short") && has(o.err, "track.dat");
            if (status == 12) ok = ok && has(o.err, "end of file") && has(o.err, "track.dat");
            if (status == 0) ok = ok && o.err.empty();
            if (!ok && ++wrong <= 5) {
                first_wrong << "record at " << s.start << " (" << need
                            << " bytes) with length word 0x" << std::hex << v << std::dec
                            << ": status " << o.status << " (want " << status << "), "
                            << line_count(o.plot) << " plot lines (want " << line_count(want_plot)
                            << "), stderr: " << o.err << "\n";
            }
        }
    }
    EXPECT_EQ(runs, 10 * spans.size()); // every word, and the one a byte short of the record
    EXPECT_EQ(wrong, 0u) << first_wrong.str();
}

TEST_P(LengthWords, TrailingWordsAreNeverRead) {
    // Shows that trailing length words are never compared with the leading ones: a file
    // whose every trailer is garbage gives the same plot file.
    const Layout l = small_layout(GetParam().version, GetParam().proj);
    std::string garbled = l.bytes;
    const uint32_t trailers[] = {0u, 0xffffffffu, 0x80000000u, 7u};
    std::size_t i = 0;
    for (const test::RecordSpan& s : test::record_spans(l.bytes))
        garbled = test::patched(garbled, s.end - 4, trailers[i++ % 4]);
    Outcome a = run_track(l.bytes, "STACK1"), b = run_track(garbled, "STACK1");
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.plot, a.plot);
    EXPECT_EQ(b.list, "");
}

INSTANTIATE_TEST_SUITE_P(Versions, LengthWords,
                         testing::Values(CutCase{"1.0", "UTM"}, CutCase{"1.1", "LAZA"},
                                         CutCase{"TNG-3.0", "LCC"}, CutCase{"7.0", "EM"}),
                         case_name);

TEST(FramingFaults, LengthWordsOfARecordReadForNothing) {
    // Shows the count record of a header without source types, from which nothing is
    // read: a length word of 0 is normal, one that runs past the end of the file is the
    // end of file, and one of 2^31 or more is refused as too short.
    HeaderFields h = fault_header("7.0");
    h.srcnames = {};
    h.ntypes = 0;
    const std::string bytes = header_bytes(h);
    const test::RecordSpan count = test::record_spans(bytes).back();
    ASSERT_EQ(count.end - count.start, 8u);
    struct Row {
        uint32_t word;
        int status;
        const char* err;
    } rows[] = {
        {0u, 1, "HALT in TRAKHDR -- see list file\n"},
        {4u, 12, "end of file"},
        {0x7fffffffu, 12, "end of file"},
        {0x80000000u, 8, "too short"},
        {0xffffffffu, 8, "too short"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        Outcome o = run_track(test::patched(bytes, count.start, row.word));
        EXPECT_EQ(o.status, row.status) << o.err;
        EXPECT_TRUE(has(o.err, row.err)) << o.err;
        EXPECT_EQ(o.list, row.status == 1 ? not_found_lines("STACK1", "") : "");
        EXPECT_EQ(o.plot, "");
    }
}

TEST(FramingFaults, LargeRemaindersAreSkipped) {
    // Shows that records far longer than what is read from them, longer than any read
    // buffer, are passed over to the next record, and that a file ending inside such a
    // remainder ends the run as the framing rules say (where either the read itself or
    // the next one notices the end, both give the same outcome in these rows).
    const std::string extra(3 << 20, '\x5a');
    auto longer = [&](const std::string& framed) {
        std::string out;
        trackgen::RecordBuilder(out)
            .begin()
            .raw(framed.substr(4, framed.size() - 8))
            .raw(extra)
            .end();
        return out;
    };
    auto period_rec = [](PeriodFields p, int32_t ntrk) {
        std::string out;
        trackgen::write_period(out, p, ntrk);
        return out;
    };
    auto track_rec = [](const TrackRecord& t) {
        std::string out;
        trackgen::write_track(out, t);
        return out;
    };
    const TrackRecord r1 = track_record(202000100, 1.0f), r2 = track_record(202000101, 2.0f);
    const std::string head = header_bytes(fault_header("7.0"));
    // Group 1 of the selected source, with no records; group 2 with two.
    const std::string g1 = period_rec(period(1, 1, 1), 0);
    const std::string g2 = period_rec(period(1, 1, 2), 2) + track_rec(r1) + track_rec(r2);
    const std::string plain = head + g1 + g2;
    const std::string long_g1 = longer(g1);
    const std::string long_g2 =
        longer(period_rec(period(1, 1, 2), 2)) + longer(track_rec(r1)) + track_rec(r2);
    const std::string plot = run_track(plain).plot;
    ASSERT_EQ(line_count(plot), 17u);

    HeaderFields two = fault_header("7.0");
    two.comments = {"Fault test", "second"};
    std::string long_comment = header_bytes(two);
    {
        const std::vector<test::RecordSpan> spans = test::record_spans(long_comment);
        const test::RecordSpan c = spans[3]; // the second comment
        long_comment = long_comment.substr(0, c.start) +
                       longer(long_comment.substr(c.start, c.end - c.start)) +
                       long_comment.substr(c.end);
    }

    struct Row {
        const char* name;
        std::string track;
        int status;
        std::string plot;
    } rows[] = {
        {"whole file", head + long_g1 + long_g2, 0, plot},
        {"end inside the period record of an empty group",
         (head + long_g1).substr(0, head.size() + 1000000), 0, first_lines(plot, 15)},
        {"end inside a track record that is not the last",
         (head + g1 + long_g2).substr(0, plain.size() + 5000000), 12, first_lines(plot, 15)},
        {"end inside a comment record", long_comment.substr(0, 2000000), 12, ""},
        {"whole header with a long comment record", long_comment, 0, first_lines(plot, 15)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Outcome o = run_track(row.track);
        EXPECT_EQ(o.status, row.status) << o.err;
        EXPECT_EQ(o.list, "");
        if (row.status == 0) {
            EXPECT_EQ(o.err, "");
        } else {
            EXPECT_TRUE(has(o.err, "end of file")) << o.err;
        }
        EXPECT_EQ(o.plot, row.plot);
    }
}

TEST(FramingFaults, FailuresKeepExactlyTheLinesWritten) {
    // Shows that a run ending with a read failure after megabytes of output holds
    // exactly the lines written before it, also when an older, longer plot file of the
    // same name was there.
    std::string track = header_bytes(fault_header("7.0"));
    const std::vector<TrackRecord> recs(200, track_record(202000100, 1.0f));
    for (int g = 0; g < 60; ++g) trackgen::write_group(track, period(1, 1, g), recs); // 12000 lines
    const std::string full = run_track(track).plot;
    ASSERT_EQ(line_count(full), 15u + 12000u);
    const std::string before_last = first_lines(full, 15 + 59 * 200);
    const std::string cut = track.substr(0, track.size() - 100);
    struct Row {
        const char* name;
        std::string older;
    } rows[] = {{"no older plot file", ""},
                {"older, longer plot file", std::string(full.size() + 4096, '#')}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Outcome o = run_track(cut, "STACK1", "out.plt", [&](const TempDir& d) {
            if (!row.older.empty()) write_file(d.file("out.plt"), row.older);
        });
        EXPECT_EQ(o.status, 12) << o.err;
        EXPECT_TRUE(has(o.err, "end of file")) << o.err;
        EXPECT_TRUE(o.plot == before_last)
            << "plot of " << o.plot.size() << " bytes, want " << before_last.size();
    }
}

TEST(ShortRecords, ShorterThanWhatIsRead) {
    // Shows that a record with fewer data bytes than its items need is the
    // record-too-short failure (status 8) wherever it stands, and that the plot file
    // keeps the lines written before it.
    auto ints = [](std::initializer_list<int32_t> v) {
        std::string s;
        for (int32_t x : v) trackgen::append_i32(s, x);
        return s;
    };
    std::string one_group = header_bytes(fault_header("7.0"));
    trackgen::write_group(one_group, period(1, 1, 1),
                          std::vector<TrackRecord>{track_record(202000100, 1.0f)});

    std::string ident;
    trackgen::RecordBuilder(ident)
        .begin()
        .text("KELPAX.DAT", 16)
        .text("7.0", 16)
        .text("", 63)
        .end();
    std::string run_short;
    {
        trackgen::RecordBuilder b(run_short);
        b.begin().text("KELPAX.DAT", 16).text("7.0", 16).text("", 64).end();
        b.begin().i32(0).end();
        b.begin().raw(std::string(259, ' ')).end();
    }
    std::string names_short;
    {
        HeaderFields h = fault_header("7.0");
        h.srcnames = {{}};
        h.nsources = {2}; // the names record then holds its type number only
        names_short = header_bytes(h);
    }
    std::string v1_table_short;
    {
        HeaderFields h = fault_header("1.0");
        h.srcnames = {};
        v1_table_short = header_bytes(h); // the type table is the last record: 64 bytes
        v1_table_short.resize(v1_table_short.size() - 72);
        trackgen::write_record(v1_table_short, std::string(60, '\0'));
    }
    std::string period_short = one_group;
    trackgen::write_record(period_short, ints({202000100, 0, 202000101, 0, 1, 1, 2}));
    std::string track_short = one_group;
    trackgen::write_period(track_short, period(1, 1, 2), 2);
    std::string rec;
    trackgen::write_track(rec, track_record(202000100, 2.0f));
    track_short += rec;
    trackgen::write_record(track_short, rec.substr(4, 44));
    std::string other_track_short = one_group;
    trackgen::write_period(other_track_short, period(1, 2, 2), 1);
    trackgen::write_record(other_track_short, rec.substr(4, 47));

    struct Row {
        const char* name;
        std::string track;
        bool after_one_group; // the plot file keeps the first group's line; else it is empty
    } rows[] = {
        {"identification record of 95 bytes", ident, false},
        {"run record of 259 bytes", run_short, false},
        {"names record without its names", names_short, false},
        {"version-1 type table of 60 bytes", v1_table_short, false},
        {"period record of 28 bytes", period_short, true},
        {"second track record of 44 bytes", track_short, true},
        {"track record of 47 bytes in another source's group", other_track_short, true},
    };
    const std::string one_group_plot = run_track(one_group).plot;
    ASSERT_EQ(line_count(one_group_plot), 16u); // the header and the first group's line
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Outcome o = run_track(row.track);
        EXPECT_EQ(o.status, 8) << o.err;
        EXPECT_TRUE(has(o.err, "too short")) << o.err;
        EXPECT_EQ(o.plot, row.after_one_group ? one_group_plot : "");
        EXPECT_EQ(o.list, "");
    }
}

// ---------------------------------------------------------------------------------------
// Counts at and beyond the capacities
// ---------------------------------------------------------------------------------------

std::vector<std::string> names(int32_t n, const std::string& prefix) {
    std::vector<std::string> v;
    for (int32_t i = 1; i <= n; ++i) v.push_back(prefix + std::to_string(i));
    return v;
}

std::string capacity_lines(const std::string& reader, const std::string& arrays,
                           const std::string& param, const std::string& count_name, int32_t count) {
    return " \r\n Error in " + reader + ":  " + arrays + " too small\r\n Arrays use " + param +
           " =  " +
           std::to_string(param == "MXSRC"     ? 1000
                          : param == "MXTYPES" ? 13
                                               : 200) +
           "\r\n Input file contains " + count_name + " =  " + std::to_string(count) +
           "\r\n Increase parameter " + param + " and recompile\r\n";
}

// The source line of the plot file (line 10 of a UTM header): the source, its type and its number.
std::string source_line(const std::string& name, int32_t itype, int32_t isrc) {
    std::ostringstream s;
    s << pad(name, 16);
    s.width(6), s << itype;
    s.width(6), s << isrc;
    return L(s.str());
}

TEST(Capacities, SourceNamesPerType) {
    // Shows that MXSRC = 1000 names fit in a type of every version, that a count above
    // it in any type halts with the five capacity lines naming the largest count, and
    // that zero and negative counts pass the check and have no names record.
    struct Row {
        const char* version;
        std::vector<int32_t> counts;
        std::string request;
        std::string reader; // empty: the header is accepted
        int32_t largest;
        std::string plot_source_line; // for an accepted header; empty: the source is not found
    } rows[] = {
        {"7.0", {1000}, "s1_1000", "", 0, source_line("S1_1000", 1, 1000)},
        {"7.0", {2, 1000}, "S2_1000", "", 0, source_line("S2_1000", 2, 1000)},
        {"TNG-3.0", {1000}, "S1_999", "", 0, source_line("S1_999", 1, 999)},
        {"1.0", {1000}, "S1_1000", "", 0, source_line("S1_1000", 1, 1000)},
        {"1.1", {0, 0, 0, 0, 0, 0, 0, 1000}, "S8_1000", "", 0, source_line("S8_1000", 8, 1000)},
        {"7.0", {1001}, "S1_1", "RDHD_V70", 1001, ""},
        {"7.0", {5, 1001}, "S1_1", "RDHD_V70", 1001, ""},
        {"7.0", {1002, 1001, 3}, "S1_1", "RDHD_V70", 1002, ""},
        {"7.0", {3, kMax}, "S1_1", "RDHD_V70", kMax, ""},
        {"TNG-3.0", {1001}, "S1_1", "RDHD_V30", 1001, ""},
        {"1.0", {1001}, "S1_1", "RDHD_V1", 1001, ""},
        {"1.1", {0, 0, 0, 0, 0, 0, 0, 1001}, "S1_1", "RDHD_V1", 1001, ""},
        {"1.0", {kMin, kMax}, "S1_1", "RDHD_V1", kMax, ""},
        {"7.0", {-5, 1}, "S2_1", "", 0, source_line("S2_1", 2, 1)},
        {"7.0", {kMin, 0, 2}, "S3_2", "", 0, source_line("S3_2", 3, 2)},
        {"TNG-3.0", {-1, 1}, "S2_1", "", 0, source_line("S2_1", 2, 1)},
        {"1.0", {-1, kMin, 1}, "S3_1", "", 0, source_line("S3_1", 3, 1)},
        {"7.0", {0, -3}, "S1_1", "", 0, ""},
        {"1.1", {}, "S1_1", "", 0, ""},
    };
    for (const Row& row : rows) {
        std::ostringstream trace;
        trace << row.version;
        for (int32_t c : row.counts) trace << " " << c;
        SCOPED_TRACE(trace.str());
        HeaderFields h = fault_header(row.version);
        h.srcnames.clear();
        for (std::size_t i = 0; i < row.counts.size(); ++i) {
            const int32_t c = row.counts[i];
            const bool read = row.reader.empty() && c > 0;
            h.srcnames.push_back(
                read ? names(c, std::string("S").append(std::to_string(i + 1)).append("_"))
                     : std::vector<std::string>{});
        }
        h.nsources = row.counts;
        if (row.version[0] != '1') h.ntypes = static_cast<int32_t>(row.counts.size());
        Outcome o = run_track(header_bytes(h), row.request);
        EXPECT_EQ(o.out, "");
        if (!row.reader.empty()) {
            EXPECT_EQ(o.status, 1) << o.err;
            EXPECT_EQ(o.err, "HALT in " + row.reader + " -- see list file\n");
            EXPECT_EQ(o.list, capacity_lines(row.reader, "Source arrays", "MXSRC", "NSOURCES",
                                             row.largest));
            EXPECT_EQ(o.plot, "");
            EXPECT_TRUE(o.plot_exists);
        } else if (row.plot_source_line.empty()) {
            EXPECT_EQ(o.status, 1) << o.err;
            EXPECT_EQ(o.err, "HALT in TRAKHDR -- see list file\n");
            EXPECT_EQ(o.list, not_found_lines(row.request, ""));
            EXPECT_EQ(o.plot, "");
        } else {
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_EQ(o.err, "");
            EXPECT_EQ(o.list, "");
            EXPECT_TRUE(has(o.plot, L("UTC+0000") + row.plot_source_line)) << o.plot.substr(0, 800);
        }
    }
}

TEST(Capacities, SourceTypes) {
    // Shows that MXTYPES = 13 source types are accepted, that more halt before the
    // count record is read (with capacity lines in the manner of MXSRC), also for a
    // count that could never be read, and that zero or negative type counts read an
    // empty count record and find no source. A version-1 header always has 8 types.
    auto types = [](int n) {
        std::vector<std::vector<std::string>> v;
        for (int i = 1; i <= n; ++i) v.push_back({std::string("T").append(std::to_string(i))});
        return v;
    };
    std::string v1_table;
    for (int i = 1; i <= 8; ++i)
        v1_table.append("  ")
            .append(pad(std::string("T").append(std::to_string(i)), 16))
            .append("     ")
            .append(std::to_string(i))
            .append("     1\r\n");
    struct Row {
        const char* version;
        int names;      // types with one name each in the file
        int32_t ntypes; // the count the run record declares
        std::string request;
        int status;
        std::string err, list, plot_source_line;
    } rows[] = {
        {"7.0", 13, 13, "t13", 0, "", "", source_line("T13", 13, 1)},
        {"TNG-3.0", 13, 13, "T1", 0, "", "", source_line("T1", 1, 1)},
        {"7.0", 14, 14, "T1", 1, "HALT in RDHD_V70 -- see list file\n",
         capacity_lines("RDHD_V70", "Source type arrays", "MXTYPES", "NTYPES", 14), ""},
        {"TNG-3.0", 14, 14, "T1", 1, "HALT in RDHD_V30 -- see list file\n",
         capacity_lines("RDHD_V30", "Source type arrays", "MXTYPES", "NTYPES", 14), ""},
        {"7.0", 14, kMax, "T1", 1, "HALT in RDHD_V70 -- see list file\n",
         capacity_lines("RDHD_V70", "Source type arrays", "MXTYPES", "NTYPES", kMax), ""},
        {"7.0", 0, 0, "T1", 1, "HALT in TRAKHDR -- see list file\n", not_found_lines("T1", ""), ""},
        {"7.0", 0, -1, "T1", 1, "HALT in TRAKHDR -- see list file\n", not_found_lines("T1", ""),
         ""},
        {"TNG-3.0", 0, kMin, "T1", 1, "HALT in TRAKHDR -- see list file\n",
         not_found_lines("T1", ""), ""},
        {"1.0", 9, 8, "T9", 1, "HALT in TRAKHDR -- see list file\n",
         not_found_lines("T9", v1_table), ""},
        {"1.1", 9, 8, "T8", 0, "", "", source_line("T8", 8, 1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.version << " ntypes " << row.ntypes);
        HeaderFields h = fault_header(row.version);
        h.srcnames = types(row.names);
        std::string bytes;
        if (row.version[0] == '1') {
            bytes = header_bytes(h);
        } else if (row.ntypes > 14) {
            // Written with 14 types, then declared as more.
            bytes = header_bytes(h);
            const std::vector<test::RecordSpan> spans = test::record_spans(bytes);
            bytes =
                test::patched(bytes, spans[3].start + 4 + 132, static_cast<uint32_t>(row.ntypes));
        } else {
            h.ntypes = row.ntypes;
            bytes = header_bytes(h);
        }
        Outcome o = run_track(bytes, row.request);
        EXPECT_EQ(o.status, row.status) << o.err;
        EXPECT_EQ(o.err, row.err);
        EXPECT_EQ(o.list, row.list);
        if (row.status == 0) {
            EXPECT_TRUE(has(o.plot, L("UTC+0000") + row.plot_source_line)) << o.plot.substr(0, 800);
        } else {
            EXPECT_EQ(o.plot, "");
        }
    }
}

TEST(Capacities, TrackRecordsPerGroup) {
    // Shows that a group of MXTRAK = 200 records is written whole, that a count above it
    // halts with the five capacity lines before any record of the group is read, the
    // plot file keeping the lines of the groups before, and that a zero or negative count
    // reads no track record, so the next record is the next group's period record.
    const std::string head = header_bytes(fault_header("7.0"));
    std::string before = head;
    trackgen::write_group(before, period(1, 1, 1),
                          std::vector<TrackRecord>{track_record(202000100, 1.0f)});
    std::string after;
    trackgen::write_group(after, period(1, 1, 3),
                          std::vector<TrackRecord>{track_record(202000101, 3.0f)});
    const std::string plot_before = run_track(before).plot;
    const std::string plot_around = run_track(before + after).plot;
    ASSERT_EQ(line_count(plot_before), 16u);
    ASSERT_EQ(line_count(plot_around), 17u);

    struct Row {
        int32_t ntrk; // the count the period record announces
        int records;  // track records that follow it
        int status;
        std::string plot; // empty: 200 lines more than plot_around
    } rows[] = {
        {200, 200, 0, ""},         {201, 201, 1, plot_before}, {201, 0, 1, plot_before},
        {kMax, 0, 1, plot_before}, {0, 0, 0, plot_around},     {-1, 0, 0, plot_around},
        {kMin, 0, 0, plot_around},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ntrk);
        std::string track = before;
        PeriodFields p = period(1, 1, 2);
        p.ntrk = row.ntrk;
        trackgen::write_group(track, p,
                              std::vector<TrackRecord>(static_cast<std::size_t>(row.records),
                                                       track_record(202000100, 2.0f)));
        Outcome o = run_track(track + after);
        EXPECT_EQ(o.status, row.status) << o.err;
        EXPECT_EQ(o.out, "");
        if (row.status == 1) {
            EXPECT_EQ(o.err, "HALT in TRAKDAT -- see list file\n");
            EXPECT_EQ(o.list,
                      capacity_lines("TRAKDAT", "TRAK arrays are", "MXTRAK", "NTRK", row.ntrk));
        } else {
            EXPECT_EQ(o.err, "");
            EXPECT_EQ(o.list, "");
        }
        if (row.plot.empty()) {
            // The group of 200 written whole between the lines before and after it.
            std::string group;
            for (int k = 0; k < 200; ++k)
                group += L(" 2020010100 30 2.00000000 2.50000000 4.00000000 5.00000000 60.0000000 "
                           "10.0000000 800.000000 3 2020010100 0 2020010101 0 2");
            EXPECT_EQ(o.plot, plot_before + group + plot_around.substr(plot_before.size()));
        } else {
            EXPECT_EQ(o.plot, row.plot);
        }
    }
}

TEST(Capacities, CommentCounts) {
    // Shows that the comment count is trusted: a zero or negative count reads no comment
    // record, and a count larger than the comments present reads the records that
    // follow as comments, until one is too short or the file ends.
    struct Row {
        const char* name;
        std::optional<int32_t> ncomment;
        std::vector<std::string> comments;
        trackgen::HeaderBody body;
        int status;
    } rows[] = {
        {"zero", 0, {}, trackgen::HeaderBody::automatic, 0},
        {"negative", -1, {}, trackgen::HeaderBody::automatic, 0},
        {"most negative", kMin, {}, trackgen::HeaderBody::automatic, 0},
        {"largest, the count record read as a comment",
         kMax,
         {"c"},
         trackgen::HeaderBody::automatic,
         8},
        {"three announced, one present", 3, {"c"}, trackgen::HeaderBody::none, 12},
        {"negative, a comment present", -1, {"c"}, trackgen::HeaderBody::automatic, 8},
    };
    // The plot file of the same header without any comment: line 3 all blanks.
    HeaderFields none = fault_header("7.0");
    none.comments = {};
    const std::string no_comment_plot = run_track(header_bytes(none)).plot;
    ASSERT_EQ(first_lines(no_comment_plot, 3).substr(first_lines(no_comment_plot, 2).size()),
              L(std::string(132, ' ')));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HeaderFields h = fault_header("7.0");
        h.ncomment = row.ncomment;
        h.comments = row.comments;
        h.body = row.body;
        Outcome o = run_track(header_bytes(h));
        EXPECT_EQ(o.status, row.status) << o.err;
        EXPECT_EQ(o.list, "");
        if (row.status == 0) {
            EXPECT_EQ(o.plot, no_comment_plot);
        } else {
            EXPECT_EQ(o.plot, "");
            EXPECT_TRUE(has(o.err, row.status == 8 ? "too short" : "end of file")) << o.err;
        }
    }
}

TEST(WideFields, UtmZoneTooWideIsAsterisksAndTheRunGoesOn) {
    // Shows that a value too wide for its field in the plot-file header is written as
    // asterisks and is no failure.
    struct Row {
        int32_t zone;
        std::string line6;
    } rows[] = {{9999, "9999N   "},
                {10000, "****N   "},
                {-999, "-999N   "},
                {-1000, "****N   "},
                {kMin, "****N   "}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.zone);
        HeaderFields h = fault_header("7.0");
        h.utmzone = row.zone;
        Outcome o = run_track(header_bytes(h));
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.list, "");
        EXPECT_TRUE(has(o.plot, L("UTM     ") + L(row.line6) + L("WGS-84  02-21-2003  ")))
            << o.plot;
    }
}

// ---------------------------------------------------------------------------------------
// Halt texts of the whole program
// ---------------------------------------------------------------------------------------

TEST(HaltTexts, HeaderHalts) {
    // Shows each header halt as the program reports it: the halt text alone on standard
    // error, the explanation (if any) in the list file, status 1, and a plot file that
    // was created but received nothing.
    struct Row {
        const char* name;
        std::function<void(HeaderFields&)> change;
        std::string err, list;
    } rows[] = {
        {"dataset name in lower case", [](HeaderFields& h) { h.dsname = "kelpax.dat"; },
         "HALT in TRAKHDR -- see list file\n", " TRAKHDR Error - unknown dataset: kelpax.dat\r\n"},
        {"blank dataset name", [](HeaderFields& h) { h.dsname = ""; },
         "HALT in TRAKHDR -- see list file\n", " TRAKHDR Error - unknown dataset: \r\n"},
        {"version 7.00",
         [](HeaderFields& h) {
             h.version = "7.00";
             h.body = trackgen::HeaderBody::none;
         },
         "HALT in TRAKHDR -- see list file\n",
         " TRAKHDR Error - unknown dataset version: 7.00\r\n"},
        {"version tng-3.0",
         [](HeaderFields& h) {
             h.version = "tng-3.0";
             h.body = trackgen::HeaderBody::v70;
         },
         "HALT in TRAKHDR -- see list file\n",
         " TRAKHDR Error - unknown dataset version: tng-3.0\r\n"},
        {"version-1 unknown projection",
         [](HeaderFields& h) {
             h.version = "1.0";
             h.proj = "MERC";
         },
         "HALI in RDHD_V1 -- see list file\n", " RDHD_V1 Error - unknown projection: MERC    \r\n"},
        {"version-1 names record with its position, not its type code",
         [](HeaderFields& h) {
             h.version = "1.1";
             h.srcnames = {{}, {}, {"P"}};
             h.typecodes = {1, 2, 5, 4, 5, 6, 7, 8};
             h.rectypes = {1, 2, 3};
         },
         "RDHD_V1: Bad Source TYPE\n", ""},
        {"TNG-3.0 names record of the wrong type",
         [](HeaderFields& h) {
             h.version = "TNG-3.0";
             h.srcnames = {{"A"}, {"B"}};
             h.rectypes = {1, 1};
         },
         "RDHD_V30: Bad Source TYPE\n", ""},
        {"7.0 names record of the wrong type",
         [](HeaderFields& h) {
             h.srcnames = {{"A"}, {"B"}};
             h.rectypes = {2, 2};
         },
         "RDHD_V70: Bad Source TYPE\n", ""},
        {"TNG-3.0 unknown projection",
         [](HeaderFields& h) {
             h.version = "TNG-3.0";
             h.proj = "utm";
         },
         "HALI in RDHD_V30 -- see list file\n",
         " RDHD_V30 Error - unknown projection: utm     \r\n"},
        {"7.0 unknown projection", [](HeaderFields& h) { h.proj = " UTM"; },
         "HALI in RDHD_V70 -- see list file\n",
         " RDHD_V70 Error - unknown projection:  UTM    \r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HeaderFields h = fault_header("7.0");
        row.change(h);
        Outcome o = run_track(header_bytes(h));
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_EQ(o.err, row.err);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.list, row.list);
        EXPECT_TRUE(o.plot_exists);
        EXPECT_EQ(o.plot, "");
    }
}

TEST(HaltTexts, CalendarHaltsKeepTheLinesBefore) {
    // Shows the GRDAY halt where the data lines and the run end meet an invalid day: one
    // blank line on standard output, the halt text, the report in the list file, and a
    // plot file that holds exactly the lines written before.
    auto grday_list = [](int32_t iyr, int32_t ijul) {
        std::ostringstream s;
        s << "\r\n\r\n  ERROR in SUBR. GRDAY -- invalid Julian day \r\n\r\n  iyr = ";
        s.width(5), s << iyr;
        s << "   ijul = ";
        s.width(5), s << ijul;
        return s.str() + "\r\n";
    };
    const std::string head = header_bytes(fault_header("7.0"));
    std::string good = head;
    trackgen::write_group(good, period(1, 1, 1),
                          std::vector<TrackRecord>{track_record(202000100, 1.0f)});
    const std::string plot_good = run_track(good).plot;
    ASSERT_EQ(line_count(plot_good), 16u);

    // The second record of a selected group on day 366 of 2003.
    std::string snapshot = head;
    trackgen::write_group(
        snapshot, period(1, 1, 1),
        std::vector<TrackRecord>{track_record(202000100, 1.0f), track_record(200336600, 2.0f)});
    // The end of a later selected group's period on day 0.
    std::string period_end = good;
    PeriodFields p = period(1, 1, 2);
    p.dathr_e = 202000000;
    trackgen::write_group(period_end, p, std::vector<TrackRecord>{track_record(202000100, 1.0f)});
    // A run whose start hour is out of range: the advanced end lands on day 401 of 2004.
    HeaderFields late = fault_header("7.0");
    late.begyr = 2003, late.begjul = 365, late.beghr = 23 + 24 * 400, late.nsteps = 1,
    late.stepsec = 3600;

    struct Row {
        const char* name;
        std::string track;
        std::string list;
        std::string plot;
    } rows[] = {
        {"snapshot time of the selected source", snapshot, grday_list(2003, 366), plot_good},
        {"period end of the selected source", period_end, grday_list(2020, 0), plot_good},
        {"end of the run", header_bytes(late), grday_list(2004, 401), first_lines(plot_good, 12)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Outcome o = run_track(row.track);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_EQ(o.out, " \r\n");
        EXPECT_EQ(o.err, "Halted in GRDAY -- see list file.\n");
        EXPECT_EQ(o.list, row.list);
        EXPECT_EQ(o.plot, row.plot);
    }
}

} // namespace
} // namespace zephalor
