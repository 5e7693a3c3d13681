// The grids of zephalor-grid for the Python module, without Python: one pass over a track
// file in the model's own coordinates with the shared gridding code, every ending of
// zephalor's run as a ReadFailed exception with its explanation and status.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/gridding/grid.h"
#include "tools/python/trackread.h"

namespace zephalor::pyread {

struct GridAsked {
    gridding::Request request;
    std::optional<gridding::Extent> extent;
    double cell_x = 0, cell_y = 0; // 0: the default
};

struct GridMade {
    gridding::Result result;
    std::vector<std::string> sources;              // the chosen sources' names
    std::vector<int64_t> window_begin, window_end; // seconds since 1970 (UTC or local)
    bool windows_known = true;
    std::string units; // of the grid: km, m
};

// Throws ReadFailed where zephalor's run ends, std::invalid_argument for a request that
// gives no grid or a grid larger than the memory available.
GridMade grid_of(const std::string& path, const GridAsked& asked);

} // namespace zephalor::pyread
