// zephalor-gis's parts: the command line read into options, the line layer's points
// through the external sort (spilled and merged in several passes, against an in-memory
// sort), and the packed spatial index of a GeoPackage (SQLite's check, and box queries
// through it against a scan).
#include <algorithm>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include "gis/gis_support.h"
#include "support/testutil.h"
#include "tools/gis/gis.h"
#include "tools/gis/gis_output.h"
#include "tools/gis/gpkg_rtree.h"
#include "tools/gis/puff_lines.h"

namespace zephalor::gis {
namespace {

TEST(GisArgs, OptionsAndOperands) {
    struct Row {
        std::vector<std::string> args;
        bool ok;
        std::string what; // the error, or a summary of the options
    } rows[] = {
        {{"t.dat", "o.gpkg"}, true, "t.dat o.gpkg sources= native=0"},
        {{"--native", "t.dat", "--source", "a", "o.gpkg", "--source=b"},
         true,
         "t.dat o.gpkg sources=a,b native=1"},
        {{"t.dat", "o.gpkg", "--so", "x", "--nat"}, true, "t.dat o.gpkg sources=x native=1"},
        {{"t.dat", "--show-crs"}, true, "t.dat  sources= native=0"},
        {{"t.dat", "o.gpkg", "--source="}, true, "t.dat o.gpkg sources= native=0"},
        {{"--", "--t.dat", "-o"}, true, "--t.dat -o sources= native=0"},
        {{"t.dat", "o.gpkg", "--sh"}, true, "t.dat o.gpkg sources= native=0"},
        {{"t.dat", ""}, false, "the OUTPUT name is empty"},
        {{"t.dat", "o", "--crs", " "}, false, "--crs: the definition is empty"},
        {{"t.dat", "o", "--lc"}, false, "option '--lco' requires an argument"},
        {{"t.dat", "o", "--"}, true, "t.dat o sources= native=0"},
    };
    for (const Row& row : rows) {
        std::string trace;
        for (const std::string& a : row.args) trace += "[" + a + "]";
        SCOPED_TRACE(trace);
        GisOptions o;
        std::string error;
        ASSERT_EQ(parse_gis_args(row.args, o, error), row.ok) << error;
        if (!row.ok) {
            EXPECT_EQ(error, row.what);
            continue;
        }
        std::string sources;
        for (const std::string& s : o.sources) sources += (sources.empty() ? "" : ",") + s;
        EXPECT_EQ(o.track + " " + o.output + " sources=" + sources +
                      " native=" + (o.native ? "1" : "0"),
                  row.what);
    }
}

// Points of many puffs in random order of arrival, with the puff's records spread out.
std::vector<LinePoint> scattered_points(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<LinePoint> pts(n);
    for (std::size_t i = 0; i < n; ++i) {
        pts[i].type = 1 + static_cast<int32_t>(rng() % 3);
        pts[i].number = 1 + static_cast<int32_t>(rng() % 4);
        pts[i].puff = static_cast<int32_t>(rng() % 50) - 5;
        pts[i].has_position = static_cast<int32_t>(rng() % 2);
        pts[i].gx = static_cast<double>(i);
        pts[i].time = static_cast<int64_t>(i);
    }
    return pts;
}

TEST(PuffLines, SpilledAndMergedInPassesAsSortedInMemory) {
    // Shows that the puffs come out whole, in (type, number, puff) order, each puff's
    // points in arrival order, whether the points fit one chunk or take three merge passes.
    const std::vector<LinePoint> pts = scattered_points(20000, 7);
    std::vector<LinePoint> want = pts;
    for (std::size_t i = 0; i < want.size(); ++i) want[i].seq = i;
    std::stable_sort(want.begin(), want.end(), LineOrder());
    struct Row {
        std::size_t chunk, fan_in, runs;
    } rows[] = {{1 << 20, 64, 0},
                {1000, 64, 19},
                {100, 3, 199},
                {7, 2, 2857}}; // runs spilled before the end
    for (const Row& row : rows) {
        SCOPED_TRACE("chunk " + std::to_string(row.chunk) + ", fan-in " +
                     std::to_string(row.fan_in));
        test::TempDir dir;
        std::vector<LinePoint> got;
        std::size_t puffs = 0;
        {
            PuffLines lines(dir.path().string(), row.chunk, row.fan_in);
            for (const LinePoint& p : pts) lines.add(p);
            EXPECT_EQ(lines.runs(), row.runs);
            double last = 0;
            lines.finish(
                [&](std::span<const LinePoint> puff) {
                    ++puffs;
                    for (const LinePoint& p : puff) {
                        EXPECT_TRUE(same_puff(p, puff.front()));
                        got.push_back(p);
                    }
                },
                [&](double f) {
                    EXPECT_GE(f, last);
                    last = f;
                });
            EXPECT_EQ(last, 1.0);
        }
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].seq, want[i].seq) << i;
            ASSERT_EQ(got[i].gx, want[i].gx) << i;
        }
        std::size_t distinct = 1;
        for (std::size_t i = 1; i < want.size(); ++i)
            distinct += same_puff(want[i - 1], want[i]) ? 0 : 1;
        EXPECT_EQ(puffs, distinct);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "spill files left";
    }
}

// A GeoPackage with a model layer indexed by GDAL and a layer of points without an index.
struct Package {
    test::TempDir dir;
    std::string path = dir.file("p.gpkg");
    std::unique_ptr<GDALDataset> ds;
    Package(const std::vector<std::pair<double, double>>& xy, std::vector<int64_t>& ids) {
        GDALAllRegister();
        GDALDriver* d = GetGDALDriverManager()->GetDriverByName("GPKG");
        ds.reset(d->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
        OGRLayer* model = ds->CreateLayer("model", nullptr, wkbLineString, nullptr);
        const char* no_index[] = {"SPATIAL_INDEX=NO", nullptr};
        OGRLayer* pts = ds->CreateLayer("pts", nullptr, wkbPoint, const_cast<char**>(no_index));
        OGRFeature f(pts->GetLayerDefn());
        ds->StartTransaction();
        for (const auto& [x, y] : xy) {
            f.SetGeometryDirectly(new OGRPoint(x, y));
            f.SetFID(OGRNullFID);
            EXPECT_EQ(pts->CreateFeature(&f), OGRERR_NONE);
            ids.push_back(f.GetFID());
        }
        ds->CommitTransaction();
        (void)model;
        ds.reset(); // GDAL makes the model's index when it closes
        ds.reset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
    }
    std::string value(const std::string& sql) { return test::sql_value(*ds, sql); }
};

TEST(GpkgRtree, PackedIndexPassesSqlitesCheckAndAnswersBoxQueries) {
    // Shows trees of one leaf, of two levels and of three, built through a spilled sort:
    // SQLite's rtreecheck passes, the depth is as packed, box queries match a scan.
    struct Row {
        std::size_t n;
        std::string depth; // of the root
    } rows[] = {{0, "0"}, {51, "0"}, {52, "1"}, {2601, "1"}, {2602, "2"}, {20000, "2"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.n);
        std::mt19937 rng(static_cast<unsigned>(row.n));
        std::uniform_real_distribution<double> u(-50.0, 50.0);
        std::vector<std::pair<double, double>> xy(row.n);
        for (auto& p : xy) p = {u(rng) * 3.0, u(rng)};
        std::vector<int64_t> ids;
        Package pkg(xy, ids);
        ASSERT_TRUE(pkg.ds);
        GdalErrors errors(2);
        {
            GpkgRtree index(pkg.dir.path().string(), 500, 4);
            for (std::size_t i = 0; i < xy.size(); ++i)
                index.add(ids[i], xy[i].first, xy[i].second);
            ASSERT_TRUE(index.write(*pkg.ds, "pts", "geom", "model", errors, pkg.path));
        }
        EXPECT_EQ(pkg.value("SELECT rtreecheck('rtree_pts_geom')"), "ok");
        EXPECT_EQ(pkg.value("SELECT count(*) FROM rtree_pts_geom"), std::to_string(row.n));
        EXPECT_EQ(
            pkg.value("SELECT hex(substr(data, 1, 2)) FROM rtree_pts_geom_node WHERE nodeno = 1"),
            "000" + row.depth);
        pkg.ds.reset(); // and open again, as a reader does
        pkg.ds.reset(GDALDataset::Open(pkg.path.c_str(), GDAL_OF_VECTOR));
        OGRLayer* l = pkg.ds->GetLayerByName("pts");
        ASSERT_NE(l, nullptr);
        for (int q = 0; q < 6; ++q) {
            const double x0 = -150.0 + 40.0 * q, y0 = -50.0 + 12.0 * q;
            l->SetSpatialFilterRect(x0, y0, x0 + 60.0, y0 + 25.0);
            std::size_t scan = 0;
            for (const auto& [x, y] : xy)
                scan += x >= x0 && x <= x0 + 60.0 && y >= y0 && y <= y0 + 25.0 ? 1 : 0;
            std::size_t through_index = 0;
            for (auto& f : *l) {
                (void)f;
                ++through_index;
            }
            EXPECT_EQ(through_index, scan) << "query " << q;
        }
        EXPECT_EQ(test::listing(pkg.dir.path().string()), (std::vector<std::string>{"p.gpkg"}));
    }
}

TEST(GpkgRtree, NoModelIndexChangesNothing) {
    std::vector<int64_t> ids;
    Package pkg({{1, 2}}, ids);
    EXPECT_EQ(pkg.value("SELECT DisableSpatialIndex('model', 'geom')"), "1");
    GdalErrors errors(2);
    GpkgRtree index(pkg.dir.path().string());
    index.add(ids[0], 1, 2);
    EXPECT_FALSE(index.write(*pkg.ds, "pts", "geom", "model", errors, pkg.path));
    EXPECT_EQ(pkg.value("SELECT count(*) FROM sqlite_master WHERE name LIKE 'rtree_pts%'"), "0");
}

} // namespace
} // namespace zephalor::gis
