/*
 * Turns computed grids and their descriptions into a GeoTIFF or a netCDF file through GDAL. Both
 * writers pull one layer at a time from the result with the same helper, which converts it to
 * single precision and orders its rows for the format. They rely on one numbering of layers,
 * window * sources + source, so the band list, the row copy and the netCDF slices must change
 * together. The GeoTIFF is assembled in memory and then copied to disk, while the netCDF file is
 * filled in place: dimensions, then coordinates, then measures. GDAL reports many failures only
 * through its last-error state, so both clear it before creating the file and test it at the end.
 */
#include "tools/grid/grid_output.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "textio/halt.h"

namespace zephalor::grid {

namespace {

using gridding::Layout;

// Takes the reason from GDAL's last error, so call it straight after the step that failed, before
// another GDAL call can replace the message. With no message the colon is left out as well.
[[noreturn]] void cannot(const std::string& what, const std::string& shown) {
    const char* why = CPLGetLastErrorMsg();
    fail(kExitIo, "zephalor-grid: cannot " + what + " '" + shown + "'" +
                      (why != nullptr && *why != 0 ? std::string(": ") + why : std::string()) +
                      "\n");
}

std::size_t layer_sources(const GridDescription& d) {
    return d.layer_sources.size();
}

// Layer `layer` of measure m as single precision, rows from north to south (GeoTIFF) or
// from south to north (netCDF).
void layer_rows(const GridDescription& d, std::size_t m, std::size_t layer, bool north_up,
                std::vector<float>& out) {
    // A measure's values are one flat array, layer after layer, with the southernmost row of each
    // layer first. With nx = 4 and ny = 3, layer 2 starts at element 24.
    const Layout& l = d.result->layout;
    const std::size_t nx = static_cast<std::size_t>(l.geo.nx),
                      ny = static_cast<std::size_t>(l.geo.ny);
    const double* v = d.result->values[m].data() + layer * nx * ny;
    out.resize(nx * ny);
    for (std::size_t j = 0; j < ny; ++j) {
        // Only the target row is flipped: with ny = 3, source row 0 (the south) lands in row 2 for
        // a north-up raster. The order along x stays as it is.
        const std::size_t row = north_up ? ny - 1 - j : j;
        // Single precision holds whole numbers exactly only up to 2^24: a count of 16777217 is
        // written as 16777216.
        for (std::size_t i = 0; i < nx; ++i) out[row * nx + i] = static_cast<float>(v[j * nx + i]);
    }
}

} // namespace

std::vector<BandInfo> band_infos(const GridDescription& d) {
    std::vector<BandInfo> bands;
    const std::size_t nw = d.window_begin.size(), ns = layer_sources(d);
    // The nesting fixes the index of a band at m * nw * ns + w * ns + s, which write_geotiff takes
    // apart again by division. With nw = 3 and ns = 2, measure 1, window 2, source 1 is entry 6 +
    // 4 + 1 = 11.
    for (std::size_t m = 0; m < d.measures.size(); ++m)
        for (std::size_t w = 0; w < nw; ++w)
            for (std::size_t s = 0; s < ns; ++s) {
                BandInfo b;
                b.measure = gridding::measure_name(d.measures[m]);
                b.source = d.layer_sources[s];
                b.window_begin = d.window_begin[w];
                b.window_end = d.window_end[w];
                b.units = d.units[m];
                b.normalisation = d.normalisation;
                // An empty window_begin stands for a grid without time windows, and the text then
                // says so instead of giving a begin/end pair.
                b.description = b.measure + " (" + d.words[m] + "), source " + b.source + ", " +
                                (b.window_begin.empty() ? std::string("the whole run")
                                                        : b.window_begin + "/" + b.window_end);
                bands.push_back(std::move(b));
            }
    return bands;
}

// The COG driver can only copy an existing dataset, not be filled band by band, so the bands are
// first gathered in a MEM dataset. That holds a full single-precision copy of all layers, which
// grid_bytes counts in its 12 bytes per cell.
void write_geotiff(const std::string& path, const std::string& shown, const GridDescription& d) {
    const Layout& l = d.result->layout;
    const std::vector<BandInfo> bands = band_infos(d);
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDriver* cog = GetGDALDriverManager()->GetDriverByName("COG");
    if (mem == nullptr || cog == nullptr)
        fail(kExitIo, "zephalor-grid: GDAL has no COG driver to write '" + shown + "'\n");
    std::unique_ptr<GDALDataset> ds(
        mem->Create("", static_cast<int>(l.geo.nx), static_cast<int>(l.geo.ny),
                    static_cast<int>(bands.size()), GDT_Float32, nullptr));
    if (!ds) cannot("create", shown);
    // GDAL wants the outer corner of the top left pixel and a negative y step: y0 = 10, cy = 0.5
    // and ny = 4 give a top edge of 12 and a step of -0.5. This must agree with the north-up rows
    // asked of layer_rows below, or the map comes out upside down.
    double gt[6] = {l.geo.x0, l.geo.cx, 0.0, l.geo.y_edge(l.geo.ny), 0.0, -l.geo.cy};
    ds->SetGeoTransform(gt);
    if (d.srs != nullptr) ds->SetSpatialRef(d.srs);
    for (const auto& [k, v] : d.notes) ds->SetMetadataItem(k.c_str(), v.c_str());
    std::vector<float> rows;
    const std::size_t per_measure = d.window_begin.size() * layer_sources(d);
    for (std::size_t b = 0; b < bands.size(); ++b) {
        // GDAL numbers bands from 1, the list from 0.
        GDALRasterBand* band = ds->GetRasterBand(static_cast<int>(b + 1));
        // The quotient is the measure and the remainder the layer within it: with 6 layers per
        // measure, entry 11 is layer 5 of measure 1.
        layer_rows(d, b / per_measure, b % per_measure, true, rows);
        if (band->RasterIO(GF_Write, 0, 0, static_cast<int>(l.geo.nx), static_cast<int>(l.geo.ny),
                           rows.data(), static_cast<int>(l.geo.nx), static_cast<int>(l.geo.ny),
                           GDT_Float32, 0, 0, nullptr) != CE_None)
            cannot("write", shown);
        band->SetNoDataValue(kNoData);
        band->SetDescription(bands[b].description.c_str());
        band->SetMetadataItem("measure", bands[b].measure.c_str());
        band->SetMetadataItem("source", bands[b].source.c_str());
        band->SetMetadataItem("window_begin", bands[b].window_begin.c_str());
        band->SetMetadataItem("window_end", bands[b].window_end.c_str());
        band->SetMetadataItem("units", bands[b].units.c_str());
        band->SetMetadataItem("normalisation", bands[b].normalisation.c_str());
        // The unit is also set as the band's own property, where general GDAL tools look for it;
        // the metadata item alone would not reach them.
        band->SetUnitType(bands[b].units.c_str());
    }
    CPLStringList options;
    options.SetNameValue("COMPRESS", "DEFLATE");
    // For floating-point bands the driver turns YES into the floating-point predictor.
    options.SetNameValue("PREDICTOR", "YES");
    // Tiles of 256 pixels, or of the least multiple of 16 that holds a smaller grid: the
    // bands of a tile are written together, so a tile larger than the grid would cost
    // memory for nothing.
    const int64_t side = std::max(l.geo.nx, l.geo.ny);
    // A side of 100 gives 115 / 16 * 16 = 112 in whole numbers; a side of 1000 gives 1008, which
    // the limit brings down to 256.
    options.SetNameValue("BLOCKSIZE",
                         std::to_string(std::min<int64_t>(256, (side + 15) / 16 * 16)).c_str());
    // Drops errors left by earlier GDAL calls, which the test after the flush would otherwise take
    // for a failure of this copy.
    CPLErrorReset();
    std::unique_ptr<GDALDataset> out(
        cog->CreateCopy(path.c_str(), ds.get(), FALSE, options.List(), nullptr, nullptr));
    if (!out) cannot("write", shown);
    // Blocks may still be in GDAL's cache after the copy. Flushing before the test lets a late
    // error, such as a full disk, show up in the last-error state; warnings do not end the run.
    out->FlushCache();
    if (CPLGetLastErrorType() >= CE_Failure) cannot("write", shown);
}

namespace {

// Serves groups and arrays alike through their common base. The empty dimension list makes the
// attribute a single string. One that cannot be created is passed over here without ending the
// run.
void text_attribute(GDALIHasAttribute& on, const char* name, const std::string& value) {
    auto a = on.CreateAttribute(name, {}, GDALExtendedDataType::CreateString());
    if (a) a->Write(value.c_str());
}

// Writes a one-dimensional array of doubles in one call; `values` must have as many elements as
// `dim`. Giving the array the name of its dimension is what makes it a coordinate variable to
// netCDF readers.
std::shared_ptr<GDALMDArray> coordinate(GDALGroup& g, const std::string& name,
                                        const std::shared_ptr<GDALDimension>& dim,
                                        const std::vector<double>& values,
                                        const std::string& shown) {
    auto a = g.CreateMDArray(name, {dim}, GDALExtendedDataType::Create(GDT_Float64));
    if (!a) cannot("create", shown);
    const GUInt64 start[1] = {0};
    const size_t count[1] = {values.size()};
    if (!a->Write(start, count, nullptr, nullptr, GDALExtendedDataType::Create(GDT_Float64),
                  values.data()))
        cannot("write", shown);
    return a;
}

} // namespace

void write_netcdf(const std::string& path, const std::string& shown, const GridDescription& d) {
    const Layout& l = d.result->layout;
    GDALDriver* nc = GetGDALDriverManager()->GetDriverByName("netCDF");
    if (nc == nullptr)
        fail(kExitIo, "zephalor-grid: GDAL has no netCDF driver to write '" + shown + "'\n");
    CPLStringList options;
    // The source names below are a string variable, which the classic netCDF data model does not
    // have.
    options.SetNameValue("FORMAT", "NC4");
    CPLErrorReset();
    std::unique_ptr<GDALDataset> ds(
        nc->CreateMultiDimensional(path.c_str(), nullptr, options.List()));
    if (!ds) cannot("create", shown);
    std::shared_ptr<GDALGroup> root = ds->GetRootGroup();
    text_attribute(*root, "Conventions", "CF-1.8");
    text_attribute(*root, "title", "Gridded puff measures");
    text_attribute(*root, "source", "zephalor-grid");
    for (const auto& [k, v] : d.notes) text_attribute(*root, k.c_str(), v);

    const std::size_t nx = static_cast<std::size_t>(l.geo.nx),
                      ny = static_cast<std::size_t>(l.geo.ny);
    const std::size_t nt = d.window_begin.size(), ns = layer_sources(d);
    auto tdim = root->CreateDimension("time", GDAL_DIM_TYPE_TEMPORAL, std::string(), nt);
    auto ydim = root->CreateDimension("y", GDAL_DIM_TYPE_HORIZONTAL_Y, std::string(), ny);
    auto xdim = root->CreateDimension("x", GDAL_DIM_TYPE_HORIZONTAL_X, std::string(), nx);
    auto bdim = root->CreateDimension("nv", std::string(), std::string(), 2);
    std::shared_ptr<GDALDimension> sdim;
    // The source dimension exists only for grids split by source; otherwise the arrays are time,
    // y, x, and the later steps that add a source index test the same flag.
    if (d.by_source) sdim = root->CreateDimension("source", std::string(), std::string(), ns);
    if (!tdim || !ydim || !xdim || !bdim || (d.by_source && !sdim)) cannot("create", shown);

    std::vector<double> xs(nx), ys(ny), ts(nt), bounds(2 * nt);
    // Coordinates are cell centres, not edges: x0 = 0 and cx = 0.5 give 0.25, 0.75 and so on. ys
    // rises from the south, so the rows must be written in that order too.
    for (std::size_t i = 0; i < nx; ++i)
        xs[i] = l.geo.x0 + (static_cast<double>(i) + 0.5) * l.geo.cx;
    for (std::size_t j = 0; j < ny; ++j)
        ys[j] = l.geo.y0 + (static_cast<double>(j) + 0.5) * l.geo.cy;
    // The bounds lie in begin, end pairs, as the {time, nv} array expects: hourly windows from 0
    // give 0, 3600, 3600, 7200.
    for (std::size_t w = 0; w < nt; ++w) {
        ts[w] = static_cast<double>(d.window_begin_unix[w]);
        bounds[2 * w] = ts[w];
        bounds[2 * w + 1] = static_cast<double>(d.window_end_unix[w]);
    }
    auto x = coordinate(*root, "x", xdim, xs, shown);
    auto y = coordinate(*root, "y", ydim, ys, shown);
    if (d.geographic) {
        text_attribute(*x, "standard_name", "longitude");
        text_attribute(*x, "units", "degrees_east");
        text_attribute(*y, "standard_name", "latitude");
        text_attribute(*y, "units", "degrees_north");
    } else {
        text_attribute(*x, "standard_name", "projection_x_coordinate");
        text_attribute(*x, "units", d.grid_units);
        text_attribute(*y, "standard_name", "projection_y_coordinate");
        text_attribute(*y, "units", d.grid_units);
    }
    text_attribute(*x, "axis", "X");
    text_attribute(*y, "axis", "Y");
    auto t = coordinate(*root, "time", tdim, ts, shown);
    text_attribute(*t, "standard_name", "time");
    // The units text is the same for UTC and local time, so the long name has to tell them apart.
    text_attribute(*t, "long_name",
                   d.utc ? "begin of the window" : "begin of the window, local time");
    text_attribute(*t, "units", "seconds since 1970-01-01 00:00:00");
    text_attribute(*t, "calendar", "standard");
    text_attribute(*t, "axis", "T");
    // Must match the name of the array created just below, which is how readers find each window's
    // end.
    text_attribute(*t, "bounds", "time_bounds");
    {
        auto tb = root->CreateMDArray("time_bounds", {tdim, bdim},
                                      GDALExtendedDataType::Create(GDT_Float64));
        if (!tb) cannot("create", shown);
        const GUInt64 start[2] = {0, 0};
        const size_t count[2] = {nt, 2};
        if (!tb->Write(start, count, nullptr, nullptr, GDALExtendedDataType::Create(GDT_Float64),
                       bounds.data()))
            cannot("write", shown);
    }
    if (d.by_source) {
        auto s = root->CreateMDArray("source", {sdim}, GDALExtendedDataType::CreateString());
        if (!s) cannot("create", shown);
        // GDAL takes strings as an array of char pointers. These point into d.layer_sources, which
        // stays unchanged until the write is done.
        std::vector<const char*> names;
        for (const std::string& n : d.layer_sources) names.push_back(n.c_str());
        const GUInt64 start[1] = {0};
        const size_t count[1] = {ns};
        if (!s->Write(start, count, nullptr, nullptr, GDALExtendedDataType::CreateString(),
                      names.data()))
            cannot("write", shown);
        text_attribute(*s, "long_name", "source name");
    }

    // Slowest dimension first. The start and count lists in the layer loop must be pushed in this
    // same order.
    std::vector<std::shared_ptr<GDALDimension>> dims{tdim};
    if (d.by_source) dims.push_back(sdim);
    dims.push_back(ydim);
    dims.push_back(xdim);
    std::vector<float> rows;
    for (std::size_t m = 0; m < d.measures.size(); ++m) {
        const std::string name = gridding::measure_name(d.measures[m]);
        auto v = root->CreateMDArray(name, dims, GDALExtendedDataType::Create(GDT_Float32));
        if (!v) cannot("create", shown);
        v->SetNoDataValue(kNoData);
        if (d.srs != nullptr) v->SetSpatialRef(d.srs);
        text_attribute(*v, "units", d.units[m]);
        text_attribute(*v, "long_name", d.words[m]);
        text_attribute(*v, "measure", name);
        text_attribute(*v, "normalisation", d.normalisation);
        // Without a source dimension the name goes into an attribute, so layer_sources must hold
        // an entry even then.
        if (!d.by_source) text_attribute(*v, "source", d.layer_sources.front());
        text_attribute(*v, "cell_methods", "time: sum area: sum");
        for (std::size_t layer = 0; layer < nt * ns; ++layer) {
            // South to north this time, to match the rising y coordinate.
            layer_rows(d, m, layer, false, rows);
            // Undoes the layer numbering: with 3 sources, layer 7 is window 2, source 1, so start
            // is {2, 1, 0, 0} and count {1, 1, ny, nx}.
            std::vector<GUInt64> start{layer / ns};
            std::vector<size_t> count{1};
            // When by_source is false there must be exactly one source layer: no source index is
            // passed, so a second would overwrite the first in the same slice.
            if (d.by_source) start.push_back(layer % ns), count.push_back(1);
            start.push_back(0), start.push_back(0);
            count.push_back(ny), count.push_back(nx);
            if (!v->Write(start.data(), count.data(), nullptr, nullptr,
                          GDALExtendedDataType::Create(GDT_Float32), rows.data()))
                cannot("write", shown);
        }
    }
    root.reset();
    ds.reset();
    // Catches a failure that no return value above showed, such as an attribute that could not be
    // written, if it is still GDAL's last error.
    if (CPLGetLastErrorType() >= CE_Failure) cannot("write", shown);
}

} // namespace zephalor::grid
