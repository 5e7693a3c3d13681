// The GIS output of zephalor-gis through GDAL: the format chosen from OUTPUT's extension or
// by name, the two layers and their fields, feature writing, and the rule that an OUTPUT
// that exists afterwards is complete: everything is written into a temporary directory
// beside OUTPUT and moved to its name only when all of it has been written and closed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "plot/palette.h"
#include "util/datetime.h"

class GDALDataset;
class OGRFeature;
class OGRLayer;
class OGRLineString;
class OGRPoint;
class OGRSpatialReference;

namespace zephalor::gis {

struct FieldSpec; // a field of a layer, in gis_output.cpp
class KmlLayers;  // the folders of KML and KMZ, in kml_output.h

// A chosen source as the styles show it: its name (UTF-8, as in the field source) and its
// colour.
struct SourceStyle {
    int32_t type = 0, number = 0;
    std::string name;
    Rgb colour{};
};

// A command line that cannot be used (status 2).
struct UsageError {
    std::string message;
};

// GDAL's reports while it is in use: failures are kept for the diagnostics (the last one
// is GDAL's reason), warnings go to standard error. One at a time, for its lifetime.
class GdalErrors {
  public:
    explicit GdalErrors(int stderr_fd);
    GdalErrors(const GdalErrors&) = delete;
    GdalErrors& operator=(const GdalErrors&) = delete;
    ~GdalErrors();
    void reset() { last_.clear(); }
    // GDAL's words for the last failure since reset(), or a general text.
    std::string reason() const { return last_.empty() ? "GDAL reported no reason" : last_; }
    bool failed() const { return !last_.empty(); }
    // A report of GDAL's: 1 debug, 2 warning, 3 failure, 4 fatal (CPLErr).
    void report(int klass, const char* message);

  private:
    int fd_;
    std::string last_;
};

// Where and how the output is written.
struct OutputPlan {
    std::string output;                     // OUTPUT as given
    std::string driver;                     // GDAL's short name, "GPKG"
    std::string long_name;                  // "GeoPackage"
    bool one_dataset = true;                // both layers in OUTPUT; else two files:
    std::string points_path, tracks_path;   // OUTPUT_points.ext and OUTPUT_tracks.ext
    std::vector<std::string> layer_options; // NAME=VALUE, GDAL's layer creation options
    bool own_rtree = false;                 // GeoPackage: the points' spatial index packed here
    bool datetime_fields = true;            // else the times are ISO 8601 texts
    // GeoPackage: the UTC times without their zone, in the one text QGIS's temporal
    // filter compares equal with (YYYY-MM-DDTHH:MM:SS.000)
    bool zoneless_utc = false;
    bool kml = false;        // LIBKML: a folder per source (kml_output.h)
    bool qgis_style = false; // GeoPackage: the layers' default QGIS style (qgis_style.h)
    bool integer64_fields = true;
    bool empty_as_null = false; // the driver writes an empty point as 0,0: write none
    bool drops_empty = false;   // the driver leaves out features without a geometry
    bool overwrite = false;     // names that exist are replaced
};

// The format of `output` (by extension unless `format` names a driver), the file names,
// and the check that they do not exist (unless `overwrite`) and are not the track file.
// Throws UsageError for a format that cannot be used, RunFailure (status 12) for names
// that cannot be written.
// `layer_options` (NAME=VALUE) are given to GDAL for both layers, over the defaults
// (CSV: GEOMETRY=AS_WKT; FlatGeobuf: SPATIAL_INDEX=NO).
OutputPlan plan_output(const std::string& output, const std::string& format, bool overwrite,
                       const std::string& track,
                       const std::vector<std::string>& layer_options = {});

// The check plan_output makes of an output file's name, for outputs written without GDAL.
void check_output_path(const std::string& path, bool overwrite, const std::string& track);

// The values of one point of the track_points layer besides those of its group.
struct PointValues {
    DateTime time;
    int32_t ss_dathr = 0, ss_sec = 0;
    float x = 0, y = 0, sigma_y = 0, sigma_z = 0, age_s = 0, z = 0, zi = 0;
    int32_t code = 0;
    bool has_position = false;
    double gx = 0, gy = 0; // the geometry
};

// The values every point of a snapshot group shares.
struct GroupValues {
    std::string source; // UTF-8
    int32_t type = 0, number = 0, puff = 0;
    DateTime period_begin, period_end;
};

// One feature of the puff_tracks layer.
struct TrackValues {
    std::string source;
    int32_t type = 0, number = 0, puff = 0;
    DateTime first_time, last_time;
    int64_t records = 0;
};

class GisOutput {
  public:
    // Creates the temporary directory, the dataset(s) and both layers with `srs`. Times are
    // written as UTC, or without a zone when `utc` is false. Failures: RunFailure, 12.
    GisOutput(const OutputPlan& plan, const OGRSpatialReference& srs, bool utc, GdalErrors& errors);
    GisOutput(const GisOutput&) = delete;
    GisOutput& operator=(const GisOutput&) = delete;
    // Without commit(): closes what is open and removes everything written.
    ~GisOutput();

    // The temporary directory beside OUTPUT, for other temporary files.
    const std::string& temp_dir() const { return temp_; }

    void begin_group(const GroupValues& g);
    void point(const PointValues& p);
    // A puff's line through the positions xs, ys (an empty geometry for fewer than two).
    void track(const TrackValues& t, std::span<const double> xs, std::span<const double> ys);
    // Finishes and closes the datasets and moves them to their names.
    void commit();

    // The chosen sources, in the header's order, for the styles (before the first group).
    void set_sources(std::vector<SourceStyle> sources);
    // KML: the local times are written with this offset from UTC (in minutes, a multiple
    // of 15), instead of without a zone.
    void set_local_offset(int32_t minutes);

    // Features written without a geometry, and those of them the driver left out.
    uint64_t points_without_geometry() const { return points_empty_; }
    uint64_t tracks_without_geometry() const { return tracks_empty_; }

  private:
    struct Layer;
    void make_layer(Layer& l, const char* name, int geometry_type,
                    std::span<const FieldSpec> fields, bool own_index);
    void ensure_tracks_layer();
    void start_transaction(std::size_t k);
    void write_rtree();
    void create_feature(Layer& l, bool has_geometry);
    void count_feature(Layer& l); // and commits a transaction every so many features
    void set_time(OGRFeature& f, int index, const DateTime& t) const;
    void write_styles();
    [[noreturn]] void failed(const std::string& what, const std::string& path);
    void close_all();

    struct Transaction {
        bool active;
        uint64_t features;
    };
    OutputPlan plan_;
    GdalErrors& errors_;
    bool utc_;
    std::unique_ptr<OGRSpatialReference> srs_;
    std::string temp_;
    std::vector<GDALDataset*> datasets_; // one, or the points' and the tracks'
    std::vector<Transaction> transactions_;
    std::unique_ptr<Layer> points_, tracks_;
    std::unique_ptr<class GpkgRtree> rtree_;   // the points' spatial index, for a GeoPackage
    std::unique_ptr<class GpkgPoints> direct_; // then its points but the first, by SQLite
    GroupValues group_;                        // the group of the points to come
    std::unique_ptr<KmlLayers> kml_;           // KML and KMZ: the folders, instead of the layers
    std::vector<SourceStyle> sources_;
    std::string points_table_, tracks_table_, points_geometry_;
    bool committed_ = false;
    uint64_t points_empty_ = 0, tracks_empty_ = 0;
};

} // namespace zephalor::gis
