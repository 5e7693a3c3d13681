/*
 * Packs an R*Tree from the bottom up and writes its nodes as raw table rows. Boxes sorted by
 * Hilbert key are cut into leaves, and the box around each leaf goes to a spill file that feeds
 * the next level, until the remaining cells fit in the root. Sql runs whole statements through
 * GDAL while Insert binds rows on the same SQLite connection, so both work inside the transaction
 * that write() opens. The virtual table must exist before its node rows can be replaced, and the
 * commit comes last.
 */
#include "tools/gis/gpkg_rtree.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>
#include <sqlite3.h>

#include "textio/halt.h"
#include "tools/gis/gis_output.h"

namespace zephalor::gis {
namespace {

constexpr int kMaxCells = 51; // SQLite's rtree module never puts more in a node

// A single-precision number's bits, made to sort as the numbers do.
uint32_t sortable_bits(float f) {
    // A negative number grows in magnitude with its bits, so all its bits are flipped; a positive
    // one only gets the top bit, which puts it above the negatives. For example -2 gives
    // 0x3FFFFFFF, -1 gives 0x407FFFFF and 1 gives 0xBF800000.
    const uint32_t b = std::bit_cast<uint32_t>(f);
    return (b & 0x80000000u) != 0 ? ~b : b | 0x80000000u;
}

// Stores the most significant byte first whatever the machine's byte order: the shifts are 24, 16,
// 8 and 0. The string must already reach to at + 4, since nothing is appended.
void put_be32(std::string& s, std::size_t at, uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
void put_be64(std::string& s, std::size_t at, uint64_t v) {
    for (std::size_t i = 0; i < 8; ++i) s[at + i] = static_cast<char>(v >> (56 - 8 * i));
}

// Doubles each quote inside the name, so a"b becomes "a""b" and stays one SQL identifier.
std::string quoted_name(const std::string& name) {
    std::string q = "\"";
    for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    // The search goes on after the inserted text, so a replacement that itself contains `from` is
    // not replaced again. `from` must not be empty, as an empty string is found at every position.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// SQL through GDAL's connection to the GeoPackage; a failure names the file.
class Sql {
  public:
    Sql(GDALDataset& ds, GdalErrors& errors, const std::string& path)
        : ds_(ds), errors_(errors), path_(path) {}

    void run(const std::string& statement) {
        // A null result is normal for a statement without rows, so success is judged by the errors
        // GDAL raised. They are cleared first, or an earlier error would be blamed on this
        // statement.
        errors_.reset();
        OGRLayer* r = ds_.ExecuteSQL(statement.c_str(), nullptr, nullptr);
        if (r != nullptr) ds_.ReleaseResultSet(r);
        if (errors_.failed()) failed();
    }
    // The rows of a query, each value as text.
    std::vector<std::vector<std::string>> rows(const std::string& query) {
        errors_.reset();
        std::vector<std::vector<std::string>> out;
        OGRLayer* r = ds_.ExecuteSQL(query.c_str(), nullptr, nullptr);
        if (r != nullptr) {
            for (auto& f : *r) {
                std::vector<std::string> row;
                for (int i = 0; i < f->GetFieldCount(); ++i)
                    row.emplace_back(f->GetFieldAsString(i));
                out.push_back(std::move(row));
            }
            // The result set goes back to GDAL before the error test. The rows outlive it because
            // each value was copied into a string of its own.
            ds_.ReleaseResultSet(r);
        }
        if (errors_.failed()) failed();
        return out;
    }
    [[noreturn]] void failed() { failed(errors_.reason()); }
    [[noreturn]] void failed(const std::string& reason) {
        fail(kExitIo, "zephalor-gis: cannot write the spatial index of GeoPackage '" + path_ +
                          "': " + reason + "\n");
    }

  private:
    GDALDataset& ds_;
    GdalErrors& errors_;
    const std::string& path_;
};

// One statement of SQLite prepared once on GDAL's own connection to the GeoPackage, its
// values bound for each row: nothing of a row is formatted into SQL text or parsed.
class Insert {
  public:
    // The same text serves both statements: first prepared with one pair of values, then extended
    // to kBatch pairs. The table name must come already quoted, since it is pasted into the SQL.
    Insert(sqlite3* db, Sql& sql, const std::string& table) : db_(db), sql_(sql) {
        std::string text = "INSERT INTO " + table + " VALUES (?, ?)";
        if (sqlite3_prepare_v2(db_, text.c_str(), -1, &one_, nullptr) != SQLITE_OK) failed();
        for (std::size_t k = 1; k < kBatch; ++k) text += ", (?, ?)";
        if (sqlite3_prepare_v2(db_, text.c_str(), -1, &batch_, nullptr) != SQLITE_OK) failed();
    }
    Insert(const Insert&) = delete;
    Insert& operator=(const Insert&) = delete;
    // Rows still held are not written here, so flush() has to be called after the last row of
    // integers.
    ~Insert() {
        sqlite3_finalize(one_);
        sqlite3_finalize(batch_);
    }

    // A row of two integers: held, and written kBatch rows to a statement.
    void row(int64_t a, int64_t b) {
        held_[n_++] = {a, b};
        if (n_ == kBatch) flush();
    }
    // Writes at once, bypassing the held rows. SQLITE_STATIC makes SQLite keep the pointer without
    // copying, which works because the step runs before this returns; the caller may then reuse
    // the blob's buffer.
    void row(int64_t a, const std::string& blob) {
        sqlite3_bind_int64(one_, 1, a);
        sqlite3_bind_blob(one_, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
        step(one_);
    }
    // Writes the rows held.
    void flush() {
        // The long statement has places for exactly kBatch rows, so a shorter remainder goes row
        // by row. With 600 rows, two batches of 256 are written as they fill and the last 88
        // singly.
        if (n_ == kBatch) {
            for (std::size_t i = 0; i < n_; ++i) {
                sqlite3_bind_int64(batch_, static_cast<int>(2 * i + 1), held_[i].first);
                sqlite3_bind_int64(batch_, static_cast<int>(2 * i + 2), held_[i].second);
            }
            step(batch_);
        } else {
            for (std::size_t i = 0; i < n_; ++i) {
                sqlite3_bind_int64(one_, 1, held_[i].first);
                sqlite3_bind_int64(one_, 2, held_[i].second);
                step(one_);
            }
        }
        n_ = 0;
    }

  private:
    static constexpr std::size_t kBatch = 256;
    void step(sqlite3_stmt* s) {
        // The result is kept before the reset, which readies the statement for its next row and
        // leaves no statement active when the transaction commits. An INSERT returns no rows, so
        // anything but SQLITE_DONE is a failure.
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) failed();
    }
    [[noreturn]] void failed() { sql_.failed(sqlite3_errmsg(db_)); }

    sqlite3* db_;
    Sql& sql_;
    sqlite3_stmt* one_ = nullptr;
    sqlite3_stmt* batch_ = nullptr;
    std::pair<int64_t, int64_t> held_[kBatch];
    std::size_t n_ = 0;
};

// A leaf's row of the _rowid table: the point's id and its leaf. Written in the order of
// the ids, so that SQLite appends to the table's B-tree instead of inserting all over it.
struct RowidEntry {
    int64_t id;
    int64_t node;
};
struct RowidOrder {
    bool operator()(const RowidEntry& a, const RowidEntry& b) const { return a.id < b.id; }
};

// A node's cell for the level above it: the node and the union of its cells' boxes.
RtreeNodeCell cover(int64_t node, const std::vector<RtreeNodeCell>& cells) {
    // Starts from the first cell, so the node must have at least one. An empty root never comes
    // here, as the root has no cell above it.
    RtreeNodeCell c{node, cells[0].minx, cells[0].maxx, cells[0].miny, cells[0].maxy};
    for (const RtreeNodeCell& e : cells) {
        c.minx = std::min(c.minx, e.minx);
        c.maxx = std::max(c.maxx, e.maxx);
        c.miny = std::min(c.miny, e.miny);
        c.maxy = std::max(c.maxy, e.maxy);
    }
    return c;
}

} // namespace

uint64_t hilbert_key(float fx, float fy) {
    // Hilbert's curve on a 2^32 by 2^32 grid, quadrant by quadrant from the top bit.
    uint32_t x = sortable_bits(fx), y = sortable_bits(fy);
    // Each step adds the number of the quadrant times the points in one quadrant, s * s. The
    // quadrants (rx, ry) are numbered (0,0) 0, (0,1) 1, (1,1) 2 and (1,0) 3. The largest sum is
    // 2^64 - 1, so the key just fits.
    uint64_t d = 0;
    for (uint32_t s = 0x80000000u; s > 0; s >>= 1) {
        const uint32_t rx = (x & s) != 0 ? 1 : 0;
        const uint32_t ry = (y & s) != 0 ? 1 : 0;
        d += static_cast<uint64_t>(s) * s * ((3 * rx) ^ ry);
        // The curve is turned inside the two quadrants with ry = 0, so x and y are swapped, and
        // mirrored first in the last one. Flipping every bit also changes bits already used, but
        // later steps look only at lower ones.
        if (ry == 0) {
            if (rx == 1) {
                x = ~x;
                y = ~y;
            }
            std::swap(x, y);
        }
    }
    return d;
}

float rtree_down(double v) {
    // The conversion rounds to the nearest float, which may lie above v; then one step down is
    // enough. 0.1 becomes about 0.1000000015 and so steps to 0.0999999940, while 0.5 is exact and
    // stays.
    float f = static_cast<float>(v);
    if (static_cast<double>(f) > v) f = std::nextafter(f, -INFINITY);
    return f;
}
float rtree_up(double v) {
    float f = static_cast<float>(v);
    if (static_cast<double>(f) < v) f = std::nextafter(f, INFINITY);
    return f;
}

std::string encode_rtree_node(int depth, const RtreeNodeCell* cells, int ncells,
                              std::size_t node_size) {
    std::string s(node_size, '\0');
    encode_rtree_node(depth, cells, ncells, s);
    return s;
}

void encode_rtree_node(int depth, const RtreeNodeCell* cells, int ncells, std::string& s) {
    // The buffer is reused from node to node, so it is cleared first; otherwise a short node would
    // keep cells of the previous one after its own.
    std::fill(s.begin(), s.end(), '\0');
    s[0] = static_cast<char>(depth >> 8);
    s[1] = static_cast<char>(depth);
    s[2] = static_cast<char>(ncells >> 8);
    s[3] = static_cast<char>(ncells);
    for (int i = 0; i < ncells; ++i) {
        // Four bytes of header, then 24 per cell: an id of 8 and four floats of 4. Cell 2 begins
        // at byte 52.
        const std::size_t at = 4 + static_cast<std::size_t>(i) * 24;
        put_be64(s, at, static_cast<uint64_t>(cells[i].id));
        put_be32(s, at + 8, std::bit_cast<uint32_t>(cells[i].minx));
        put_be32(s, at + 12, std::bit_cast<uint32_t>(cells[i].maxx));
        put_be32(s, at + 16, std::bit_cast<uint32_t>(cells[i].miny));
        put_be32(s, at + 20, std::bit_cast<uint32_t>(cells[i].maxy));
    }
}

// dir_ copies the directory before sort_ takes it by move, which relies on dir_ being declared
// first. The directory and both sizes are kept because write() makes a second sort with them.
GpkgRtree::GpkgRtree(std::string spill_dir, std::size_t chunk, std::size_t fan_in)
    : dir_(spill_dir), chunk_(chunk), fan_in_(fan_in),
      sort_(std::move(spill_dir), ".zephalor-gis-rtree", chunk, fan_in) {}

bool GpkgRtree::write(GDALDataset& ds, const std::string& table, const std::string& column,
                      const std::string& model_table, GdalErrors& errors, const std::string& path) {
    Sql sql(ds, errors, path);
    const std::string rtree = "rtree_" + table + "_" + column;
    const std::string model_rtree = "rtree_" + model_table + "_" + column;
    std::vector<std::string> triggers;
    for (const auto& row : sql.rows("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND "
                                    "tbl_name = '" +
                                    model_table + "' AND name LIKE '" + model_rtree + "%'"))
        triggers.push_back(row[0]);
    if (triggers.empty()) return false;

    // The model's triggers were read before this point, so returning false leaves the file
    // untouched.
    ds.StartTransaction();
    sql.run("CREATE VIRTUAL TABLE " + quoted_name(rtree) +
            " USING rtree(id, minx, maxx, miny, maxy)");
    // The node size the rtree module chose for this database (its root is written).
    const auto size_rows =
        sql.rows("SELECT length(data) FROM " + quoted_name(rtree + "_node") + " WHERE nodeno = 1");
    // A node of 1228 bytes holds (1228 - 4) / 24 = 51 cells. Fewer than two cells a node is
    // refused: with one, each level would be as long as the level below and the tree would never
    // reach its root.
    const std::size_t node_size = size_rows.empty() ? 0 : std::stoul(size_rows[0][0]);
    const int max_cells = std::min<int>(kMaxCells, static_cast<int>((node_size - 4) / 24));
    if (node_size < 4 + 24 * 2) sql.failed();
    // Removes the empty root the module made, whose number 1 would otherwise clash with the root
    // inserted later.
    sql.run("DELETE FROM " + quoted_name(rtree + "_node"));

    auto* db = static_cast<sqlite3*>(ds.GetInternalHandle("SQLITE_HANDLE"));
    if (db == nullptr) sql.failed("GDAL gave no SQLite connection to the GeoPackage");
    Insert nodes(db, sql, quoted_name(rtree + "_node"));
    Insert rowids(db, sql, quoted_name(rtree + "_rowid"));
    Insert parents(db, sql, quoted_name(rtree + "_parent"));
    int64_t next_node = 2; // node 1 is the root, written last
    ExternalSort<RowidEntry, RowidOrder> leaf_of(dir_, ".zephalor-gis-rtree-rowid", chunk_,
                                                 fan_in_);
    std::string blob(node_size, '\0');
    auto write_node = [&](int64_t node, int depth, const std::vector<RtreeNodeCell>& cells) {
        // Only the root records the depth; other nodes carry zero there. A leaf's cell ids are
        // feature ids and go to the _rowid sort, while higher up they are node numbers and go to
        // _parent.
        encode_rtree_node(node == 1 ? depth : 0, cells.data(), static_cast<int>(cells.size()),
                          blob);
        nodes.row(node, blob);
        for (const RtreeNodeCell& c : cells) {
            if (depth == 0) {
                leaf_of.add({c.id, node});
            } else {
                parents.row(c.id, node); // the nodes' own order, which is the ids'
            }
        }
    };

    // The leaves, in Hilbert order; their covers are the cells of the level above.
    const uint64_t total = sort_.size();
    std::vector<RtreeNodeCell> cells;
    cells.reserve(kMaxCells);
    auto level = std::make_unique<spill::File>(
        (std::filesystem::path(dir_) / ".zephalor-gis-rtree-level-0").string());
    uint64_t above = 0; // cells of the level above
    // Closes the cells gathered so far into a node numbered in order of writing, and passes its
    // box to whichever file `level` currently owns.
    auto emit = [&](int depth) {
        const int64_t node = next_node++;
        write_node(node, depth, cells);
        const RtreeNodeCell c = cover(node, cells);
        level->append(&c, sizeof c);
        ++above;
        cells.clear();
    };
    // With 51 cells a node, 51 points or fewer (even none) make a root that is itself the leaf. 52
    // points make leaves 2 and 3, under a root of depth 1.
    if (total <= static_cast<uint64_t>(max_cells)) {
        sort_.finish([&](const RtreeEntry& e) {
            cells.push_back({e.id, e.minx, e.maxx, e.miny, e.maxy});
        });
        write_node(1, 0, cells);
    } else {
        sort_.finish([&](const RtreeEntry& e) {
            cells.push_back({e.id, e.minx, e.maxx, e.miny, e.maxy});
            if (cells.size() == static_cast<std::size_t>(max_cells)) emit(0);
        });
        if (!cells.empty()) emit(0);
        // Each level from the covers of the one below, until they fit the root.
        for (int depth = 1;; ++depth) {
            // The finished level is closed before being read back, and `below` keeps it while
            // `level` becomes the file for the next one. For 120000 points and 51 cells a node,
            // 2353 leaves give 47 nodes, which fit a root of depth 2.
            level->close_writing();
            std::unique_ptr<spill::File> below = std::move(level);
            const uint64_t n = above;
            above = 0;
            level = std::make_unique<spill::File>(
                (std::filesystem::path(dir_) /
                 (".zephalor-gis-rtree-level-" + std::to_string(depth)))
                    .string());
            spill::Reader in(below->path(), 0, n * sizeof(RtreeNodeCell));
            RtreeNodeCell c;
            if (n <= static_cast<uint64_t>(max_cells)) {
                while (in.read(&c, sizeof c) == sizeof c) cells.push_back(c);
                write_node(1, depth, cells);
                break;
            }
            while (in.read(&c, sizeof c) == sizeof c) {
                cells.push_back(c);
                if (cells.size() == static_cast<std::size_t>(max_cells)) emit(depth);
            }
            if (!cells.empty()) emit(depth);
        }
    }
    level.reset();
    leaf_of.finish([&](const RowidEntry& e) { rowids.row(e.id, e.node); });
    rowids.flush();
    parents.flush();

    // The index name is replaced first, then the table name only where it stands in quotes, so
    // longer names containing it are not altered. With model "lines" and table "points",
    // rtree_lines_geom_insert becomes rtree_points_geom_insert.
    for (const std::string& t : triggers)
        sql.run(replace_all(replace_all(t, model_rtree, rtree), "\"" + model_table + "\"",
                            quoted_name(table)));
    sql.run("INSERT INTO gpkg_extensions (table_name, column_name, extension_name, definition, "
            "scope) SELECT '" +
            table +
            "', column_name, extension_name, definition, scope FROM "
            "gpkg_extensions WHERE lower(table_name) = lower('" +
            model_table + "') AND extension_name = 'gpkg_rtree_index'");
    // Cleared so that a failed commit reports its own reason.
    errors.reset();
    if (ds.CommitTransaction() != OGRERR_NONE) sql.failed();
    return true;
}

} // namespace zephalor::gis
