// zephalor-gis OUTPUT.nc: the puff tracks as CF trajectories in netCDF-4 (the layout of
// trackio/cf_layout.h: a contiguous ragged array, one trajectory per source and puff),
// written with libnetcdf, chunked and deflated. The records of a puff are spread over the
// whole track file, so they are gathered through the external merge sort of the line
// layer's points (memory stays bounded); the file is written into a temporary directory
// beside OUTPUT and moved to its name when complete.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <cpl_progress.h>

#include "head.h"
#include "textio/halt.h"
#include "textio/textout.h"
#include "trackio/trackfile.h"

class OGRCoordinateTransformation;

namespace zephalor::gis {

// Whether OUTPUT is written as CF trajectories: a name ending in .nc, without --format.
bool is_cf_output(const std::string& output, const std::string& format);

// The creation options (--lco NAME=VALUE): ZLEVEL=0..9 (deflate level, 0 for none;
// default 1), CHUNK_SIZE=N (observations per chunk, default 65536), SIGMA_UNITS=header|m
// (the units sigma_y is taken in, default the header's). Throws UsageError.
struct CfOptions {
    int zlevel = 1;
    std::size_t chunk = 65536;
    bool sigma_m = false;
};
CfOptions cf_options(const std::vector<std::string>& layer_options);

// What the run hands over once the header is read and the CRS and time zone chosen.
struct CfRun {
    std::string track, output;
    bool overwrite = false;
    CfOptions options;
    const Head* head = nullptr;
    const std::vector<uint8_t>* chosen = nullptr; // [(type - 1) * MXSRC + number - 1]
    std::function<std::string(int32_t type, int32_t number)> source_name; // UTF-8
    OGRCoordinateTransformation* to_wgs84 = nullptr;
    double scale = 1.0;   // x, y times this are in the units of the model's CRS
    int64_t offset_s = 0; // local time = UTC + offset_s
    bool utc = true;
    std::string proj, wkt; // the model's CRS
    std::string xy_units;  // "km" or "m"
    double xy_metres = 1000.0;
    GDALProgressFunc progress = GDALDummyProgress;
    uint64_t size = 0; // of the track file, for the progress
};

// What did not come out as it came in, for the notes on standard error.
struct CfCounts {
    uint64_t records = 0, trajectories = 0;
    uint64_t nonfinite = 0, unplaced = 0, unlisted_groups = 0;
};

// Checks that OUTPUT can be written (not the track file, not existing unless overwrite);
// RunFailure (status 12) otherwise.
void check_cf_name(const std::string& output, bool overwrite, const std::string& track);

// Reads every snapshot group after the header and writes OUTPUT. Halts and run-time
// failures end it as they end zephalor's run, with nothing left beside OUTPUT.
CfCounts write_cf(const CfRun& run, TrackFile& trk, const ReportUnit& lstu);

} // namespace zephalor::gis
