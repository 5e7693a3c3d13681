// zephalor-split end to end, beside zephalor on the same files. For every source of
// generated track files of every version and projection, with endings placed inside
// them, the split's plot file is the one zephalor writes for that source and the source
// table's status is zephalor's exit status; the list file, the console and the exit
// status tell each ending as zephalor does. Then the file names, duplicate names, the
// --source filters, 13,000 sources under a small open-file limit, outputs that cannot be
// written, and the command line.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/csv_rows.h"
#include "support/fault.h"
#include "support/fixtures.h"
#include "support/plot_header.h"
#include "support/run.h"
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

std::string split_bin() {
    return test::tool_bin("zephalor-split");
}

RunResult split(const std::string& cwd, const std::vector<std::string>& args) {
    return test::run_in(cwd, split_bin(), args);
}

class Split : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(test::zephalor_bin().empty()) << "ZEPHALOR_BIN is not set";
        ASSERT_TRUE(fs::exists(split_bin())) << "no zephalor-split at '" << split_bin() << "'";
    }
};

// A stored name as the program shows it: upper-cased, trailing blanks removed.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// --- the source table --------------------------------------------------------------------

struct TableRow {
    std::vector<std::string> fields; // type, number, name, file, groups, records, status
    int type() const { return std::stoi(fields.at(0)); }
    int number() const { return std::stoi(fields.at(1)); }
    const std::string& name() const { return fields.at(2); }
    const std::string& file() const { return fields.at(3); }
    long groups() const { return std::stol(fields.at(4)); }
    long records() const { return std::stol(fields.at(5)); }
    int status() const { return std::stoi(fields.at(6)); }
};

// The rows of the source table; the header line is checked and left out.
std::vector<TableRow> parse_table(const std::string& text) {
    const std::string head = "type,number,name,file,groups,records,status\r\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    std::vector<std::vector<std::string>> fields;
    const std::string_view body = std::string_view(text).substr(std::min(head.size(), text.size()));
    EXPECT_TRUE(test::csv_rows(body, fields));
    std::vector<TableRow> rows;
    for (std::vector<std::string>& f : fields) {
        EXPECT_EQ(f.size(), 7u);
        rows.push_back(TableRow{std::move(f)});
    }
    return rows;
}

std::vector<TableRow> read_table(const std::string& outdir) {
    return parse_table(read_file((fs::path(outdir) / "sources.csv").string()));
}

// The data lines of a plot file: the lines after the column names.
long data_lines(const std::string& plot) {
    return test::plot_data_lines(plot);
}

// --- zephalor for one source ------------------------------------------------------------

struct Source {
    std::string name; // as stored
    int32_t type = 0;
    int32_t number = 0;
};

std::vector<Source> sources_of(const HeaderFields& h) {
    std::vector<Source> s;
    for (std::size_t i = 0; i < h.srcnames.size(); ++i)
        for (std::size_t j = 0; j < h.srcnames[i].size(); ++j)
            s.push_back(
                {h.srcnames[i][j], static_cast<int32_t>(i + 1), static_cast<int32_t>(j + 1)});
    return s;
}

struct ZRun {
    int status = -1;
    std::string out, err, plot, list;
};

// zephalor in `dir` on track.dat, selecting `name`.
ZRun zephalor_for(const TempDir& dir, const std::string& name) {
    test::write_control(dir, "z.inp", "track.dat", "z.plt", name);
    const RunResult r = test::run_zephalor(dir.path().string(), {"z.inp"});
    ZRun z;
    z.status = r.status, z.out = r.out, z.err = r.err;
    z.plot = read_file(dir.file("z.plt"));
    z.list = read_file(dir.file("ZEPHALOR.LST"));
    fs::remove(dir.file("z.plt"));
    return z;
}

std::string own_line(const Source& s) {
    return " Source '" + upper(s.name) + "', type " + std::to_string(s.type) + ", number " +
           std::to_string(s.number) + ":\r\n";
}
std::string own_prefix(const Source& s) {
    return "zephalor-split: source '" + upper(s.name) + "', type " + std::to_string(s.type) +
           ", number " + std::to_string(s.number) + ": ";
}

// The defining property on one track file whose source names zephalor tells apart:
// `own_halts` are the sources whose runs halt on a snapshot date of their own, in the order
// of those dates in the file. The split runs twice: into a fresh directory with the
// default open-file set, and over older, longer plot files with one file open at a time.
void expect_zephalor_files(const std::string& track, const HeaderFields& h,
                           const std::vector<std::string>& own_halts) {
    TempDir dir;
    write_file(dir.file("track.dat"), track);
    const std::vector<Source> sources = sources_of(h);

    std::map<std::string, ZRun> z;
    const ZRun* common = nullptr; // a source not halted on its own: the ending every such one meets
    int worst = 0;
    for (const Source& s : sources) {
        ZRun& r = z[s.name] = zephalor_for(dir, s.name);
        worst = std::max(worst, r.status);
        const bool own = std::find(own_halts.begin(), own_halts.end(), s.name) != own_halts.end();
        if (own) {
            EXPECT_EQ(r.status, 1) << s.name;
        } else if (common == nullptr) {
            common = &r;
        } else {
            EXPECT_EQ(r.list, common->list) << s.name;
            EXPECT_EQ(r.err, common->err) << s.name;
            EXPECT_EQ(r.status, common->status) << s.name;
        }
    }
    std::string list, err;
    for (const std::string& name : own_halts) {
        const auto s = std::find_if(sources.begin(), sources.end(),
                                    [&](const Source& x) { return x.name == name; });
        ASSERT_NE(s, sources.end());
        list += own_line(*s) + z[name].list;
        err += own_prefix(*s) + z[name].err;
    }
    if (common != nullptr) list += common->list, err += common->err;
    const std::string out = common != nullptr ? common->out : "";

    struct SplitRun {
        const char* what;
        std::string outdir;
        std::vector<std::string> extra;
        bool older_files;
    };
    for (const SplitRun& run :
         {SplitRun{"new directory", "new/out", {}, false},
          SplitRun{
              "one file open at a time, over longer files", "older", {"--open-files=1"}, true}}) {
        SCOPED_TRACE(run.what);
        if (run.older_files) {
            // Every plot file exists already, longer than anything written now.
            fs::create_directories(dir.file(run.outdir));
            for (const TableRow& row : read_table(dir.file("new/out")))
                write_file(dir.file(run.outdir + "/" + row.file()),
                           std::string(300000, 'x') + "\r\n");
        }
        std::vector<std::string> args = {"track.dat", run.outdir};
        args.insert(args.end(), run.extra.begin(), run.extra.end());
        const RunResult r = split(dir.path().string(), args);
        EXPECT_EQ(r.status, worst) << r.err;
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(read_file(dir.file(run.outdir + "/ZEPHALOR.LST")), list);
        const std::vector<TableRow> table = read_table(dir.file(run.outdir));
        ASSERT_EQ(table.size(), sources.size());
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const Source& s = sources[i];
            SCOPED_TRACE(s.name);
            const TableRow& row = table[i];
            EXPECT_EQ(row.type(), s.type);
            EXPECT_EQ(row.number(), s.number);
            EXPECT_EQ(row.name(), upper(s.name));
            EXPECT_EQ(row.status(), z[s.name].status);
            const std::string plot = read_file(dir.file(run.outdir + "/" + row.file()));
            EXPECT_EQ(plot, z[s.name].plot);
            EXPECT_EQ(row.records(), data_lines(z[s.name].plot));
        }
    }
}

// --- generated track files ----------------------------------------------------------------

struct VersionCase {
    const char* version;
    const char* proj;
};

HeaderFields split_header(const VersionCase& c) {
    HeaderFields h;
    h.version = c.version;
    h.proj = c.proj;
    h.prjtxt = {"33.0N", "45.0N", "97.0W", "40.0N"};
    h.comments = {"Split test", "second comment"};
    h.srcnames = {{"Alpha", "bravo 2", "C/3"}, {"delta", "e,cho"}};
    h.begyr = 2019, h.begjul = 365, h.beghr = 20, h.nsteps = 6, h.stepsec = 3600;
    return h;
}

// Snapshot groups written one after another.
class Groups {
  public:
    explicit Groups(std::string header) : bytes_(std::move(header)) {}

    // A group of n records of source (type, num); record `bad` (from 0) gets a snapshot
    // date-hour whose day is not in its year.
    Groups& add(int32_t type, int32_t num, int n, int bad = -1) {
        std::vector<TrackRecord> recs(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) {
            TrackRecord& t = recs[static_cast<std::size_t>(k)];
            t.ss_dathr = k == bad ? 201936600 : julian(hour_ + k % 3);
            t.ss_sec = 60 * k;
            t.x = 1.5f * static_cast<float>(ipnum_) + 0.25f * static_cast<float>(k);
            t.y = -4210.0f + static_cast<float>(k);
            t.z = 10.0f + static_cast<float>(type);
            t.sig_y = 3.0f + 0.1f * static_cast<float>(k);
            t.sig_z = 1.0f / 3.0f;
            t.zi = 850.0f;
            t.age_sec = 900.0f * static_cast<float>(k);
            t.pf_code = num;
        }
        trackgen::write_group(bytes_, period(type, num), recs);
        return *this;
    }
    // A period record announcing ntrk records, and `written` of them.
    Groups& announce(int32_t type, int32_t num, int32_t ntrk, int written = 0) {
        trackgen::write_period(bytes_, period(type, num), ntrk);
        for (int k = 0; k < written; ++k) trackgen::write_track(bytes_, TrackRecord{julian(hour_)});
        return *this;
    }
    Groups& period_dates(int32_t b, int32_t e) {
        next_b_ = b, next_e_ = e;
        return *this;
    }
    // Raw bytes, or the last n bytes cut off.
    Groups& raw(const std::string& b) {
        bytes_ += b;
        return *this;
    }
    Groups& cut(std::size_t n) {
        bytes_.resize(bytes_.size() - n);
        return *this;
    }
    // The groups every scenario starts with: every source, a group without records, a
    // negative count, the most records a group may have, and sources the header lacks.
    Groups& base() {
        return add(1, 1, 3)
            .add(2, 1, 2)
            .add(7, 1, 1)
            .add(1, 2, 0)
            .announce(1, 1, -1)
            .add(2, 2, 200)
            .add(1, 3, 2)
            .add(2, 1, 1)
            .add(2, 9, 2);
    }
    const std::string& bytes() const { return bytes_; }

  private:
    int32_t julian(int h) const {
        // 2019 day 365 from hour 20, into 2020.
        const int hour = 20 + h;
        return hour < 24 ? 201936500 + hour : 202000100 + (hour - 24);
    }
    PeriodFields period(int32_t type, int32_t num) {
        PeriodFields p;
        p.src_type = type, p.src_num = num, p.ipnum = ++ipnum_;
        p.dathr_b = next_b_ != 0 ? next_b_ : julian(hour_);
        p.dathr_e = next_e_ != 0 ? next_e_ : julian(hour_ + 1);
        p.sec_b = 30, p.sec_e = 3630;
        next_b_ = next_e_ = 0;
        hour_ = (hour_ + 1) % 6;
        return p;
    }

    std::string bytes_;
    int32_t ipnum_ = 0;
    int hour_ = 0;
    int32_t next_b_ = 0, next_e_ = 0;
};

std::string header_bytes(const HeaderFields& h) {
    std::string out;
    trackgen::write_header(out, h);
    return out;
}

// A track record 8 bytes short.
std::string short_track_record() {
    std::string out;
    trackgen::RecordBuilder b(out);
    b.begin();
    for (int i = 0; i < 10; ++i) b.i32(202000100);
    b.end();
    return out;
}
std::string short_period_record() {
    std::string out;
    trackgen::RecordBuilder b(out);
    b.begin();
    for (int i = 0; i < 7; ++i) b.i32(1);
    b.end();
    return out;
}

struct Scenario {
    const char* name;
    bool needs_run_record; // the version-1 header has none
    std::function<HeaderFields(HeaderFields)> header;
    std::function<void(Groups&)> groups;
    std::vector<std::string> own_halts;
};

std::vector<Scenario> scenarios() {
    auto same = [](HeaderFields h) { return h; };
    return {
        {"every source complete", false, same, [](Groups& g) { g.base(); }, {}},
        {"two sources halt on their own snapshot dates",
         false,
         same,
         [](Groups& g) {
             g.base()
                 .add(2, 1, 4, 2)
                 .add(1, 1, 2)
                 .add(2, 2, 1)
                 .add(1, 1, 3, 0)
                 .add(1, 3, 1)
                 .add(2, 1, 2, 0)
                 .add(1, 2, 2);
         },
         {"delta", "Alpha"}},
        {"own halt, then the file ends inside a group",
         false,
         same,
         [](Groups& g) { g.base().add(2, 2, 3, 1).add(1, 1, 2).announce(1, 2, 3, 1); },
         {"e,cho"}},
        {"own halt, then a short track record",
         false,
         same,
         [](Groups& g) {
             g.base().add(1, 3, 2, 1).add(1, 1, 2).announce(2, 1, 2, 1).raw(short_track_record());
         },
         {"C/3"}},
        {"short track record of a source no one selects",
         false,
         same,
         [](Groups& g) { g.base().announce(9, 9, 1).raw(short_track_record()).add(1, 1, 1); },
         {}},
        {"short period record",
         false,
         same,
         [](Groups& g) { g.base().raw(short_period_record()); },
         {}},
        {"file ends inside a period record",
         false,
         same,
         [](Groups& g) { g.base().announce(1, 1, 0).cut(10); },
         {}},
        {"group over MXTRAK",
         false,
         same,
         [](Groups& g) { g.base().add(1, 2, 1, 0).announce(2, 1, 201).add(1, 1, 1); },
         {"bravo 2"}},
        {"bad period begin in a group of no selected source",
         false,
         same,
         [](Groups& g) {
             g.base().add(1, 1, 1).period_dates(0, 202000101).add(7, 1, 1).add(1, 1, 1);
         },
         {}},
        {"bad period end in a group of a source",
         false,
         same,
         [](Groups& g) { g.base().period_dates(202000100, 200336600).add(2, 2, 2).add(1, 1, 1); },
         {}},
        {"every source halts before the file is damaged",
         false,
         same,
         [](Groups& g) {
             g.base()
                 .add(1, 3, 1, 0)
                 .add(1, 1, 2, 1)
                 .add(2, 2, 1, 0)
                 .add(1, 2, 3, 2)
                 .add(2, 1, 1, 0)
                 .announce(1, 1, 5, 1);
         },
         {"C/3", "Alpha", "e,cho", "bravo 2", "delta"}},
        {"domain edge out of the single-precision range",
         true,
         [](HeaderFields h) {
             h.dxkm = 3.0e38f;
             h.ixend = 1000;
             return h;
         },
         [](Groups& g) { g.base(); },
         {}},
        {"run start on a day not in its year",
         true,
         [](HeaderFields h) {
             h.begjul = 366;
             return h;
         },
         [](Groups& g) { g.base(); },
         {}},
        {"run length more than a day backwards",
         true,
         [](HeaderFields h) {
             h.nsteps = -25;
             return h;
         },
         [](Groups& g) { g.base(); },
         {}},
    };
}

class SplitVersions : public Split, public testing::WithParamInterface<VersionCase> {};

TEST_P(SplitVersions, EverySourceGetsZephalorsFileAndStatus) {
    const VersionCase& c = GetParam();
    const bool v1 = std::string(c.version)[0] == '1';
    for (const Scenario& sc : scenarios()) {
        if (sc.needs_run_record && v1) continue;
        SCOPED_TRACE(sc.name);
        const HeaderFields h = sc.header(split_header(c));
        Groups g(header_bytes(h));
        sc.groups(g);
        expect_zephalor_files(g.bytes(), h, sc.own_halts);
    }
}

std::vector<VersionCase> version_cases() {
    std::vector<VersionCase> v;
    for (const char* version : {"1.0", "1.1", "TNG-3.0", "7.0"})
        for (const char* proj : {"UTM", "LCC", "PS", "EM", "LAZA", "TTM"})
            v.push_back({version, proj});
    return v;
}

INSTANTIATE_TEST_SUITE_P(AllVersions, SplitVersions, testing::ValuesIn(version_cases()),
                         [](const testing::TestParamInfo<VersionCase>& i) {
                             std::string n =
                                 std::string("v") + i.param.version + "_" + i.param.proj;
                             for (char& ch : n)
                                 if (ch == '.' || ch == '-') ch = '_';
                             return n;
                         });

HeaderFields small_header(std::vector<std::vector<std::string>> names) {
    HeaderFields h = split_header({"7.0", "LCC"});
    h.srcnames = std::move(names);
    return h;
}

TEST_F(Split, EveryGroupAndRecordCounted) {
    // Shows the table of a complete run: header order, the groups read and the data
    // lines written per source (a group without records and one with a negative count
    // count as groups), names CSV-quoted where they need it.
    const HeaderFields h = split_header({"7.0", "UTM"});
    Groups g(header_bytes(h));
    g.base().add(1, 1, 2);
    TempDir dir;
    write_file(dir.file("track.dat"), g.bytes());
    const RunResult r = split(dir.path().string(), {"track.dat", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir.file("out/sources.csv")),
              "type,number,name,file,groups,records,status\r\n"
              "1,1,ALPHA,ALPHA.plt,3,5,0\r\n"
              "1,2,BRAVO 2,BRAVO_2.plt,1,0,0\r\n"
              "1,3,C/3,C_3.plt,1,2,0\r\n"
              "2,1,DELTA,DELTA.plt,2,3,0\r\n"
              "2,2,\"E,CHO\",E_CHO.plt,1,200,0\r\n");
    EXPECT_EQ(read_file(dir.file("out/ZEPHALOR.LST")), "");
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(dir.file("out")))
        files.insert(e.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"ALPHA.plt", "BRAVO_2.plt", "C_3.plt", "DELTA.plt",
                                            "E_CHO.plt", "ZEPHALOR.LST", "sources.csv"}));
}

TEST_F(Split, FileNamesFromOddAndCollidingNames) {
    // Shows the naming rules on the files themselves: odd bytes, an empty name, names equal
    // once mapped or once letter case is ignored, a suffixed name meeting a plain one;
    // and that each of these files is still zephalor's.
    const HeaderFields h =
        small_header({{"a b", "A_B", "", "source", "x\"y,\xe9"}, {"q_-2-2", "Q+", "q*  "}});
    Groups g(header_bytes(h));
    g.add(1, 1, 1)
        .add(1, 2, 2)
        .add(1, 3, 1)
        .add(1, 4, 1)
        .add(1, 5, 1)
        .add(2, 1, 1)
        .add(2, 2, 2)
        .add(2, 3, 1);
    expect_zephalor_files(g.bytes(), h, {});
    TempDir dir;
    write_file(dir.file("track.dat"), g.bytes());
    ASSERT_EQ(split(dir.path().string(), {"track.dat", "out"}).status, 0);
    std::vector<std::string> names, files;
    for (const TableRow& row : read_table(dir.file("out")))
        names.push_back(row.name()), files.push_back(row.file());
    EXPECT_EQ(names, (std::vector<std::string>{"A B", "A_B", "", "SOURCE", "X\"Y,\xe9", "Q_-2-2",
                                               "Q+", "Q*"}));
    EXPECT_EQ(files, (std::vector<std::string>{"A_B-1-1.plt", "A_B-1-2.plt", "source-1-3.plt",
                                               "SOURCE-1-4.plt", "X_Y__.plt", "Q_-2-2-2-1.plt",
                                               "Q_-2-2.plt", "Q_-2-3.plt"}));
    for (const std::string& f : files) EXPECT_TRUE(fs::is_regular_file(dir.file("out/" + f))) << f;
    EXPECT_NE(read_file(dir.file("out/sources.csv")).find("\r\n1,5,\"X\"\"Y,\xe9\",X_Y__.plt,"),
              std::string::npos);
}

TEST_F(Split, DuplicateNamesEachGetTheirOwnFile) {
    // Shows that of a name stored twice each source gets the file zephalor would write if
    // it were the one found: for the later one zephalor on this file, for the earlier one
    // zephalor on the file with the later one renamed; their endings differ.
    const HeaderFields h = small_header({{"Twin", "solo"}, {"TWIN"}});
    HeaderFields renamed = h;
    renamed.srcnames[1][0] = "OTHER";
    auto groups = [](const HeaderFields& hf) {
        Groups g(header_bytes(hf));
        g.add(1, 1, 2).add(2, 1, 3).add(1, 2, 1).add(1, 1, 2, 1).add(2, 1, 1);
        return g.bytes();
    };
    TempDir dir;
    write_file(dir.file("track.dat"), groups(h));
    const RunResult r = split(dir.path().string(), {"track.dat", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err,
        "zephalor-split: source 'TWIN', type 1, number 1: Halted in GRDAY -- see list file.\n");
    const std::vector<TableRow> table = read_table(dir.file("out"));
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].file(), "TWIN-1-1.plt");
    EXPECT_EQ(table[2].file(), "TWIN-2-1.plt");
    EXPECT_EQ(table[0].status(), 1);
    EXPECT_EQ(table[2].status(), 0);

    const ZRun later = zephalor_for(dir, "twin");
    EXPECT_EQ(later.status, 0);
    EXPECT_EQ(read_file(dir.file("out/TWIN-2-1.plt")), later.plot);
    write_file(dir.file("track.dat"), groups(renamed));
    const ZRun earlier = zephalor_for(dir, "twin");
    EXPECT_EQ(earlier.status, 1);
    EXPECT_EQ(read_file(dir.file("out/TWIN-1-1.plt")), earlier.plot);
    EXPECT_EQ(read_file(dir.file("out/ZEPHALOR.LST")),
              " Source 'TWIN', type 1, number 1:\r\n" + earlier.list);
}

TEST_F(Split, SourceOptionsSelectAsTheControlFileDoes) {
    // Shows --source: letter case ignored, the first 16 characters, the last of a name
    // stored twice, a name given twice, the table in header order whatever the order of
    // the options; and a name not in the file ending the run as zephalor's does, before
    // any plot file or table.
    const HeaderFields h =
        small_header({{"Alpha", "Twin", "bravo 2"}, {"TWIN", "LONGNAME-16CHARS"}});
    Groups g(header_bytes(h));
    g.add(1, 1, 2).add(1, 2, 1).add(2, 1, 3).add(1, 3, 1).add(2, 2, 2);
    TempDir dir;
    write_file(dir.file("track.dat"), g.bytes());
    struct Row {
        std::vector<std::string> args;
        std::vector<std::string> files;
        std::vector<std::string> requests; // what zephalor is given for each file
    } rows[] = {
        {{"--source", "bravo 2", "--source=ALPHA"},
         {"ALPHA.plt", "BRAVO_2.plt"},
         {"Alpha", "bravo 2"}},
        {{"--source=twin", "--so", "Twin"}, {"TWIN.plt"}, {"twin"}},
        {{"--source", "longname-16charsMORE"}, {"LONGNAME-16CHARS.plt"}, {"LONGNAME-16CHARS"}},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[1]);
        const std::string out = "out" + std::to_string(++n);
        std::vector<std::string> args = {"track.dat", out};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const RunResult r = split(dir.path().string(), args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<TableRow> table = read_table(dir.file(out));
        ASSERT_EQ(table.size(), row.files.size());
        for (std::size_t i = 0; i < table.size(); ++i) {
            EXPECT_EQ(table[i].file(), row.files[i]);
            EXPECT_EQ(read_file(dir.file(out + "/" + row.files[i])),
                      zephalor_for(dir, row.requests[i]).plot);
        }
    }
    const RunResult r = split(dir.path().string(),
                              {"track.dat", "missing", "--source", "alpha", "--source", "gamma"});
    const ZRun z = zephalor_for(dir, "gamma");
    EXPECT_EQ(r.status, z.status);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, z.err);
    EXPECT_EQ(r.out, z.out);
    EXPECT_EQ(read_file(dir.file("missing/ZEPHALOR.LST")), z.list);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.file("missing")))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"ZEPHALOR.LST"});
}

TEST_F(Split, HeaderItCannotUseEndsTheRunAsZephalorDoes) {
    // Shows that a header zephalor halts or fails on, and a missing track file, end the
    // run with zephalor's list file, console text and status, and no plot file or table.
    HeaderFields unknown = small_header({{"A"}});
    unknown.dsname = "OTHER.DAT";
    HeaderFields too_many = small_header({{"A"}});
    too_many.nsources = {1001};
    const std::string cut = header_bytes(small_header({{"A", "B"}}));
    struct Row {
        const char* name;
        std::string track;
    } rows[] = {
        {"unknown dataset", header_bytes(unknown)},
        {"source count over MXSRC", header_bytes(too_many)},
        {"end of file inside the header", cut.substr(0, cut.size() - 20)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        write_file(dir.file("track.dat"), row.track);
        const ZRun z = zephalor_for(dir, "A");
        ASSERT_NE(z.status, 0);
        const RunResult r = split(dir.path().string(), {"track.dat", "out"});
        EXPECT_EQ(r.status, z.status);
        EXPECT_EQ(r.err, z.err);
        EXPECT_EQ(r.out, z.out);
        EXPECT_EQ(read_file(dir.file("out/ZEPHALOR.LST")), z.list);
        EXPECT_FALSE(fs::exists(dir.file("out/sources.csv")));
        EXPECT_FALSE(fs::exists(dir.file("out/A.plt")));
    }
    TempDir dir;
    const RunResult r = split(dir.path().string(), {"nosuch.dat", "out"});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.err, "zephalor-split: track file 'nosuch.dat' does not exist\n");
    EXPECT_EQ(read_file(dir.file("out/ZEPHALOR.LST")), "");
    EXPECT_FALSE(fs::exists(dir.file("out/sources.csv")));
}

TEST_F(Split, HeaderWithoutSources) {
    // Shows that a header naming no source gives no plot file, a table of the header line
    // alone, and status 0, without reading the groups (a damaged one is not met).
    const HeaderFields h = small_header({});
    Groups g(header_bytes(h));
    g.announce(1, 1, 3, 1);
    TempDir dir;
    write_file(dir.file("track.dat"), g.bytes());
    const RunResult r = split(dir.path().string(), {"track.dat", "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("out/sources.csv")),
              "type,number,name,file,groups,records,status\r\n");
    EXPECT_EQ(read_file(dir.file("out/ZEPHALOR.LST")), "");
}

TEST_F(Split, ThirteenThousandSourcesUnderASmallOpenFileLimit) {
    // Shows the capacities' limit, 13 types of 1000 sources, under an open-file limit of 64
    // (and a 256 MiB address space where no sanitizer reserves its shadow): every source
    // gets its file, three groups each interleaved with all the others, one source halts
    // on its own, and the files sampled are zephalor's.
    HeaderFields h = small_header({});
    h.srcnames.assign(13, {});
    for (int i = 0; i < 13; ++i)
        for (int j = 0; j < 1000; ++j)
            h.srcnames[static_cast<std::size_t>(i)].push_back("S" + std::to_string(i * 1000 + j));
    Groups g(header_bytes(h));
    for (int round = 0; round < 3; ++round)
        for (int i = 1; i <= 13; ++i)
            for (int j = 1; j <= 1000; ++j)
                g.add(i, j, 1 + (i + j + round) % 2, round == 1 && i == 7 && j == 777 ? 0 : -1);
    TempDir dir;
    write_file(dir.file("track.dat"), g.bytes());
    RunResult r;
    if (test::kWindows) {
        // Windows has no limit of open files to lower: the program is told the 64.
        test::Limits memory;
        memory.memory_bytes = std::uint64_t{256} << 20;
        r = test::run_in(dir.path(), split_bin(), {"--open-files=64", "track.dat", "out"},
                         test::Quoting::runtime, memory);
    } else {
#ifdef ZEPHALOR_TEST_SANITIZER
        const std::string limits = "ulimit -n 64";
#else
        const std::string limits = "ulimit -n 64 && ulimit -v 262144";
#endif
        r = test::run_in(
            dir.path().string(), "/bin/sh",
            {"-c", limits + " && exec \"$0\" \"$@\"", split_bin(), "track.dat", "out"});
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(
        r.err,
        "zephalor-split: source 'S6776', type 7, number 777: Halted in GRDAY -- see list file.\n");
    const std::vector<TableRow> table = read_table(dir.file("out"));
    ASSERT_EQ(table.size(), 13000u);
    std::size_t plots = 0;
    for (const auto& e : fs::directory_iterator(dir.file("out")))
        plots += e.path().extension() == ".plt";
    EXPECT_EQ(plots, 13000u);
    for (std::size_t i :
         {std::size_t{0}, std::size_t{6776}, std::size_t{9998}, std::size_t{12999}}) {
        const TableRow& row = table[i];
        SCOPED_TRACE(row.name());
        const ZRun z = zephalor_for(dir, row.name());
        EXPECT_EQ(row.status(), z.status);
        EXPECT_EQ(row.groups(), i == 6776 ? 2 : 3);
        EXPECT_EQ(read_file(dir.file("out/" + row.file())), z.plot);
    }
}

TEST_F(Split, OutputsThatCannotBeWritten) {
    // Shows that an output directory that cannot be made is status 12 with a diagnostic
    // naming it; that a plot file that cannot be opened or written ends only its source,
    // with status 12 in the table and a diagnostic naming the file, the others going on;
    // and that a table that cannot be written is status 12 after every plot file.
    const HeaderFields h = small_header({{"Alpha", "Beta", "Gamma"}});
    Groups g(header_bytes(h));
    g.add(1, 1, 2).add(1, 2, 2).add(1, 3, 2).add(1, 1, 1);
    TempDir dir;
    write_file(dir.file("track.dat"), g.bytes());
    write_file(dir.file("plain"), "a file\n");
    for (const char* outdir : {"plain", "plain/out"}) {
        SCOPED_TRACE(outdir);
        const RunResult r = split(dir.path().string(), {"track.dat", outdir});
        EXPECT_EQ(r.status, 12);
        EXPECT_EQ(r.err, std::string("zephalor-split: cannot create output directory '") + outdir +
                             "': Not a directory\n");
    }
    EXPECT_EQ(read_file(dir.file("plain")), "a file\n");
    const ZRun gamma = zephalor_for(dir, "gamma");

    fs::create_directories(dir.file("out/ALPHA.plt"));
    const bool have_full = !test::kWindows && fs::exists("/dev/full");
    if (have_full) fs::create_symlink("/dev/full", dir.file("out/BETA.plt"));
    const RunResult r = split(dir.path().string(), {"track.dat", "out"});
    EXPECT_EQ(r.status, 12);
    std::string err = "zephalor-split: cannot open plot file 'out/ALPHA.plt': Is a directory\n";
    if (have_full)
        err += "zephalor-split: cannot write plot file 'out/BETA.plt': No space left on device\n";
    EXPECT_EQ(r.err, err);
    const std::vector<TableRow> table = read_table(dir.file("out"));
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].status(), 12);
    EXPECT_EQ(table[1].status(), have_full ? 12 : 0);
    EXPECT_EQ(table[2].status(), 0);
    EXPECT_EQ(read_file(dir.file("out/GAMMA.plt")), gamma.plot);

    fs::create_directories(dir.file("out2/sources.csv"));
    const RunResult t = split(dir.path().string(), {"track.dat", "out2"});
    EXPECT_EQ(t.status, 12);
    EXPECT_EQ(t.err,
              "zephalor-split: cannot create source table 'out2/sources.csv': Is a directory\n");
    EXPECT_EQ(read_file(dir.file("out2/GAMMA.plt")), gamma.plot);
}

TEST_F(Split, CommandLine) {
    // Shows --help, --version and the usage errors, each with status 2 and a hint.
    const std::string hint = "Try 'zephalor-split --help' for more information.\n";
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string out_start;
        std::string err;
    } rows[] = {
        {{"--help"}, 0, "Usage: zephalor-split [OPTION]... TRACKFILE OUTDIR\n", ""},
        {{"--he"}, 0, "Usage: zephalor-split [OPTION]... TRACKFILE OUTDIR\n", ""},
        {{"--version"}, 0, "zephalor-split (ZEPHALOR) ", ""},
        {{}, 2, "", "zephalor-split: missing track file operand\n" + hint},
        {{"track.dat"},
         2,
         "",
         "zephalor-split: missing output directory operand after 'track.dat'\n" + hint},
        {{"a", "b", "c"}, 2, "", "zephalor-split: extra operand 'c'\n" + hint},
        {{"a", "b", "--source"},
         2,
         "",
         "zephalor-split: option '--source' requires an argument\n" + hint},
        {{"a", "b", "--help=x"},
         2,
         "",
         "zephalor-split: option '--help' doesn't allow an argument\n" + hint},
        {{"a", "b", "--open-files=0"},
         2,
         "",
         "zephalor-split: invalid number of open files '0'\n" + hint},
        {{"a", "b", "--open-files", "x"},
         2,
         "",
         "zephalor-split: invalid number of open files 'x'\n" + hint},
        {{"a", "b", "--json"}, 2, "", "zephalor-split: unrecognized option '--json'\n" + hint},
        {{"-x", "a", "b"}, 2, "", "zephalor-split: invalid option -- 'x'\n" + hint},
    };
    TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.empty() ? "(none)" : row.args[0]);
        const RunResult r = split(dir.path().string(), row.args);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.out.substr(0, row.out_start.size()), row.out_start);
        EXPECT_EQ(r.err, row.err);
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(Split, OperandsAfterDoubleDashAndSourcesBeginningWithADash) {
    // Shows that "--" ends the options, so that names beginning with '-' can be operands,
    // and that a --source value may begin with '-'.
    const HeaderFields h = small_header({{"-dash", "plain"}});
    Groups g(header_bytes(h));
    g.add(1, 1, 1).add(1, 2, 1);
    TempDir dir;
    write_file(dir.file("-track.dat"), g.bytes());
    const RunResult r =
        split(dir.path().string(), {"--source", "-DASH", "--", "-track.dat", "-out"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<TableRow> table = read_table(dir.file("-out"));
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].file(), "-DASH.plt");
}

} // namespace
} // namespace zephalor
