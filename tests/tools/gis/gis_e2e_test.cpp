// zephalor-gis end to end, beside zephalor on the same files: generated files of every
// dataset version and projection read back with GDAL (points per source equal zephalor's
// data lines with the same values, times in UTC, positions on WGS 84, one line per puff);
// every output format; damaged files ending with zephalor's explanation and status and
// no OUTPUT; the output rules; the header's CRS and time zone that cannot be read.
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <cpl_minixml.h>
#include <cpl_vsi.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include "gis/gis_support.h"
#include "tools/gis/page/page_assets.h"
#include "tools/trackgen/trackwriter.h"

namespace zephalor {
namespace {

namespace fs = std::filesystem;
using test::Feat;
using test::read_file;
using test::RunResult;
using test::TempDir;
using test::write_file;
using trackgen::HeaderFields;
using trackgen::PeriodFields;
using trackgen::TrackRecord;

// Negative means behind UTC, so a local time becomes UTC by subtracting the offset: 2019-12-31
// 21:30 at -300 is 2020-01-01 02:30 UTC. It has to agree with the text UTC-0500 that header()
// stores, since the expected times are computed from this number and the program's from that text.
constexpr int kOffset = -300; // UTC-0500, in minutes

// Fixture shared by the tests here, directly or through GisVersions and GisDamaged. It keeps no
// state of its own: a test makes its own TempDir, writes its track file there and runs the
// programs in it, so tests can run in any order.
class Gis : public testing::Test {
  protected:
    // A fatal assertion in SetUp makes GoogleTest skip the test body, so an absent program is
    // reported once for the test and not as a string of odd comparison failures.
    void SetUp() override {
        // The tests open the outputs with GDAL in this process, apart from the program's own GDAL
        // use, and no driver is found until the drivers are registered. Calling it again for the
        // next test does no harm.
        GDALAllRegister();
        ASSERT_FALSE(test::zephalor_bin().empty()) << "ZEPHALOR_BIN is not set";
        ASSERT_TRUE(fs::exists(test::gis_bin())) << test::gis_bin();
    }
};

// A projection as the header gives it, with where its test points lie and the PROJ
// definition the header stands for (written out here, apart from the program).
struct Projection {
    std::string proj;
    // The header's projection parameters in their stored order, as text with a hemisphere letter.
    // For LCC they are latitude and longitude of origin, then the two standard parallels; PS uses
    // the third for its latitude of true scale. Parameters a projection does not use stay empty,
    // and UTM uses none, taking its zone from header().
    std::array<std::string, 4> texts;
    // Kilometres, as the header holds them. PROJ's +x_0 and +y_0 are in metres even with
    // +units=km, which is why 12.5 here stands as +x_0=12500 in the definition.
    float falsex, falsey;
    std::string datum;
    // Centre of the test positions, in the projection's own coordinates. track() places its
    // records within a few kilometres of it, so the point must lie where the projection is well
    // defined.
    double cx, cy; // km
    // The expected reading of the fields above, used by to_wgs84() and by the CRS comparison. It
    // must be kept in step by hand with the texts, the false origin and the datum: NWS-84 is a
    // sphere of 6370 km, ESR-S one of 6371 km.
    std::string definition;
};

// Tests pick entries by position: 0 is UTM, 1 LCC, 2 PS, 3 EM, so new entries belong at the end.
// The range in the GisVersions instantiation has to grow with the list. Being a local static, the
// list is built at the first call, which lets the test-name generator use it before any test has
// run.
const std::vector<Projection>& projections() {
    static const std::vector<Projection> p = {
        {"UTM", {}, 0, 0, "WGS-84", 500, 4200, "+proj=utm +zone=17 +datum=WGS84 +units=km"},
        {"LCC",
         {"40.0N", "97.0W", "33.0N", "45.0N"},
         12.5f,
         -20,
         "NWS-84",
         0,
         0,
         "+proj=lcc +lat_0=40 +lon_0=-97 +lat_1=33 +lat_2=45 +x_0=12500 +y_0=-20000 +R=6370000 "
         "+units=km"},
        {"PS",
         {"90.0N", "105.0W", "60.0N", ""},
         0,
         0,
         "WGS-84",
         -1000,
         -2500,
         "+proj=stere +lat_0=90 +lat_ts=60 +lon_0=-105 +datum=WGS84 +units=km"},
        {"EM",
         {"0.0N", "75.0W", "", ""},
         0,
         0,
         "ESR-S",
         -500,
         4500,
         "+proj=merc +lat_ts=0 +lon_0=-75 +R=6371000 +units=km"},
        {"LAZA",
         {"45.0N", "100.0W", "", ""},
         100,
         -50,
         "NAR-C",
         200,
         -300,
         "+proj=laea +lat_0=45 +lon_0=-100 +x_0=100000 +y_0=-50000 +datum=NAD83 +units=km"},
        {"TTM",
         {"35.0N", "120.0W", "", ""},
         500,
         0,
         "NAS-C",
         520,
         -10,
         "+proj=tmerc +lat_0=35 +lon_0=-120 +k=1 +x_0=500000 +y_0=0 +datum=NAD27 +units=km"},
    };
    return p;
}

// Builds the header the tests start from; they change single fields of the result for special
// cases. The projection supplies the map fields, while the UTM zone is 17 throughout and matters
// to the UTM entry alone.
HeaderFields header(const std::string& version, const Projection& p) {
    HeaderFields h;
    h.version = version;
    // The outer list is the source type and the inner one the number within it, both counted from
    // 1: Stack-A is (1,1), b2 is (1,2) and c3 is (2,1). The names are stored in mixed case on
    // purpose, because the outputs are expected to show them in capitals.
    h.srcnames = {{"Stack-A", "b2"}, {"c3"}};
    h.comments = {"test run"};
    // The run starts at hour 21 of day 365 of 2019 and has four steps of an hour, so it ends at
    // hour 1 of 2020-01-01. The records thus cross midnight and the year in local time, and the
    // first ones are already in 2020 in UTC.
    h.begyr = 2019;
    h.begjul = 365;
    h.beghr = 21;
    h.nsteps = 4;
    h.stepsec = 3600;
    h.tzone = "UTC-0500";
    h.proj = p.proj;
    h.utmzone = 17;
    h.hemi = "N";
    h.prjtxt = p.texts;
    h.falsex = p.falsex;
    h.falsey = p.falsey;
    h.datumid = p.datum;
    h.units = "KM";
    return h;
}

// Makes one track record. The date and hour are packed as year, day of year and hour, so 201936521
// is hour 21 of day 365 of 2019, and the seconds within the hour stand apart.
TrackRecord rec(int32_t dathr, int32_t sec, double x, double y, int32_t code) {
    TrackRecord t;
    t.ss_dathr = dathr;
    t.ss_sec = sec;
    // The file stores floats, so positions are rounded here and the tests must compare as float. A
    // NaN given as double stays NaN.
    t.x = static_cast<float>(x);
    t.y = static_cast<float>(y);
    // Height and sigma_y follow the code and the age follows the seconds, so records mixed up or
    // read from the wrong field give different values. Code 2 gives z 12.5, and second 1800 gives
    // an age of 5400.
    t.z = 10.5f + static_cast<float>(code);
    t.sig_y = 12.3f * static_cast<float>(code);
    t.sig_z = 4.5f;
    t.zi = 850.0f;
    t.age_sec = 3600.0f + static_cast<float>(sec);
    t.pf_code = code;
    return t;
}

// Appends one snapshot group, a period record and its track records, to the bytes of a file. The
// file is read in sequence, so the order of the calls is the order of the groups. The period's
// begin and end are packed like the record times, with their seconds apart.
void group(std::string& out, int32_t type, int32_t num, int32_t puff, int32_t b, int32_t sec_b,
           int32_t e, int32_t sec_e, const std::vector<TrackRecord>& recs) {
    PeriodFields p;
    p.src_type = type;
    p.src_num = num;
    p.ipnum = puff;
    p.dathr_b = b;
    p.sec_b = sec_b;
    p.dathr_e = e;
    p.sec_e = sec_e;
    trackgen::write_group(out, p, recs);
}

// Puff 7 of STACK-A in two groups across the end of 2019 (the second with a record whose
// x is not finite), C3's puff 1, a group of B2 without records, a group of a source the
// header does not name, and STACK-A's puff 8 with a single record.
std::string track(const HeaderFields& h, const Projection& p) {
    std::string out;
    // The header has to come first; the groups are appended behind it.
    trackgen::write_header(out, h);
    const double x = p.cx, y = p.cy;
    group(out, 1, 1, 7, 201936521, 0, 201936522, 0,
          {rec(201936521, 1800, x + 1, y + 1, 1), rec(201936522, 0, x + 2, y + 1.5, 2)});
    group(out, 2, 1, 1, 201936521, 0, 201936522, 0, {rec(201936521, 900, x - 3, y + 4, 1)});
    // A group without records yields neither a point nor a puff line, so B2 is known to the header
    // but absent from the point and line counts.
    group(out, 1, 2, 3, 201936522, 0, 201936523, 0, {});
    // The header has two source types, so type 3 is unknown. This group with its one record is the
    // source of the message that counts one group and one track record passed over.
    group(out, 3, 7, 1, 201936522, 0, 201936523, 0, {rec(201936522, 0, x, y, 1)});
    // Puff 7 goes on here after groups of other sources, so its line has to be joined from groups
    // that are not neighbours. Its five records include the NaN one, which leaves four positions
    // for the line.
    group(out, 1, 1, 7, 201936523, 0, 202000100, 59,
          {rec(201936523, 10, x + 3, y + 2.25f, 3),
           rec(202000100, 0, std::numeric_limits<double>::quiet_NaN(), y, 1),
           rec(202000100, 59, x + 4, y + 3, 2)});
    // One position cannot make a line, so puff 8 gets a line feature with an empty geometry. In
    // all the header's sources have 2 + 1 + 3 + 1 = 7 records, six of them STACK-A's.
    group(out, 1, 1, 8, 202000100, 0, 202000101, 0, {rec(202000100, 30, x - 1, y - 1, 1)});
    return out;
}

// zephalor's data lines of each source of the test header, by (type, number).
std::map<std::pair<int, int>, std::vector<std::vector<std::string>>>
zephalor_lines(const TempDir& dir) {
    std::map<std::pair<int, int>, std::vector<std::vector<std::string>>> by_source;
    // refs and names run in parallel. The names are spelled in another case than the header's, so
    // a successful run also shows that case does not matter in the control file.
    const std::pair<int, int> refs[] = {{1, 1}, {1, 2}, {2, 1}};
    const char* names[] = {"stack-a", "B2", "c3"};
    for (int i = 0; i < 3; ++i) {
        test::write_control(dir, "zephalor.inp", "track.dat", "out.plt", names[i]);
        const RunResult z = test::run_zephalor(dir.path().string());
        // A non-fatal check, because GoogleTest's fatal assertions cannot be used in a function
        // that returns a value.
        EXPECT_EQ(z.status, 0) << z.err;
        // Read before the next turn of the loop, whose run writes to the same out.plt. B2 has no
        // records, so its entry is an empty list and not a missing key.
        by_source[refs[i]] = test::plot_lines(dir.file("out.plt"));
    }
    return by_source;
}

// Computes the expected position with its own transformation from the written-out definition, so
// an error in how the program reads the header cannot hide in both sides. The result is longitude
// first, then latitude.
std::pair<double, double> to_wgs84(const std::string& definition, double x, double y) {
    OGRSpatialReference from, to;
    from.SetFromUserInput(definition.c_str());
    to.importFromEPSG(4326);
    // EPSG:4326 is defined with latitude first, and GDAL follows that unless told otherwise. The
    // traditional order must be set on both systems before the transformation is created, or
    // longitude and latitude come back swapped.
    from.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    to.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> ct(OGRCreateCoordinateTransformation(&from, &to));
    // The null check comes first, so a definition PROJ cannot use fails the expectation instead of
    // crashing. Transform overwrites the by-value x and y in place.
    EXPECT_TRUE(ct && ct->Transform(1, &x, &y));
    return {x, y};
}

// Parses straight to float, the precision of the stored values, without a detour through double.
// strtof also reads the words for NaN and infinity, so a printed non-finite value stays non-finite
// and the callers can test for it.
float as_float(const std::string& t) {
    return std::strtof(t.c_str(), nullptr);
}

// The parameter is the dataset version and an index into projections(). An index keeps the tuple
// small and lets the name generator look up the projection's short name.
class GisVersions : public Gis, public testing::WithParamInterface<std::tuple<std::string, int>> {};

TEST_P(GisVersions, PointsAndLinesAsZephalorReadsTheFile) {
    // Shows every version and projection: each source's points are zephalor's data lines
    // with their values, the times in UTC, the positions on WGS 84; one line per puff.
    const auto& [version, pi] = GetParam();
    const Projection& p = projections()[static_cast<std::size_t>(pi)];
    TempDir dir;
    write_file(dir.file("track.dat"), track(header(version, p), p));
    // zephalor runs before zephalor-gis, so its list, plot and control files already stand beside
    // the output when the directory is listed at the end.
    const auto expected = zephalor_lines(dir);

    const RunResult r = test::run_gis(dir.path().string(), {"track.dat", "out.gpkg"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole of standard error is compared, so an extra warning fails the test too. The first
    // count is the record with the NaN x; the second is the type 3 group with its one record.
    EXPECT_EQ(r.err, "zephalor-gis: track records with a non-finite x or y: 1; their points have "
                     "an empty geometry and are left out of their puffs' lines\n"
                     "zephalor-gis: snapshot groups of sources the header does not name, passed "
                     "over: 1 (track records: 1)\n");
    const test::LayerRead points = test::read_layer(dir.file("out.gpkg"), "track_points");
    const test::LayerRead lines = test::read_layer(dir.file("out.gpkg"), "puff_tracks");
    ASSERT_TRUE(points.found && lines.found);

    // The points of each source in file order, against zephalor's lines.
    std::map<std::pair<int, int>, std::vector<const Feat*>> got;
    // Sorts the points by source while keeping their order in the layer. The pointers refer into
    // points.features, which must not change while they are in use.
    for (const Feat& f : points.features)
        got[{static_cast<int>(f.number.at("type")), static_cast<int>(f.number.at("number"))}]
            .push_back(&f);
    // Going by the expected sources includes B2, where no rows are expected: got[ref] then creates
    // an empty list and both sizes are 0. A point of a source outside the header would not be met
    // here, which the total count after the loop covers.
    for (const auto& [ref, rows] : expected) {
        SCOPED_TRACE("source " + std::to_string(ref.first) + "," + std::to_string(ref.second));
        // Within this loop the name fs is the list of points and hides the filesystem alias.
        const std::vector<const Feat*>& fs = got[ref];
        // Fatal, because the loop below indexes both lists with the same k.
        ASSERT_EQ(fs.size(), rows.size());
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const Feat& f = *fs[k];
            const std::vector<std::string>& v = rows[k];
            SCOPED_TRACE("line " + std::to_string(k));
            // B2 has no rows, so a row that is not type 2 can only be STACK-A's.
            EXPECT_EQ(f.text.at("source"), ref.first == 2 ? "C3" : "STACK-A");
            EXPECT_EQ(f.text.at("ss_dathr"), v[0]);
            EXPECT_EQ(f.text.at("ss_sec"), v[1]);
            // Ordered like zephalor's columns 2 to 8, where the age stands before z and zi. The
            // index c is added to 2, so c = 4 reads column 6, the age. Columns 0 and 1 hold the
            // date with hour and the seconds, 9 the code, 10 to 13 the period and 14 the puff.
            const std::string cols[] = {"x", "y", "sigma_y", "sigma_z", "age_s", "z", "zi"};
            for (int c = 0; c < 7; ++c) {
                // A value that is not finite is null.
                const float want = as_float(v[2 + static_cast<std::size_t>(c)]);
                if (std::isfinite(want)) {
                    // The reader hands numbers over as double; the cast brings the value back to
                    // the stored precision, so it can be compared exactly and not within a
                    // tolerance.
                    EXPECT_EQ(static_cast<float>(f.number.at(cols[c])), want) << cols[c];
                } else {
                    // In the fixture this is reached for x of the one NaN record. A null reads
                    // back as an empty text.
                    EXPECT_EQ(f.text.at(cols[c]), "") << cols[c];
                }
            }
            EXPECT_EQ(f.text.at("code"), v[9]);
            EXPECT_EQ(f.text.at("puff"), v[14]);
            // zephalor prints calendar dates, not the day of the year: the record 201936521 with
            // 1800 s appears as 2019123121 and 1800, which the offset turns into 2020-01-01
            // 02:30:00 UTC.
            EXPECT_EQ(f.text.at("time"),
                      test::gpkg_utc_text(std::stoll(v[0]), std::stoll(v[1]), kOffset));
            EXPECT_EQ(f.text.at("period_begin"),
                      test::gpkg_utc_text(std::stoll(v[10]), std::stoll(v[11]), kOffset));
            EXPECT_EQ(f.text.at("period_end"),
                      test::gpkg_utc_text(std::stoll(v[12]), std::stoll(v[13]), kOffset));
            const double x = as_float(v[2]), y = as_float(v[3]);
            // Testing x is enough, since the fixture has no record whose y is not finite.
            if (std::isfinite(x)) {
                ASSERT_EQ(f.xy.size(), 1u);
                const auto [lon, lat] = to_wgs84(p.definition, x, y);
                // A billionth of a degree is about a tenth of a millimetre on the ground. That
                // leaves room for rounding but not for a wrong datum, sphere or false origin.
                EXPECT_NEAR(f.xy[0].first, lon, 1e-9);
                EXPECT_NEAR(f.xy[0].second, lat, 1e-9);
            } else {
                EXPECT_TRUE(f.empty) << f.wkt;
            }
        }
    }
    // This total also rules out points of the unnamed type 3 source, which the comparison by
    // source would not notice.
    EXPECT_EQ(points.features.size(), 7u);

    // One line per source and puff, in that order: its records, first and last time, and
    // the positions in file order without the non-finite one.
    ASSERT_EQ(lines.features.size(), 3u);
    struct Line {
        int type, number, puff, records;
        // The lines are ordered by type, number and puff, not by first appearance: C3's puff 1
        // stands in the file before STACK-A's puff 8 but comes last here. Puff 7 counts five
        // records and has four vertices, because the NaN record is counted but has no position.
        // The two single-record puffs keep their features with no vertices.
        std::size_t vertices;
    } want[] = {{1, 1, 7, 5, 4}, {1, 1, 8, 1, 0}, {2, 1, 1, 1, 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        const Feat& l = lines.features[i];
        SCOPED_TRACE("line of puff " + std::to_string(want[i].puff));
        EXPECT_EQ(l.number.at("type"), want[i].type);
        EXPECT_EQ(l.number.at("number"), want[i].number);
        EXPECT_EQ(l.number.at("puff"), want[i].puff);
        EXPECT_EQ(l.number.at("records"), want[i].records);
        EXPECT_EQ(l.xy.size(), want[i].vertices);
        // Gathers the puff's points in layer order, which is file order. The fixture's times rise
        // within a puff, so the front and back points carry the line's first and last time.
        std::vector<const Feat*> pts;
        for (const Feat& f : points.features)
            if (f.number.at("type") == want[i].type && f.number.at("number") == want[i].number &&
                f.number.at("puff") == want[i].puff)
                pts.push_back(&f);
        ASSERT_EQ(pts.size(), static_cast<std::size_t>(want[i].records));
        EXPECT_EQ(l.text.at("first_time"), pts.front()->text.at("time"));
        EXPECT_EQ(l.text.at("last_time"), pts.back()->text.at("time"));
        std::size_t v = 0;
        for (const Feat* f : pts) {
            // Skips the NaN record, and skips puffs with fewer than two positions, whose line is
            // empty although their point has a position. v therefore advances over line vertices
            // only.
            if (f->xy.empty() || want[i].vertices < 2) continue;
            ASSERT_LT(v, l.xy.size());
            // Compared exactly: the point and the line vertex must come from the same transformed
            // position, not from two calculations that nearly agree.
            EXPECT_EQ(l.xy[v], f->xy[0]);
            ++v;
        }
        if (want[i].vertices < 2) {
            EXPECT_TRUE(l.empty);
        }
    }
    // The exact listing shows that the run leaves no journal, temporary directory or other
    // by-product next to the GeoPackage.
    EXPECT_EQ(test::listing(dir.path().string()),
              (std::vector<std::string>{"ZEPHALOR.LST", "out.gpkg", "out.plt", "track.dat",
                                        "zephalor.inp"}));
}

// Four versions times six projections make 24 tests. The upper end of Range is exclusive, so 6
// must equal the number of entries in projections().
INSTANTIATE_TEST_SUITE_P(
    AllVersionsAndProjections, GisVersions,
    testing::Combine(testing::Values("1.0", "1.1", "TNG-3.0", "7.0"), testing::Range(0, 6)),
    [](const testing::TestParamInfo<std::tuple<std::string, int>>& i) {
        // GoogleTest accepts letters, digits and underscores in a test name, so the dots and
        // dashes of a version are replaced: TNG-3.0 with entry 1 becomes VTNG_3_0_LCC.
        std::string v = std::get<0>(i.param);
        for (char& c : v)
            if (c == '.' || c == '-') c = '_';
        return "V" + v + "_" + projections()[static_cast<std::size_t>(std::get<1>(i.param))].proj;
    });

// --- formats ---------------------------------------------------------------------------

TEST_F(Gis, EveryFormatOpensInGdal) {
    // Shows each format's files and layers: one dataset for GeoPackage, two files for the
    // one-layer formats; each opens in GDAL with its points and lines. (KML below.)
    const Projection& p = projections()[1];
    TempDir dir;
    write_file(dir.file("track.dat"), track(header("7.0", p), p));
    struct Row {
        std::string output, points, tracks, points_layer, tracks_layer;
        // FlatGeobuf keeps 6 of the 7 points, without the NaN record, and 1 of the 3 lines,
        // without the two single-position puffs. The other drivers keep such features with no
        // geometry, hence 7 and 3.
        std::size_t npoints, nlines; // without geometry: the points and lines a driver keeps
    } rows[] = {
        {"a.gpkg", "a.gpkg", "a.gpkg", "track_points", "puff_tracks", 7, 3},
        {"c.fgb", "c_points.fgb", "c_tracks.fgb", "", "", 6, 1},
        {"d.geojson", "d_points.geojson", "d_tracks.geojson", "", "", 7, 3},
        {"e.json", "e_points.json", "e_tracks.json", "", "", 7, 3},
        {"f.geojsonl", "f_points.geojsonl", "f_tracks.geojsonl", "", "", 7, 3},
        {"g.shp", "g_points.shp", "g_tracks.shp", "", "", 7, 3},
        {"h.csv", "h_points.csv", "h_tracks.csv", "", "", 7, 3},
    };
    // The outputs share one directory and one track file. Their names begin with different
    // letters, so no format's files collide with another's and no --overwrite is needed.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output);
        const RunResult r = test::run_gis(dir.path().string(), {"track.dat", row.output});
        EXPECT_EQ(r.status, 0) << r.err;
        const test::LayerRead pts = test::read_layer(dir.file(row.points), row.points_layer);
        const test::LayerRead trk = test::read_layer(dir.file(row.tracks), row.tracks_layer);
        // Fatal, because front() below needs a layer that was found.
        ASSERT_TRUE(pts.found && trk.found);
        EXPECT_EQ(pts.features.size(), row.npoints);
        EXPECT_EQ(trk.features.size(), row.nlines);
        EXPECT_EQ(pts.features.front().text.at("source"), "STACK-A");
        // A point without a position is no point at 0,0.
        for (const Feat& f : pts.features) {
            if (!f.xy.empty()) {
                EXPECT_FALSE(f.xy[0].first == 0.0 && f.xy[0].second == 0.0);
            }
        }
        // The count 6 marks the FlatGeobuf row. The features it drops must be announced, since the
        // user would otherwise find fewer points than zephalor's lines with no explanation.
        if (row.npoints == 6) {
            EXPECT_NE(r.err.find("FlatGeobuf leaves out features without a geometry: points 1, "
                                 "puff tracks (fewer than two positions) 2; they are not in "
                                 "OUTPUT"),
                      std::string::npos)
                << r.err;
        }
    }
    // --format picks the driver whatever the name; an unknown extension needs it.
    RunResult r = test::run_gis(dir.path().string(), {"track.dat", "x.dat", "--format", "GPKG"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(test::read_layer(dir.file("x.dat"), "track_points").found);
    r = test::run_gis(dir.path().string(), {"track.dat", "y.xyz"});
    // Status 2 is a usage error. The message names the option that settles the question, and is
    // compared in full with its hint about --help.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "zephalor-gis: cannot tell the format of OUTPUT 'y.xyz' from its extension; "
                     "name it with --format (for example --format GPKG)\n"
                     "Try 'zephalor-gis --help' for more information.\n");
    r = test::run_gis(dir.path().string(), {"track.dat", "y.gpkg", "--format", "NoSuchDriver"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--format: GDAL has no driver 'NoSuchDriver'"), std::string::npos)
        << r.err;
    // An unknown driver has to be noticed before the output is created.
    EXPECT_FALSE(fs::exists(dir.file("y.gpkg")));
}

TEST_F(Gis, GeoPackagePointsAreWhatGdalWritesForThem) {
    // Shows that the points written by SQLite directly (with the packed index) are row for
    // row, value for value and type for type those GDAL's feature API writes (without the
    // index, --lco SPATIAL_INDEX=NO): the geometry's bytes, an empty point, a null for a
    // non-finite real, times in UTC and local; and that the layer's feature count and
    // extent are the points'.
    const Projection& p = projections()[1];
    TempDir dir;
    write_file(dir.file("track.dat"), track(header("7.0", p), p));
    // Packs the whole table into one string, rows in fid order, so two files can be compared with
    // a single equality. quote() shows blobs as hexadecimal and NULL apart from an empty text, and
    // typeof() beside x and y shows a value stored as another type even when its text is the same.
    const std::string rows =
        "SELECT group_concat(r, ';') FROM (SELECT fid || '|' || quote(geom) || '|' || "
        "quote(source) || '|' || quote(type) || '|' || quote(number) || '|' || quote(puff) || "
        "'|' || quote(time) || '|' || quote(ss_dathr) || '|' || quote(ss_sec) || '|' || "
        "quote(x) || typeof(x) || '|' || quote(y) || typeof(y) || '|' || quote(sigma_y) || '|' "
        "|| quote(sigma_z) || '|' || quote(age_s) || '|' || quote(z) || '|' || quote(zi) || "
        "'|' || quote(code) || '|' || quote(period_begin) || '|' || quote(period_end) AS r FROM "
        "track_points ORDER BY fid)";
    // Both time modes are compared, since the time columns hold different values with --local-time
    // and each writing path has to form them alike.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"--local-time"}}) {
        SCOPED_TRACE(extra.empty() ? "UTC" : "local time");
        // Both commands carry --overwrite because the second turn of the loop writes the same
        // d.gpkg and g.gpkg again.
        std::vector<std::string> direct = {"track.dat", "d.gpkg", "--overwrite"},
                                 by_gdal = {"track.dat", "g.gpkg", "--overwrite", "--lco",
                                            "SPATIAL_INDEX=NO"};
        direct.insert(direct.end(), extra.begin(), extra.end());
        by_gdal.insert(by_gdal.end(), extra.begin(), extra.end());
        for (const auto& args : {direct, by_gdal}) {
            const RunResult r = test::run_gis(dir.path().string(), args);
            ASSERT_EQ(r.status, 0) << r.err;
        }
        std::unique_ptr<GDALDataset> d(
            GDALDataset::Open(dir.file("d.gpkg").c_str(), GDAL_OF_VECTOR));
        std::unique_ptr<GDALDataset> g(
            GDALDataset::Open(dir.file("g.gpkg").c_str(), GDAL_OF_VECTOR));
        ASSERT_TRUE(d && g);
        const std::string ours = test::sql_value(*d, rows);
        // On failure both strings are printed in full, which shows the row and column that differ.
        EXPECT_EQ(ours, test::sql_value(*g, rows));
        // The next checks guard the comparison itself: two files that both lacked the special
        // cases would be equal too. quote() of a null x gives NULL and typeof() gives null, hence
        // the joined text.
        EXPECT_NE(ours.find("|NULLnull|"), std::string::npos); // the record whose x is NaN
        // A GeoPackage geometry starts with the letters GP, 47 50 in hexadecimal, then a version
        // byte 00 and a flags byte. The flag for an empty geometry is the bit of value 16, so that
        // byte's first digit is 1.
        EXPECT_NE(ours.find("X'4750001"), std::string::npos);  // and its empty point
        EXPECT_NE(ours.find(".000'"), std::string::npos);      // GDAL's text, without a zone
        EXPECT_EQ(ours.find(".000Z'"), std::string::npos);
        // The stored count takes in the point with the empty geometry, so it is 7, while the
        // spatial index below holds the 6 points that have a position.
        EXPECT_EQ(test::sql_value(*d, "SELECT feature_count FROM gpkg_ogr_contents WHERE "
                                      "table_name = 'track_points'"),
                  "7");
        EXPECT_EQ(test::sql_value(*d, "SELECT rtreecheck('rtree_track_points_geom')"), "ok");
        EXPECT_EQ(test::sql_value(*d, "SELECT count(*) FROM rtree_track_points_geom"), "6");
        // The layer's recorded extent must be the bounds of its points. The empty point is left
        // out of the reckoning, as it has no coordinates. Both sides are formatted by SQLite, so
        // equal numbers give equal texts.
        const std::string extent = "SELECT min_x || ' ' || min_y || ' ' || max_x || ' ' || max_y "
                                   "FROM gpkg_contents WHERE table_name = 'track_points'";
        EXPECT_EQ(test::sql_value(*d, extent),
                  test::sql_value(*d, "SELECT min(ST_X(geom)) || ' ' || min(ST_Y(geom)) || ' ' || "
                                      "max(ST_X(geom)) || ' ' || max(ST_Y(geom)) FROM "
                                      "track_points WHERE NOT ST_IsEmpty(geom)"));
        OGRLayer* l = d->GetLayerByName("track_points");
        ASSERT_NE(l, nullptr);
        // FALSE asks for the count without forcing a scan, so this also exercises the count stored
        // with the layer.
        EXPECT_EQ(l->GetFeatureCount(FALSE), 7);
    }
}

TEST_F(Gis, GeoPackageSpatialIndexFindsWhatAScanFinds) {
    // Shows the packed spatial index of the points: SQLite's own check passes, and a box
    // query through it returns the points a scan of the table returns.
    const Projection& p = projections()[0];
    HeaderFields h = header("7.0", p);
    std::string bytes;
    trackgen::write_header(bytes, h);
    // 300 puffs of 40 records give 12000 points, enough that the index needs more than one node.
    // Even g belong to STACK-A (1,1) and odd ones to C3 (2,1), both named in the header. g % 17
    // spreads the puffs over about 50 km in x, and g * 0.7 over about 209 km in y.
    for (int g = 0; g < 300; ++g) {
        std::vector<TrackRecord> recs;
        for (int k = 0; k < 40; ++k)
            recs.push_back(
                rec(201936521, k, p.cx + (g % 17) * 3.1 + k * 0.05, p.cy + g * 0.7 - k * 0.02, 1));
        group(bytes, 1 + g % 2, 1, g, 201936521, 0, 201936522, 0, recs);
    }
    TempDir dir;
    write_file(dir.file("track.dat"), bytes);
    const RunResult r = test::run_gis(dir.path().string(), {"track.dat", "i.gpkg"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::unique_ptr<GDALDataset> ds(GDALDataset::Open(dir.file("i.gpkg").c_str(), GDAL_OF_VECTOR));
    ASSERT_TRUE(ds);
    auto value = [&](const std::string& sql) { return test::sql_value(*ds, sql); };
    // The built-in check confirms that the tree is well formed. The queries further down are still
    // needed to show that its boxes lie where the points do.
    EXPECT_EQ(value("SELECT rtreecheck('rtree_track_points_geom')"), "ok");
    // All 12000 positions are finite, so the index has one entry for each point.
    EXPECT_EQ(value("SELECT count(*) FROM rtree_track_points_geom"), "12000");
    // Readers learn of a spatial index from its registration in gpkg_extensions, so the index
    // table alone would not be enough.
    EXPECT_EQ(value("SELECT count(*) FROM gpkg_extensions WHERE table_name = 'track_points' AND "
                    "extension_name = 'gpkg_rtree_index'"),
              "1");
    // The triggers keep the index right when the table is edited later. Comparing with the index
    // of puff_tracks avoids fixing a number here that could differ between GDAL releases.
    EXPECT_EQ(value("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND "
                    "name LIKE 'rtree_track_points_geom_%'"),
              value("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND "
                    "name LIKE 'rtree_puff_tracks_geom_%'"));
    OGRLayer* l = ds->GetLayerByName("track_points");
    ASSERT_NE(l, nullptr);
    OGREnvelope e;
    ASSERT_EQ(l->GetExtent(&e), OGRERR_NONE);
    for (int i = 0; i < 5; ++i) {
        // Five boxes a quarter of the extent wide and a fifth high, moved in steps along the
        // diagonal. The last starts at 4/6 of the width and ends at 11/12 of it, so all of them
        // stay within the extent.
        const double x0 = e.MinX + (e.MaxX - e.MinX) * i / 6.0,
                     y0 = e.MinY + (e.MaxY - e.MinY) * i / 7.0;
        const double x1 = x0 + (e.MaxX - e.MinX) / 4.0, y1 = y0 + (e.MaxY - e.MinY) / 5.0;
        l->SetSpatialFilterRect(x0, y0, x1, y1);
        // TRUE forces an exact count under the spatial filter. The SQL below counts by looking at
        // the coordinates themselves, with no use of the index.
        const GIntBig through_index = l->GetFeatureCount(TRUE);
        // std::to_string writes six decimals, so the scan's edges are the filter's edges rounded
        // to within half a millionth of a degree.
        const std::string scan =
            value("SELECT count(*) FROM track_points WHERE ST_X(geom) >= " + std::to_string(x0) +
                  " AND ST_X(geom) <= " + std::to_string(x1) + " AND ST_Y(geom) >= " +
                  std::to_string(y0) + " AND ST_Y(geom) <= " + std::to_string(y1));
        SCOPED_TRACE(i);
        // Rules out a pass in which both ways find nothing.
        EXPECT_GT(through_index, 0);
        EXPECT_EQ(std::to_string(through_index), scan);
    }
    // Takes the filter off the layer again, as it would stay in force for later reads.
    l->SetSpatialFilter(nullptr);
}

// --- damaged files: zephalor's explanation and status, no OUTPUT ------------------------

struct Damage {
    // Becomes the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    std::string bytes;
    // Empty means that zephalor-gis reads all sources while zephalor reads one. The outcome must
    // be the same either way, so the damage has to be of a kind both meet.
    std::vector<std::string> gis_args; // after track.dat out.gpkg
    std::string source = "stack-a";    // zephalor's control file
};

// Builds the cases from one good header or file with a single thing changed, so the failure can be
// put down to that change. The list is copied into GoogleTest's parameters when the tests are
// registered.
std::vector<Damage> damages() {
    const Projection& p = projections()[1];
    const HeaderFields good = header("7.0", p);
    const std::string whole = track(good, p);
    std::vector<Damage> d;
    {
        HeaderFields h = good;
        h.dsname = "kelpax.dat";
        d.push_back({"UnknownDataset", track(h, p), {}});
    }
    {
        HeaderFields h = good;
        // The version text alone becomes unknown; body sets the layout of version 7.0 explicitly,
        // so the rest of the header is still written in a form that exists.
        h.version = "7.1";
        h.body = trackgen::HeaderBody::v70;
        d.push_back({"UnknownVersion", track(h, p), {}});
    }
    {
        HeaderFields h = header("1.1", p);
        // LCC in small letters: a projection code is matched with regard to case, unlike a source
        // name.
        h.proj = "lcc";
        d.push_back({"UnknownProjection", track(h, p), {}});
    }
    {
        HeaderFields h = header("TNG-3.0", p);
        // The header has two source types, but both type records now say 1.
        h.rectypes = {1, 1};
        d.push_back({"BadSourceType", track(h, p), {}});
    }
    {
        HeaderFields h = good;
        // The count and the list of names are raised together, so the two agree and the number of
        // sources is what ends the run.
        h.nsources = {1001};
        h.srcnames = {std::vector<std::string>(1001, "S")};
        d.push_back({"TooManySources", track(h, p), {}});
    }
    // The file itself is good here. The request is at fault, so both programs are asked for the
    // same absent name.
    d.push_back({"SourceNotFound", whole, {"--source", "nosuch"}, "nosuch"});
    {
        HeaderFields h = good;
        // The width of 100 cells of 3e38 km is 3e40, beyond the largest float of about 3.4e38,
        // although the cell size alone still fits.
        h.dxkm = 3e38f;
        h.ixend = 100;
        d.push_back({"DomainRangeOverflow", track(h, p), {}});
    }
    {
        HeaderFields h = good;
        h.begjul = 366; // 2019 has 365 days
        d.push_back({"InvalidRunStart", track(h, p), {}});
    }
    {
        std::string bytes = whole;
        PeriodFields q;
        // The period record announces 201 track records and is the last record of the file.
        q.ntrk = 201;
        trackgen::write_period(bytes, q, 201);
        d.push_back({"TooManyTrackRecords", bytes, {}});
    }
    {
        // Another source's period begins on a day that is not in its year.
        std::string bytes = whole;
        // 201936600 is day 366 of 2019, which has 365 days. The group belongs to C3 and has no
        // records, and STACK-A is chosen, so this shows that the periods of sources passed over
        // are checked too.
        group(bytes, 2, 1, 9, 201936600, 0, 201936601, 0, {});
        d.push_back({"InvalidPeriodOfAnotherSource", bytes, {"--source", "stack-a"}});
    }
    {
        // A snapshot of the chosen source on a day that is not in its year.
        std::string bytes = whole;
        // The period's own dates are valid; the record inside it carries day 367. The group is
        // STACK-A's, because zephalor has to reach the record as well.
        group(bytes, 1, 1, 9, 201936523, 0, 202000100, 0, {rec(201936700, 0, 1, 1, 1)});
        d.push_back({"InvalidSnapshotDay", bytes, {}});
    }
    {
        const std::size_t cut = whole.size() - 30; // inside the last track record
        d.push_back({"TruncatedInAGroup", whole.substr(0, cut), {}});
    }
    {
        std::string bytes = whole;
        trackgen::write_record(bytes, std::string(28, '\0')); // a period record too short
        d.push_back({"ShortPeriodRecord", bytes, {}});
    }
    return d;
}

// The parameter is a whole Damage, file bytes included, so the cases need no files on disk
// beforehand.
class GisDamaged : public Gis, public testing::WithParamInterface<Damage> {};

TEST_P(GisDamaged, ZephalorsExplanationAndStatusAndNoOutput) {
    const Damage& c = GetParam();
    TempDir dir;
    write_file(dir.file("track.dat"), c.bytes);
    test::write_control(dir, "zephalor.inp", "track.dat", "out.plt", c.source);
    const RunResult z = test::run_zephalor(dir.path().string());
    // zephalor-gis is expected to repeat the list file on standard error, so it is read here,
    // right after the run that wrote it.
    const std::string lst = read_file(dir.file("ZEPHALOR.LST"));
    // Makes sure the case really fails in zephalor. Without it, two successful runs could agree
    // and the case would test nothing.
    ASSERT_NE(z.status, 0) << "not damaged: " << c.name;
    // These outputs differ in format and in how many files they consist of, and none of them may
    // leave anything behind. They can share one directory because no output should exist after any
    // turn.
    std::vector<std::string> outputs = {"out.gpkg", "out.kml", "out.kmz", "out.csv"};
#ifdef ZEPHALOR_GIS_NETCDF
    outputs.push_back("out.nc"); // the CF trajectories, written by zephalor-gis itself
#endif
    for (const std::string& output : outputs) {
        SCOPED_TRACE(output);
        std::vector<std::string> args = {"track.dat", output};
        args.insert(args.end(), c.gis_args.begin(), c.gis_args.end());
        const RunResult r = test::run_gis(dir.path().string(), args);
        EXPECT_EQ(r.status, z.status);
        // A halt: zephalor's list file, its console line and its halt text; a run-time
        // failure: its diagnostic.
        EXPECT_EQ(r.err, lst + z.out + z.err);
        // What zephalor prints on standard output is expected on standard error here, which leaves
        // standard output empty.
        EXPECT_EQ(r.out, "");
        // The listing is the same after each output: zephalor's own files and the input. A partial
        // output or a temporary directory would show up by name.
        EXPECT_EQ(
            test::listing(dir.path().string()),
            (std::vector<std::string>{"ZEPHALOR.LST", "out.plt", "track.dat", "zephalor.inp"}));
    }
}

// A page ends so too.
TEST_P(GisDamaged, AsAPageToo) {
    // The page can be left out when the program is built. The constant tells, and the test is then
    // reported as skipped, not as passed.
    if (!gis::page_assets::kViewer) GTEST_SKIP() << "zephalor-gis built without its web page";
    const Damage& c = GetParam();
    TempDir dir;
    write_file(dir.file("track.dat"), c.bytes);
    test::write_control(dir, "zephalor.inp", "track.dat", "out.plt", c.source);
    const RunResult z = test::run_zephalor(dir.path().string());
    const std::string lst = read_file(dir.file("ZEPHALOR.LST"));
    std::vector<std::string> args = {"track.dat", "out.html"};
    args.insert(args.end(), c.gis_args.begin(), c.gis_args.end());
    // The page goes through the same comparison as the other outputs: status, explanation and
    // listing must be zephalor's, with no out.html left.
    const RunResult r = test::run_gis(dir.path().string(), args);
    EXPECT_EQ(r.status, z.status);
    EXPECT_EQ(r.err, lst + z.out + z.err);
    EXPECT_EQ(test::listing(dir.path().string()),
              (std::vector<std::string>{"ZEPHALOR.LST", "out.plt", "track.dat", "zephalor.inp"}));
}

INSTANTIATE_TEST_SUITE_P(Files, GisDamaged, testing::ValuesIn(damages()),
                         [](const testing::TestParamInfo<Damage>& i) {
                             return std::string(i.param.name);
                         });

// --- KML and KMZ ------------------------------------------------------------------------

// Every element `tag` under `node`, depth first.
void elements(const CPLXMLNode* node, const char* tag, std::vector<const CPLXMLNode*>& out) {
    // Walks the siblings as well as the children: GDAL's parser returns the XML declaration as the
    // first node and the document element as its sibling, so starting at the children alone would
    // miss the document.
    for (const CPLXMLNode* n = node; n != nullptr; n = n->psNext) {
        // Attributes and texts are nodes of the same kind of tree; without this test an attribute
        // named like the tag would be counted.
        if (n->eType != CXT_Element) continue;
        if (std::string(n->pszValue) == tag) out.push_back(n);
        elements(n->psChild, tag, out);
    }
}

// The KML documents of a .kml or .kmz, each parsed (nullptr when not well-formed).
std::vector<std::pair<std::string, std::shared_ptr<CPLXMLNode>>>
kml_documents(const std::string& path) {
    std::vector<std::string> names;
    if (path.ends_with(".kmz")) {
        // A KMZ is a zip archive, and the /vsizip/ prefix lets GDAL list and read it without
        // unpacking. The names come back relative to the archive, so the prefix is put in front
        // again. The caller owns the list, hence CSLDestroy.
        char** list = VSIReadDirRecursive(("/vsizip/" + path).c_str());
        for (char** l = list; l != nullptr && *l != nullptr; ++l)
            if (std::string(*l).ends_with(".kml")) names.push_back("/vsizip/" + path + "/" + *l);
        CSLDestroy(list);
    } else {
        names.push_back(path);
    }
    // The shared pointer carries the parser's own release function, since the tree cannot be freed
    // with delete. The file name travels along for the failure message.
    std::vector<std::pair<std::string, std::shared_ptr<CPLXMLNode>>> docs;
    for (const std::string& n : names)
        docs.emplace_back(
            n, std::shared_ptr<CPLXMLNode>(CPLParseXMLFile(n.c_str()), CPLDestroyXMLNode));
    return docs;
}

// One placemark as GDAL reads it back, reduced to what the KML test compares. Fields the placemark
// does not have are left empty, with puff 0.
struct KmlFeature {
    std::string folder, name, description, timestamp, begin, end;
    std::string source;
    int puff = 0;
    bool line = false, has_geometry = false;
};

std::vector<KmlFeature> kml_features(const std::string& path) {
    std::vector<KmlFeature> out;
    std::unique_ptr<GDALDataset> ds(
        GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr));
    EXPECT_TRUE(ds) << path;
    if (!ds) return out;
    // GDAL presents a KML folder as a layer, so the layer's name stands for the folder. The
    // features are kept in layer and file order, on which the test's indexes rely.
    for (OGRLayer* l : ds->GetLayers()) {
        for (auto& f : *l) {
            KmlFeature k;
            k.folder = l->GetName();
            // Returns an empty text both for a field the layer does not have and for one that is
            // null, so points and lines can be read by the same code.
            auto text = [&](const char* field) {
                const int i = f->GetFieldIndex(field);
                return i >= 0 && f->IsFieldSetAndNotNull(i) ? std::string(f->GetFieldAsString(i))
                                                            : std::string();
            };
            k.name = text("Name");
            k.description = text("description");
            k.timestamp = text("timestamp");
            k.begin = text("begin");
            k.end = text("end");
            k.source = text("source");
            k.puff = std::atoi(text("puff").c_str());
            const OGRGeometry* g = f->GetGeometryRef();
            k.has_geometry = g != nullptr && !g->IsEmpty();
            // Points have a time stamp and lines a time span, so a begin time marks a line. The
            // geometry cannot serve for this, because a puff with one position has none.
            k.line = !k.begin.empty();
            out.push_back(k);
        }
    }
    return out;
}

TEST_F(Gis, KmlHasAFolderPerSourceWithTimesAndColours) {
    // Shows KML and KMZ as Google Earth gets them: a folder per source; each point a
    // placemark with its time stamp (UTC), named by its time; each puff a line with its
    // time span, named "SOURCE puff N"; one style per source in the palette's colours.
    const Projection& p = projections()[1];
    TempDir dir;
    write_file(dir.file("track.dat"), track(header("7.0", p), p));
    const auto lines = zephalor_lines(dir);
    for (const char* out : {"t.kml", "t.kmz"}) {
        SCOPED_TRACE(out);
        const RunResult r = test::run_gis(dir.path().string(), {"track.dat", out});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<KmlFeature> feats = kml_features(dir.file(out));
        // STACK-A's 6 points and 2 lines, C3's point and line; B2 has no records.
        ASSERT_EQ(feats.size(), 10u);
        std::map<std::string, std::vector<KmlFeature>> by_source;
        for (const KmlFeature& f : feats) by_source[f.source].push_back(f);
        ASSERT_EQ(by_source.size(), 2u);
        const std::pair<std::string, std::pair<int, int>> sources[] = {{"STACK-A", {1, 1}},
                                                                       {"C3", {2, 1}}};
        // The pairs join the source's name in the KML to its key in zephalor_lines(). B2 has no
        // rows and no features and is left out.
        for (const auto& [name, ref] : sources) {
            SCOPED_TRACE(name);
            const std::vector<KmlFeature>& fs = by_source[name];
            const auto& rows = lines.at(ref);
            // Counts the points alone, so that the k-th point meets the k-th of zephalor's lines;
            // after the loop it must have used all of them.
            std::size_t k = 0;
            std::map<int, std::string> last_time; // per puff
            for (const KmlFeature& f : fs) {
                EXPECT_EQ(f.folder, fs.front().folder); // one folder per source
                if (f.line) continue;
                ASSERT_LT(k, rows.size());
                const std::vector<std::string>& v = rows[k++];
                // Has the form 2020/01/01 02:30:00+00, in which GDAL returns times. The name below
                // is cut from it by position: year at 0, month at 5, day at 8, time of day at 11,
                // giving 2020-01-01T02:30:00Z.
                const std::string utc = test::utc_text(std::stoll(v[0]), std::stoll(v[1]), kOffset);
                EXPECT_EQ(f.timestamp, utc);
                // Named by its time, in ISO 8601 with its zone.
                EXPECT_EQ(f.name, utc.substr(0, 4) + "-" + utc.substr(5, 2) + "-" +
                                      utc.substr(8, 2) + "T" + utc.substr(11, 8) + "Z");
                EXPECT_NE(f.description.find("<tr><td>ss_dathr</td><td>" + v[0] + "</td></tr>"),
                          std::string::npos)
                    << f.description;
                // The texts have fixed width and run from year to second, so comparing them as
                // strings compares the times. A puff's first point is compared with an empty
                // string, which sorts before any text.
                EXPECT_TRUE(last_time[f.puff] <= f.timestamp) << "times go back";
                last_time[f.puff] = f.timestamp;
            }
            EXPECT_EQ(k, rows.size());
        }
        const std::vector<KmlFeature>& a = by_source["STACK-A"];
        // The source's six points come first, then its lines, so indexes 6 and 7 are puffs 7 and
        // 8. Index 3 is the NaN record: two records from the first group, then the second of the
        // later group.
        EXPECT_EQ(a[6].name, "STACK-A puff 7");
        // Calendar dates, as zephalor prints them, not days of the year. Hour 21 and 1800 s with
        // five hours added begin the span at 2020-01-01 02:30:00 UTC; it ends at 05:00:59.
        EXPECT_EQ(a[6].begin, test::utc_text(2019123121, 1800, kOffset));
        EXPECT_EQ(a[6].end, test::utc_text(2020010100, 59, kOffset));
        EXPECT_TRUE(a[6].has_geometry);
        EXPECT_EQ(a[7].name, "STACK-A puff 8");
        EXPECT_FALSE(a[7].has_geometry); // a single position is no line
        EXPECT_FALSE(a[3].has_geometry); // the record whose x is not finite

        // Well-formed XML; every time in UTC; the styles in the palette's colours (KML's
        // aabbggrr): STACK-A is the header's first source, C3 its third.
        std::vector<std::string> whens;
        std::map<std::string, std::string> colours;
        for (const auto& [name, doc] : kml_documents(dir.file(out))) {
            ASSERT_TRUE(doc) << name << " is not well-formed";
            for (const char* tag : {"when", "begin", "end"}) {
                std::vector<const CPLXMLNode*> found;
                elements(doc.get(), tag, found);
                for (const CPLXMLNode* n : found) whens.push_back(CPLGetXMLValue(n, nullptr, ""));
            }
            std::vector<const CPLXMLNode*> styles;
            elements(doc.get(), "Style", styles);
            for (const CPLXMLNode* st : styles)
                colours[CPLGetXMLValue(st, "id", "")] =
                    std::string(CPLGetXMLValue(st, "IconStyle.color", "")) + " " +
                    CPLGetXMLValue(st, "LineStyle.color", "");
        }
        // Seven points have one time each, the NaN record included, and three lines have a begin
        // and an end: 7 + 2 * 3 = 13.
        EXPECT_EQ(whens.size(), 7u + 2 * 3);
        for (const std::string& w : whens) EXPECT_TRUE(w.ends_with("Z")) << w;
        // Read backwards from alpha, blue, green, red, ffb4771f is the opaque web colour 1f77b4
        // and ff2ca02c is 2ca02c. Icon and line of a source share the colour, so the joined text
        // holds it twice.
        EXPECT_EQ(colours["source_1_1"], "ffb4771f ffb4771f");
        EXPECT_EQ(colours["source_2_1"], "ff2ca02c ff2ca02c");
    }
    // --local-time: the header's local times with their offset.
    const RunResult r = test::run_gis(dir.path().string(), {"track.dat", "l.kml", "--local-time"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<KmlFeature> feats = kml_features(dir.file("l.kml"));
    ASSERT_FALSE(feats.empty());
    // The first record is at 21:30 local time on the last day of 2019. Unlike the UTC form, the
    // text here keeps that day and states the offset.
    EXPECT_EQ(feats.front().name, "2019-12-31T21:30:00-05:00");
    EXPECT_EQ(feats.front().timestamp, "2019/12/31 21:30:00-05");
}

// --- shapefile and CSV -----------------------------------------------------------------

TEST_F(Gis, ShapefileAndCsvFieldsAreNamedAndTyped) {
    // Shows the shapefile's fields within dBase's 10 characters, named here (no laundering
    // warning), the times as ISO 8601 texts; and the CSV's .csvt, read typed by GDAL.
    const Projection& p = projections()[1];
    TempDir dir;
    write_file(dir.file("track.dat"), track(header("7.0", p), p));
    RunResult r = test::run_gis(dir.path().string(), {"track.dat", "s.shp"});
    ASSERT_EQ(r.status, 0) << r.err;
    // GDAL warns when it shortens a field name itself; such a message would contain its name.
    EXPECT_EQ(r.err.find("GDAL"), std::string::npos) << r.err;
    const test::LayerRead shp = test::read_layer(dir.file("s_points.shp"));
    ASSERT_FALSE(shp.features.empty());
    std::vector<std::string> names;
    // The reader's map yields the names in alphabetical order, so the expected list is sorted and
    // says nothing about the order of the columns.
    for (const auto& [n, v] : shp.features.front().text) names.push_back(n);
    EXPECT_EQ(names,
              (std::vector<std::string>{"age_s", "code", "number", "period_bgn", "period_end",
                                        "puff", "sigma_y", "sigma_z", "source", "ss_dathr",
                                        "ss_sec", "time", "type", "x", "y", "z", "zi"}));
    EXPECT_EQ(shp.features.front().text.at("time"), "2020-01-01T02:30:00Z");
    // period_begin has 12 characters and is stored as period_bgn, which has 10. Shortened by
    // cutting, it would no longer be told apart so clearly from period_end.
    EXPECT_EQ(shp.features.front().text.at("period_bgn"), "2020-01-01T02:00:00Z");
    EXPECT_EQ(test::read_layer(dir.file("s_tracks.shp")).features.front().text.at("first_time"),
              "2020-01-01T02:30:00Z");

    r = test::run_gis(dir.path().string(), {"track.dat", "c.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    // CSV has no types of its own; the .csvt beside it names one for each column, starting with
    // the geometry as WKT. Compared whole, so a column added or moved in one file only is noticed.
    EXPECT_EQ(read_file(dir.file("c_points.csvt")),
              "WKT,String,Integer(11),Integer(11),Integer(11),DateTime,Integer(11),Integer(11),"
              "Real(Float32),Real(Float32),Real(Float32),Real(Float32),Real(Float32),"
              "Real(Float32),Real(Float32),Integer(11),DateTime,DateTime\n");
    EXPECT_EQ(read_file(dir.file("c_tracks.csvt")),
              "WKT,String,Integer(11),Integer(11),Integer(11),DateTime,DateTime,Integer64\n");
    const test::LayerRead csv = test::read_layer(dir.file("c_points.csv"));
    ASSERT_FALSE(csv.features.empty());
    // GDAL's own date form with the zone shows that the column was read as a date and time.
    // Untyped, the text would come back just as it stands in the CSV.
    EXPECT_EQ(csv.features.front().text.at("time"), "2020/01/01 02:30:00+00");
}

// --- the output rules --------------------------------------------------------------------

TEST_F(Gis, ExistingOutputIsKeptUnlessOverwrite) {
    const Projection& p = projections()[0];
    TempDir dir;
    write_file(dir.file("track.dat"), track(header("7.0", p), p));
    // Content that is no dataset at all: the existence of the name is enough to refuse, and the
    // bytes must be unchanged afterwards.
    write_file(dir.file("out.gpkg"), "not a dataset");
    RunResult r = test::run_gis(dir.path().string(), {"track.dat", "out.gpkg"});
    // Status 12 is the one the tests here expect whenever the output itself stands in the way; 2
    // is for usage and 8 for a track file that does not exist.
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err,
              "zephalor-gis: the output 'out.gpkg' exists; give --overwrite to replace it\n");
    EXPECT_EQ(read_file(dir.file("out.gpkg")), "not a dataset");

    r = test::run_gis(dir.path().string(), {"track.dat", "out.gpkg", "--overwrite"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::read_layer(dir.file("out.gpkg"), "track_points").features.size(), 7u);

    // A shapefile pair: the old dataset goes whole, its index file too.
    r = test::run_gis(dir.path().string(), {"track.dat", "s.shp"});
    EXPECT_EQ(r.status, 0) << r.err;
    // A .qix file is a shapefile's spatial index. Left beside a new shapefile it would describe
    // the old features and mislead spatial queries.
    write_file(dir.file("s_points.qix"), "stale index");
    // Restricting the second run to c3 makes old and new content distinguishable: one point and
    // one line afterwards prove replacement, where 7 points would be the old file and 8 an
    // addition to it.
    r = test::run_gis(dir.path().string(), {"track.dat", "s.shp", "--source", "c3"});
    EXPECT_EQ(r.status, 12);
    r = test::run_gis(dir.path().string(), {"track.dat", "s.shp", "--source", "c3", "--overwrite"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("s_points.qix")));
    EXPECT_EQ(test::read_layer(dir.file("s_points.shp")).features.size(), 1u);
    EXPECT_EQ(test::read_layer(dir.file("s_tracks.shp")).features.size(), 1u);
}

TEST_F(Gis, OutputThatCannotBeWritten) {
    const Projection& p = projections()[0];
    TempDir dir;
    write_file(dir.file("track.dat"), track(header("7.0", p), p));
    // A directory with the output's name, which must be refused and still be there at the end.
    fs::create_directory(dir.file("adir.gpkg"));
    struct Row {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"track.dat", "missing/out.gpkg"},
         "zephalor-gis: cannot create GeoPackage 'missing/out.gpkg': cannot make a temporary "
         "directory in 'missing': No such file or directory\n"},
        {{"track.dat", "adir.gpkg"}, "zephalor-gis: the output 'adir.gpkg' is a directory\n"},
        {{"track.dat", "track.dat", "--format", "GPKG", "--overwrite"},
         "zephalor-gis: the output 'track.dat' is the track file\n"},
    };
    // --overwrite in the last row removes the plain objection that the name exists, so that row
    // shows the track file is protected even then.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[1]);
        const RunResult r = test::run_gis(dir.path().string(), row.args);
        EXPECT_EQ(r.status, 12);
        EXPECT_EQ(r.err, row.err);
    }
    // Nothing was created and nothing deleted by the three refused runs.
    EXPECT_EQ(test::listing(dir.path().string()),
              (std::vector<std::string>{"adir.gpkg", "track.dat"}));
    // The track file missing: zephalor's status and words.
    const RunResult r = test::run_gis(dir.path().string(), {"none.dat", "out.gpkg"});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.err, "zephalor-gis: track file 'none.dat' does not exist\n");
}

// --- coordinates and times -------------------------------------------------------------

TEST_F(Gis, NativeCoordinatesAndTheirCrs) {
    // Shows --native: the geometry is the model's x and y, the layer's CRS the header's.
    const Projection& p = projections()[1];
    TempDir dir;
    write_file(dir.file("track.dat"), track(header("7.0", p), p));
    const RunResult r = test::run_gis(dir.path().string(), {"track.dat", "n.gpkg", "--native"});
    ASSERT_EQ(r.status, 0) << r.err;
    const test::LayerRead pts = test::read_layer(dir.file("n.gpkg"), "track_points");
    ASSERT_EQ(pts.features.size(), 7u);
    for (const Feat& f : pts.features) {
        // The NaN record has no geometry in native coordinates either.
        if (f.xy.empty()) continue;
        // Exact equality holds because no transformation takes place: geometry and attribute are
        // the same float widened to double.
        EXPECT_EQ(f.xy[0].first, f.number.at("x"));
        EXPECT_EQ(f.xy[0].second, f.number.at("y"));
    }
    OGRSpatialReference got, want;
    got.importFromWkt(pts.srs_wkt.c_str());
    want.SetFromUserInput(p.definition.c_str());
    // IsSame compares the definitions, not the WKT texts, which may name the same system
    // differently.
    EXPECT_TRUE(got.IsSame(&want)) << pts.srs_wkt;
}

TEST_F(Gis, PointsFarOffTheEarthGetNoGeometry) {
    // Shows that x and y beyond any map of the Earth (a float's range in km) give points
    // without a geometry, counted on standard error, and the run ends: PROJ, given such an
    // x in Mercator, turns the longitude without end. Every projection of the header, and
    // Web Mercator through --crs.
    struct Row {
        std::size_t projection;
        std::vector<std::string> args;
    };
    std::vector<Row> rows;
    // All projections run with the header's CRS and no further options. The row added after them
    // takes entry 3, the Mercator one, and replaces its CRS by Web Mercator.
    for (std::size_t i = 0; i < projections().size(); ++i) rows.push_back({i, {}});
    rows.push_back({3, {"--crs", "EPSG:3857"}});
    for (const Row& row : rows) {
        const Projection& p = projections()[row.projection];
        SCOPED_TRACE(p.proj + (row.args.empty() ? "" : " " + row.args[1]));
        // 3.0e38 is still below the largest float, about 3.4e38, so it is stored as a finite
        // number and is not caught by the test for NaN and infinity.
        const double x = p.cx, y = p.cy, far = 3.0e38;
        std::string t;
        trackgen::write_header(t, header("7.0", p));
        // Good positions first and last, with three impossible ones between: x too large, y too
        // large and negative, and both at 1e17. Those three lie beyond the limit of 1e9 units,
        // which gives the count in the message.
        group(t, 1, 1, 7, 201936521, 0, 201936522, 0,
              {rec(201936521, 0, x, y, 1), rec(201936521, 600, far, y, 1),
               rec(201936521, 1200, x, -far, 1), rec(201936521, 1800, 1e17, 1e17, 1),
               rec(201936521, 2400, x + 1, y + 1, 1)});
        TempDir dir;
        write_file(dir.file("track.dat"), t);
        std::vector<std::string> args = {"track.dat", "out.gpkg"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const RunResult r = test::run_gis(dir.path().string(), args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "zephalor-gis: track records whose x and y PROJ cannot transform to "
                         "WGS 84 (or that lie beyond 1e9 units of the CRS): 3; their points have "
                         "an empty geometry and are left out of their puffs' lines\n");
        const test::LayerRead pts = test::read_layer(dir.file("out.gpkg"), "track_points");
        const test::LayerRead lines = test::read_layer(dir.file("out.gpkg"), "puff_tracks");
        ASSERT_EQ(pts.features.size(), 5u);
        const bool placed[] = {true, false, false, false, true};
        for (std::size_t k = 0; k < 5; ++k)
            EXPECT_EQ(pts.features[k].xy.size(), placed[k] ? 1u : 0u) << k;
        ASSERT_EQ(lines.features.size(), 1u);
        // The line joins the first and the last position straight across the three records left
        // out.
        EXPECT_EQ(lines.features[0].xy.size(), 2u);
    }
}

TEST_F(Gis, HeaderThatDefinesNoCrsOrTimeZone) {
    // Shows a datum code or time zone that does not parse: status 1 and a message naming
    // it; --crs and --local-time take over.
    const Projection& p = projections()[0];
    HeaderFields h = header("7.0", p);
    // Both fields are unreadable at once, so the order of the messages shows too: the datum is
    // reported first, and the time zone once --crs has settled the coordinates.
    h.datumid = "NAR-A";
    h.tzone = "EST";
    TempDir dir;
    write_file(dir.file("track.dat"), track(h, p));
    RunResult r = test::run_gis(dir.path().string(), {"track.dat", "a.gpkg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zephalor-gis: the track-file header's datum code 'NAR-A' is none of WGS-84, "
                     "NAR-C, NAS-C, NWS-84, ESR-S; give the coordinate reference system with --crs "
                     "(a PROJ string, EPSG:code or WKT)\n");
    r = test::run_gis(dir.path().string(), {"track.dat", "a.gpkg", "--crs", "EPSG:26917"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zephalor-gis: the track-file header's time zone 'EST' is neither UTC+HHMM "
                     "nor UTC-HHMM; give --local-time to write the times as local times without a "
                     "zone\n");
    EXPECT_EQ(test::listing(dir.path().string()), (std::vector<std::string>{"track.dat"}));

    // The CRS in metres: the header's km are scaled to it.
    r = test::run_gis(dir.path().string(),
                      {"track.dat", "a.gpkg", "--crs", "EPSG:26917", "--local-time"});
    ASSERT_EQ(r.status, 0) << r.err;
    const test::LayerRead pts = test::read_layer(dir.file("a.gpkg"), "track_points");
    ASSERT_FALSE(pts.features.empty());
    const Feat& f = pts.features.front();
    // The header's coordinates are kilometres and EPSG:26917 counts in metres, so an x of 501 has
    // to be transformed as 501000. The attributes keep the kilometres.
    const auto [lon, lat] =
        to_wgs84("EPSG:26917", f.number.at("x") * 1000.0, f.number.at("y") * 1000.0);
    ASSERT_EQ(f.xy.size(), 1u);
    EXPECT_NEAR(f.xy[0].first, lon, 1e-9);
    EXPECT_NEAR(f.xy[0].second, lat, 1e-9);
    // Local times, without a zone.
    EXPECT_EQ(f.text.at("time"), "2019/12/31 21:30:00");
    EXPECT_EQ(f.text.at("period_begin"), "2019/12/31 21:00:00");
}

TEST_F(Gis, ShowCrsPrintsTheReadingAndWritesNothing) {
    const Projection& p = projections()[2];
    TempDir dir;
    write_file(dir.file("track.dat"), track(header("1.0", p), p));
    // OUTPUT is given as usual, so the listing at the end can show that it was not written.
    const RunResult r = test::run_gis(dir.path().string(), {"track.dat", "out.gpkg", "--show-crs"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Compared up to the WKT, whose full text depends on the PROJ release. Of the WKT itself only
    // the start is checked, PROJCRS, which is the keyword of the newer WKT form.
    EXPECT_EQ(r.out.substr(0, r.out.find("WKT:\n")),
              "Track file: track.dat\n"
              "Coordinate reference system: the track-file header's\n"
              "Projection: PS, polar stereographic\n"
              "Pole: 90N (parameter 1 '90.0N')\n"
              "Central meridian: 105W (parameter 2 '105.0W')\n"
              "Latitude of true scale: 60N (parameter 3 '60.0N')\n"
              "Datum: WGS-84, WGS 84\n"
              "Units: KM, kilometres\n"
              "Time zone: 'UTC-0500', local time = UTC - 5 h; times are written in UTC\n"
              "Geometry: WGS 84 longitude and latitude (EPSG:4326)\n"
              "PROJ: +proj=stere +lat_0=90 +lat_ts=60 +lon_0=-105 +x_0=0 +y_0=0 +datum=WGS84 "
              "+units=km +no_defs\n");
    EXPECT_NE(r.out.find("WKT:\nPROJCRS["), std::string::npos) << r.out;
    EXPECT_EQ(test::listing(dir.path().string()), (std::vector<std::string>{"track.dat"}));
}

TEST_F(Gis, SourcesAreChosenAsZephalorChoosesThem) {
    // Shows --source: case does not matter, the first 16 characters count, a name stored
    // twice selects its last entry, and several may be given.
    const Projection& p = projections()[0];
    HeaderFields h = header("7.0", p);
    // The same name, differing in case, stands as (1,1) and as (2,1). The groups written by
    // track() are unchanged, so both sources have records.
    h.srcnames = {{"Stack-A", "b2"}, {"STACK-A"}};
    TempDir dir;
    write_file(dir.file("track.dat"), track(h, p));
    // Returns the distinct sources among the points, as type, number and name. A set, so that the
    // number of points does not matter. The output name is the same for each call, hence
    // --overwrite.
    auto sources = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"track.dat", "o.gpkg", "--overwrite"};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = test::run_gis(dir.path().string(), args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::set<std::string> s;
        for (const Feat& f : test::read_layer(dir.file("o.gpkg"), "track_points").features)
            s.insert(f.text.at("type") + "," + f.text.at("number") + " " + f.text.at("source"));
        return s;
    };
    // The two entries become equal in capitals, and the later one wins, so STACK-A's records under
    // (1,1) are not written.
    EXPECT_EQ(sources({"--source", "stack-a"}), (std::set<std::string>{"2,1 STACK-A"}));
    // B2 is accepted but has no records, so the result does not change. The option is also given
    // in its form with an equals sign.
    EXPECT_EQ(sources({"--source", "stack-a", "--source=B2"}),
              (std::set<std::string>{"2,1 STACK-A"}));
    // Without a choice all sources are written, so both entries of the repeated name appear.
    EXPECT_EQ(sources({}), (std::set<std::string>{"1,1 STACK-A", "2,1 STACK-A"}));
    // The x stands beyond the 16th character, so it is cut off and the blanks before it do not
    // count.
    EXPECT_EQ(sources({"--source", "STACK-A                  x"}),
              (std::set<std::string>{"2,1 STACK-A"}));
}

TEST_F(Gis, NamesAreWrittenAsUtf8FromLatin1) {
    // Shows a name's bytes above 127 read as Latin-1 (upper-casing changes only a to z) and
    // a zero byte as the replacement character, so every format gets valid UTF-8.
    const Projection& p = projections()[0];
    HeaderFields h = header("7.0", p);
    // The length is given for the second name because a string built from a plain literal would
    // end at its zero byte.
    h.srcnames = {{std::string("caf\xe9"), std::string("n\0x", 3)}, {"c3"}};
    std::string bytes;
    trackgen::write_header(bytes, h);
    group(bytes, 1, 1, 1, 201936521, 0, 201936522, 0, {rec(201936521, 0, p.cx, p.cy, 1)});
    group(bytes, 1, 2, 1, 201936521, 0, 201936522, 0, {rec(201936521, 0, p.cx, p.cy, 1)});
    TempDir dir;
    write_file(dir.file("track.dat"), bytes);
    const RunResult r = test::run_gis(dir.path().string(), {"track.dat", "u.geojson"});
    ASSERT_EQ(r.status, 0) << r.err;
    const test::LayerRead pts = test::read_layer(dir.file("u_points.geojson"));
    ASSERT_EQ(pts.features.size(), 2u);
    // The byte e9 becomes the two UTF-8 bytes c3 a9. The letter stays small while the ASCII
    // letters before it are raised.
    EXPECT_EQ(pts.features[0].text.at("source"), "CAF\xc3\xa9");
    // The bytes ef bf bd are the replacement character U+FFFD. The name goes on behind it, so the
    // zero byte does not end the text.
    EXPECT_EQ(pts.features[1].text.at("source"), "N\xef\xbf\xbdX");
}

TEST_F(Gis, ProgressAsOgr2ogrShowsIt) {
    const Projection& p = projections()[0];
    TempDir dir;
    write_file(dir.file("track.dat"), track(header("7.0", p), p));
    // Standard output is captured and so is no terminal; the option asks for the progress line all
    // the same. The last run shows that it stays away by default.
    RunResult r = test::run_gis(dir.path().string(), {"track.dat", "o.gpkg", "--progress"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0...10...20...30...40...50...60...70...80...90...100 - done.\n");
    // Not on a terminal and not asked for: nothing.
    r = test::run_gis(dir.path().string(), {"track.dat", "p.gpkg"});
    EXPECT_EQ(r.out, "");
}

// --- the command line ------------------------------------------------------------------

TEST_F(Gis, CommandLine) {
    // No file is ever written here. The rows with status 2 thus show that the command line is
    // judged before the track file is opened, and those with 8 that it was accepted.
    TempDir dir;
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string err; // the first line
    } rows[] = {
        {{}, 2, "zephalor-gis: missing track file operand"},
        {{"t.dat"}, 2, "zephalor-gis: missing OUTPUT operand after 't.dat'"},
        {{"t.dat", "o.gpkg", "x"}, 2, "zephalor-gis: extra operand 'x'"},
        {{"t.dat", "o.gpkg", "--frobnicate"},
         2,
         "zephalor-gis: unrecognized option '--frobnicate'"},
        {{"t.dat", "o.gpkg", "-f"}, 2, "zephalor-gis: invalid option -- 'f'"},
        {{"t.dat", "o.gpkg", "--s"},
         2,
         "zephalor-gis: option '--s' is ambiguous; possibilities: '--source' '--show-crs'"},
        {{"t.dat", "o.gpkg", "--source"},
         2,
         "zephalor-gis: option '--source' requires an argument"},
        {{"t.dat", "o.gpkg", "--native=yes"},
         2,
         "zephalor-gis: option '--native' doesn't allow an argument"},
        {{"t.dat", "o.gpkg", "--lco", "NOVALUE"},
         2,
         "zephalor-gis: --lco: 'NOVALUE' is not NAME=VALUE"},
        {{"t.dat", "o.gpkg", "--crs", "+proj=nothing"},
         8,
         "zephalor-gis: track file 't.dat' does not exist"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.empty() ? "(none)" : row.args.back());
        const RunResult r = test::run_gis(dir.path().string(), row.args);
        EXPECT_EQ(r.status, row.status);
        // Usage errors add a second line with a hint, so the comparison stops at the first line
        // break.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), row.err);
    }
    RunResult r = test::run_gis(dir.path().string(), {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 55), "Usage: zephalor-gis [OPTION]... TRACKFILE OUTPUT\n\nWrite");
    // A long option may be shortened as long as it stays unique: --vers can only be one option,
    // while --s above fits two.
    r = test::run_gis(dir.path().string(), {"--vers"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 32), "zephalor-gis (ZEPHALOR) 7.0.0 wi");
    // "--" ends the options: a file may begin with a dash.
    r = test::run_gis(dir.path().string(), {"--", "-t.dat", "o.gpkg"});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.err, "zephalor-gis: track file '-t.dat' does not exist\n");
}

} // namespace
} // namespace zephalor
