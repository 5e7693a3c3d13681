// zephalor-grid [OPTION]... TRACKFILE OUTPUT: gridded puff frequency, residence time and
// footprint of a track file, as a GeoTIFF or a CF netCDF file.
#include "textio/platform.h"
#include "tools/grid/grid_main.h"

int main(int argc, char** argv) {
    zephalor::platform::init_console();
    zephalor::grid::GridStreams io;
    io.progress_default = zephalor::platform::is_terminal(zephalor::platform::kStdout);
    return zephalor::grid::grid_main(argc, argv, io);
}
