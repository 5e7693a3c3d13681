// zephalor-grid as a library: the command line read into options, and the whole program
// as one function over them, so that main is a few lines and the tests and the fuzz
// harness run the program without a process.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/gridding/grid.h"

namespace zephalor::grid {

struct GridOptions {
    std::string track;  // TRACKFILE
    std::string output; // OUTPUT: .tif (GeoTIFF) or .nc (netCDF)
    gridding::Request request;
    std::optional<gridding::Extent> extent; // --extent
    double cell_x = 0, cell_y = 0;          // --cell; 0: the default
    std::string crs;                        // --crs: the grid's coordinate reference system
    bool native = false;                    // --native (the default)
    bool overwrite = false;
    bool progress = false;
    bool help = false;
    bool version = false;
};

struct GridStreams {
    int out_fd = 1;
    int err_fd = 2;
    bool progress_default = false; // show the progress without --progress
};

// Reads the arguments after the program name, GNU style (util/cmdline). Returns false,
// with the message in `error`, on bad usage.
bool parse_grid_args(const std::vector<std::string>& args, GridOptions& o, std::string& error);

// The whole program over parsed options; returns the exit status.
int run_grid(const GridOptions& o, const GridStreams& io);

// The command line as main gets it.
int grid_main(int argc, char** argv, const GridStreams& io);

extern const char* const kGridUsage;

} // namespace zephalor::grid
