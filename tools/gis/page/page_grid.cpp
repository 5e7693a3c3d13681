/*
 * Reads a raster through GDAL, warps it to Web Mercator and hands it over as cell values with a
 * JSON description. check_grid_file tests that the file opens and has a band, and registers GDAL's
 * drivers; read_grid does not register them, so that must happen before it runs. The values lie
 * band after band, and the JSON gives the size, the corners in degrees and the texts, time window
 * and range of the bands. Failures leave through grid_failed, which does not return.
 */
#include "tools/gis/page/page_grid.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include <gdal_priv.h>
#include <gdalwarper.h>
#include <ogr_spatialref.h>

#include "textio/halt.h"
#include "tools/gis/page/page_data.h"
#include "util/datetime.h"

namespace zephalor::gis {

namespace {

constexpr const char* kProg = "zephalor-gis";
// Checked before the cells are allocated: 4096 by 4096 floats already take 64 MiB a band.
constexpr int kLargest = 4096; // cells a side of the warped grid

struct DatasetCloser {
    void operator()(GDALDataset* d) const { GDALClose(d); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

[[noreturn]] void grid_failed(const std::string& path, const std::string& why) {
    fail(kExitIo, std::string(kProg) + ": the grid '" + path + "': " + why + "\n");
}

// JSON has no infinity or NaN, so these become null, as for the range of a band without a finite
// cell. 17 digits are enough to read the same double back.
std::string number_text(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Seconds since 1970 of an ISO 8601 UTC time "YYYY-MM-DDTHH:MM[:SS][Z]"; false otherwise.
bool iso_seconds(const char* text, int64_t& out) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (text == nullptr) return false;
    // Five fields are enough; without seconds s stays 0. What follows the parsed part, such as Z,
    // is not looked at.
    const int n = std::sscanf(text, "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    if (n < 5 || mo < 1 || mo > 12 || d < 1 || d > 31) return false;
    // Days from 1970-01-01 of a Gregorian date (H. Hinnant's days_from_civil).
    const int yy = y - (mo <= 2 ? 1 : 0);
    const int era = (yy >= 0 ? yy : yy - 399) / 400;
    const int yoe = yy - era * 400;
    // Years are counted from March, so the leap day falls at the end. 1970-01-01 gives yy 1969,
    // era 4, yoe 369 and doy 306, hence doe 135080 and 4 * 146097 + 135080 - 719468 = 0 days.
    const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
    out = days * 86400 + h * 3600 + mi * 60 + s;
    return true;
}

// A missing item becomes an empty string, so its key still appears in the JSON.
std::string item(GDALRasterBand* b, const char* key) {
    const char* v = b->GetMetadataItem(key);
    return v != nullptr ? latin1_utf8(v) : std::string();
}

} // namespace

void check_grid_file(const std::string& path) {
    GDALAllRegister();
    Dataset d(static_cast<GDALDataset*>(
        GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
    if (!d) grid_failed(path, "GDAL cannot open it as a raster");
    if (d->GetRasterCount() < 1) grid_failed(path, "it has no band");
}

GridLayer read_grid(const std::string& path, GdalErrors& gdal, int64_t start_unix) {
    gdal.reset();
    Dataset src(static_cast<GDALDataset*>(
        GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
    if (!src) grid_failed(path, "GDAL cannot open it as a raster: " + gdal.reason());
    const char* src_wkt = src->GetProjectionRef();
    if (src_wkt == nullptr || *src_wkt == '\0')
        grid_failed(path, "it has no coordinate reference system");
    OGRSpatialReference merc;
    merc.importFromEPSG(3857);
    char* merc_wkt = nullptr;
    merc.exportToWkt(&merc_wkt);
    // The warped dataset keeps its own copy of the options, so they can be freed right after the
    // call, before the failure check. Nearest neighbour takes over source cells as they are and
    // does not blend nodata into its neighbours.
    GDALWarpOptions* wo = GDALCreateWarpOptions();
    GDALDatasetH warped =
        GDALAutoCreateWarpedVRT(src.get(), src_wkt, merc_wkt, GRA_NearestNeighbour, 0.0, wo);
    GDALDestroyWarpOptions(wo);
    CPLFree(merc_wkt);
    if (warped == nullptr)
        grid_failed(path, "it cannot be warped to the web map: " + gdal.reason());
    // Declared after src and so closed before it, as the warped dataset reads its cells from src.
    Dataset w(static_cast<GDALDataset*>(warped));
    const int nx = w->GetRasterXSize(), ny = w->GetRasterYSize();
    if (nx > kLargest || ny > kLargest)
        grid_failed(path, "on the web map it is " + std::to_string(nx) + " by " +
                              std::to_string(ny) + " cells, more than a page holds (" +
                              std::to_string(kLargest) + " a side)");
    double gt[6];
    w->GetGeoTransform(gt);
    // The corners in degrees: the Mercator x and y back on the sphere of EPSG:3857.
    constexpr double kR = 6378137.0;
    auto lon = [&](double x) { return x / kR * 180.0 / M_PI; };
    auto lat = [&](double y) {
        return (2.0 * std::atan(std::exp(y / kR)) - M_PI / 2) * 180.0 / M_PI;
    };
    // gt[0] and gt[3] are the top left corner; gt[5] is negative where rows run southwards, so
    // adding ny * gt[5] gives the southern edge. An x of 1113194.9 comes out as 10 degrees.
    const double west = lon(gt[0]), east = lon(gt[0] + nx * gt[1]);
    const double north = lat(gt[3]), south = lat(gt[3] + ny * gt[5]);

    GridLayer g;
    const int bands = src->GetRasterCount();
    // Widened before multiplying: 4096 * 4096 * 128 bands would overflow int.
    g.values.resize(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) *
                    static_cast<std::size_t>(bands));
    std::string list;
    // Holds a whole band, not one row, and is reused for the next band.
    std::vector<float> row(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny));
    for (int b = 1; b <= bands; ++b) {
        GDALRasterBand* wb = w->GetRasterBand(b);
        GDALRasterBand* sb = src->GetRasterBand(b);
        gdal.reset();
        if (wb->RasterIO(GF_Read, 0, 0, nx, ny, row.data(), nx, ny, GDT_Float32, 0, 0, nullptr) !=
            CE_None)
            grid_failed(path, "band " + std::to_string(b) + " cannot be read: " + gdal.reason());
        int has_nodata = 0;
        // Compared as float because the cells were converted to float: -9999.9 kept as a double
        // would match none of them. NaN does not even equal itself and needs its own test.
        const double nodata = sb->GetNoDataValue(&has_nodata);
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        const std::size_t at = static_cast<std::size_t>(b - 1) * row.size();
        for (std::size_t i = 0; i < row.size(); ++i) {
            float v = row[i];
            if (has_nodata &&
                (v == static_cast<float>(nodata) || (std::isnan(nodata) && std::isnan(v))))
                v = std::numeric_limits<float>::quiet_NaN();
            // Infinite cells stay in the values but are kept out of the range.
            if (std::isfinite(v))
                lo = std::min(lo, static_cast<double>(v)),
                hi = std::max(hi, static_cast<double>(v));
            std::memcpy(&g.values[at + i], &v, sizeof v);
        }
        int64_t tb = 0, te = 0;
        // Both times must parse, or from and to are both null. They count from start_unix: a
        // window beginning an hour after it gives 3600, one beginning before it a negative number.
        const bool has_window = iso_seconds(sb->GetMetadataItem("window_begin"), tb) &&
                                iso_seconds(sb->GetMetadataItem("window_end"), te);
        const char* desc = sb->GetDescription();
        list += (b > 1 ? "," : "");
        list += "{\"description\":" + json_string(latin1_utf8(desc != nullptr ? desc : "")) +
                ",\"measure\":" + json_string(item(sb, "measure")) +
                ",\"source\":" + json_string(item(sb, "source")) +
                ",\"window_begin\":" + json_string(item(sb, "window_begin")) +
                ",\"window_end\":" + json_string(item(sb, "window_end")) +
                ",\"units\":" + json_string(item(sb, "units")) +
                ",\"normalisation\":" + json_string(item(sb, "normalisation")) +
                ",\"from\":" + (has_window ? std::to_string(tb - start_unix) : "null") +
                ",\"to\":" + (has_window ? std::to_string(te - start_unix) : "null") +
                ",\"min\":" + number_text(lo) + ",\"max\":" + number_text(hi) + "}";
    }
    g.json = "{\"file\":" + json_string(latin1_utf8(path)) + ",\"width\":" + std::to_string(nx) +
             ",\"height\":" + std::to_string(ny) + ",\"bounds\":[" + number_text(west) + "," +
             number_text(south) + "," + number_text(east) + "," + number_text(north) +
             "],\"bands\":[" + list + "]}";
    return g;
}

} // namespace zephalor::gis
