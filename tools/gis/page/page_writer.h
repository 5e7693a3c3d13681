// zephalor-gis OUTPUT.html: one self-contained web page that plays the puffs over a map.
// The page holds everything it shows: the viewer (the map library and the page's own
// code), the track records in a compact binary form, a base map of coasts, lakes and
// borders, and, when given, the bands of a zephalor-grid GeoTIFF. It asks nothing of the
// network: its Content Security Policy allows no source outside the page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <cpl_progress.h>

#include "fixtext.h"
#include "head.h"
#include "textio/halt.h"
#include "textio/textout.h"
#include "tools/gis/gis.h"
#include "tools/gis/gis_output.h"
#include "trackio/trackfile.h"

class OGRCoordinateTransformation;

namespace zephalor::gis {

// Whether OUTPUT is a page: its extension is .html or .htm (any letter case), or --format
// names HTML.
bool is_page_output(const std::string& output, const std::string& format);

// The options a page cannot take and the name it is written to: throws UsageError (status
// 2) or RunFailure (12, an OUTPUT that exists without --overwrite).
void check_page_output(const GisOptions& o);

// What write_page needs of the run: the track file after its header, which sources, and
// how positions and times reach WGS 84 and UTC.
struct PageJob {
    const GisOptions& options;
    const GisStreams& io;
    const Head& head;
    const Text<132>& comment;           // the header's comment
    const std::vector<uint8_t>& chosen; // by (type - 1) * MXSRC + (number - 1)
    TrackFile& trk;                     // at the first snapshot group
    const ReportUnit& lstu;
    TextOut& err;
    GdalErrors& gdal;
    OGRCoordinateTransformation& to_wgs84;
    double scale;     // x, y times this are in the model CRS's units
    int64_t offset_s; // the time zone's offset from UTC, seconds
    GDALProgressFunc progress;
    uint64_t size; // of the track file, for the progress
};

// Reads the snapshot groups and writes the page, beside OUTPUT first and moved to its name
// at the end. Ends by exception (Halt, RunFailure) as the other outputs do.
void write_page(const PageJob& job);

} // namespace zephalor::gis
