/*
 * Writes the rows of a GeoPackage point table straight through the SQLite connection that GDAL
 * holds, with prepared INSERT statements. Points are turned into geometry blobs and time texts as
 * they arrive, held in a fixed set of rows, and inserted many at a time. The values shared by a
 * group are kept once and bound into every held row, so a change of group first writes out what is
 * held. Feature ids are handed out before the rows exist and checked against SQLite's after each
 * write. The row count and extent gathered on the way are stored in the GeoPackage's own tables by
 * a last step, which does not write held rows itself.
 */
#include "tools/gis/gpkg_points.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <gdal_priv.h>
#include <sqlite3.h>

#include "textio/halt.h"

namespace zephalor::gis {
namespace {

// The header's 8 bytes are 2 of magic, 1 version, 1 flags and 4 of spatial reference id; the
// point's 21 are 1 for byte order, 4 for the type and 8 for each coordinate.
constexpr std::size_t kBlobSize = 8 + 21; // the header without an envelope, the WKB point

// Table and column names cannot be bound as parameters, so they go into the SQL as quoted
// identifiers with inner quotes doubled: a"b becomes "a""b".
std::string quoted(const std::string& name) {
    std::string q = "\"";
    for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// Shifting puts the low byte first whatever the host's byte order, as the blob's flags and WKB
// declare: 4326 (0x10E6) is stored as E6 10 00 00.
void put_le32(unsigned char* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put_le64(unsigned char* at, uint64_t v) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

// A time as GDAL writes a GeoPackage DATETIME: milliseconds always, Z with a zone. The digits
// are written here (printf's parsing of its format cost a tenth of the run); a year or a
// field outside the usual widths is left to snprintf, which writes what GDAL writes.
int time_text(char* out, std::size_t size, const DateTime& t, bool zone_z) {
    const bool usual = t.year >= 0 && t.year <= 9999 && t.month >= 0 && t.month <= 99 &&
                       t.day >= 0 && t.day <= 99 && t.hour >= 0 && t.hour <= 99 && t.minute >= 0 &&
                       t.minute <= 99 && t.second >= 0 && t.second <= 99;
    // The longest usual text, such as 2024-03-05T07:08:09.000Z, has 24 characters, so 25 bytes
    // hold it with its terminator.
    if (!usual || size < 25)
        return std::snprintf(out, size, "%04d-%02d-%02dT%02d:%02d:%02d.000%s", t.year, t.month,
                             t.day, t.hour, t.minute, t.second, zone_z ? "Z" : "");
    auto two = [](char* at, int32_t v) {
        at[0] = static_cast<char>('0' + v / 10);
        at[1] = static_cast<char>('0' + v % 10);
    };
    two(out, t.year / 100);
    two(out + 2, t.year % 100);
    out[4] = '-';
    two(out + 5, t.month);
    out[7] = '-';
    two(out + 8, t.day);
    out[10] = 'T';
    two(out + 11, t.hour);
    out[13] = ':';
    two(out + 14, t.minute);
    out[16] = ':';
    two(out + 17, t.second);
    std::memcpy(out + 19, ".000", 4);
    int n = 23;
    if (zone_z) out[n++] = 'Z';
    out[n] = '\0';
    return n;
}

} // namespace

// The columns must come in the order in which bind() fills them, without the geometry, which is
// put first here. Only their number is checked, so two swapped columns would go unnoticed.
GpkgPoints::GpkgPoints(GDALDataset& ds, const std::string& table, const std::string& geometry,
                       std::span<const char* const> columns, bool zone_z, const std::string& path)
    : db_(static_cast<sqlite3*>(ds.GetInternalHandle("SQLITE_HANDLE"))), zone_z_(zone_z),
      path_(path) {
    if (db_ == nullptr)
        fail(kExitIo, "zephalor-gis: cannot write GeoPackage '" + path_ +
                          "': GDAL gave no SQLite connection to it\n");
    sqlite3_stmt* q = nullptr;
    const std::string srs = "SELECT srs_id FROM gpkg_geometry_columns WHERE lower(table_name) = "
                            "lower(?)";
    if (sqlite3_prepare_v2(db_, srs.c_str(), -1, &q, nullptr) != SQLITE_OK) failed("look up");
    sqlite3_bind_text(q, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    const bool found = sqlite3_step(q) == SQLITE_ROW;
    // The id has to be read before the statement is finalized; add() then writes it into each
    // blob.
    if (found) srs_id_ = sqlite3_column_int(q, 0);
    sqlite3_finalize(q);
    if (!found) failed("find the spatial reference of");

    if (columns.size() + 1 != kParams) failed("match the columns of");
    std::string names = quoted(geometry), marks = "(?";
    for (const char* c : columns) {
        names += ", " + quoted(c);
        marks += ", ?";
    }
    marks += ")";
    std::string insert = "INSERT INTO " + quoted(table) + " (" + names + ") VALUES " + marks;
    if (sqlite3_prepare_v2(db_, insert.c_str(), -1, &one_, nullptr) != SQLITE_OK)
        failed("prepare the points of");
    // The text already holds one group of marks, hence the start at 1; the result inserts kBatch
    // rows in a single statement.
    for (std::size_t k = 1; k < kBatch; ++k) insert += ", " + marks;
    if (sqlite3_prepare_v2(db_, insert.c_str(), -1, &batch_, nullptr) != SQLITE_OK)
        failed("prepare the points of");
}

// Rows still held are not written here; close_statement() does that.
GpkgPoints::~GpkgPoints() {
    sqlite3_finalize(one_);
    sqlite3_finalize(batch_);
}

void GpkgPoints::close_statement() {
    flush();
    sqlite3_finalize(one_);
    sqlite3_finalize(batch_);
    // Finalizing a null statement does nothing, so the destructor may still run after this. No
    // points can be written from here on.
    one_ = batch_ = nullptr;
}

void GpkgPoints::failed(const char* what) const {
    fail(kExitIo, "zephalor-gis: cannot " + std::string(what) + " GeoPackage '" + path_ +
                      "': " + sqlite3_errmsg(db_) + "\n");
}

void GpkgPoints::begin_group(const GroupValues& g) {
    flush(); // the rows held bind the group's texts
    source_ = g.source;
    type_ = g.type;
    number_ = g.number;
    puff_ = g.puff;
    time_text(period_begin_, sizeof period_begin_, g.period_begin, zone_z_);
    time_text(period_end_, sizeof period_end_, g.period_end, zone_z_);
}

// Points without a position count as rows but leave the extent alone; the first one placed sets
// both corners.
void GpkgPoints::grow(const PointValues& p) {
    ++count_;
    if (!p.has_position) return;
    if (!placed_) {
        minx_ = maxx_ = p.gx;
        miny_ = maxy_ = p.gy;
        placed_ = true;
    }
    minx_ = std::min(minx_, p.gx);
    maxx_ = std::max(maxx_, p.gx);
    miny_ = std::min(miny_, p.gy);
    maxy_ = std::max(maxy_, p.gy);
}

// Takes in a row that was inserted elsewhere, so that the ids add() gives out go on from it: after
// fid 1 the next is 2.
void GpkgPoints::count(const PointValues& p, int64_t fid) {
    grow(p);
    next_fid_ = fid + 1;
}

// Returns the id the row will have, though it may not be in the table until a later flush().
int64_t GpkgPoints::add(const PointValues& p) {
    Row& r = rows_held_[held_];
    // The geometry: "GP", version 0, flags (little-endian, no envelope, 0x10 when empty),
    // the spatial reference id, then WKB: little-endian, type 1 (point), x, y.
    unsigned char* blob = r.blob;
    blob[0] = 'G';
    blob[1] = 'P';
    blob[2] = 0;
    blob[3] = p.has_position ? 0x01 : 0x11;
    put_le32(blob + 4, static_cast<uint32_t>(srs_id_));
    blob[8] = 1;
    put_le32(blob + 9, 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // WKB has no empty point of its own, so one is written with NaN for both coordinates, along
    // with the empty flag.
    put_le64(blob + 13, std::bit_cast<uint64_t>(p.has_position ? p.gx : nan));
    put_le64(blob + 21, std::bit_cast<uint64_t>(p.has_position ? p.gy : nan));
    r.time_len = time_text(r.time, sizeof r.time, p.time, zone_z_);
    r.p = p;
    grow(p);
    const int64_t fid = next_fid_++;
    if (++held_ == kBatch) flush();
    return fid;
}

// Fills one row's 18 parameters from number k on, each helper advancing k. SQLITE_STATIC makes
// SQLite keep the pointers without copying, so the row and the group's texts must stay unchanged
// until the statement has been stepped.
void GpkgPoints::bind(sqlite3_stmt* s, int k, const Row& r) {
    auto integer = [&](int32_t v) { sqlite3_bind_int(s, k++, v); };
    auto text = [&](const char* v, int n) { sqlite3_bind_text(s, k++, v, n, SQLITE_STATIC); };
    // A real that is not finite is null, as in every format.
    auto real = [&](float v) {
        if (std::isfinite(v)) {
            sqlite3_bind_double(s, k++, static_cast<double>(v));
        } else {
            // The null still uses up a parameter, which keeps the later values in their columns.
            sqlite3_bind_null(s, k++);
        }
    };
    const PointValues& p = r.p;
    sqlite3_bind_blob(s, k++, r.blob, static_cast<int>(kBlobSize), SQLITE_STATIC);
    text(source_.c_str(), static_cast<int>(source_.size()));
    integer(type_);
    integer(number_);
    integer(puff_);
    text(r.time, r.time_len);
    integer(p.ss_dathr);
    integer(p.ss_sec);
    real(p.x);
    real(p.y);
    real(p.sigma_y);
    real(p.sigma_z);
    real(p.age_s);
    real(p.z);
    real(p.zi);
    integer(p.code);
    text(period_begin_, -1);
    text(period_end_, -1);
}

void GpkgPoints::flush() {
    if (held_ == 0) return;
    auto step = [&](sqlite3_stmt* s) {
        const int rc = sqlite3_step(s);
        // A statement must be reset before it can be bound again for the next rows.
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) failed("write a point to");
    };
    if (held_ == kBatch) {
        // Row 0 starts at parameter 1, row 1 at 1 + kParams, and so on. A group that ends with
        // fewer than kBatch rows goes through the single-row statement instead, as the batch needs
        // every parameter filled.
        for (std::size_t i = 0; i < held_; ++i)
            bind(batch_, static_cast<int>(1 + i * kParams), rows_held_[i]);
        step(batch_);
    } else {
        for (std::size_t i = 0; i < held_; ++i) {
            bind(one_, 1, rows_held_[i]);
            step(one_);
        }
    }
    held_ = 0;
    // The ids given out are the ones SQLite gave: the table's next ids, one after another,
    // as no one else writes to it.
    if (sqlite3_last_insert_rowid(db_) != next_fid_ - 1) {
        fail(kExitIo, "zephalor-gis: cannot write GeoPackage '" + path_ +
                          "': its points did not get the feature ids expected\n");
    }
}

// Call it after the last flush(), since count_ already includes rows that are only held. The
// connection is asked for again from the dataset passed in, not taken from db_.
void GpkgPoints::finish(GDALDataset& ds, const std::string& table) const {
    auto* db = static_cast<sqlite3*>(ds.GetInternalHandle("SQLITE_HANDLE"));
    if (db == nullptr)
        fail(kExitIo, "zephalor-gis: cannot write GeoPackage '" + path_ +
                          "': GDAL gave no SQLite connection to it\n");
    auto run = [&](const std::string& sql, auto&& bind) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            sqlite3_finalize(s);
            fail(kExitIo, "zephalor-gis: cannot write GeoPackage '" + path_ +
                              "': " + sqlite3_errmsg(db) + "\n");
        }
        bind(s);
        const int rc = sqlite3_step(s);
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE)
            fail(kExitIo, "zephalor-gis: cannot write GeoPackage '" + path_ +
                              "': " + sqlite3_errmsg(db) + "\n");
    };
    run("UPDATE gpkg_ogr_contents SET feature_count = ? WHERE lower(table_name) = lower(?)",
        [&](sqlite3_stmt* s) {
            sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(count_));
            sqlite3_bind_text(s, 2, table.c_str(), -1, SQLITE_TRANSIENT);
        });
    // With no point placed there is no extent to store, and the layer's entry stays as it is.
    if (!placed_) return;
    run("UPDATE gpkg_contents SET min_x = ?, min_y = ?, max_x = ?, max_y = ? WHERE "
        "lower(table_name) = lower(?)",
        [&](sqlite3_stmt* s) {
            sqlite3_bind_double(s, 1, minx_);
            sqlite3_bind_double(s, 2, miny_);
            sqlite3_bind_double(s, 3, maxx_);
            sqlite3_bind_double(s, 4, maxy_);
            sqlite3_bind_text(s, 5, table.c_str(), -1, SQLITE_TRANSIENT);
        });
}

} // namespace zephalor::gis
