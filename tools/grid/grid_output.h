// Writing the grids: a cloud-optimised GeoTIFF (GDAL's COG driver) or a CF netCDF file
// (GDAL's multidimensional API over the netCDF driver), into a temporary file beside
// OUTPUT that is moved to its name once complete.
#pragma once

#include <string>
#include <vector>

#include "tools/gridding/grid.h"

class OGRSpatialReference;

namespace zephalor::grid {

inline constexpr double kNoData = -9999.0; // declared; every cell holds a value

// One band (GeoTIFF) or one time and source slice (netCDF): what its metadata says.
struct BandInfo {
    std::string measure, source, window_begin, window_end, units, normalisation, description;
};

struct GridDescription {
    const gridding::Result* result = nullptr;
    std::vector<gridding::Measure> measures;
    std::vector<std::string> layer_sources;            // per source layer: its name, or "all"
    std::vector<std::string> window_begin, window_end; // ISO 8601, per window
    std::vector<int64_t> window_begin_unix, window_end_unix;
    std::vector<std::string> units; // per measure
    std::vector<std::string> words; // per measure
    std::string normalisation;
    std::string grid_units; // "km", "m", "degree"
    bool geographic = false;
    bool utc = true;
    bool by_source = false;
    const OGRSpatialReference* srs = nullptr;
    std::vector<std::pair<std::string, std::string>> notes; // dataset metadata
};

// The bands of the GeoTIFF in order: measure, then window, then source.
std::vector<BandInfo> band_infos(const GridDescription& d);

// Writes `path` (a temporary name) in the format; on failure ends with a RunFailure
// naming `shown` (OUTPUT).
void write_geotiff(const std::string& path, const std::string& shown, const GridDescription& d);
void write_netcdf(const std::string& path, const std::string& shown, const GridDescription& d);

} // namespace zephalor::grid
