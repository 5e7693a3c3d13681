// zephalor-grid end to end: the GeoTIFF and the netCDF file read back with GDAL (bands,
// metadata, geotransform, CRS, coordinates and times), each projection's lon/lat grid
// against the records placed through PROJ here, damaged files ending as zephalor ends
// them with nothing left, the statuses of bad usage, an existing OUTPUT and a grid too
// large for memory, and the same grids on one thread and on four.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include "fixtext.h"
#include "head.h"
#include "support/fixtures.h"
#include "support/run.h"
#include "support/testutil.h"
#include "tools/gridding/grid.h"
#include "tools/trackgen/trackwriter.h"
#include "trackio/crs.h"

namespace zephalor::test {
namespace {

std::string grid_bin() {
    return ZEPHALOR_GRID_BIN;
}
std::string example() {
    return std::string(ZEPHALOR_SOURCE_DIR) + "/examples/track.dat";
}

// The program runs inside the test's own directory, so a bare name such as "g.tif" lands there and
// dir.file("g.tif") finds it again.
RunResult grid(const TempDir& dir, std::vector<std::string> args) {
    return run_in(utf8(dir.path()), grid_bin(), args);
}

// A file that GDAL can't open leaves this at its defaults, with zero bands and empty vectors, so a
// test checks bands or nx before it indexes values or meta.
struct Raster {
    int nx = 0, ny = 0, bands = 0;
    // GDAL's order: west edge, cell width, a rotation term, north edge, a rotation term, cell
    // height. The height is negative when rows run southward.
    double gt[6] = {};
    std::string wkt;
    std::vector<std::vector<float>> values; // per band, rows from the north
    std::vector<std::map<std::string, std::string>> meta;
    std::vector<std::string> descriptions;
};

Raster read_raster(const std::string& path) {
    GDALAllRegister();
    Raster r;
    std::unique_ptr<GDALDataset> ds(
        GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!ds) return r;
    r.nx = ds->GetRasterXSize();
    r.ny = ds->GetRasterYSize();
    r.bands = ds->GetRasterCount();
    ds->GetGeoTransform(r.gt);
    if (const OGRSpatialReference* s = ds->GetSpatialRef()) {
        char* w = nullptr;
        // exportToWkt allocates the text and leaves it to the caller, so it is copied into wkt and
        // then released with CPLFree.
        s->exportToWkt(&w);
        r.wkt = w != nullptr ? w : "";
        CPLFree(w);
    }
    // GDAL numbers bands from 1 and the vectors start at 0, so band b ends up at values[b - 1],
    // and likewise in meta and descriptions.
    for (int b = 1; b <= r.bands; ++b) {
        GDALRasterBand* band = ds->GetRasterBand(b);
        std::vector<float> v(static_cast<std::size_t>(r.nx) * static_cast<std::size_t>(r.ny));
        EXPECT_EQ(band->RasterIO(GF_Read, 0, 0, r.nx, r.ny, v.data(), r.nx, r.ny, GDT_Float32, 0, 0,
                                 nullptr),
                  CE_None);
        r.values.push_back(std::move(v));
        std::map<std::string, std::string> m;
        for (const char* k :
             {"measure", "source", "window_begin", "window_end", "units", "normalisation"}) {
            const char* item = band->GetMetadataItem(k);
            m[k] = item != nullptr ? item : "<none>";
        }
        r.meta.push_back(m);
        r.descriptions.push_back(band->GetDescription());
    }
    return r;
}

// Adds in double, since a float total would start to lose small cell values as it grows.
double sum(const std::vector<float>& v) {
    double s = 0;
    for (float f : v) s += static_cast<double>(f);
    return s;
}

// Bands run by measure, then window, then source, so with 2 windows and 6 sources the index is
// (measure * 2 + window) * 6 + source. Index 7 is count, second window, STACK002; index 12 is
// residence, first window, STACK001. The order of the --measure options therefore fixes which
// bands the sums below take.
TEST(GridProgram, GeoTiffBandsAndMetadata) {
    TempDir dir;
    const RunResult r = grid(dir, {example(), "g.tif", "--measure", "count", "--measure",
                                   "residence", "--window", "6", "--by-source", "--cell", "10"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "zephalor-grid: grid: 300 x 300 cells of 10 km, from (-1500, -1500) to (1500, 1500) "
              "(the model's domain, rounded out to the cell)\n");
    EXPECT_NE(r.err.find("zephalor-grid: track records: 384, on the grid 384\n"), std::string::npos)
        << r.err;
    const Raster t = read_raster(dir.file("g.tif"));
    ASSERT_EQ(t.bands, 2 * 2 * 6); // measures, windows, sources
    EXPECT_EQ(t.nx, 300);
    // The origin is the outer corner of the north-west cell, not its centre: x -1500 and y 1500,
    // with 300 cells of 10 km covering the 3000 km across.
    EXPECT_DOUBLE_EQ(t.gt[0], -1500);
    EXPECT_DOUBLE_EQ(t.gt[1], 10);
    EXPECT_DOUBLE_EQ(t.gt[3], 1500);
    EXPECT_DOUBLE_EQ(t.gt[5], -10);
    EXPECT_NE(t.wkt.find("Lambert_Conformal_Conic"), std::string::npos);
    // Every source has 64 records, 8 groups of 15 minutes: 2 h of puff time.
    double count = 0, hours = 0;
    for (int b = 0; b < 12; ++b) count += sum(t.values[static_cast<std::size_t>(b)]);
    for (int b = 12; b < 24; ++b) hours += sum(t.values[static_cast<std::size_t>(b)]);
    // Counts are small whole numbers that a float holds exactly, so they are compared exactly.
    // Residence adds fractions of an hour stored as floats, hence the tolerance: 6 sources of 2 h
    // make 12.
    EXPECT_EQ(count, 384);
    EXPECT_NEAR(hours, 12, 1e-5);
    EXPECT_EQ(t.meta[0].at("measure"), "count");
    EXPECT_EQ(t.meta[0].at("source"), "STACK001");
    EXPECT_EQ(t.meta[7].at("source"), "STACK002");
    EXPECT_EQ(t.meta[7].at("window_begin"), "2020-01-01T08:00:00Z"); // UTC-0500, 21 h local + 6 h
    EXPECT_EQ(t.meta[7].at("window_end"), "2020-01-01T14:00:00Z");
    EXPECT_EQ(t.meta[12].at("units"), "h");
    EXPECT_EQ(t.meta[12].at("normalisation"), "none");
    EXPECT_EQ(t.descriptions[12], "residence (puff-hours in the cell), source STACK001, "
                                  "2020-01-01T02:00:00Z/2020-01-01T08:00:00Z");
}

TEST(GridProgram, RowsRunFromTheNorthAndCellsFollowTheEdgeRule) {
    // One record on the corner (1, 1) of a 3 x 2 grid of 1 km cells: the cell east and
    // north of it, row 0 of the GeoTIFF being the northernmost.
    TempDir dir;
    trackgen::HeaderFields h;
    h.srcnames = {{"S1"}};
    std::string bytes;
    trackgen::write_header(bytes, h);
    trackgen::PeriodFields p;
    p.dathr_b = 202000100;
    p.dathr_e = 202000101;
    std::vector<trackgen::TrackRecord> recs(2);
    recs[0].ss_dathr = recs[1].ss_dathr = 202000100;
    // These coordinates are exact in a float, so the first record lies precisely on the corner and
    // the second precisely on the edge x = 503. A value that needed rounding could fall to either
    // side and test nothing about the rule.
    recs[0].x = 501.0f, recs[0].y = 4001.0f;
    recs[1].x = 503.0f, recs[1].y = 4000.5f; // on the east edge: off the grid
    trackgen::write_group(bytes, p, recs);
    write_file(dir.file("t.dat"), bytes);
    const RunResult r =
        grid(dir, {"t.dat", "g.tif", "--extent", "500,4000,503,4002", "--cell", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("track records off the grid: 1\n"), std::string::npos) << r.err;
    const Raster t = read_raster(dir.file("g.tif"));
    ASSERT_EQ(t.bands, 1);
    // The record at (501, 4001) is in column 1 and in the second row from the south, which is row
    // 0 from the north, so index 0 * 3 + 1 holds the count. The record on the east edge would be
    // column 3 of columns 0 to 2 and appears nowhere.
    EXPECT_EQ(t.values[0], (std::vector<float>{0, 1, 0, 0, 0, 0}));
}

TEST(GridProgram, NetcdfDimensionsCoordinatesTimesAndCrs) {
    TempDir dir;
    ASSERT_EQ(grid(dir, {example(), "g.nc", "--measure", "puffs", "--measure", "footprint",
                         "--window", "3", "--cell", "20", "--by-source"})
                  .status,
              0);
    // The GeoTIFF takes the same window, cell and sources but puffs alone, so its 4 * 6 = 24 bands
    // match the netCDF puffs array one for one.
    ASSERT_EQ(grid(dir, {example(), "g.tif", "--measure", "puffs", "--window", "3", "--cell", "20",
                         "--by-source"})
                  .status,
              0);
    GDALAllRegister();
    // Opened through GDAL's multidimensional interface, which exposes named arrays and their
    // dimensions; the classic raster interface would flatten time and source into bands.
    std::unique_ptr<GDALDataset> ds(
        GDALDataset::Open(dir.file("g.nc").c_str(), GDAL_OF_MULTIDIM_RASTER));
    ASSERT_TRUE(ds);
    auto root = ds->GetRootGroup();
    auto puffs = root->OpenMDArray("puffs");
    ASSERT_TRUE(puffs);
    std::vector<std::string> dims;
    for (const auto& d : puffs->GetDimensions())
        dims.push_back(d->GetName() + "=" + std::to_string(d->GetSize()));
    EXPECT_EQ(dims, (std::vector<std::string>{"time=4", "source=6", "y=150", "x=150"}));
    EXPECT_EQ(puffs->GetUnit(), "1");
    ASSERT_TRUE(puffs->GetSpatialRef());
    EXPECT_NE(std::string(puffs->GetSpatialRef()->GetAttrValue("PROJECTION")), "");
    auto time = root->OpenMDArray("time");
    std::vector<double> t(4);
    // One pair of arrays serves reads of different rank, as GDAL takes one entry per dimension:
    // time uses the first count, 4, x uses count + 3, which points at 150, and puffs uses all
    // four.
    const GUInt64 start[4] = {0, 0, 0, 0};
    size_t count[4] = {4, 6, 150, 150};
    ASSERT_TRUE(time->Read(start, count, nullptr, nullptr,
                           GDALExtendedDataType::Create(GDT_Float64), t.data()));
    // Seconds since 1970 at the start of each window, 10800 apart for windows of 3 hours.
    EXPECT_EQ(t, (std::vector<double>{1577844000, 1577854800, 1577865600,
                                      1577876400})); // 02, 05, 08, 11 h UTC
    auto x = root->OpenMDArray("x");
    std::vector<double> xs(150);
    ASSERT_TRUE(x->Read(start, count + 3, nullptr, nullptr,
                        GDALExtendedDataType::Create(GDT_Float64), xs.data()));
    // Coordinates are cell centres, half of the 20 km cell inside the edges at -1500 and 1500.
    EXPECT_DOUBLE_EQ(xs[0], -1490);
    EXPECT_DOUBLE_EQ(xs[149], 1490);
    // The same values as the GeoTIFF's bands, whose rows run the other way.
    std::vector<float> v(4 * 6 * 150 * 150);
    ASSERT_TRUE(puffs->Read(start, count, nullptr, nullptr,
                            GDALExtendedDataType::Create(GDT_Float32), v.data()));
    const Raster tif = read_raster(dir.file("g.tif"));
    ASSERT_EQ(tif.bands, 24);
    // Here row j counts from the south and the GeoTIFF's from the north, so j = 0 is compared with
    // row 149. The 22500 is the 150 * 150 cells of one time and source, and b runs over the
    // sources within each time in both files.
    for (std::size_t b = 0; b < 24; ++b)
        for (std::size_t j = 0; j < 150; ++j)
            for (std::size_t i = 0; i < 150; ++i)
                ASSERT_EQ(v[b * 22500 + j * 150 + i], tif.values[b][(149 - j) * 150 + i])
                    << b << " " << j << " " << i;
}

// The texts go in the order of the header's projection fields, so their position matters. There
// may be at most four, the number of slots head_of fills.
struct ProjCase {
    const char* name;
    std::string proj, datum;
    std::vector<std::string> texts;
    int32_t zone = 0;
    double x0, y0; // km: the centre of the records
};

// Builds in memory the header that the test also writes to the track file, so that header_crs can
// be asked for its projection without running the program. Both must describe the same projection,
// including the units and hemisphere, which the written header leaves to the writer's defaults.
Head head_of(const ProjCase& c) {
    Head h;
    h.proj = text_of<8>(c.proj);
    h.isutm = c.proj == "UTM";
    h.islcc = c.proj == "LCC";
    h.isps = c.proj == "PS";
    h.isem = c.proj == "EM";
    h.islaza = c.proj == "LAZA";
    h.isttm = c.proj == "TTM";
    h.datumid = text_of<8>(c.datum);
    h.units = text_of<4>("KM");
    h.utmzone = c.zone;
    h.hemi = text_of<4>("N");
    Text<16>* t[] = {&h.prjtxt1, &h.prjtxt2, &h.prjtxt3, &h.prjtxt4};
    for (std::size_t i = 0; i < c.texts.size(); ++i) *t[i] = text_of<16>(c.texts[i]);
    return h;
}

TEST(GridProgram, EveryProjectionsLonLatGridAgainstPointsPlacedThroughProj) {
    const ProjCase cases[] = {
        {"UTM", "UTM", "WGS-84", {}, 17, 500, 4400},
        {"LCC", "LCC", "NWS-84", {"40.0N", "97.0W", "33.0N", "45.0N"}, 0, 100, -200},
        {"PS", "PS", "WGS-84", {"90.0N", "105.0W", "60.0N"}, 0, 0, -3000},
        {"EM", "EM", "WGS-84", {"0.0N", "100.0W"}, 0, 300, 4500},
        {"LAZA", "LAZA", "WGS-84", {"45.0N", "100.0W"}, 0, -150, 80},
        {"TTM", "TTM", "NAR-C", {"40.0N", "90.0W"}, 0, 60, 20},
    };
    for (const ProjCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        trackgen::HeaderFields h;
        h.srcnames = {{"S1"}};
        h.proj = c.proj;
        h.datumid = c.datum;
        h.utmzone = c.zone;
        for (std::size_t i = 0; i < c.texts.size(); ++i) h.prjtxt[i] = c.texts[i];
        std::string bytes;
        trackgen::write_header(bytes, h);
        std::vector<trackgen::TrackRecord> recs;
        // Sine and cosine with unrelated steps scatter the points the same way on every run,
        // within 400 km of the centre along each axis.
        for (int k = 0; k < 150; ++k) {
            trackgen::TrackRecord t;
            t.ss_dathr = 202000100;
            t.x = static_cast<float>(c.x0 + 400.0 * std::sin(k * 1.7));
            t.y = static_cast<float>(c.y0 + 400.0 * std::cos(k * 2.3));
            recs.push_back(t);
        }
        trackgen::PeriodFields p;
        p.dathr_b = 202000100;
        p.dathr_e = 202000101;
        trackgen::write_group(bytes, p, recs);
        write_file(dir.file("t.dat"), bytes);

        // The records placed here, through PROJ, on the same grid.
        const HeaderCrs crs = header_crs(head_of(c));
        ASSERT_TRUE(crs.ok()) << crs.error;
        OGRSpatialReference from, to;
        // Without this, EPSG:4326 would give latitude first, and x and y below would be swapped.
        from.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        to.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        // The records' kilometres go into the transformation unscaled, so the definition in
        // crs.proj has to carry that unit itself.
        ASSERT_EQ(from.SetFromUserInput(crs.proj.c_str()), OGRERR_NONE);
        to.importFromEPSG(4326);
        std::unique_ptr<OGRCoordinateTransformation> ct(
            OGRCreateCoordinateTransformation(&from, &to));
        ASSERT_TRUE(ct);
        // The bounds start inside out, so the first point sets all four.
        double lon0 = 1e9, lat0 = 1e9, lon1 = -1e9, lat1 = -1e9;
        std::vector<double> lons, lats;
        for (const trackgen::TrackRecord& t : recs) {
            // Starts from the floats stored in the record, not from the doubles they were computed
            // from, so both sides project the same rounded position.
            double x = t.x, y = t.y;
            ASSERT_TRUE(ct->Transform(1, &x, &y));
            lons.push_back(x), lats.push_back(y);
            lon0 = std::min(lon0, x), lon1 = std::max(lon1, x), lat0 = std::min(lat0, y),
            lat1 = std::max(lat1, y);
        }
        const double cell = 0.5;
        // Leaves at least a degree around the points, so none is near an edge. With longitudes
        // from -84.3 to -78.2, gx is -86 and nx is ceil(8.8 / 0.5) = 18, ending at -77. Whole
        // degrees and half-degree cells are exact in binary, which keeps the cell edges free of
        // rounding.
        const double gx = std::floor(lon0) - 1, gy = std::floor(lat0) - 1;
        const int nx = static_cast<int>(std::ceil((lon1 + 1 - gx) / cell)),
                  ny = static_cast<int>(std::ceil((lat1 + 1 - gy) / cell));
        std::vector<float> expected(static_cast<std::size_t>(nx * ny), 0.0f);
        for (std::size_t k = 0; k < lons.size(); ++k) {
            // The cell rule is borrowed from gridding, so this test checks where the projection
            // places a record; the edge rule has its own test above.
            const int64_t i = gridding::cell_index(lons[k], gx, cell, nx),
                          j = gridding::cell_index(lats[k], gy, cell, ny);
            ASSERT_TRUE(i >= 0 && j >= 0);
            // j counts from the south, so it is turned round to match the raster's rows: with ny =
            // 10, j = 0 goes to row 9.
            expected[static_cast<std::size_t>((ny - 1 - j) * nx + i)] += 1;
        }
        char extent[128];
        // Seventeen significant digits bring a double back unchanged, so the program grids on the
        // same extent as expected does.
        std::snprintf(extent, sizeof extent, "%.17g,%.17g,%.17g,%.17g", gx, gy, gx + nx * cell,
                      gy + ny * cell);
        const RunResult r = grid(
            dir, {"t.dat", "g.tif", "--crs", "EPSG:4326", "--extent", extent, "--cell", "0.5"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Raster t = read_raster(dir.file("g.tif"));
        ASSERT_EQ(t.nx, nx);
        ASSERT_EQ(t.ny, ny);
        // No --measure was given, and the single band then holds record counts, whole numbers that
        // can be compared exactly.
        EXPECT_EQ(t.values[0], expected);
        EXPECT_NE(t.wkt.find("WGS 84"), std::string::npos);
    }
}

TEST(GridProgram, DamagedFilesEndAsZephalorEndsThemWithNothingLeft) {
    const std::string whole = read_file(example());
    struct Row {
        std::size_t keep;
        int status;
    } rows[] = {{whole.size() - 10, 12}, {100, 12}, {0, 12}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.keep);
        TempDir dir;
        write_file(dir.file("t.dat"), whole.substr(0, row.keep));
        const RunResult r = grid(dir, {"t.dat", "g.tif"});
        // zephalor reads the same damaged file through a control file, and its exit status is the
        // one that the grid program's must equal.
        write_control(dir, "zephalor.inp", "t.dat", "o.plt", "STACK001");
        const RunResult z = run_in(utf8(dir.path()), zephalor_bin(), {});
        EXPECT_EQ(r.status, z.status) << r.err;
        EXPECT_NE(r.status, 0);
        EXPECT_FALSE(file_exists(dir.file("g.tif")));
        // Looks past OUTPUT itself for leftovers whose names contain ".g.tif", such as a temporary
        // file written beside it.
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(e.path().filename().string().find(".g.tif"), std::string::npos) << e.path();
    }
}

// The first row asks for 1e8 by 1e8 cells and names a missing track file, yet ends with status 2
// and not the 8 of the later missing.dat row: the size is refused before the absent file is
// reported. The other rows with status 2 are faults in the options.
TEST(GridProgram, Statuses) {
    TempDir dir;
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string err; // a part of standard error
    } rows[] = {
        {{"missing.dat", "g.tif", "--extent", "0,0,1e6,1e6", "--cell", "0.01"},
         2,
         "of memory available"},
        {{example(), "g.tif", "--crs", "EPSG:3857", "--measure", "footprint"},
         2,
         "--measure footprint"},
        {{example(), "g.png"}, 2, "the format follows the extension"},
        {{example(), "g.tif", "--window", "x"}, 2, "--window: 'x'"},
        {{example(), "g.tif", "--crs", "nonsense"}, 2, "--crs: PROJ does not accept 'nonsense'"},
        {{"missing.dat", "g.tif"}, 8, "missing.dat"},
        {{example(), "exists.tif"}, 12, "exists; give --overwrite"},
    };
    write_file(dir.file("exists.tif"), "x");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[1] + " " + (row.args.size() > 2 ? row.args[2] : ""));
        const RunResult r = grid(dir, row.args);
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
        EXPECT_FALSE(file_exists(dir.file("g.tif")));
    }
    // A refused run must leave the existing file as it was, so this has to come before the
    // --overwrite run, which replaces it.
    EXPECT_EQ(read_file(dir.file("exists.tif")), "x");
    EXPECT_EQ(grid(dir, {example(), "exists.tif", "--overwrite"}).status, 0);
}

TEST(GridProgram, TheModelsDomainWhicheverWayRoundAndWhenItGivesNoGrid) {
    // x of the header's grid: cells ixbeg to ixend of dxkm from x0km (y: 100 cells of 1 km
    // from 0). A domain given from its last cell to its first is gridded in order; a
    // narrow one gets a cell; one that gives no grid is the track file's, not the options'.
    struct Row {
        // The edges come from x0 + (ixbeg - 1) * dx and x0 + ixend * dx. Cells 100 to 1 of 1 km
        // give 99 and 1, put in order as 1 to 99, so 98 cells. With dx 1e-30 the width is far
        // below a cell and is rounded out to one.
        int32_t ixbeg, ixend;
        // These are floats, as in the header, so 1e30f is reported with the digits of its nearest
        // float, 1.0000000150474662e+30. At dx 0 the domain there has no width, and an --extent of
        // its own is what lets the last row succeed.
        float x0, dx;
        std::vector<std::string> args;
        int status;
        std::string said; // a part of standard output (status 0) or error
    } rows[] = {
        {100,
         1,
         0,
         1,
         {"--cell", "1"},
         0,
         "grid: 98 x 100 cells of 1 km, from (1, 0) to (99, 100)"},
        {100, 1, 0, 1, {}, 0, "grid: 980 x 1000 cells of 0.1 km, from (1, 0) to (99, 100)"},
        {1,
         100,
         0,
         1e-30f,
         {"--cell", "1"},
         0,
         "grid: 1 x 100 cells of 1 km, from (0, 0) to (1, 100)"},
        {1, 1, 1e30f, 0, {}, 1, "zephalor-grid: the model's domain, x 1.0000000150474662e+30 to"},
        {1, 1, 1e30f, 0, {"--cell", "1"}, 1, "gives no grid; give --extent and --cell"},
        {1,
         1,
         1e30f,
         0,
         {"--crs", "EPSG:4326"},
         1,
         "x inf to -inf, y inf to -inf degree, gives no grid"},
        {1, 1, 1e30f, 0, {"--extent", "0,0,1,1", "--cell", "1"}, 0, "grid: 1 x 1 cells of 1 km"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.ixbeg) + " " + std::to_string(row.x0) + " " +
                     (row.args.empty() ? "" : row.args[0]));
        TempDir dir;
        trackgen::HeaderFields h;
        h.srcnames = {{"S1"}};
        h.ixbeg = row.ixbeg;
        h.ixend = row.ixend;
        h.x0km = row.x0;
        h.dxkm = row.dx;
        std::string bytes;
        trackgen::write_header(bytes, h);
        trackgen::TrackRecord t;
        t.ss_dathr = 202000100;
        trackgen::PeriodFields p;
        p.dathr_b = 202000100;
        p.dathr_e = 202000101;
        trackgen::write_group(bytes, p, std::vector<trackgen::TrackRecord>{t});
        write_file(dir.file("t.dat"), bytes);
        std::vector<std::string> args{"t.dat", "g.tif", "--local-time"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const RunResult r = grid(dir, args);
        EXPECT_EQ(r.status, row.status) << r.err;
        // The grid is described on standard output when the run succeeds; the reason for a failure
        // goes to standard error.
        EXPECT_NE((row.status == 0 ? r.out : r.err).find(row.said), std::string::npos)
            << r.out << r.err;
        EXPECT_EQ(file_exists(dir.file("g.tif")), row.status == 0);
    }
}

TEST(GridProgram, OneThreadAndFourGiveTheSameGrids) {
    TempDir dir;
    // The second argument is the output name, filled in before each run. Footprint must stay the
    // last of the four measures, because the comparison below treats the last quarter of the bands
    // differently.
    std::vector<std::string> args{example(),  "",          "--measure",   "count",     "--measure",
                                  "puffs",    "--measure", "residence",   "--measure", "footprint",
                                  "--window", "2",         "--by-source", "--cell",    "20"};
    args[1] = "one.tif";
    {
        // The variable is set for this block alone, and the program started inside it inherits the
        // value.
        ScopedEnv env("ZEPHALOR_THREADS", "1");
        ASSERT_EQ(grid(dir, args).status, 0);
    }
    args[1] = "four.tif";
    {
        ScopedEnv env("ZEPHALOR_THREADS", "4");
        ASSERT_EQ(grid(dir, args).status, 0);
    }
    const Raster a = read_raster(dir.file("one.tif")), b = read_raster(dir.file("four.tif"));
    ASSERT_EQ(a.bands, b.bands);
    // Bands are grouped by measure, so the first three quarters are count, puffs and residence,
    // which must agree bit for bit. Footprint is held to a tolerance, as floating-point sums can
    // depend on the order of adding.
    const int exact = a.bands * 3 / 4;
    for (int k = 0; k < a.bands; ++k) {
        const auto& u = a.values[static_cast<std::size_t>(k)];
        const auto& v = b.values[static_cast<std::size_t>(k)];
        if (k < exact) {
            ASSERT_EQ(u, v) << k;
            continue;
        }
        // The allowance is relative for large values and absolute near zero: 1e-6 for an empty
        // cell, about 1e-3 for a value of 1000.
        for (std::size_t c = 0; c < u.size(); ++c)
            ASSERT_NEAR(u[c], v[c], 1e-6 * (1 + std::fabs(u[c])));
    }
}

} // namespace
} // namespace zephalor::test
