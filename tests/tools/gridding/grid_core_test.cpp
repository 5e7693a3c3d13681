// The gridded measures against grids worked out by hand: records on cell edges and
// corners, one puff crossing several cells, the windows' boundaries, a source filter and
// one grid per source; a record's footprint against the closed form and the footprint's
// sum against its weight; the same grids on any number of threads.
#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "params.h"
#include "support/testutil.h"
#include "textio/halt.h"
#include "textio/textout.h"
#include "tools/gridding/grid.h"
#include "tools/trackgen/trackwriter.h"
#include "util/datetime.h"

namespace zephalor::gridding {
namespace {

using trackgen::PeriodFields;
using trackgen::TrackRecord;

constexpr int32_t kHour0 = 202000100; // 2020, day 1, 0 h

struct Rec {
    float x, y;
    int32_t sec = 0; // seconds after 0 h of the run's day
    float sigma = 0; // sigma_y, in the header's units (km)
};
struct GroupSpec {
    int32_t type = 1, number = 1, puff = 1;
    int32_t begin_s = 0, end_s = 3600; // the period, seconds after 0 h
    std::vector<Rec> recs;
};

int32_t dathr_at(int32_t s) {
    return kHour0 + s / 3600;
}

// The header of the tests' track files: sources S1 and S2 of one type, a day of hours.
std::string header_bytes() {
    trackgen::HeaderFields h;
    h.srcnames = {{"S1", "S2"}};
    h.tzone = "UTC+0000";
    h.nsteps = 24;
    h.stepsec = 3600;
    std::string out;
    trackgen::write_header(out, h);
    return out;
}

std::string track_file(const std::vector<GroupSpec>& groups) {
    std::string out = header_bytes();
    for (const GroupSpec& g : groups) {
        PeriodFields p;
        p.dathr_b = dathr_at(g.begin_s);
        p.sec_b = g.begin_s % 3600;
        p.dathr_e = dathr_at(g.end_s);
        p.sec_e = g.end_s % 3600;
        p.src_type = g.type;
        p.src_num = g.number;
        p.ipnum = g.puff;
        std::vector<TrackRecord> recs;
        for (const Rec& r : g.recs) {
            TrackRecord t;
            t.ss_dathr = dathr_at(r.sec);
            t.ss_sec = r.sec % 3600;
            t.x = r.x;
            t.y = r.y;
            t.sig_y = r.sigma;
            recs.push_back(t);
        }
        trackgen::write_group(out, p, recs);
    }
    return out;
}

struct Pass {
    Result result;
    int status = 0;
    std::string err; // what the run said on standard error
};

// The one pass in process over a grid of extent and cell.
Pass grid_run(const std::string& bytes, Request r, const Extent& e, double cell, int workers = 1) {
    test::TempDir dir;
    const std::string path = dir.file("t.dat");
    test::write_file(path, bytes);
    std::string text;
    TextOut err;
    err.attach_memory(text, "standard error");
    const ReportUnit lstu{err, err};
    Pass run;
    try {
        Opened o;
        std::string zone;
        open_track(path, r, "zephalor-grid", err, lstu, o, zone);
        Layout l;
        l.geo = *geometry_over(e, cell, cell);
        l.windows = *plan_windows(o, r);
        l.layers_per_window = r.by_source ? o.sources.size() : 1;
        run.result = compute(o, l, r, lstu, workers, PlacerFactory(), {});
    } catch (const Halt&) {
        run.status = kExitHalt;
    } catch (const RunFailure& f) {
        run.status = f.status;
    }
    run.err = text;
    return run;
}

Request asking(std::vector<Measure> m) {
    Request r;
    r.measures = std::move(m);
    return r;
}

TEST(GridEdges, ARecordOnAnEdgeIsInTheCellEastAndNorthOfIt) {
    struct Row {
        float x, y;
        int64_t cell; // row * 4 + column, or -1 off the grid
    } rows[] = {
        {0.0f, 0.0f, 0},      {1.0f, 0.0f, 1},  {0.0f, 1.0f, 4},  {1.0f, 1.0f, 5},
        {3.999f, 3.999f, 15}, {4.0f, 0.5f, -1}, {0.5f, 4.0f, -1}, {-0.0f, 0.5f, 0},
        {-1e-6f, 0.5f, -1},   {2.5f, 3.0f, 14}, {0.3f, 0.1f, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.x) + "," + std::to_string(row.y));
        const Pass run = grid_run(track_file({{1, 1, 1, 0, 3600, {{row.x, row.y}}}}),
                                  asking({Measure::count}), {0, 0, 4, 4}, 1.0);
        ASSERT_EQ(run.status, 0);
        const std::vector<double>& v = run.result.values[0];
        for (int64_t c = 0; c < 16; ++c)
            EXPECT_EQ(v[static_cast<std::size_t>(c)], c == row.cell ? 1.0 : 0.0) << c;
        EXPECT_EQ(run.result.stats.off_grid, row.cell < 0 ? 1u : 0u);
    }
}

TEST(GridEdges, EdgesAreComputedAsWrittenForCellsNotExactInBinary) {
    // 0.1 + 2 * 0.1 is just above 0.3: 0.3 lies in the cell below that edge.
    EXPECT_EQ(cell_index(0.3, 0.1, 0.1, 10), 1);
    EXPECT_EQ(cell_index(0.1 + 2 * 0.1, 0.1, 0.1, 10), 2);
    EXPECT_EQ(cell_index(0.1, 0.1, 0.1, 10), 0);
    EXPECT_EQ(cell_index(0.1 + 10 * 0.1, 0.1, 0.1, 10), -1);
    EXPECT_EQ(cell_index(std::nan(""), 0, 1, 10), -1);
    EXPECT_EQ(cell_index(1e300, 0, 1, 10), -1);
}

TEST(GridEdges, CountAloneIsPlacedAsWithTheOtherMeasures) {
    // A count asked alone is gridded by its own loop, two coordinates at a time: on every
    // edge of cells not exact in binary, a float either side of each, and off the grid on
    // all four sides, it must place each record where the loop of the other measures does.
    GroupSpec g;
    for (int i = -3; i <= 13; ++i) {
        const float edge = static_cast<float>(0.1 + i * 0.1);
        for (float v : {std::nextafter(edge, -1.0f), edge, std::nextafter(edge, 2.0f)}) {
            g.recs.push_back({v, 0.55f});
            g.recs.push_back({0.55f, v});
            g.recs.push_back({v, v});
        }
    }
    g.recs.push_back({1e30f, 0.5f});
    g.recs.push_back({0.5f, -1e30f});
    const std::string bytes = track_file({g});
    const Pass alone = grid_run(bytes, asking({Measure::count}), {0.1, 0.1, 1.1, 1.1}, 0.1);
    const Pass with =
        grid_run(bytes, asking({Measure::count, Measure::residence}), {0.1, 0.1, 1.1, 1.1}, 0.1);
    ASSERT_EQ(alone.status, 0);
    ASSERT_EQ(with.status, 0);
    EXPECT_EQ(alone.result.values[0], with.result.values[0]);
    EXPECT_EQ(alone.result.stats.off_grid, with.result.stats.off_grid);
    EXPECT_EQ(alone.result.stats.on_grid, with.result.stats.on_grid);
    EXPECT_GT(alone.result.stats.off_grid, 0u);
    EXPECT_GT(alone.result.stats.on_grid, 0u);
}

TEST(GridFootprint, ItsErfIsTheCLibrarysToTwoRoundings) {
    // Every piece, both signs, the pieces' joins, and on past the last piece, where erf is 1.
    double worst = 0;
    for (int k = -32000; k <= 32000; ++k) {
        const double t = k * 0.00025 + 1e-7 * (k % 7);
        worst = std::max(worst, std::fabs(erf_fast(t) - std::erf(t)));
        EXPECT_EQ(erf_fast(-t), -erf_fast(t)) << t;
    }
    EXPECT_LE(worst, 2.3e-16);
    for (double t : {0.25, 0.5, 1.0, 2.75, 5.75})
        for (double u : {std::nextafter(t, 0.0), t})
            EXPECT_NEAR(erf_fast(u), std::erf(u), 2.3e-16) << u;
    EXPECT_NEAR(erf_fast(0.0), 0.0, 2.3e-16);
    EXPECT_NEAR(erf_fast(6.0), 1.0, 2.3e-16);
    EXPECT_NEAR(erf_fast(1e300), 1.0, 2.3e-16);
    EXPECT_NEAR(erf_fast(-INFINITY), -1.0, 2.3e-16);
}

TEST(GridMeasures, OnePuffCrossingCellsByHand) {
    // Puff 1 of S1: four records in one hour (900 s each) in cells 0, 0, 1, 5; in the next
    // hour two records (1800 s each) in cells 5 and 6. Puff 2: one record in cell 0.
    const std::string t = track_file({
        {1,
         1,
         1,
         0,
         3600,
         {{0.5f, 0.5f, 900}, {0.6f, 0.5f, 1800}, {1.5f, 0.5f, 2700}, {1.5f, 1.5f, 3600}}},
        {1, 1, 1, 3600, 7200, {{1.5f, 1.5f, 5400}, {2.5f, 1.5f, 7200}}},
        {1, 1, 2, 0, 3600, {{0.1f, 0.1f, 3600}}},
    });
    const Pass run = grid_run(t, asking({Measure::count, Measure::puffs, Measure::residence}),
                              {0, 0, 4, 4}, 1.0);
    ASSERT_EQ(run.status, 0);
    const auto& count = run.result.values[0];
    const auto& puffs = run.result.values[1];
    const auto& res = run.result.values[2];
    EXPECT_EQ(count[0], 3);
    EXPECT_EQ(count[1], 1);
    EXPECT_EQ(count[5], 2);
    EXPECT_EQ(count[6], 1);
    EXPECT_EQ(puffs[0], 2);
    EXPECT_EQ(puffs[1], 1);
    EXPECT_EQ(puffs[5], 1); // puff 1 twice, counted once
    EXPECT_EQ(puffs[6], 1);
    EXPECT_DOUBLE_EQ(res[0], 0.25 + 0.25 + 1.0);
    EXPECT_DOUBLE_EQ(res[1], 0.25);
    EXPECT_DOUBLE_EQ(res[5], 0.25 + 0.5);
    EXPECT_DOUBLE_EQ(res[6], 0.5);
    double total = 0;
    for (double v : res) total += v;
    EXPECT_DOUBLE_EQ(total, 3.0); // puff-hours: two hours of puff 1, one of puff 2
}

TEST(GridWindows, BoundariesAndTheRunsEnd) {
    // Windows of 6 h over the 24-h run: 0-6, 6-12, 12-18, 18-24 h; a record at 6 h is in
    // the second, one at the run's end (24 h) in the last, one after it in none.
    const std::string t = track_file({{1,
                                       1,
                                       1,
                                       0,
                                       3600,
                                       {{0.5f, 0.5f, 0},
                                        {0.5f, 0.5f, 21599},
                                        {0.5f, 0.5f, 21600},
                                        {0.5f, 0.5f, 86400},
                                        {0.5f, 0.5f, 90000}}}});
    Request r = asking({Measure::count});
    r.window_s = 6 * 3600;
    const Pass run = grid_run(t, r, {0, 0, 1, 1}, 1.0);
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.result.layout.windows.list.size(), 4u);
    const auto& v = run.result.values[0];
    EXPECT_EQ(v, (std::vector<double>{2, 1, 0, 1}));
    EXPECT_EQ(run.result.stats.outside_windows, 1u);

    r.window_s = 0;
    r.window_day = true;
    const Pass day = grid_run(t, r, {0, 0, 1, 1}, 1.0);
    ASSERT_EQ(day.result.layout.windows.list.size(), 1u);
    EXPECT_EQ(day.result.values[0], (std::vector<double>{4}));
}

TEST(GridSources, FilterAndOneGridPerSource) {
    const std::string t = track_file({
        {1, 1, 1, 0, 3600, {{0.5f, 0.5f, 900}}},
        {1, 2, 1, 0, 3600, {{1.5f, 0.5f, 900}, {1.5f, 0.5f, 1800}}},
        {1, 7, 1, 0, 3600, {{1.5f, 0.5f, 900}}}, // a source the header does not name
    });
    Request r = asking({Measure::count});
    r.sources = {"s2"};
    Pass run = grid_run(t, r, {0, 0, 2, 1}, 1.0);
    EXPECT_EQ(run.result.values[0], (std::vector<double>{0, 2}));
    r.sources.clear();
    r.by_source = true;
    run = grid_run(t, r, {0, 0, 2, 1}, 1.0);
    EXPECT_EQ(run.result.values[0], (std::vector<double>{1, 0, 0, 2}));
    EXPECT_EQ(run.result.stats.unlisted_groups, 1u);
    EXPECT_EQ(run.result.stats.unlisted_records, 1u);
    r.sources = {"NOSUCH"};
    EXPECT_EQ(grid_run(t, r, {0, 0, 2, 1}, 1.0).status, kExitHalt);
}

TEST(GridMeasures, ResidenceOfVeryLongPeriodsAddsUpWithoutWrapping) {
    // Each group's period runs from year 1 to year 21000 (about 6.6e11 s, 6.9e17 units of
    // 2^-20 s): fourteen such groups in one cell pass 2^63 units, and their sum must still
    // be exact; beyond 2^64 units (about 4.9e9 puff-hours) a cell holds that most.
    const int64_t period = track_seconds(21000, 1, 0, 0) - track_seconds(1, 1, 0, 0);
    const double unit = kResidenceUnitsPerSecond;
    struct Row {
        int groups;
        double hours;
    } rows[] = {
        {14, 14.0 * static_cast<double>(period) / 3600.0},
        {20, 20.0 * static_cast<double>(period) / 3600.0},
        {40, 18446744073709551615.0 / unit / 3600.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.groups);
        trackgen::HeaderFields h;
        h.srcnames = {{"S1"}};
        h.tzone = "UTC+0000";
        std::string t;
        trackgen::write_header(t, h);
        for (int g = 0; g < row.groups; ++g) {
            PeriodFields p;
            p.dathr_b = 100100;     // year 1, day 1, 0 h
            p.dathr_e = 2100000100; // year 21000, day 1, 0 h
            p.ipnum = g + 1;
            TrackRecord r;
            r.ss_dathr = kHour0;
            r.x = r.y = 0.5f;
            trackgen::write_group(t, p, std::vector<TrackRecord>{r});
        }
        for (int workers : {1, 3}) {
            Request req = asking({Measure::residence});
            req.least_per_thread = 1;
            const Pass run = grid_run(t, req, {0, 0, 1, 1}, 1.0, workers);
            ASSERT_EQ(run.status, 0);
            EXPECT_DOUBLE_EQ(run.result.values[0][0], row.hours) << workers;
        }
    }
}

TEST(GridRecords, NonFiniteAndOffGridAreCounted) {
    const std::string t = track_file(
        {{1,
          1,
          1,
          0,
          3600,
          {{NAN, 0.5f, 900}, {0.5f, INFINITY, 900}, {9.0f, 0.5f, 900}, {0.5f, 0.5f, 900}}}});
    const Pass run = grid_run(t, asking({Measure::count}), {0, 0, 1, 1}, 1.0);
    EXPECT_EQ(run.result.stats.nonfinite, 2u);
    EXPECT_EQ(run.result.stats.off_grid, 1u);
    EXPECT_EQ(run.result.stats.on_grid, 1u);
}

double gauss_cell(double a, double b, double m, double s) {
    return 0.5 *
           (std::erf((b - m) / (s * std::sqrt(2.0))) - std::erf((a - m) / (s * std::sqrt(2.0))));
}

TEST(GridFootprint, CellValuesAgainstTheClosedForm) {
    // sigma_y 1.5 km on a km grid of 1 km cells; the same as 1500 m in metres.
    const std::string t = track_file({{1, 1, 1, 0, 3600, {{10.3f, 9.6f, 900, 1.5f}}}});
    const Pass run = grid_run(t, asking({Measure::footprint}), {0, 0, 20, 20}, 1.0);
    ASSERT_EQ(run.status, 0);
    const auto& v = run.result.values[0];
    Request metres = asking({Measure::footprint});
    metres.sigma_metres = true;
    EXPECT_EQ(grid_run(track_file({{1, 1, 1, 0, 3600, {{10.3f, 9.6f, 900, 1500.0f}}}}), metres,
                       {0, 0, 20, 20}, 1.0)
                  .result.values[0],
              v);
    const double x = static_cast<double>(10.3f), y = static_cast<double>(9.6f);
    for (int j = 5; j < 15; ++j)
        for (int i = 5; i < 15; ++i)
            EXPECT_NEAR(v[static_cast<std::size_t>(j * 20 + i)],
                        gauss_cell(i, i + 1, x, 1.5) * gauss_cell(j, j + 1, y, 1.5), 1e-15);
    double sum = 0;
    for (double c : v) sum += c;
    EXPECT_NEAR(sum, 1.0, 1e-8);
    EXPECT_NEAR(sum + run.result.stats.cut_extent + run.result.stats.cut_truncation, 1.0, 1e-12);
}

TEST(GridFootprint, SumsToTheWeightLessWhatFallsOutside) {
    // Near the west edge: the part west of x = 0 is cut off by the extent; with
    // --weight residence each record weighs 0.5 h. A record without a sigma is a point.
    const std::string t =
        track_file({{1, 1, 1, 0, 3600, {{0.7f, 10.0f, 900, 2.0f}, {5.5f, 5.5f, 1800, 0.0f}}}});
    Request r = asking({Measure::footprint});
    r.weight = Weight::residence;
    const Pass run = grid_run(t, r, {0, 0, 20, 20}, 0.5);
    ASSERT_EQ(run.status, 0);
    double sum = 0;
    for (double c : run.result.values[0]) sum += c;
    const double inside =
        gauss_cell(0, 20, static_cast<double>(0.7f), 2.0) * gauss_cell(0, 20, 10.0, 2.0);
    EXPECT_NEAR(sum, 0.5 * inside + 0.5, 1e-6 * (0.5 * inside + 0.5));
    EXPECT_NEAR(run.result.stats.cut_extent, 0.5 * (1 - inside), 1e-9);
    EXPECT_EQ(run.result.stats.point_footprints, 1u);
    // The point's whole weight is in its cell (11, 11), beside a share of the Gaussian.
    const double cell = run.result.values[0][11 * 40 + 11];
    EXPECT_GE(cell, 0.5);
    EXPECT_LT(cell, 0.5 +
                        0.5 * gauss_cell(5.5, 6.0, static_cast<double>(0.7f), 2.0) *
                            gauss_cell(5.5, 6.0, 10.0, 2.0) +
                        1e-12);
}

TEST(GridFootprint, ExtremeSigmasKeepEveryShareFiniteAndTheWeightWhole) {
    // Not finite or not positive: a point. The least float above 0 and the largest: a
    // Gaussian all in one cell, and one spread so thin that all but nothing is cut off.
    struct Row {
        float sigma;
        bool point;
    } rows[] = {
        {NAN, true},     {INFINITY, true}, {-INFINITY, true}, {-1.0f, true},  {0.0f, true},
        {1e-45f, false}, {3.4e38f, false}, {1e-20f, false},   {1e20f, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sigma);
        for (bool metres : {false, true}) {
            Request r = asking({Measure::footprint});
            r.sigma_metres = metres;
            const Pass run =
                grid_run(track_file({{1, 1, 1, 0, 3600, {{2.5f, 2.5f, 900, row.sigma}}}}), r,
                         {0, 0, 5, 5}, 1.0);
            ASSERT_EQ(run.status, 0);
            double sum = 0;
            for (double c : run.result.values[0]) {
                ASSERT_TRUE(std::isfinite(c));
                ASSERT_GE(c, 0.0);
                sum += c;
            }
            const Stats& st = run.result.stats;
            EXPECT_EQ(st.point_footprints, row.point ? 1u : 0u);
            EXPECT_TRUE(std::isfinite(st.cut_extent) && std::isfinite(st.cut_truncation));
            EXPECT_NEAR(sum + st.cut_extent + st.cut_truncation, 1.0, 1e-9);
            if (row.point || row.sigma < 1e-10f) {
                EXPECT_NEAR(run.result.values[0][2 * 5 + 2], 1.0, 1e-12);
            }
        }
    }
}

TEST(GridThreads, TheSameGridsOnAnyThreadCount) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(-2.0f, 42.0f), sig(0.0f, 3.0f);
    std::vector<GroupSpec> groups;
    for (int g = 0; g < 400; ++g) {
        GroupSpec s{1, 1 + g % 2, g % 37, (g % 20) * 3600, (g % 20) * 3600 + 1800 + g, {}};
        for (int k = 0; k < 1 + g % 7; ++k)
            s.recs.push_back({pos(rng), pos(rng), s.begin_s + 60 * k, sig(rng)});
        groups.push_back(s);
    }
    const std::string t = track_file(groups);
    Request r = asking({Measure::count, Measure::puffs, Measure::residence, Measure::footprint});
    r.by_source = true;
    r.window_s = 5 * 3600;
    r.least_per_thread = 1; // every worker gets records
    const Pass one = grid_run(t, r, {0, 0, 40, 40}, 1.0, 1);
    for (int workers : {2, 3, 8}) {
        SCOPED_TRACE(workers);
        const Pass many = grid_run(t, r, {0, 0, 40, 40}, 1.0, workers);
        for (std::size_t m = 0; m < 3; ++m)
            EXPECT_EQ(many.result.values[m], one.result.values[m]) << m;
        const auto& a = one.result.values[3];
        const auto& b = many.result.values[3];
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t c = 0; c < a.size(); ++c)
            ASSERT_NEAR(a[c], b[c], 1e-12 * (1 + std::fabs(a[c])));
    }
}

TEST(GridThreads, TheSameGridsOverManyBatches) {
    // 700 groups of 200 records: three batches for the workers, which wait between them.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(-1.0f, 21.0f), sig(0.0f, 2.0f);
    std::vector<GroupSpec> groups;
    for (int g = 0; g < 700; ++g) {
        GroupSpec s{1, 1 + g % 2, g % 53, (g % 10) * 3600, (g % 10) * 3600 + 3600, {}};
        for (int k = 0; k < 200; ++k)
            s.recs.push_back({pos(rng), pos(rng), s.begin_s + 10 * k, sig(rng)});
        groups.push_back(s);
    }
    const std::string t = track_file(groups);
    Request r = asking({Measure::count, Measure::puffs, Measure::residence, Measure::footprint});
    const Pass one = grid_run(t, r, {0, 0, 20, 20}, 1.0, 1);
    ASSERT_EQ(one.status, 0);
    EXPECT_EQ(one.result.stats.records, 140000u);
    for (int workers : {3, 8}) {
        SCOPED_TRACE(workers);
        const Pass many = grid_run(t, r, {0, 0, 20, 20}, 1.0, workers);
        ASSERT_EQ(many.status, 0);
        for (std::size_t m = 0; m < 3; ++m)
            EXPECT_EQ(many.result.values[m], one.result.values[m]) << m;
        const auto& a = one.result.values[3];
        const auto& b = many.result.values[3];
        for (std::size_t c = 0; c < a.size(); ++c)
            ASSERT_NEAR(a[c], b[c], 1e-12 * (1 + std::fabs(a[c])));
    }
}

// A file read where it is mapped (on two workers or more) against the same file read
// through the track file's buffer: the same grids, counts and endings, whatever the file.
Pass grid_both_ways(const std::string& bytes, Request r, const Extent& e, double cell,
                    int workers) {
    r.map_from = UINT64_MAX;
    const Pass read = grid_run(bytes, r, e, cell, workers);
    r.map_from = 0;
    r.region_bytes = 700; // many regions of a few groups each
    const Pass mapped = grid_run(bytes, r, e, cell, workers);
    EXPECT_EQ(mapped.status, read.status);
    EXPECT_EQ(mapped.err, read.err);
    const Stats &a = read.result.stats, &b = mapped.result.stats;
    EXPECT_EQ(b.records, a.records);
    EXPECT_EQ(b.on_grid, a.on_grid);
    EXPECT_EQ(b.off_grid, a.off_grid);
    EXPECT_EQ(b.nonfinite, a.nonfinite);
    EXPECT_EQ(b.outside_windows, a.outside_windows);
    EXPECT_EQ(b.unlisted_groups, a.unlisted_groups);
    EXPECT_EQ(b.unlisted_records, a.unlisted_records);
    EXPECT_EQ(b.point_footprints, a.point_footprints);
    EXPECT_EQ(mapped.result.values.size(), read.result.values.size());
    for (std::size_t m = 0; m < read.result.values.size() && m < mapped.result.values.size(); ++m) {
        const auto &u = read.result.values[m], &v = mapped.result.values[m];
        EXPECT_EQ(u.size(), v.size());
        for (std::size_t c = 0; c < u.size() && c < v.size(); ++c)
            EXPECT_NEAR(u[c], v[c], 1e-12 * (1 + std::fabs(u[c]))) << m << " " << c;
    }
    return mapped;
}

std::vector<GroupSpec> mixed_groups() {
    // Two named sources, one the header does not name (type 1, number 3), empty groups,
    // windows crossed, records off the grid and not finite.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(-2.0f, 22.0f), sig(0.0f, 2.0f);
    std::vector<GroupSpec> groups;
    for (int g = 0; g < 300; ++g) {
        GroupSpec s{1, 1 + g % 3, g % 29, (g % 12) * 3600, (g % 12) * 3600 + 1800, {}};
        for (int k = 0; k < (g % 11 == 0 ? 0 : 1 + g % 9); ++k)
            s.recs.push_back({k == 5 ? NAN : pos(rng), pos(rng), s.begin_s + 30 * k, sig(rng)});
        groups.push_back(s);
    }
    return groups;
}

// Whether this system maps files (Windows reads them instead: the same grids either way).
#if defined(_WIN32)
constexpr bool kMaps = false;
#else
constexpr bool kMaps = true;
#endif

TEST(GridMapped, TheSameGridsAsReadThroughTheBuffer) {
    const std::string t = track_file(mixed_groups());
    Request r = asking({Measure::count, Measure::puffs, Measure::residence, Measure::footprint});
    r.by_source = true;
    r.window_s = 4 * 3600;
    for (int workers : {2, 5}) {
        SCOPED_TRACE(workers);
        const Pass p = grid_both_ways(t, r, {0, 0, 20, 20}, 1.0, workers);
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(p.result.mapped, kMaps);
        EXPECT_GT(p.result.stats.unlisted_groups, 0u);
        EXPECT_GT(p.result.stats.nonfinite, 0u);
    }
    // The count alone, with its own loop.
    EXPECT_EQ(grid_both_ways(t, asking({Measure::count}), {0, 0, 20, 20}, 1.0, 3).result.mapped,
              kMaps);
}

TEST(GridMapped, RecordsThatLookLikeGroupsAreFoundOut) {
    // Track records whose values, read from their third word on, frame an empty group and
    // then another: a region's search for its first group stops there, in the middle of a
    // group, the regions do not join up, and the buffer's reading takes the file.
    std::string bytes = header_bytes();
    for (int g = 0; g < 12; ++g) {
        PeriodFields p;
        p.dathr_b = p.dathr_e = kHour0;
        p.sec_e = 1800;
        p.src_type = 1;
        p.src_num = 1;
        p.ipnum = g;
        // The first group shorter, so that no region starts where a group does.
        const int n = g == 0 ? MXTRAK / 2 : MXTRAK;
        std::vector<TrackRecord> recs(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) {
            TrackRecord& t = recs[static_cast<std::size_t>(k)];
            t.ss_dathr = kHour0;
            t.ss_sec = 32; // a period record's length
            t.x = static_cast<float>(k % 20), t.y = 1.0f;
            t.sig_y = 0.0f;                                // the next one's count: 0
            t.sig_z = std::bit_cast<float>(uint32_t{32});  // the next one's trailer
            t.age_sec = 0.0f;                              // a count of 0
            t.spare2 = std::bit_cast<float>(uint32_t{32}); // the trailer
            t.pf_code = 32;                                // the next length
        }
        trackgen::write_group(bytes, p, recs);
    }
    const Pass p =
        grid_both_ways(bytes, asking({Measure::count, Measure::residence}), {0, 0, 20, 20}, 1.0, 3);
    EXPECT_EQ(p.status, 0);
    EXPECT_FALSE(p.result.mapped);
    EXPECT_EQ(p.result.stats.records, 11u * MXTRAK + MXTRAK / 2);
}

TEST(GridMapped, EveryOtherFramingAndEveryEndingAsReadThroughTheBuffer) {
    const std::string header = track_file({});
    const std::string whole = track_file(mixed_groups());
    auto put = [](std::string& b, std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    };
    auto word = [](const std::string& b, std::size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
        return v;
    };
    // The period record of the first group of three records or more of a source the header
    // names, and its first track record.
    std::size_t g0 = header.size();
    while (word(whole, g0 + 4 + 28) < 3 || word(whole, g0 + 4 + 16) > 2)
        g0 += 40 + 56 * word(whole, g0 + 4 + 28);
    const std::size_t t0 = g0 + 40;
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"cut inside a track record", whole.substr(0, whole.size() - 30)});
    cases.push_back({"cut inside a period record", whole.substr(0, t0 - 12)});
    cases.push_back({"cut after a period record", whole.substr(0, t0)});
    {
        std::string b = whole;
        put(b, t0 + 56, 44); // a track record too short
        cases.push_back({"a short track record", b});
    }
    {
        // A track record four bytes longer, which the buffer's reading takes as it is and
        // the mapped reading does not.
        std::string longer = whole.substr(t0 + 56, 56);
        longer.insert(52, std::string(4, '\0'));
        put(longer, 0, 52);
        put(longer, 56, 52);
        cases.push_back(
            {"a longer track record", whole.substr(0, t0 + 56) + longer + whole.substr(t0 + 112)});
    }
    {
        std::string b = whole;
        put(b, g0, 36); // a longer period record: what follows is misread from there
        cases.push_back({"a longer period record", b});
    }
    {
        std::string b = whole;
        put(b, t0 + 4, 202036600); // day 366 of 2020 is a day; 202036700 is not
        put(b, t0 + 56 * 2 + 4, 202036700);
        cases.push_back({"a snapshot day not in its year", b});
    }
    {
        std::string b = whole;
        put(b, g0 + 4 + 8, 201936600); // the period's end on day 366 of 2019
        cases.push_back({"a period day not in its year", b});
    }
    {
        std::string b = whole;
        put(b, g0 + 4 + 28, static_cast<uint32_t>(MXTRAK + 1));
        cases.push_back({"more records than MXTRAK", b});
    }
    cases.push_back({"bytes after the last group", whole + std::string(100, 'x')});
    Request r = asking({Measure::count, Measure::residence, Measure::footprint});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each is left to the buffer's reading, which ends the run or reads on as zephalor.
        EXPECT_FALSE(grid_both_ways(c.bytes, r, {0, 0, 20, 20}, 1.0, 3).result.mapped);
    }
}

TEST(GridNormalise, PercentAndArea) {
    const std::string t = track_file(
        {{1,
          1,
          1,
          0,
          3600,
          {{0.5f, 0.5f, 900}, {0.5f, 0.5f, 900}, {2.5f, 0.5f, 900}, {1.5f, 1.5f, 900}}}});
    Request r = asking({Measure::count});
    r.normalise = Normalise::percent;
    EXPECT_EQ(grid_run(t, r, {0, 0, 4, 2}, 2.0).result.values[0], (std::vector<double>{75, 25}));
    r.normalise = Normalise::area;
    EXPECT_EQ(grid_run(t, r, {0, 0, 4, 2}, 2.0).result.values[0],
              (std::vector<double>{0.75, 0.25}));
}

TEST(GridDefaults, NiceCellsAndExtentsRoundedOut) {
    struct Row {
        Extent e;
        double cell;
        int64_t nx, ny;
    } rows[] = {
        {{-1500, -1500, 1500, 1500}, 5, 600, 600},
        {{0, 0, 1000, 10}, 1, 1000, 10},
        {{0.3, 0.2, 1001, 2}, 2, 501, 1},
        {{-3.7, 40.1, 12.2, 52.3}, 0.02, 795, 610},
    };
    for (const Row& row : rows) {
        const Geometry g = default_geometry(row.e);
        EXPECT_DOUBLE_EQ(g.cx, row.cell);
        EXPECT_EQ(g.nx, row.nx);
        EXPECT_EQ(g.ny, row.ny);
        EXPECT_LE(g.x0, row.e.xmin);
        EXPECT_GE(g.x_edge(g.nx), row.e.xmax);
        EXPECT_LT(g.x_edge(g.nx - 1), row.e.xmax); // no cell more than needed
        EXPECT_LE(g.y0, row.e.ymin);
        EXPECT_GE(g.y_edge(g.ny), row.e.ymax);
        EXPECT_LT(g.y_edge(g.ny - 1), row.e.ymax);
    }
}

} // namespace
} // namespace zephalor::gridding
