// The rows of the GeoPackage points layer written by SQLite directly, on GDAL's own
// connection to the dataset, inside GDAL's transaction.
//
// Through GDAL's feature API each point costs more than SQLite's insert of its row: the
// feature's fields are checked, converted and bound one by one, by name and type, with
// the layer's capabilities asked again for every feature. Here one INSERT is prepared
// for the layer GDAL made (its table, columns and spatial reference id) and each point
// binds its values into it: the geometry as GeoPackage's binary (the "GP" header with
// the spatial reference id, then the point as WKB, little-endian; an empty point flagged
// empty with NaN coordinates, as GDAL writes it), the times as GDAL formats them
// (YYYY-MM-DDTHH:MM:SS.000, then Z where the times are written with their zone). GDAL writes the
// first point itself, which makes the table; the layer's feature count and extent, which GDAL keeps
// only for the features it wrote, are set with finish() once GDAL has closed the dataset.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "tools/gis/gis_output.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zephalor::gis {

class GpkgPoints {
  public:
    // Prepares the INSERT into `table` of `ds`: `geometry` then `columns` in this order;
    // the times end in Z when `zone_z`. A failure is a run-time failure naming `path`.
    GpkgPoints(GDALDataset& ds, const std::string& table, const std::string& geometry,
               std::span<const char* const> columns, bool zone_z, const std::string& path);
    GpkgPoints(const GpkgPoints&) = delete;
    GpkgPoints& operator=(const GpkgPoints&) = delete;
    ~GpkgPoints();

    // The values the points of a snapshot group share.
    void begin_group(const GroupValues& g);
    // Writes a point of the group (the fields of the points layer in order) and returns
    // its feature id. The rows are held and written kBatch at a time, in one statement.
    int64_t add(const PointValues& p);
    // A point GDAL wrote with the feature id `fid`, counted into the extent and feature
    // count; the points added get the ids after it.
    void count(const PointValues& p, int64_t fid);
    // Writes the rows held.
    void flush();

    // Writes the rows held and ends the writing (the statements are let go; GDAL's
    // connection can then be closed).
    void close_statement();

    // Into the open GeoPackage `ds` (GDAL's connection), after the dataset GDAL wrote the
    // points with was closed: the feature count and extent of `table`.
    void finish(GDALDataset& ds, const std::string& table) const;

  private:
    static constexpr std::size_t kParams = 18; // the geometry and the 17 fields
    static constexpr std::size_t kBatch = 64;  // rows a statement
    struct Row {
        PointValues p;
        unsigned char blob[29];
        char time[40];
        int time_len;
    };
    [[noreturn]] void failed(const char* what) const;
    void grow(const PointValues& p);
    void bind(sqlite3_stmt* s, int first, const Row& r);

    sqlite3* db_;
    sqlite3_stmt* one_ = nullptr;   // a row
    sqlite3_stmt* batch_ = nullptr; // kBatch rows
    Row rows_held_[kBatch];
    std::size_t held_ = 0;
    int64_t next_fid_ = 1;
    bool zone_z_;
    std::string path_;
    int32_t srs_id_ = 0;
    std::string source_;
    int32_t type_ = 0, number_ = 0, puff_ = 0;
    char period_begin_[40] = {}, period_end_[40] = {};
    uint64_t count_ = 0;
    bool placed_ = false; // a point with a geometry was written; then the extent:
    double minx_ = 0, maxx_ = 0, miny_ = 0, maxy_ = 0;
};

} // namespace zephalor::gis
