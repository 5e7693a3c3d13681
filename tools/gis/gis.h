// zephalor-gis as a library: the command line read into options, and the whole program as
// one function over them, so that main is a few lines and the tests run the program
// without a process.
#pragma once

#include <string>
#include <vector>

namespace zephalor::gis {

struct GisOptions {
    std::string track;                      // TRACKFILE
    std::string output;                     // OUTPUT (not needed with --show-crs)
    std::vector<std::string> sources;       // --source, in order
    std::string format;                     // --format: a GDAL driver name
    std::string crs;                        // --crs: a definition PROJ accepts
    std::vector<std::string> layer_options; // --lco NAME=VALUE, in order
    std::string grid;                       // --grid: a GeoTIFF for the page's layer
    bool native = false;                    // --native
    bool show_crs = false;                  // --show-crs
    bool local_time = false;                // --local-time
    bool no_style = false;                  // --no-style
    bool overwrite = false;                 // --overwrite
    bool progress = false;                  // --progress
    bool help = false;
    bool version = false;
};

// Where the program writes: standard output (--help, --version, --show-crs) and standard
// error (explanations and diagnostics). GDAL's progress goes to standard output.
struct GisStreams {
    int out_fd = 1;
    int err_fd = 2;
    bool progress_default = false; // show the progress without --progress
};

// Reads the arguments after the program name, GNU style: long options may be abbreviated
// to a unique prefix, take their value after '=' or as the next argument, and may come
// before or after the operands; "--" ends the options. Returns false, with the message in
// `error`, on bad usage.
bool parse_gis_args(const std::vector<std::string>& args, GisOptions& o, std::string& error);

// The whole program over parsed options; returns the exit status.
int run_gis(const GisOptions& o, const GisStreams& io);

// The command line as main gets it: options, then run_gis; --help and --version.
int gis_main(int argc, char** argv, const GisStreams& io);

extern const char* const kGisUsage;

} // namespace zephalor::gis
