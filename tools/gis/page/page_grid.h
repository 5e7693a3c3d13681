// The optional layer of a page: the bands of a zephalor-grid GeoTIFF, warped to the web
// map's Mercator (EPSG:3857) so that the browser lays each band over the map as one image,
// with the band metadata that says what it holds and when.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/gis/gis_output.h"

namespace zephalor::gis {

struct GridLayer {
    std::string json; // size, corners, per band its metadata and range
    std::vector<uint32_t>
        values; // every band's cells, row by row from the north, as float bits (NaN: no value)
};

// Fails (status 12) unless GDAL opens `path` as a raster.
void check_grid_file(const std::string& path);

// The bands of `path`; band windows are also given as seconds from `start_unix`, the
// page's start. Failures: RunFailure, status 12, naming the file.
GridLayer read_grid(const std::string& path, GdalErrors& gdal, int64_t start_unix);

} // namespace zephalor::gis
