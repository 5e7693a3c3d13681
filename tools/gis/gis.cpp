#include "tools/gis/gis.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <cpl_conv.h>
#include <cpl_progress.h>
#include <gdal.h>
#include <ogr_spatialref.h>

#include "fixtext.h"
#include "head.h"
#include "params.h"
#include "plot/palette.h"
#include "plot/scan_groups.h"
#include "plot/wrthdr.h"
#include "textio/files.h"
#include "textio/halt.h"
#include "textio/platform.h"
#include "textio/textout.h"
#include "textio/version.h"
#include "tools/gis/crs_hints.h"
#include "tools/gis/gis_output.h"
#include "tools/gis/nc_output.h"
#include "tools/gis/page/page_writer.h"
#include "tools/gis/puff_lines.h"
#include "tools/gis/record_values.h"
#include "trackio/crs.h"
#include "trackio/find_source.h"
#include "trackio/trackfile.h"
#include "trackio/trakhdr.h"
#include "trak.h"
#include "util/calendar.h"
#include "util/cmdline.h"
#include "util/datetime.h"

namespace zephalor::gis {

const char* const kGisUsage = R"(Usage: zephalor-gis [OPTION]... TRACKFILE OUTPUT

Write the puff tracks of the puff-track file TRACKFILE as the GIS dataset OUTPUT: one
point per track record (layer track_points) and one line per source and puff (layer
puff_tracks), of every source or of those named with --source, in WGS 84 longitude and
latitude, with the times in UTC. The file is read once, with zephalor's own readers.

The format follows OUTPUT's extension, as GDAL's tools guess it: .gpkg GeoPackage (the
one to take when in doubt; with a default QGIS style), .fgb FlatGeobuf, .geojson or .json
GeoJSON, .geojsonl GeoJSON sequence, .kml KML and .kmz KMZ for Google Earth (a folder per
source, each point a placemark at its time, each puff a line over its time span), .shp
shapefile, .csv CSV with WKT geometries and a .csvt of the columns' types, .nc CF-1.8
trajectories in netCDF-4 (a contiguous ragged array, one trajectory per source and puff;
--lco ZLEVEL=N, CHUNK_SIZE=N, SIGMA_UNITS=header|m). A format that holds one layer per
file gets two files, OUTPUT_points.EXT and OUTPUT_tracks.EXT. An OUTPUT ending in .html
is one self-contained web page that plays the puffs over a map of coasts, lakes and
borders, offline, in any browser.

Fields of track_points: source, type, number, puff, time, ss_dathr, ss_sec, x, y,
sigma_y, sigma_z, age_s, z, zi, code, period_begin (period_bgn in a shapefile),
period_end; of puff_tracks: source, type, number, puff, first_time, last_time, records.
Times are date-times where the format has them (a GeoPackage's in UTC without a zone
suffix), else ISO 8601 texts such as 2020-01-01T02:30:00Z (shapefile).

Options (a value follows after '=' or as the next argument):
      --source NAME       only this source; may be repeated. NAME is matched as zephalor
                          matches the control file's: its first 16 characters, in any
                          letter case, trailing blanks ignored, the last entry of a name
      --format NAME       the GDAL vector driver to write (GPKG, FlatGeobuf, ...), whatever
                          the extension
      --lco NAME=VALUE    a layer creation option of the GDAL driver, for both layers; may
                          be repeated (FlatGeobuf is written with SPATIAL_INDEX=NO unless
                          --lco SPATIAL_INDEX=YES is given)
      --native            keep the model's x and y as the geometry and write the model's
                          coordinate reference system into OUTPUT
      --crs DEFINITION    the model's coordinate reference system instead of the header's:
                          a PROJ string, EPSG:code or WKT; x and y are taken in the
                          header's units and scaled to the system's
      --show-crs          print the coordinate reference system (the header read in words,
                          the PROJ string and the WKT) and the time zone, then exit; OUTPUT
                          is not needed
      --local-time        write the times as the header's local times, without a zone
                          (KML and KMZ: with the header's offset from UTC when it reads)
      --no-style          leave the default QGIS style out of a GeoPackage
      --grid GEOTIFF      a page (.html) only: a GeoTIFF of zephalor-grid as a layer of
                          the map, its bands shown by their time windows
      --overwrite         replace an existing OUTPUT
      --progress          show GDAL's progress on standard output (the default when it is
                          a terminal)
      --help              display this help and exit
      --version           output version information and exit

The track-file header gives the map projection (UTM, LCC, PS, EM, LAZA or TTM), its
parameter texts such as 40.0N or 97.0W, the false origin, the datum code (WGS-84, NAR-C,
NAS-C, NWS-84, ESR-S) and the units (KM or M); --show-crs shows how they were read. A
snapshot's time is its date-hour plus its seconds, turned into UTC with the header's time
zone UTC+HHMM or UTC-HHMM. Points whose x or y is not finite, or that cannot be placed
on WGS 84 (PROJ cannot transform them, or they lie beyond 1e9 units of the CRS), keep
their values with an empty geometry and are left out of their puff's line.

Exit status, as zephalor's on the same file:
  0   OUTPUT was written
  1   halt: the track file holds something zephalor cannot use (its explanation and halt
      text on standard error); or a header whose projection, datum, units or time zone
      cannot be read (give --crs or --local-time); a page's snapshot times spanning
      more than 68 years
  2   bad usage
  8   the track file does not exist; a record shorter than what is read from it
  12  a file cannot be read or written (OUTPUT exists, cannot be created or written); the
      track file ends too early
  16  floating-point overflow or invalid operation computing the domain range
After any status but 0 no OUTPUT is left.
)";

namespace {

constexpr const char* kProg = "zephalor-gis";
constexpr double kScanShare = 0.85; // of the progress: reading and the points; then the lines
// |x| and |y| in the model CRS's units beyond which a point is on no map of the Earth (the
// Mercator y of 89.9999 degrees is 9e7 m).
constexpr double kFarthest = 1e9;

// The shortest text that reads back as v.
std::string shortest(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::unique_ptr<OGRSpatialReference> new_srs() {
    auto s = std::make_unique<OGRSpatialReference>();
    s->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return s;
}

// The coordinate reference system of the run and how x and y reach it.
struct CrsChoice {
    std::unique_ptr<OGRSpatialReference> model; // the model's
    std::string proj;                           // its PROJ string
    std::string words;                          // how it was found, for --show-crs
    double scale = 1.0; // x, y (header units) times this are in the model CRS's units
};

[[noreturn]] void stop(const std::string& message) {
    fail(kExitHalt, std::string(kProg) + ": " + message + "\n");
}

CrsChoice choose_crs(const GisOptions& o, const Head& head) {
    CrsChoice c;
    c.model = new_srs();
    if (!o.crs.empty()) {
        if (c.model->SetFromUserInput(o.crs.c_str()) != OGRERR_NONE)
            throw UsageError{"--crs: PROJ does not accept '" + o.crs + "'"};
        const std::optional<double> unit = unit_metres(view(head.units));
        const std::string units(trim(head.units));
        if (c.model->IsGeographic()) {
            c.words = "Coordinates: x and y taken as degrees of longitude and latitude\n";
        } else if (unit) {
            c.scale = *unit / c.model->GetLinearUnits();
            c.words = "Coordinates: x and y in the header's units (" + units + "), times " +
                      shortest(c.scale) + " in the units of the CRS\n";
        } else {
            c.words = "Coordinates: x and y taken in the units of the CRS (the header's units " +
                      quoted_text(view(head.units)) + " are neither KM nor M)\n";
        }
        c.words = "Coordinate reference system: --crs " + o.crs + "\n" + c.words;
        char* p = nullptr;
        if (c.model->exportToProj4(&p) == OGRERR_NONE && p != nullptr) c.proj = p;
        CPLFree(p);
        return c;
    }
    const HeaderCrs h = header_crs(head);
    if (!h.ok()) stop(with_hint(h.error, kCrsHint));
    if (c.model->SetFromUserInput(h.proj.c_str()) != OGRERR_NONE)
        stop("PROJ does not accept the track-file header's definition '" + h.proj +
             "'; give the coordinate reference system with --crs");
    c.proj = h.proj;
    c.words = "Coordinate reference system: the track-file header's\n" + h.reading;
    return c;
}

std::string wkt_of(const OGRSpatialReference& srs) {
    const char* options[] = {"FORMAT=WKT2_2019", "MULTILINE=YES", nullptr};
    char* w = nullptr;
    std::string s;
    if (srs.exportToWkt(&w, options) == OGRERR_NONE && w != nullptr) s = w;
    CPLFree(w);
    return s;
}

std::string time_zone_words(const Head& head, const GisOptions& o, int32_t offset) {
    const std::string tz = quoted_text(view(head.tzone));
    if (o.local_time)
        return "Time zone: " + tz + "; times are written as local times, without a zone\n";
    const int32_t a = offset < 0 ? -offset : offset;
    std::string hm = std::to_string(a / 60) + " h";
    if (a % 60 != 0) hm += " " + std::to_string(a % 60) + " min";
    return "Time zone: " + tz + ", local time = UTC " + (offset < 0 ? "- " : "+ ") + hm +
           "; times are written in UTC\n";
}

// The chosen sources in the header's order, each with its name and colour.
std::vector<SourceStyle> source_styles(const Head& head, const std::vector<uint8_t>& chosen) {
    std::vector<SourceStyle> styles;
    for (int32_t t = 1; t <= head.ntypes; ++t)
        for (int32_t n = 1; n <= head.nsrc(t); ++n)
            if (chosen[static_cast<std::size_t>((t - 1) * MXSRC + (n - 1))] != 0)
                styles.push_back({t, n, utf8_name(head.srcname(n, t)), source_colour(head, t, n)});
    return styles;
}

// Every snapshot group of the chosen sources: its points to the output, its records to
// the line layer.
class Converter final : public GroupSink {
  public:
    Converter(const Head& head, const std::vector<uint8_t>& chosen, TrackFile& trk,
              const Trak& trak, const ReportUnit& lstu, OGRCoordinateTransformation* to_wgs84,
              double scale, int64_t offset_s, GisOutput& out, PuffLines& lines,
              GDALProgressFunc progress, uint64_t size)
        : head_(head), chosen_(chosen), trk_(trk), trak_(trak), lstu_(lstu), ct_(to_wgs84),
          scale_(scale), offset_s_(offset_s), out_(out), lines_(lines), progress_(progress),
          size_(size) {}

    bool wants(int32_t t, int32_t n) override {
        if (size_ > 0)
            progress_(kScanShare * static_cast<double>(trk_.offset()) / static_cast<double>(size_),
                      nullptr, nullptr);
        const bool listed = t >= 1 && t <= head_.ntypes && n >= 1 && n <= head_.nsrc(t);
        if (!listed) {
            ++unlisted_groups;
            if (trak_.ntrk > 0) unlisted_records += static_cast<uint64_t>(trak_.ntrk);
            return false;
        }
        return chosen_[static_cast<std::size_t>((t - 1) * MXSRC + (n - 1))] != 0;
    }

    void group(const Group& g, Trak& trak) override {
        const int32_t n = g.per.ntrk;
        if (n <= 0) return;
        // The snapshot dates first: a date zephalor cannot convert halts here as there.
        for (int32_t k = 0; k < n; ++k) {
            gregorian_[k] = julian_to_gregorian(lstu_, trak.ss_dathr[k]);
            seconds_[k] = snapshot_seconds(trak.ss_dathr[k], trak.ss_sec[k], offset_s_);
        }
        GroupValues gv;
        gv.source = utf8_name(head_.srcname(g.per.src_num, g.per.src_type));
        gv.type = g.per.src_type;
        gv.number = g.per.src_num;
        gv.puff = g.per.ipnum;
        gv.period_begin = date_time(snapshot_seconds(g.per.dathr_b, g.per.sec_b, offset_s_));
        gv.period_end = date_time(snapshot_seconds(g.per.dathr_e, g.per.sec_e, offset_s_));
        out_.begin_group(gv);

        for (int32_t k = 0; k < n; ++k) {
            finite_[k] = std::isfinite(trak.x[k]) && std::isfinite(trak.y[k]);
            xs_[k] = finite_[k] ? static_cast<double>(trak.x[k]) * scale_ : 0.0;
            ys_[k] = finite_[k] ? static_cast<double>(trak.y[k]) * scale_ : 0.0;
            ok_[k] = 1;
            // A point farther out than any place on the Earth is not given to PROJ: the
            // time it takes grows with the turns of the longitude, without end for an x of
            // 1e20 m in Mercator.
            if (ct_ != nullptr &&
                !(std::fabs(xs_[k]) <= kFarthest && std::fabs(ys_[k]) <= kFarthest))
                xs_[k] = ys_[k] = 0.0, ok_[k] = 0;
        }
        if (ct_ != nullptr) transform(static_cast<std::size_t>(n));

        PointValues p;
        LinePoint lp;
        lp.type = g.per.src_type;
        lp.number = g.per.src_num;
        lp.puff = g.per.ipnum;
        for (int32_t k = 0; k < n; ++k) {
            const bool placed =
                finite_[k] && ok_[k] && std::isfinite(xs_[k]) && std::isfinite(ys_[k]);
            if (!finite_[k])
                ++nonfinite;
            else if (!placed)
                ++unplaced;
            p.time = date_time(seconds_[k]);
            p.ss_dathr = gregorian_[k];
            p.ss_sec = trak.ss_sec[k];
            p.x = trak.x[k];
            p.y = trak.y[k];
            p.sigma_y = trak.sig_y[k];
            p.sigma_z = trak.sig_z[k];
            p.age_s = trak.age_sec[k];
            p.z = trak.z[k];
            p.zi = trak.zi[k];
            p.code = trak.pf_code[k];
            p.has_position = placed;
            p.gx = xs_[k];
            p.gy = ys_[k];
            out_.point(p);
            lp.has_position = placed ? 1 : 0;
            lp.gx = xs_[k];
            lp.gy = ys_[k];
            lp.time = seconds_[k];
            lines_.add(lp);
        }
    }

    uint64_t nonfinite = 0, unplaced = 0, unlisted_groups = 0, unlisted_records = 0;

  private:
    // The group's positions to WGS 84; a position set aside above stays set aside, whatever
    // PROJ says of the stand-in 0, 0.
    void transform(std::size_t n) {
        std::copy(ok_, ok_ + n, kept_);
        // Transform counts in int: a larger group goes in pieces.
        constexpr std::size_t piece = std::numeric_limits<int>::max();
        for (std::size_t at = 0; at < n; at += piece)
            ct_->Transform(static_cast<int>(std::min(piece, n - at)), xs_ + at, ys_ + at, nullptr,
                           ok_ + at);
        for (std::size_t k = 0; k < n; ++k) ok_[k] = ok_[k] && kept_[k];
    }

    const Head& head_;
    const std::vector<uint8_t>& chosen_;
    TrackFile& trk_;
    const Trak& trak_;
    const ReportUnit& lstu_;
    OGRCoordinateTransformation* ct_;
    double scale_;
    int64_t offset_s_;
    GisOutput& out_;
    PuffLines& lines_;
    GDALProgressFunc progress_;
    uint64_t size_;
    int32_t gregorian_[MXTRAK];
    int64_t seconds_[MXTRAK];
    double xs_[MXTRAK], ys_[MXTRAK];
    int ok_[MXTRAK], kept_[MXTRAK];
    bool finite_[MXTRAK];
};

struct Progress {
    GDALProgressFunc fn = GDALDummyProgress;
    bool shown = false;
};

// OUTPUT.nc: the CF trajectories (nc_output.h), with the notes of what did not come out.
void write_trajectories_nc(const GisOptions& o, const CfOptions& options, const GisStreams& io,
                           TextOut& err, const ReportUnit& lstu, const Head& head,
                           const std::vector<uint8_t>& chosen, const CrsChoice& crs,
                           OGRCoordinateTransformation* to_wgs84, int32_t offset, TrackFile& trk,
                           Progress& progress, uint64_t size) {
    CfRun run;
    run.track = o.track;
    run.output = o.output;
    run.overwrite = o.overwrite;
    run.options = options;
    run.head = &head;
    run.chosen = &chosen;
    run.source_name = [&head](int32_t t, int32_t n) { return utf8_name(head.srcname(n, t)); };
    run.to_wgs84 = to_wgs84;
    run.scale = crs.scale;
    run.offset_s = static_cast<int64_t>(offset) * 60;
    run.utc = !o.local_time;
    run.proj = crs.proj;
    const char* wkt_options[] = {"FORMAT=WKT2_2019", nullptr}; // on one line
    char* w = nullptr;
    if (crs.model->exportToWkt(&w, wkt_options) == OGRERR_NONE && w != nullptr) run.wkt = w;
    CPLFree(w);
    const std::optional<double> unit = unit_metres(view(head.units));
    run.xy_metres = unit.value_or(1.0);
    run.xy_units = run.xy_metres == 1000.0 ? "km" : "m";
    run.progress = progress.fn;
    run.size = size;
    progress.shown = progress.fn != GDALDummyProgress;
    const CfCounts c = write_cf(run, trk, lstu);
    progress.shown = false;

    err.flush();
    std::string notes;
    auto note = [&](const std::string& s) { notes += std::string(kProg) + ": " + s + "\n"; };
    if (c.nonfinite > 0)
        note("track records with a non-finite x or y: " + std::to_string(c.nonfinite) +
             "; their lon and lat are NaN");
    if (c.unplaced > 0)
        note("track records whose x and y PROJ cannot transform to WGS 84 (or that lie "
             "beyond 1e9 units of the CRS): " +
             std::to_string(c.unplaced) + "; their lon and lat are NaN");
    if (c.unlisted_groups > 0)
        note("snapshot groups of sources the header does not name, passed over: " +
             std::to_string(c.unlisted_groups));
    platform::console_write(io.err_fd, notes);
}

// The run after the options: reads the header, chooses the sources and the coordinate
// reference system, then writes OUTPUT (or prints the CRS). Ends by exception otherwise.
void convert(const GisOptions& o, const GisStreams& io, TextOut& err, const ReportUnit& lstu,
             GdalErrors& gdal, Progress& progress) {
    const bool page = !o.show_crs && is_page_output(o.output, o.format);
    std::optional<OutputPlan> plan;
    const bool cf = !o.show_crs && is_cf_output(o.output, o.format); // CF trajectories, netCDF
    std::optional<CfOptions> cf_opts;
    if (page) check_page_output(o);
    if (!page && !o.grid.empty())
        throw UsageError{"--grid: only a page (OUTPUT.html) shows a grid"};
    if (cf) {
        cf_opts = cf_options(o.layer_options);
        check_cf_name(o.output, o.overwrite, o.track);
    } else if (!o.show_crs && !page) {
        plan = plan_output(o.output, o.format, o.overwrite, o.track, o.layer_options);
        plan->qgis_style = plan->driver == "GPKG" && !o.no_style;
    }

    TrackFile trk;
    trk.attach(open_old(o.track, "track file", kProg), file_label("track file", o.track));
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(o.track, ec);

    // The header and its checks, in zephalor's order: the header and the source search,
    // then the domain range and the run period of the plot-file header.
    auto head = std::make_unique<Head>();
    Text<132> comment = blanks<132>();
    read_header(trk, err, *head, comment);
    upcase_names(err, *head);
    std::vector<uint8_t> chosen(static_cast<std::size_t>(MXTYPES) * MXSRC, 0);
    if (o.sources.empty()) {
        std::fill(chosen.begin(), chosen.end(), 1);
    } else {
        for (const std::string& name : o.sources) {
            Text<16> srcreq = text_of<16>(name);
            int32_t itype = 0, isrc = 0;
            find_source(err, *head, srcreq, itype, isrc);
            chosen[static_cast<std::size_t>((itype - 1) * MXSRC + (isrc - 1))] = 1;
        }
    }
    domain_range(*head);
    run_period(lstu, *head);

    CrsChoice crs = choose_crs(o, *head);
    int32_t offset = 0;
    std::optional<int32_t> local_offset; // --local-time for KML: the zone, when it reads
    if (!o.local_time) {
        const TimeZone tz = header_time_zone(*head);
        if (!tz.ok()) stop(with_hint(tz.error, kZoneHint));
        offset = tz.offset_minutes;
    } else if (plan && plan->kml) {
        const TimeZone tz = header_time_zone(*head);
        if (tz.ok()) local_offset = tz.offset_minutes;
    }
    auto wgs84 = new_srs();
    wgs84->importFromEPSG(4326);
    std::unique_ptr<OGRCoordinateTransformation> ct;
    if (!o.native || o.show_crs || cf) {
        gdal.reset();
        ct.reset(OGRCreateCoordinateTransformation(crs.model.get(), wgs84.get()));
        if (!ct)
            stop("PROJ cannot transform the coordinate reference system to WGS 84: " +
                 gdal.reason() + "; give it with --crs");
    }

    if (o.show_crs) {
        std::string s = "Track file: " + o.track + "\n" + crs.words +
                        time_zone_words(*head, o, offset) + "Geometry: " +
                        (o.native ? "the model's x and y, in this coordinate reference system"
                                  : "WGS 84 longitude and latitude (EPSG:4326)") +
                        "\nPROJ: " + crs.proj + "\nWKT:\n" + wkt_of(*crs.model) + "\n";
        platform::console_write(io.out_fd, s);
        return;
    }

    if (cf) {
        write_trajectories_nc(o, *cf_opts, io, err, lstu, *head, chosen, crs, ct.get(), offset, trk,
                              progress, size);
        return;
    }
    if (page) {
        write_page(PageJob{o, io, *head, comment, chosen, trk, lstu, err, gdal, *ct, crs.scale,
                           static_cast<int64_t>(offset) * 60, progress.fn, size});
        return;
    }

    GisOutput out(*plan, o.native ? *crs.model : *wgs84, !o.local_time, gdal);
    out.set_sources(source_styles(*head, chosen));
    if (local_offset) out.set_local_offset(*local_offset);
    PuffLines lines(out.temp_dir());
    auto trak = std::make_unique<Trak>();
    progress.shown = progress.fn != GDALDummyProgress;
    Converter conv(*head, chosen, trk, *trak, lstu, o.native ? nullptr : ct.get(), crs.scale,
                   static_cast<int64_t>(offset) * 60, out, lines, progress.fn, size);
    progress.fn(0.0, nullptr, nullptr);
    scan_groups(trk, lstu, *trak, conv);
    trk.close();

    std::vector<double> xs, ys;
    lines.finish(
        [&](std::span<const LinePoint> pts) {
            TrackValues t;
            t.type = pts.front().type;
            t.number = pts.front().number;
            t.puff = pts.front().puff;
            t.source = utf8_name(head->srcname(t.number, t.type));
            t.first_time = date_time(pts.front().time);
            t.last_time = date_time(pts.back().time);
            t.records = static_cast<int64_t>(pts.size());
            xs.clear();
            ys.clear();
            for (const LinePoint& p : pts)
                if (p.has_position) xs.push_back(p.gx), ys.push_back(p.gy);
            out.track(t, xs, ys);
        },
        [&](double f) { progress.fn(kScanShare + (1.0 - kScanShare) * f, nullptr, nullptr); });
    out.commit();
    progress.fn(1.0, nullptr, nullptr);
    progress.shown = false;

    // What did not come out as it came in.
    err.flush();
    std::string notes;
    auto note = [&](const std::string& s) { notes += std::string(kProg) + ": " + s + "\n"; };
    if (conv.nonfinite > 0)
        note("track records with a non-finite x or y: " + std::to_string(conv.nonfinite) +
             "; their points have an empty geometry and are left out of their puffs' lines");
    if (conv.unplaced > 0)
        note("track records whose x and y PROJ cannot transform to WGS 84 (or that lie "
             "beyond 1e9 units of the CRS): " +
             std::to_string(conv.unplaced) +
             "; their points have an empty geometry and are left out of their puffs' lines");
    if (plan->drops_empty && (out.points_without_geometry() + out.tracks_without_geometry()) > 0)
        note(plan->long_name + " leaves out features without a geometry: points " +
             std::to_string(out.points_without_geometry()) +
             ", puff tracks (fewer than two "
             "positions) " +
             std::to_string(out.tracks_without_geometry()) + "; they are not in OUTPUT");
    if (conv.unlisted_groups > 0)
        note("snapshot groups of sources the header does not name, passed over: " +
             std::to_string(conv.unlisted_groups) +
             " (track records: " + std::to_string(conv.unlisted_records) + ")");
    platform::console_write(io.err_fd, notes);
}

int usage_error(int fd, const std::string& message) {
    return zephalor::usage_error(fd, kProg, message);
}

} // namespace

bool parse_gis_args(const std::vector<std::string>& args, GisOptions& o, std::string& error) {
    static constexpr LongOption kLong[] = {
        {"source", true},    {"format", true},    {"lco", true},         {"native", false},
        {"crs", true},       {"show-crs", false}, {"local-time", false}, {"overwrite", false},
        {"progress", false}, {"help", false},     {"version", false},    {"grid", true},
        {"no-style", false},
    };
    CommandLine cl;
    if (!parse_command_line(args, kLong, cl, error)) return false;
    for (const CommandLine::Option& opt : cl.options) {
        const std::string_view m = opt.name;
        if (m == "source") o.sources.push_back(opt.value);
        if (m == "format") o.format = opt.value;
        if (m == "lco") o.layer_options.push_back(opt.value);
        if (m == "crs") o.crs = opt.value;
        if (m == "native") o.native = true;
        if (m == "show-crs") o.show_crs = true;
        if (m == "local-time") o.local_time = true;
        if (m == "no-style") o.no_style = true;
        if (m == "overwrite") o.overwrite = true;
        if (m == "progress") o.progress = true;
        if (m == "help") o.help = true;
        if (m == "version") o.version = true;
        if (m == "grid") o.grid = opt.value;
    }
    const std::vector<std::string>& operands = cl.operands;
    if (o.help || o.version) return true;
    if (operands.empty()) {
        error = "missing track file operand";
        return false;
    }
    o.track = operands[0];
    if (operands.size() >= 2) o.output = operands[1];
    if (operands.size() > 2) {
        error = "extra operand '" + operands[2] + "'";
        return false;
    }
    if (o.output.empty() && !o.show_crs) {
        error = operands.size() < 2 ? "missing OUTPUT operand after '" + o.track + "'"
                                    : "the OUTPUT name is empty";
        return false;
    }
    if (!o.crs.empty() && o.crs.find_first_not_of(' ') == std::string::npos) {
        error = "--crs: the definition is empty";
        return false;
    }
    return true;
}

int run_gis(const GisOptions& o, const GisStreams& io) {
    GDALAllRegister();
    GdalErrors gdal(io.err_fd);
    // zephalor's list-file explanations and its console line before a calendar halt both
    // go to standard error, in the order written, before the halt text.
    TextOut::Options diag;
    diag.buffer = 4096;
    diag.cut_at_close = false;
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
        convert(o, io, err, lstu, gdal, progress);
    } catch (const UsageError& u) {
        err.close();
        return usage_error(io.err_fd, u.message);
    } catch (...) {
        status = ending_status(kProg, [&tail](std::string_view t) { tail += t; });
    }
    if (progress.shown) platform::console_write(io.out_fd, "\n"); // end the progress line
    err.close();
    platform::console_write(io.err_fd, tail);
    return status;
}

int gis_main(int argc, char** argv, const GisStreams& io) {
    std::vector<std::string> args(argv + 1, argv + argc);
    GisOptions o;
    std::string error;
    if (!parse_gis_args(args, o, error)) return usage_error(io.err_fd, error);
    if (o.help) {
        platform::console_write(io.out_fd, kGisUsage);
        return kExitNormal;
    }
    if (o.version) {
        platform::console_write(
            io.out_fd,
            version_text(kProg, std::string(" with GDAL ") + GDALVersionInfo("RELEASE_NAME")));
        return kExitNormal;
    }
    return run_gis(o, io);
}

} // namespace zephalor::gis
