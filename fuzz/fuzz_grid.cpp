// Fuzz harness: zephalor-grid, in process, on one track file, against zephalor.
//
// Input: the track file's bytes, then one trailer byte that sets up the run (an empty
// input is an empty track file with trailer 0):
//   bit  0    --source STACK001 instead of every source;
//   bit  1    --measure footprint (weighted by residence with bit 4) instead of count,
//             puffs and residence;
//   bit  2    --window 1 --by-source;
//   bit  3    --crs EPSG:3857 and an extent in metres (not with the footprint);
//   bit  5    netCDF instead of a GeoTIFF;
//   bit  6    two worker threads instead of one, the track file read where it is mapped
//             (whatever its size) in regions of 512 bytes;
//   bit  7    the grid over the header's domain with cells of 100 units (1e5 m with
//             --crs) instead of a fixed extent.
// Every run is given --local-time and a cell (and but for bit 7 an extent: a grid of
// 20 x 20 cells), so that only the track file can end it; grids of more than 16 MiB (a
// long run in windows of an hour, a large domain) end with status 2, as grids larger
// than the memory available do.
//
// Each run writes OUTPUT in a private temporary directory (under /dev/shm when there is
// one). It must return with one of the program's statuses and leave nothing in the
// directory but the track file and, after status 0 only, OUTPUT. With --source, zephalor
// runs on the same file selecting the source: zephalor's status is the program's (but for
// the program's own halt after the header when --window finds no run start, --crs no
// projection or the domain no grid), and
// after status 0 without windows the program counted a track record for every data line
// of zephalor's plot file. A broken rule prints what went wrong and aborts.
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>

#include "fuzz_files.h"
#include "tests/support/plot_header.h"
#include "textio/halt.h"
#include "tools/grid/grid_main.h"
#include "zephalor_for.h"

namespace {

using namespace fuzz;

struct Workspace {
    std::string dir = make_temp_dir("zephalor-fuzz-grid");
    ZephalorFiles z{dir};

    ~Workspace() {
        remove_path(z.trk);
        remove_path(dir + "/out.tif");
        remove_path(dir + "/out.nc");
        ::rmdir(dir.c_str());
    }
};

Workspace& workspace() {
    static Workspace ws; // destroyed at exit: the directory goes away with the process
    return ws;
}

// The data lines of a plot file: the lines after the header's own last line (a text the
// header copies from the track file, the datum say, may hold a line end and SS_DATHR).
long data_lines(const std::string& plot) {
    return zephalor::test::plot_data_lines(plot);
}

// The count of track records the program reported ("track records: N, ...").
long reported_records(const std::string& err) {
    const std::string key = "zephalor-grid: track records: ";
    const std::size_t at = err.find(key);
    if (at == std::string::npos) return -1;
    return std::strtol(err.c_str() + at + key.size(), nullptr, 10);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::set_harness_name("fuzz_grid");
    Workspace& ws = workspace();
    const uint8_t trailer = size > 0 ? data[size - 1] : 0;
    write_file(ws.z.trk,
               std::string_view(reinterpret_cast<const char*>(data), size > 0 ? size - 1 : 0));
    using zephalor::gridding::Measure;
    const bool one_source = (trailer & 1) != 0, footprint = (trailer & 2) != 0;
    const bool windows = (trailer & 4) != 0, crs = (trailer & 8) != 0 && !footprint;
    const bool domain = (trailer & 128) != 0;
    const std::string name = (trailer & 32) != 0 ? "out.nc" : "out.tif";

    zephalor::grid::GridOptions o;
    o.track = ws.z.trk;
    o.output = ws.dir + "/" + name;
    zephalor::gridding::Request& r = o.request;
    if (one_source) r.sources.push_back("STACK001");
    r.measures = footprint
                     ? std::vector<Measure>{Measure::footprint}
                     : std::vector<Measure>{Measure::count, Measure::puffs, Measure::residence};
    if ((trailer & 16) != 0) r.weight = zephalor::gridding::Weight::residence;
    if (windows) r.window_s = 3600, r.by_source = true;
    r.local_time = true;
    r.threads = 1 + ((trailer >> 6) & 1);
    r.least_per_thread = 1;
    if (r.threads > 1) r.map_from = 0, r.region_bytes = 512;
    // The grids of a long run in windows of an hour, by source, grow with the header's run
    // length: more than this ends with status 2, as more than the memory would (and keeps
    // the GeoTIFF's strip of every band, 4 bytes a cell and band, below 64 MB).
    r.memory_limit = 16u << 20;
    if (crs) {
        o.crs = "EPSG:3857";
        if (!domain) o.extent = zephalor::gridding::Extent{-2e6, -2e6, 2e6, 2e6};
        o.cell_x = o.cell_y = domain ? 1e5 : 2e5;
    } else {
        if (!domain) o.extent = zephalor::gridding::Extent{-1000, -1000, 1000, 1000};
        o.cell_x = o.cell_y = 100;
    }
    zephalor::grid::GridStreams io;
    io.out_fd = open_output(ws.z.out);
    io.err_fd = open_output(ws.z.err);
    const int status = zephalor::grid::run_grid(o, io);
    ::close(io.out_fd);
    ::close(io.err_fd);
    std::string err;
    (void)read_file(ws.z.err, err);
    remove_path(ws.z.out);
    remove_path(ws.z.err);
    const bool too_large = status == 2 && err.find("of memory available") != std::string::npos;
    if (!known_status(status) && !too_large) die("unexpected exit status %d", status);

    std::set<std::string> expected = {"track.dat"};
    if (status == zephalor::kExitNormal) expected.insert(name);
    if (names_in(ws.dir) != expected)
        die("status %d, and the directory holds %zu names instead of %zu", status,
            names_in(ws.dir).size(), expected.size());
    remove_path(o.output);

    if (one_source && !too_large) {
        const ZephalorResult z = run_zephalor_for(ws.z, "STACK001");
        // --window needs the run's start, --crs the header's projection, a grid over the
        // domain a domain it can grid: without them the program halts with its own message
        // once the header is read, where zephalor goes on to the groups (and may end there
        // otherwise).
        const bool own_halt = (windows || crs || domain) && status == zephalor::kExitHalt &&
                              err.rfind("zephalor-grid: ", 0) == 0;
        if (z.status != status && !own_halt) die("status %d, zephalor's %d", status, z.status);
        if (status == zephalor::kExitNormal && !windows &&
            reported_records(err) != data_lines(z.plot))
            die("%ld track records, zephalor wrote %ld data lines", reported_records(err),
                data_lines(z.plot));
    }
    return 0;
}
