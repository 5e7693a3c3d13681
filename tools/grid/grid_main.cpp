/*
 * Turns a command line into a grid file: options are parsed and checked, the track header is
 * opened, a coordinate system, grid and set of windows are settled, the records are gridded by
 * compute, and the result is written as GeoTIFF or netCDF. Control runs from grid_main through
 * parse_grid_args and run_grid to grid_run, which does the work in one pass. Errors travel as
 * exceptions up to run_grid, which makes an exit status and a closing message of them. Checks that
 * need no track data come before the file is opened, and the memory check comes before compute.
 * Output goes to a temporary name first and takes its real name as the last step of writing.
 */
#include "tools/grid/grid_main.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_progress.h>
#include <gdal.h>
#include <gdal_frmts.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "textio/halt.h"
#include "textio/platform.h"
#include "textio/textout.h"
#include "tools/grid/grid_output.h"
#include "trackio/crs.h"
#include "util/cmdline.h"
#include "util/datetime.h"

#ifndef ZEPHALOR_VERSION
#error "ZEPHALOR_VERSION must be defined by the build"
#endif

namespace zephalor::grid {

// Printed as it stands by grid_main for --help. The option names here have to agree with kLong in
// parse_grid_args, which decides what is accepted, and the 6 sigma and 1e9-unit limits are set
// elsewhere as constants or in message texts.
const char* const kGridUsage = R"(Usage: zephalor-grid [OPTION]... TRACKFILE OUTPUT

Grid the track records of the puff-track file TRACKFILE (every source, or those named
with --source) and write the grids to OUTPUT: .tif a cloud-optimised GeoTIFF (one
float32 band per measure, window and source), .nc a CF netCDF file (one variable per
measure over time, source with --by-source, y and x). The file is read once, with
zephalor's own readers. A cell covers [x0 + i*cx, x0 + (i+1)*cx) and [y0 + j*cy,
y0 + (j+1)*cy): a record on a cell's west or south edge is in that cell, one on the
grid's east or north edge is off the grid.

Options (a value follows after '=' or as the next argument):
      --measure NAME      count (the default): track records in the cell; puffs:
                          distinct puffs in the cell; residence: puff-hours, each record
                          weighing its snapshot group's period (end less begin) shared
                          equally by the group's records; footprint: each record's
                          circular Gaussian of sigma = sigma_y integrated over the cells,
                          cut at 6 sigma. May be repeated
      --weight one|residence  the footprint's weight of a record: 1 (the default) or
                          its residence in hours
      --sigma-units header|m  the units of sigma_y: the header's, as x and y (the
                          default), or metres
      --cell SIZE[,SIZE]  the cell's width (and height) in the grid's units (degrees on
                          EPSG:4326); default: 1, 2, 2.5 or 5 times a power of ten giving
                          at most 1000 cells on the longer side
      --extent XMIN,YMIN,XMAX,YMAX  the grid's extent, rounded out to whole cells from
                          XMIN, YMIN; default: the model's domain (the header's grid)
      --window all|HOURS|day  one grid for the whole run (the default), one per HOURS
                          hours from the run's start, or one per day (UTC)
      --by-source         one grid per source instead of their sum
      --normalise none|percent|area  raw values (the default), percent of the grid's
                          total, or per unit area (the grid's units squared)
      --source NAME       only this source; may be repeated; matched as zephalor matches
                          the control file's name
      --native            the grid in the model's coordinates and CRS (the default)
      --crs DEFINITION    the grid in this projected CRS or EPSG:4326 (a PROJ string,
                          EPSG:code or WKT), each record placed through PROJ; not with
                          --measure footprint
      --local-time        windows and times in the header's local time, without a zone
      --overwrite         replace an existing OUTPUT
      --progress          show the progress on standard output (the default on a
                          terminal)
      --help              display this help and exit
      --version           output version information and exit

The grid chosen (and what was left off it) is reported; records off the grid, with an x
or y that is not finite, or that PROJ cannot place are counted on standard error, and so
is the part of the footprint cut off by the truncation or the extent.

Environment:
  ZEPHALOR_THREADS  worker threads: 1 runs single-threaded, N (2 to 256) that many;
                    otherwise one per processor for files of 4 MiB or more, at most 8

Exit status, as zephalor's on the same file:
  0   OUTPUT was written
  1   halt: the track file holds something zephalor cannot use (its explanation and halt
      text on standard error); a header whose projection or time zone cannot be read
      (--crs needs the projection; give --local-time for the zone); --window without a
      run start in the header; without --extent, a model domain that gives no grid
  2   bad usage; a grid larger than the memory available
  8   the track file does not exist; a record shorter than what is read from it
  12  a file cannot be read or written (OUTPUT exists, cannot be created or written); the
      track file ends too early
  16  floating-point overflow or invalid operation computing the domain range
After any status but 0 no OUTPUT is left.
)";

namespace {

using namespace gridding;

// Starts the messages composed here, so that they can be told apart from another program's on a
// shared standard error.
constexpr const char* kProg = "zephalor-grid";
constexpr double kFarthest = 1e9; // units of the model's CRS: on no map of the Earth

// Bad usage that shows itself after parsing, such as an unknown extension or a grid too large for
// memory. Thrown inside grid_run and turned by run_grid into usage_error, whereas stop ends with
// kExitHalt because there the track file is at fault.
struct UsageStop {
    std::string message;
};

// For a track file or header that cannot serve the request. It does not return, so code after a
// call may rely on the tested condition, as choose_crs does with c.model.
[[noreturn]] void stop(const std::string& message) {
    fail(kExitHalt, std::string(kProg) + ": " + message + "\n");
}

std::string shortest(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Reads one finite number that fills the whole of s, blanks around it aside. from_chars is used
// because it ignores the locale: the decimal sign is a point everywhere. On failure v may already
// have been changed.
bool parse_number(std::string_view s, double& v) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    // from_chars accepts a minus sign but no plus sign, so the plus is taken off here.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The end pointer must reach the end of s, which refuses 2km; an overflowing 1e999 fails
    // through r.ec. The finite test is needed as well because from_chars reads inf and nan as
    // numbers.
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
}

// Splits s at its commas, so 0.5,0.25 gives two values. An empty item fails, and so do an empty s
// and a trailing comma. After success out holds at least one value, which lets the callers use
// v[0] and v.back() without a size test; after failure it may hold the items read so far.
bool parse_list(const std::string& s, std::vector<double>& out) {
    out.clear();
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = s.find(',', from);
        double v = 0;
        if (!parse_number(std::string_view(s).substr(
                              from, comma == std::string::npos ? std::string::npos : comma - from),
                          v))
            return false;
        out.push_back(v);
        if (comma == std::string::npos) return true;
        from = comma + 1;
    }
}

// Traditional order means x is longitude or easting and y latitude or northing. Without it GDAL
// follows the authority's order, and EPSG:4326 would take latitude first, swapping x and y of the
// records.
std::unique_ptr<OGRSpatialReference> new_srs() {
    auto s = std::make_unique<OGRSpatialReference>();
    s->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return s;
}

// Places records through PROJ: the model's CRS (the header's) to the grid's.
class ProjPlacer final : public Placer {
  public:
    // The creation function returns null when no transformation exists between the two systems, so
    // ok() has to be true before place is called.
    ProjPlacer(const OGRSpatialReference& from, const OGRSpatialReference& to)
        : ct_(OGRCreateCoordinateTransformation(&from, &to)) {}
    // A placer serves one thread at a time: place writes to the member ok_, and a GDAL
    // transformation is not made for simultaneous use. That is why grid_run passes on a factory
    // instead of a single placer.
    bool ok() const { return ct_ != nullptr; }
    void place(std::size_t n, double* x, double* y) override {
        ok_.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            // A point farther out than any place on the Earth is not given to PROJ.
            ok_[k] = std::fabs(x[k]) <= kFarthest && std::fabs(y[k]) <= kFarthest;
            // Excluded points still hold a slot in the batch, so they are given a harmless 0, 0
            // and overwritten after the transformation. A NaN fails the comparison above and takes
            // this path too.
            if (!ok_[k]) x[k] = y[k] = 0.0;
        }
        // Success is recorded point by point, so one bad record does not spoil its batch. The
        // flags start at 0: a point not reported as done counts as failed.
        std::vector<int> done(n, 0);
        if (n > 0)
            ct_->Transform(static_cast<int>(n), x, y, nullptr, done.data()); // n: one batch slice
        // A pair of NaNs marks a point that has no place on the grid. The arrays keep their length
        // and order, so the caller can still match points with records.
        for (std::size_t k = 0; k < n; ++k)
            if (!ok_[k] || !done[k]) x[k] = y[k] = std::nan("");
    }

  private:
    // Owned here and made anew for each placer, never shared between two of them.
    std::unique_ptr<OGRCoordinateTransformation> ct_;
    // Marks the points of the current batch that were within range. It is a member so that its
    // storage is reused from batch to batch.
    std::vector<char> ok_;
};

// The grid's coordinate reference system and how records reach it.
struct GridCrs {
    // Null when the header's definition is missing or not accepted by PROJ. A native run goes on
    // without it, its grid then having no coordinate system either; a run with --crs stops.
    std::unique_ptr<OGRSpatialReference> model; // the header's
    std::unique_ptr<OGRSpatialReference> grid;  // the grid's (the model's when native)
    bool native = true;
    bool geographic = false;
    std::string units; // of the grid: km, m, degree
};

// A factor of 1000 metres gives km, another known factor m, and an unrecognised unit its own text
// without the padding, so that reports still show what the header says.
std::string header_units(const Head& head) {
    const std::optional<double> u = unit_metres(view(head.units));
    if (u && *u == 1000.0) return "km";
    if (u) return "m";
    return std::string(trim(head.units));
}

// Without --crs a header whose projection cannot be used is tolerated, as gridding in the model's
// own coordinates needs no transformation. With --crs the same header stops the run, since the
// records could not be placed.
GridCrs choose_crs(const GridOptions& o, const Head& head) {
    GridCrs c;
    c.units = header_units(head);
    const HeaderCrs h = header_crs(head);
    if (h.ok()) {
        c.model = new_srs();
        if (c.model->SetFromUserInput(h.proj.c_str()) != OGRERR_NONE) c.model.reset();
    }
    if (o.crs.empty()) {
        if (c.model) c.grid = std::make_unique<OGRSpatialReference>(*c.model);
        return c;
    }
    // The order matters: h.error explains a header that yields no definition, while the next line
    // covers a definition that was made but that PROJ refuses.
    if (!h.ok()) stop(h.error + " (--crs places the records from the header's projection)");
    if (!c.model) stop("PROJ does not accept the track-file header's definition '" + h.proj + "'");
    c.native = false;
    c.grid = new_srs();
    // The result is not tested here because grid_run has already had the same text accepted before
    // opening the track file.
    c.grid->SetFromUserInput(o.crs.c_str());
    c.geographic = c.grid->IsGeographic() != 0;
    if (c.geographic) {
        c.units = "degree";
    } else {
        const char* name = nullptr;
        const double m = c.grid->GetLinearUnits(&name);
        // GetLinearUnits gives the metres in one unit, so 1000 is km and 1 is m. Other units, such
        // as feet, go by the name the CRS gives them.
        c.units = m == 1000.0 ? "km" : m == 1.0 ? "m" : (name != nullptr ? name : "unit");
    }
    return c;
}

// The model's domain in the grid's CRS: the bounds of its outline placed through PROJ.
Extent placed_domain(const Extent& d, Placer& p) {
    // A straight side of the domain generally becomes a curve in another projection, so its four
    // corners may not reach the true bounds. Sampling 65 points on each side, 260 in total with
    // the corners repeated, catches the bulge closely, though not exactly.
    constexpr int kSteps = 64;
    std::vector<double> xs, ys;
    for (int k = 0; k <= kSteps; ++k) {
        const double f = static_cast<double>(k) / kSteps;
        const double x = d.xmin + f * (d.xmax - d.xmin), y = d.ymin + f * (d.ymax - d.ymin);
        // One step adds a point on each of the south, north, west and east sides. With x from 0 to
        // 128, k = 16 gives f = 0.25 and x = 32 on the south and north sides.
        xs.insert(xs.end(), {x, x, d.xmin, d.xmax});
        ys.insert(ys.end(), {d.ymin, d.ymax, y, y});
    }
    p.place(xs.size(), xs.data(), ys.data());
    // Starts inside out, so that the first placed point sets all four bounds. If no point can be
    // placed the bounds stay infinite.
    Extent e{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (std::size_t k = 0; k < xs.size(); ++k) {
        // Leaves out points that place marked with NaN; a domain partly outside the projection's
        // reach is bounded by the part that can be placed.
        if (!std::isfinite(xs[k]) || !std::isfinite(ys[k])) continue;
        e.xmin = std::min(e.xmin, xs[k]), e.xmax = std::max(e.xmax, xs[k]);
        e.ymin = std::min(e.ymin, ys[k]), e.ymax = std::max(e.ymax, ys[k]);
    }
    return e;
}

// Takes seconds on the track's own time scale, not Unix seconds, which unix_seconds supplies
// separately. The Z is left off for local time because the text would otherwise claim to be UTC.
std::string iso_time(int64_t track_s, bool utc) {
    const DateTime t = date_time(track_s);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%s", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, utc ? "Z" : "");
    return buf;
}

// For messages only: 1610612736 bytes show as 1.5 GiB, and amounts under about 50 MiB as 0.0 GiB.
std::string bytes_text(uint64_t b) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f GiB", static_cast<double>(b) / (1024.0 * 1024 * 1024));
    return buf;
}

enum class Format { geotiff, netcdf };

// Case does not matter, so MAP.TIF is a GeoTIFF. The lambda takes unsigned char because tolower is
// undefined for negative values, which bytes above 127 would be where char is signed.
Format format_of(const std::string& output) {
    std::string ext = std::filesystem::path(output).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".tif" || ext == ".tiff") return Format::geotiff;
    if (ext == ".nc") return Format::netcdf;
    throw UsageStop{"OUTPUT '" + output + "': the format follows the extension, .tif or .nc"};
}

// The temporary file beside OUTPUT, removed unless moved to its name.
class TempOutput {
  public:
    explicit TempOutput(const std::string& output) : output_(output) {
        std::random_device rd;
        const std::filesystem::path p(output);
        char tag[24];
        std::snprintf(tag, sizeof tag, ".%08x.tmp", static_cast<unsigned>(rd()));
        // For out/wind.tif the name is like out/.wind.tif.1a2b3c4d.tmp.tif. The same directory
        // keeps the later rename within one file system, and the extension is repeated at the end
        // so that the temporary file still carries its format's suffix.
        temp_ = (p.parent_path() / ("." + p.filename().string() + tag + p.extension().string()))
                    .string();
    }
    // Runs on exceptions as well, which is how a failed write leaves no partial file. The
    // error_code overloads keep a failing removal from throwing out of a destructor. GDAL may
    // leave an .aux.xml file beside the temporary name; the rename does not carry it along, so it
    // is removed even after success.
    ~TempOutput() {
        std::error_code ec;
        if (!moved_) std::filesystem::remove(temp_, ec);
        std::filesystem::remove(temp_ + ".aux.xml", ec);
    }
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;
    const std::string& path() const { return temp_; }
    // Looks for the output again, since check_output ran before the gridding, which may have taken
    // long. The writer must have finished with the file by now.
    void commit(bool overwrite) {
        std::error_code ec;
        if (!overwrite && std::filesystem::exists(output_, ec))
            fail(kExitIo, std::string(kProg) + ": the output '" + output_ +
                              "' exists; give --overwrite to replace it\n");
        std::filesystem::rename(temp_, output_, ec);
        if (ec)
            fail(kExitIo, std::string(kProg) + ": cannot move the grid to '" + output_ +
                              "': " + ec.message() + "\n");
        // Set after the rename has succeeded; a commit that fails leaves the destructor to delete
        // the temporary file.
        moved_ = true;
    }

  private:
    std::string output_, temp_;
    bool moved_ = false;
};

// Called before the track file is opened, so that an unusable OUTPUT costs no reading time. A path
// that does not exist yet passes.
void check_output(const GridOptions& o) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(o.output, ec);
    if (fs::is_directory(st))
        fail(kExitIo, std::string(kProg) + ": the output '" + o.output + "' is a directory\n");
    if (fs::exists(st)) {
        // Comes before the overwrite test, so --overwrite cannot replace the input. equivalent
        // compares the files themselves and so sees through links and different spellings of one
        // path.
        if (fs::equivalent(o.output, o.track, ec))
            fail(kExitIo,
                 std::string(kProg) + ": the output '" + o.output + "' is the track file\n");
        if (!o.overwrite)
            fail(kExitIo, std::string(kProg) + ": the output '" + o.output +
                              "' exists; give --overwrite to replace it\n");
    }
}

// shown is true while a progress line stands unfinished on the terminal. grid_run clears it at
// completion; if an exception comes first, run_grid finds it set and ends the line before the
// error text.
struct Progress {
    GDALProgressFunc fn = GDALDummyProgress;
    bool shown = false;
};

// With 100 x 50 cells of 0.5 from 0, 0 this reads: 100 x 50 cells of 0.5 degree, from (0, 0) to
// (50, 25). The second cell size appears when it differs from the first.
std::string grid_words(const Geometry& g, const std::string& units) {
    return std::to_string(g.nx) + " x " + std::to_string(g.ny) + " cells of " + shortest(g.cx) +
           (g.cy != g.cx ? " x " + shortest(g.cy) : std::string()) + " " + units + ", from (" +
           shortest(g.x0) + ", " + shortest(g.y0) + ") to (" + shortest(g.x_edge(g.nx)) + ", " +
           shortest(g.y_edge(g.ny)) + ")";
}

// The bytes GDAL holds while it writes a GeoTIFF: one tile of every band (the bands of a
// tile are written together), tiles of at most 256 x 256 cells.
uint64_t tile_bytes(const Layout& l, const Request& r, Format f) {
    if (f != Format::geotiff) return 0;
    // A grid of 1000 x 300 cells counts a side of 256, one of 100 x 40 a side of 100, the longer
    // side being taken for both directions.
    const double side = static_cast<double>(std::min<int64_t>(256, std::max(l.geo.nx, l.geo.ny)));
    // Four bytes for each float32 value: with a side of 256 and 10 bands this is 2621440 bytes.
    // Computed in double, where a huge number of bands cannot wrap round.
    const double b = 4.0 * side * side * static_cast<double>(l.layers() * r.measures.size());
    // Converting a double beyond the range of uint64_t is undefined, so values near 2^64 are
    // replaced by a number still far above any real memory.
    return b >= 1.8e19 ? UINT64_MAX / 2 : static_cast<uint64_t>(b);
}

// Gives up worker threads one at a time until the estimate fits, and so may lower the caller's
// workers. The run is refused when even one worker needs too much. A memory_limit above zero takes
// the place of the measured memory.
void check_memory(const Layout& l, const Request& r, Format f, int& workers) {
    const uint64_t avail = r.memory_limit > 0 ? r.memory_limit : available_memory();
    const uint64_t tiles = tile_bytes(l, r, f);
    auto bytes = [&](int w) {
        const uint64_t g = grid_bytes(l, r, w);
        // Adds with saturation: a sum that wrapped round would look small and pass the check.
        return g > UINT64_MAX - tiles ? UINT64_MAX : g + tiles;
    };
    while (workers > 1 && bytes(workers) > avail) --workers;
    const uint64_t need = bytes(1);
    if (need > avail)
        throw UsageStop{"the grid of " + std::to_string(l.geo.nx) + " x " +
                        std::to_string(l.geo.ny) + " cells and " +
                        std::to_string(l.layers() * r.measures.size()) + " layers needs " +
                        bytes_text(need) + ", more than the " + bytes_text(avail) +
                        " of memory available; give a larger --cell or a smaller --extent"};
}

// Runs in a fixed order: options, header, coordinate system, grid, windows, memory, compute,
// output, notes. Each stage relies on the ones before it, and objects made early, such as crs and
// res, are pointed to by later ones, so they must live to the end.
void grid_run(const GridOptions& o, const GridStreams& io, TextOut& err, const ReportUnit& lstu,
              Progress& progress) {
    const Request& r = o.request;
    const Format format = format_of(o.output);
    const bool footprint =
        std::find(r.measures.begin(), r.measures.end(), Measure::footprint) != r.measures.end();
    if (footprint && !o.crs.empty())
        throw UsageStop{
            "--measure footprint is computed on the model's own grid only (its Gaussian "
            "lives in the model's plane); leave out --crs and reproject the GeoTIFF"};
    // A trial parse, so that a bad definition is reported as bad usage before the track file is
    // touched. Geocentric and local systems are among those refused.
    if (!o.crs.empty()) {
        OGRSpatialReference s;
        if (s.SetFromUserInput(o.crs.c_str()) != OGRERR_NONE)
            throw UsageStop{"--crs: PROJ does not accept '" + o.crs + "'"};
        if (!s.IsProjected() && !s.IsGeographic())
            throw UsageStop{"--crs: '" + o.crs +
                            "' is neither a projected CRS nor a geographic one"};
    }
    check_output(o);
    // With both extent and cell given the grid is known without the header, so a hopeless size can
    // be refused at once. The full check follows when the windows and sources are known.
    if (o.extent && o.cell_x > 0) {
        std::optional<Geometry> g = geometry_over(*o.extent, o.cell_x, o.cell_y);
        if (!g) throw UsageStop{"--extent and --cell give no grid"};
        Layout l;
        l.geo = *g;
        l.windows.list.resize(1);
        int one = 1;
        check_memory(l, r, format, one); // before the file is read: one layer at least
    }

    Opened opened;
    std::string zone_error;
    open_track(o.track, r, kProg, err, lstu, opened, zone_error);
    // A zone that cannot be read is handed back as text by open_track and ends the run here with
    // kExitHalt.
    if (!zone_error.empty()) stop(zone_error);
    GridCrs crs = choose_crs(o, *opened.head);

    // Stays empty for a native run, where the records already have the grid's coordinates.
    PlacerFactory factory;
    if (!crs.native) {
        const OGRSpatialReference* from = crs.model.get();
        const OGRSpatialReference* to = crs.grid.get();
        // Clears earlier GDAL messages, so that the text quoted below belongs to this
        // transformation.
        CPLErrorReset();
        // A trial placer: a missing transformation is reported here, which lets the factory's
        // placers be used without a further ok() test.
        ProjPlacer probe(*from, *to);
        if (!probe.ok())
            stop(std::string("PROJ cannot transform the header's CRS to --crs: ") +
                 CPLGetLastErrorMsg());
        // The pointers refer to objects owned by crs, which therefore has to outlive compute.
        factory = [from, to]() -> std::unique_ptr<Placer> {
            return std::make_unique<ProjPlacer>(*from, *to);
        };
    }

    // The grid: the extent and cell given, or chosen from the model's domain.
    Extent domain = domain_extent(opened);
    // From here on domain is in the grid's units, to match --cell and the geometry made from it.
    if (!crs.native) {
        std::unique_ptr<Placer> p = factory();
        domain = placed_domain(domain, *p);
    }
    std::string chosen;
    std::optional<Geometry> geo;
    if (o.extent) {
        // A cell_x of 0 means that --cell was not given. The chosen cell is then square, whereas a
        // given one may have its own height.
        const double c = o.cell_x > 0 ? o.cell_x : nice_cell(*o.extent);
        geo = geometry_over(*o.extent, c, o.cell_x > 0 ? o.cell_y : c);
        if (o.cell_x <= 0) chosen = "the cell chosen for the extent";
    } else if (o.cell_x > 0) {
        geo = geometry_rounded_out(domain, o.cell_x, o.cell_y);
        chosen = "the model's domain, rounded out to the cell";
    } else {
        const Geometry g = default_geometry(domain);
        // default_geometry reports failure by a geometry without cells rather than an empty
        // optional, so it is turned into the empty geo that the tests below look for.
        if (g.cells() > 0) geo = g;
        chosen = "the model's domain, rounded out to the cell chosen";
    }
    // The options asked for nothing wrong: the header's domain gives no grid (not finite
    // where the grid's CRS is, or too far out for its cells).
    if (!geo && !o.extent)
        stop("the model's domain, x " + shortest(domain.xmin) + " to " + shortest(domain.xmax) +
             ", y " + shortest(domain.ymin) + " to " + shortest(domain.ymax) + " " + crs.units +
             ", gives no grid; give --extent and --cell");
    if (!geo)
        throw UsageStop{"no grid: the extent is empty or not finite, or it has too many cells"};

    Layout layout;
    layout.geo = *geo;
    // An empty result has two causes, told apart by opened.run.known: too many windows, or no run
    // start to count them from.
    std::optional<Windows> windows = plan_windows(opened, r);
    if (!windows)
        stop(opened.run.known ? "--window: more than 1048576 windows in the run"
                              : "--window: the track-file header gives no run start");
    layout.windows = *windows;
    // At least 1, so that a header without sources does not lead to a layout of no layers. With 3
    // sources and 4 windows, --by-source asks for 12 layers per measure.
    layout.layers_per_window = r.by_source ? std::max<std::size_t>(opened.sources.size(), 1) : 1;
    if (layout.layers() > UINT32_MAX) throw UsageStop{"too many windows and sources"};
    int workers = choose_workers(r, opened.size);
    // Repeats the memory check with the real number of layers and may lower workers, so it has to
    // stand before compute.
    check_memory(layout, r, format, workers);

    std::string head_note = std::string(kProg) + ": grid: " + grid_words(layout.geo, crs.units) +
                            (chosen.empty() ? std::string() : " (" + chosen + ")") + "\n";
    // Written before the gridding, so that a long run on an unwanted grid can be broken off early.
    platform::console_write(io.out_fd, head_note);

    progress.shown = progress.fn != GDALDummyProgress;
    progress.fn(0.0, nullptr, nullptr);
    std::function<void(double)> report;
    // Gridding takes up the first 95 percent of the bar and writing the rest: half of the records
    // done shows as 0.475. Without a bar, report stays empty.
    if (progress.shown) report = [&](double f) { progress.fn(0.95 * f, nullptr, nullptr); };
    const Result res = compute(opened, layout, r, lstu, workers, factory, report);

    // What the outputs say.
    GridDescription d;
    // d keeps pointers to res and to crs.grid rather than copies; both must stay alive until the
    // writer returns.
    d.result = &res;
    d.measures = r.measures;
    d.by_source = r.by_source;
    d.utc = !r.local_time;
    d.geographic = crs.geographic;
    d.grid_units = crs.units;
    // May be null, in a native run whose header gives no definition that PROJ accepts.
    d.srs = crs.grid.get();
    d.normalisation = normalise_name(r.normalise);
    std::string all;
    for (const Opened::Source& s : opened.sources) all += (all.empty() ? "" : ",") + s.name;
    if (r.by_source)
        for (const Opened::Source& s : opened.sources) d.layer_sources.push_back(s.name);
    else
        d.layer_sources.push_back(r.sources.empty() ? "all" : all);
    for (const Window& w : layout.windows.list) {
        // Without a known run start the entries are empty texts and zeros, which keeps the four
        // lists as long as the list of windows.
        d.window_begin.push_back(layout.windows.known ? iso_time(w.begin, d.utc) : "");
        d.window_end.push_back(layout.windows.known ? iso_time(w.end, d.utc) : "");
        d.window_begin_unix.push_back(layout.windows.known ? unix_seconds(w.begin) : 0);
        d.window_end_unix.push_back(layout.windows.known ? unix_seconds(w.end) : 0);
    }
    for (Measure m : r.measures) {
        d.units.push_back(measure_units(m, r, crs.units));
        d.words.push_back(measure_words(m, r));
    }
    d.notes.emplace_back("track_file", std::filesystem::path(o.track).filename().string());
    d.notes.emplace_back("cell_rule", "[x0 + i*cx, x0 + (i+1)*cx) x [y0 + j*cy, y0 + (j+1)*cy)");
    if (footprint) {
        d.notes.emplace_back("footprint_truncation_sigma", shortest(kTruncation));
        d.notes.emplace_back("footprint_cut_extent", shortest(res.stats.cut_extent));
        d.notes.emplace_back("footprint_cut_truncation", shortest(res.stats.cut_truncation));
    }

    // Made after compute, so a failed gridding has no file to clean up. From here any exception
    // removes the temporary file.
    TempOutput temp(o.output);
    if (format == Format::geotiff)
        write_geotiff(temp.path(), o.output, d);
    else
        write_netcdf(temp.path(), o.output, d);
    temp.commit(o.overwrite);
    progress.fn(1.0, nullptr, nullptr);
    // The terminal progress function ends its own line at 1.0, so run_grid must not add another
    // line end.
    progress.shown = false;

    // err is buffered while the notes go straight to the descriptor; the flush keeps earlier
    // warnings ahead of them.
    err.flush();
    const Stats& s = res.stats;
    std::string notes;
    auto note = [&](const std::string& t) { notes += std::string(kProg) + ": " + t + "\n"; };
    note("track records: " + std::to_string(s.records) + ", on the grid " +
         std::to_string(s.on_grid));
    if (s.off_grid > 0) note("track records off the grid: " + std::to_string(s.off_grid));
    if (s.nonfinite > 0)
        note("track records with a non-finite x or y: " + std::to_string(s.nonfinite));
    if (s.unplaced > 0)
        note("track records PROJ cannot place on the grid's CRS (or beyond 1e9 units): " +
             std::to_string(s.unplaced));
    if (s.outside_windows > 0)
        note("track records outside the run's windows: " + std::to_string(s.outside_windows));
    if (s.unlisted_groups > 0)
        note("snapshot groups of sources the header does not name, passed over: " +
             std::to_string(s.unlisted_groups) +
             " (track records: " + std::to_string(s.unlisted_records) + ")");
    if (footprint) {
        const double w = s.footprint_weight;
        // With a weight of 200 and 5 cut off this gives 0.025. Nothing is shown for a total weight
        // of zero, which would mean a division by zero.
        auto share = [&](double v) {
            return w > 0 ? " (" + shortest(v / w) + " of it)" : std::string();
        };
        note("footprint: weight " + shortest(w) + "; cut off beyond the extent " +
             shortest(s.cut_extent) + share(s.cut_extent) + ", beyond " + shortest(kTruncation) +
             " sigma " + shortest(s.cut_truncation) + share(s.cut_truncation) +
             "; records counted as points (no usable sigma_y) " +
             std::to_string(s.point_footprints));
    }
    platform::console_write(io.err_fd, notes);
}

} // namespace

// Fills o, which should come in with its defaults. On failure it returns false with the reason in
// error and o partly filled. The comma in the return statements assigns the message and then
// yields false. A repeated option replaces its earlier value, except that --measure and --source
// add to their lists.
bool parse_grid_args(const std::vector<std::string>& args, GridOptions& o, std::string& error) {
    // true marks an option that takes a value. A new option needs an entry here and a branch in
    // the loop below; the chain has no final else, so a missing branch would go unnoticed.
    static constexpr LongOption kLong[] = {
        {"measure", true},   {"weight", true},     {"cell", true},        {"extent", true},
        {"window", true},    {"by-source", false}, {"normalise", true},   {"source", true},
        {"native", false},   {"crs", true},        {"local-time", false}, {"overwrite", false},
        {"progress", false}, {"help", false},      {"version", false},    {"sigma-units", true},
    };
    CommandLine cl;
    if (!parse_command_line(args, kLong, cl, error)) return false;
    Request& r = o.request;
    bool measures_given = false;
    std::vector<double> v;
    for (const CommandLine::Option& opt : cl.options) {
        const std::string_view m = opt.name;
        const std::string& val = opt.value;
        if (m == "measure") {
            const std::optional<Measure> x = parse_measure(val);
            if (!x)
                return error =
                           "--measure: '" + val + "' is none of count, puffs, residence, footprint",
                       false;
            // The first --measure drops the default list and later ones add to it. Thus puffs,
            // count, puffs gives puffs and count, in that order, which is also the order of the
            // outputs.
            if (!measures_given) r.measures.clear();
            measures_given = true;
            if (std::find(r.measures.begin(), r.measures.end(), *x) == r.measures.end())
                r.measures.push_back(*x);
        } else if (m == "weight") {
            if (val == "one")
                r.weight = Weight::one;
            else if (val == "residence")
                r.weight = Weight::residence;
            else
                return error = "--weight: '" + val + "' is neither one nor residence", false;
        } else if (m == "sigma-units") {
            if (val == "header")
                r.sigma_metres = false;
            else if (val == "m")
                r.sigma_metres = true;
            else
                return error = "--sigma-units: '" + val + "' is neither header nor m", false;
        } else if (m == "cell") {
            if (!parse_list(val, v) || v.size() > 2 || v[0] <= 0 || v.back() <= 0)
                return error = "--cell: '" + val + "' is not SIZE or X,Y, sizes above 0", false;
            // One number serves for both directions because front and back are then the same
            // element: 0.5 gives 0.5 by 0.5, while 0.5,0.25 gives a height of 0.25.
            o.cell_x = v[0];
            o.cell_y = v.back();
        } else if (m == "extent") {
            if (!parse_list(val, v) || v.size() != 4 || !(v[2] > v[0]) || !(v[3] > v[1]))
                return error = "--extent: '" + val +
                               "' is not XMIN,YMIN,XMAX,YMAX with XMAX > XMIN and YMAX > YMIN",
                       false;
            o.extent = Extent{v[0], v[1], v[2], v[3]};
        } else if (m == "window") {
            // Both settings are cleared first so that the last --window decides, even when a
            // number of hours is followed by day. Hours must come to whole seconds: 0.25 gives
            // 900, but 0.0001, which is 0.36 seconds, is refused.
            r.window_s = 0;
            r.window_day = false;
            double h = 0;
            if (val == "day")
                r.window_day = true;
            else if (val == "all") {
            } else if (parse_number(val, h) && h > 0 && h <= 1e6 &&
                       std::fabs(h * 3600 - std::round(h * 3600)) < 1e-6)
                r.window_s = static_cast<int64_t>(std::llround(h * 3600));
            else
                return error = "--window: '" + val +
                               "' is none of all, day, or a number of hours (whole seconds)",
                       false;
        } else if (m == "by-source") {
            r.by_source = true;
        } else if (m == "normalise") {
            const std::optional<Normalise> x = parse_normalise(val);
            if (!x)
                return error = "--normalise: '" + val + "' is none of none, percent, area", false;
            r.normalise = *x;
        } else if (m == "source") {
            r.sources.push_back(val);
        } else if (m == "native") {
            o.native = true;
        } else if (m == "crs") {
            o.crs = val;
        } else if (m == "local-time") {
            r.local_time = true;
        } else if (m == "overwrite") {
            o.overwrite = true;
        } else if (m == "progress") {
            o.progress = true;
        } else if (m == "help") {
            o.help = true;
        } else if (m == "version") {
            o.version = true;
        }
    }
    // Help and version need no operands, so the checks below are passed over. A bad option
    // anywhere on the line has already been reported by then.
    if (o.help || o.version) return true;
    const std::vector<std::string>& operands = cl.operands;
    if (operands.empty()) return error = "missing track file operand", false;
    o.track = operands[0];
    if (operands.size() < 2) return error = "missing OUTPUT operand after '" + o.track + "'", false;
    o.output = operands[1];
    if (operands.size() > 2) return error = "extra operand '" + operands[2] + "'", false;
    if (o.output.empty()) return error = "the OUTPUT name is empty", false;
    if (o.native && !o.crs.empty()) return error = "--native and --crs exclude each other", false;
    if (!o.crs.empty() && o.crs.find_first_not_of(' ') == std::string::npos)
        return error = "--crs: the definition is empty", false;
    return true;
}

namespace {

// The drivers the program writes with, and nothing else: registering every driver (and
// its plugins) costs more than gridding a million records.
void register_drivers() {
    // Finding the COG driver is taken as the sign that registration has been done, so run_grid may
    // be called more than once in a process. GTiff is registered with it because the COG driver
    // writes through that one.
    if (GetGDALDriverManager()->GetDriverByName("COG") != nullptr) return;
    GDALRegister_MEM();
    GDALRegister_GTiff();
    GDALRegister_COG();
    GDALRegister_netCDF();
}

} // namespace

// The boundary for errors: the exceptions caught below become an exit status, and the caller keeps
// ownership of both descriptors.
int run_grid(const GridOptions& o, const GridStreams& io) {
    register_drivers();
    // Keeps GDAL from printing its own messages; the last one stays available to
    // CPLGetLastErrorMsg. The handler is popped on both ways out, the early return for bad usage
    // and the common end.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    TextOut::Options diag;
    diag.buffer = 4096;
    diag.cut_at_close = false;
    // Closing err must leave the caller's descriptor open, because the closing message is written
    // to it afterwards.
    diag.owns_fd = false;
    diag.report_errors = false;
    TextOut err;
    err.attach(io.err_fd, "standard error", diag);
    const ReportUnit lstu{err, err};
    Progress progress;
    if (o.progress || io.progress_default) progress.fn = GDALTermProgress;

    int status = kExitNormal;
    std::string tail;
    try {
        grid_run(o, io, err, lstu, progress);
    } catch (const Halt& h) {
        status = kExitHalt;
        tail = std::string(h.text) + "\n";
    } catch (const RunFailure& f) {
        status = f.status;
        tail = f.diagnostic;
    } catch (const UsageStop& u) {
        // This branch returns early, so it closes err and pops the handler itself. err is closed
        // first so that its buffered text comes before the usage message.
        err.close();
        CPLPopErrorHandler();
        return usage_error(io.err_fd, kProg, u.message);
    } catch (const std::bad_alloc&) {
        // An allocation that fails during the run ends with kExitIo, unlike a grid refused
        // beforehand by check_memory, which counts as bad usage.
        status = kExitIo;
        tail = std::string(kProg) + ": out of memory\n";
    }
    CPLPopErrorHandler();
    // Still set when the run broke off under an unfinished progress line; without the line end the
    // error text would run on from the bar.
    if (progress.shown) platform::console_write(io.out_fd, "\n");
    // Writes out what is still buffered, so that the message saying why the run ended comes last.
    // tail is empty after success.
    err.close();
    platform::console_write(io.err_fd, tail);
    return status;
}

// Needs argc to be at least 1, as the program name is skipped. Help and version return before
// run_grid, so they register no drivers and open no file.
int grid_main(int argc, char** argv, const GridStreams& io) {
    std::vector<std::string> args(argv + 1, argv + argc);
    GridOptions o;
    std::string error;
    if (!parse_grid_args(args, o, error)) return usage_error(io.err_fd, kProg, error);
    if (o.help) {
        platform::console_write(io.out_fd, kGridUsage);
        return kExitNormal;
    }
    if (o.version) {
        // GDALVersionInfo asks the library in use at run time, which may differ from the headers
        // the program was built with.
        platform::console_write(io.out_fd, std::string(kProg) + " (ZEPHALOR) " ZEPHALOR_VERSION +
                                               " with GDAL " + GDALVersionInfo("RELEASE_NAME") +
                                               "\n");
        return kExitNormal;
    }
    return run_grid(o, io);
}

} // namespace zephalor::grid
