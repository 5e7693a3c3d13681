// Gridded puff measures of a track file: where the puffs of the chosen sources go. One
// pass over the snapshot groups with zephalor's readers adds every track record to grids
// of its own per worker thread, summed at the end; zephalor-grid writes them out and the
// Python package returns them as arrays. Nothing here needs GDAL: a grid in another
// coordinate reference system gets its positions through a Placer the caller gives.
//
// The measures of a cell (i, j), which covers [x0 + i*cx, x0 + (i+1)*cx) in x and
// [y0 + j*cy, y0 + (j+1)*cy) in y, the edges computed as written in double precision:
//   count      track records whose position lies in the cell;
//   puffs      distinct puffs (source type, source number, puff number) with a record in
//              the cell;
//   residence  puff-hours: each record weighs the time it stands for, its snapshot
//              group's period (end less begin, 0 when the end is not after the begin)
//              shared equally by the group's records;
//   footprint  each record's horizontal Gaussian (circular, sigma = sigma_y, in the
//              header's units as x and y are, or in metres when the request says so)
//              integrated exactly over the cells, as differences of erf along each
//              axis (erf_fast, each edge's once per record); weight 1, or the
//              record's residence weight in hours. The Gaussian is cut at kTruncation
//              sigmas along each axis (the square beyond holds less than 4e-9 of it); a
//              record whose sigma_y is zero, negative or not finite counts as a point.
// count, puffs and residence are sums of integers (residence in units of 2^-20 s, a
// cell's sum held at 2^64 of them, about 4.9e9 puff-hours, should it reach that), the
// same to the last bit on any number of threads; the footprint is a sum of doubles,
// equal between thread counts to about 1e-12 relative.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "head.h"
#include "plot/wrthdr.h"
#include "textio/textout.h"
#include "trackio/trackfile.h"

namespace zephalor::gridding {

enum class Measure : uint8_t { count, puffs, residence, footprint };
enum class Normalise : uint8_t { none, percent, area };
enum class Weight : uint8_t { one, residence };

// Sigmas from a record's centre, along each axis, beyond which its footprint is cut.
inline constexpr double kTruncation = 6.0;
// Residence is added up in these units of a second.
inline constexpr double kResidenceUnitsPerSecond = 1048576.0; // 2^20
// The longest side of a default grid, in cells.
inline constexpr int64_t kDefaultLongSide = 1000;

const char* measure_name(Measure m);
std::optional<Measure> parse_measure(const std::string& name);
const char* normalise_name(Normalise n);
std::optional<Normalise> parse_normalise(const std::string& name);

struct Extent {
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
};

// The grid: nx by ny cells of cx by cy from (x0, y0); row 0 is the southernmost (lowest y).
struct Geometry {
    double x0 = 0, y0 = 0, cx = 1, cy = 1;
    int64_t nx = 0, ny = 0;
    double x_edge(int64_t i) const { return x0 + static_cast<double>(i) * cx; }
    double y_edge(int64_t j) const { return y0 + static_cast<double>(j) * cy; }
    int64_t cells() const { return nx * ny; }
};

// The cell index along one axis of a coordinate v under the edge rule: the i with
// edge(i) <= v < edge(i + 1), or -1 when there is none (v not finite, before the first
// edge, at or after the last).
int64_t cell_index(double v, double origin, double size, int64_t n);

// The error function as the footprint computes it: within 1.2e-16 of erf for every t (768
// polynomial pieces of degree 5 on [0, 6), tools/gridding/make_erf_table.py; 1 beyond, where
// erf is 1 to within 2.2e-17; odd; within 2.3e-16 of the C library's erf), in under half
// its time.
double erf_fast(double t);

// The grid over an extent with cells of cx by cy: the extent rounded out to whole cells
// from its lower left corner (nothing when the sizes are not positive and finite or the
// extent is empty). A "nice" cell (1, 2, 2.5 or 5 times a power of ten) that gives at
// most kDefaultLongSide cells on the longer side, for a default grid.
std::optional<Geometry> geometry_over(const Extent& e, double cx, double cy);
double nice_cell(const Extent& e);
// The grid over an extent with cells of cx by cy, rounded out to whole cells from
// multiples of the sizes below and left of it: one cell at least however narrow the extent
// (nothing when the sizes are not positive and finite, or the extent is not finite or too
// large for its cells).
std::optional<Geometry> geometry_rounded_out(const Extent& e, double cx, double cy);
// The default grid of an extent: its nice cell, the extent rounded out to it.
Geometry default_geometry(const Extent& e);

// What to compute.
struct Request {
    std::vector<Measure> measures{Measure::count};
    std::vector<std::string> sources; // names as zephalor matches them; empty: every source
    bool by_source = false;           // one grid per source instead of their sum
    int64_t window_s = 0;             // 0: one window for the whole run; else its length
    bool window_day = false;          // one window per day (UTC, or local with local_time)
    bool local_time = false;          // windows in the header's local time
    Normalise normalise = Normalise::none;
    Weight weight = Weight::one; // the footprint's
    bool sigma_metres = false;   // sigma_y in metres, not in the header's units
    int threads = 0;             // 0: the automatic choice
    uint64_t memory_limit = 0;   // 0: the memory the system has available
    // A batch of records goes to no more threads than it has this many records for.
    std::size_t least_per_thread = 8192;
    // Track files of at least this many bytes are read where they are mapped into memory,
    // on all the workers at once, where the system maps files and the file is framed
    // plainly (the same grids and endings either way).
    uint64_t map_from = uint64_t{1} << 20;
    // A mapped file is read in regions this long (below two of the largest groups, a region
    // may hold no group's start: the file is then read as above).
    uint64_t region_bytes = uint64_t{1} << 20;
};

// A track file opened and its header read and checked in zephalor's order (the header,
// the source search of every --source name, the domain range, the run period).
struct Opened {
    TrackFile trk;
    std::unique_ptr<Head> head = std::make_unique<Head>();
    uint64_t size = 0;
    DomainRange domain{};
    RunPeriod run;
    struct Source {
        int32_t type = 0, number = 0;
        std::string name; // trailing blanks dropped
    };
    std::vector<Source> sources; // the chosen ones, in header order or as named
    int64_t utc_offset_s = 0;    // the header's zone; 0 with local_time
};
// Ends by exception (Halt, RunFailure) where zephalor's run ends. `zone_error` gets the
// reason when the header's time zone does not parse and UTC is asked for.
void open_track(const std::string& path, const Request& r, const char* prog, TextOut& err,
                const ReportUnit& lstu, Opened& o, std::string& zone_error);

// The model's domain (the header's grid) in the header's units, as an extent (its edges
// in order, whichever way round the header gives its first and last cells).
Extent domain_extent(const Opened& o);

// A window: seconds on the track file's calendar (from year 0), begin inclusive.
struct Window {
    int64_t begin = 0, end = 0;
};
// The windows of the run; one spanning everything when the request has none or the run
// period is unknown (then `known` is false).
struct Windows {
    std::vector<Window> list;
    bool known = true; // begin and end of the single window are the run's
    bool whole = true; // one window for the whole run: every record falls in it
};
// Nothing when --window needs a run period the header does not give.
std::optional<Windows> plan_windows(const Opened& o, const Request& r);

// Seconds from 0 h of 1 January 1970 on the track file's calendar.
int64_t unix_seconds(int64_t track_s);

// The places of records in the grid's coordinate reference system: x and y (in the
// header's units) replaced by the grid's coordinates, a position that cannot be placed
// by NaN. One Placer per worker thread.
class Placer {
  public:
    virtual ~Placer() = default;
    virtual void place(std::size_t n, double* x, double* y) = 0;
};
using PlacerFactory = std::function<std::unique_ptr<Placer>()>;

struct Layout {
    Geometry geo;
    Windows windows;
    std::size_t layers_per_window = 1; // sources (with by_source) or 1
    std::size_t layers() const { return windows.list.size() * layers_per_window; }
};

// The bytes the grids take with `workers` threads (the summed grids and each worker's).
uint64_t grid_bytes(const Layout& l, const Request& r, int workers);
// The memory the system has for the grids (MemAvailable, else the physical memory).
uint64_t available_memory();

// What the pass met.
struct Stats {
    uint64_t records = 0;          // track records of the chosen sources
    uint64_t on_grid = 0;          // whose position lies in a cell
    uint64_t off_grid = 0;         // placed, but outside the grid
    uint64_t nonfinite = 0;        // x or y not finite
    uint64_t unplaced = 0;         // the Placer could not place them
    uint64_t outside_windows = 0;  // their time is in no window
    uint64_t point_footprints = 0; // records with no usable sigma, counted as points
    uint64_t unlisted_groups = 0, unlisted_records = 0; // of sources the header does not name
    double footprint_weight = 0;                        // the weight of the footprint's records
    double cut_extent = 0;                              // of it, beyond the grid
    double cut_truncation = 0;                          // beyond the truncation, inside the grid
};

// The result: for each measure of the request, in its order, values[layer][row][col] as
// one array (layer = window * layers_per_window + source), normalised as asked.
struct Result {
    Layout layout;
    std::vector<std::vector<double>> values;
    Stats stats;
    int workers = 1;
    bool mapped = false; // read where the file is mapped (Request::map_from)
};

// The one pass. `place` (may be empty: the grid is in the header's coordinates) makes a
// Placer per worker; `progress` (may be empty) gets the share of the file read. Ends by
// exception where zephalor's run ends.
Result compute(Opened& o, const Layout& layout, const Request& r, const ReportUnit& lstu,
               int workers, const PlacerFactory& place,
               const std::function<void(double)>& progress);

// The number of worker threads: the request's, ZEPHALOR_THREADS, or one per processor
// for files of 4 MiB or more (at most 8).
int choose_workers(const Request& r, uint64_t track_bytes);

// The units of a measure's values as the outputs name them (CF / UDUNITS style), and in
// words.
std::string measure_units(Measure m, const Request& r, const std::string& grid_units);
std::string measure_words(Measure m, const Request& r);

} // namespace zephalor::gridding
