#include "tools/gis/gpkg_rtree.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "textio/halt.h"
#include "tools/gis/gis_output.h"

namespace zephalor::gis {
namespace {

constexpr int kMaxCells = 51; // SQLite's rtree module never puts more in a node
constexpr std::size_t kRowsPerStatement = 500;

// A single-precision number's bits, made to sort as the numbers do.
uint32_t sortable_bits(float f) {
    const uint32_t b = std::bit_cast<uint32_t>(f);
    return (b & 0x80000000u) != 0 ? ~b : b | 0x80000000u;
}

void put_be32(std::string& s, std::size_t at, uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
void put_be64(std::string& s, std::size_t at, uint64_t v) {
    for (std::size_t i = 0; i < 8; ++i) s[at + i] = static_cast<char>(v >> (56 - 8 * i));
}

std::string quoted_name(const std::string& name) {
    std::string q = "\"";
    for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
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
            ds_.ReleaseResultSet(r);
        }
        if (errors_.failed()) failed();
        return out;
    }
    [[noreturn]] void failed() {
        fail(kExitIo, "zephalor-gis: cannot write the spatial index of GeoPackage '" + path_ +
                          "': " + errors_.reason() + "\n");
    }

  private:
    GDALDataset& ds_;
    GdalErrors& errors_;
    const std::string& path_;
};

// Rows of one table gathered into multi-row INSERT statements.
class Inserts {
  public:
    Inserts(Sql& sql, const std::string& table)
        : sql_(sql), head_("INSERT INTO " + table + " VALUES ") {}
    ~Inserts() = default;
    void row(const std::string& values) {
        text_ += n_ == 0 ? head_ : std::string(",");
        text_ += "(" + values + ")";
        if (++n_ == kRowsPerStatement) flush();
    }
    void flush() {
        if (n_ == 0) return;
        sql_.run(text_);
        text_.clear();
        n_ = 0;
    }

  private:
    Sql& sql_;
    std::string head_, text_;
    std::size_t n_ = 0;
};

std::string hex_blob(const std::string& bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string s = "X'";
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        s += kHex[b >> 4];
        s += kHex[b & 15];
    }
    return s + "'";
}

// A node's cell for the level above it: the node and the union of its cells' boxes.
RtreeNodeCell cover(int64_t node, const std::vector<RtreeNodeCell>& cells) {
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
    uint64_t d = 0;
    for (uint32_t s = 0x80000000u; s > 0; s >>= 1) {
        const uint32_t rx = (x & s) != 0 ? 1 : 0;
        const uint32_t ry = (y & s) != 0 ? 1 : 0;
        d += static_cast<uint64_t>(s) * s * ((3 * rx) ^ ry);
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
    s[0] = static_cast<char>(depth >> 8);
    s[1] = static_cast<char>(depth);
    s[2] = static_cast<char>(ncells >> 8);
    s[3] = static_cast<char>(ncells);
    for (int i = 0; i < ncells; ++i) {
        const std::size_t at = 4 + static_cast<std::size_t>(i) * 24;
        put_be64(s, at, static_cast<uint64_t>(cells[i].id));
        put_be32(s, at + 8, std::bit_cast<uint32_t>(cells[i].minx));
        put_be32(s, at + 12, std::bit_cast<uint32_t>(cells[i].maxx));
        put_be32(s, at + 16, std::bit_cast<uint32_t>(cells[i].miny));
        put_be32(s, at + 20, std::bit_cast<uint32_t>(cells[i].maxy));
    }
    return s;
}

GpkgRtree::GpkgRtree(std::string spill_dir, std::size_t chunk, std::size_t fan_in)
    : dir_(spill_dir), sort_(std::move(spill_dir), ".zephalor-gis-rtree", chunk, fan_in) {}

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

    ds.StartTransaction();
    sql.run("CREATE VIRTUAL TABLE " + quoted_name(rtree) +
            " USING rtree(id, minx, maxx, miny, maxy)");
    // The node size the rtree module chose for this database (its root is written).
    const auto size_rows =
        sql.rows("SELECT length(data) FROM " + quoted_name(rtree + "_node") + " WHERE nodeno = 1");
    const std::size_t node_size = size_rows.empty() ? 0 : std::stoul(size_rows[0][0]);
    const int max_cells = std::min<int>(kMaxCells, static_cast<int>((node_size - 4) / 24));
    if (node_size < 4 + 24 * 2) sql.failed();
    sql.run("DELETE FROM " + quoted_name(rtree + "_node"));

    Inserts nodes(sql, quoted_name(rtree + "_node"));
    Inserts rowids(sql, quoted_name(rtree + "_rowid"));
    Inserts parents(sql, quoted_name(rtree + "_parent"));
    int64_t next_node = 2; // node 1 is the root, written last
    auto write_node = [&](int64_t node, int depth, const std::vector<RtreeNodeCell>& cells) {
        nodes.row(std::to_string(node) + "," +
                  hex_blob(encode_rtree_node(node == 1 ? depth : 0, cells.data(),
                                             static_cast<int>(cells.size()), node_size)));
        for (const RtreeNodeCell& c : cells)
            (depth == 0 ? rowids : parents).row(std::to_string(c.id) + "," + std::to_string(node));
    };

    // The leaves, in Hilbert order; their covers are the cells of the level above.
    const uint64_t total = sort_.size();
    std::vector<RtreeNodeCell> cells;
    cells.reserve(kMaxCells);
    auto level = std::make_unique<spill::File>(
        (std::filesystem::path(dir_) / ".zephalor-gis-rtree-level-0").string());
    uint64_t above = 0; // cells of the level above
    auto emit = [&](int depth) {
        const int64_t node = next_node++;
        write_node(node, depth, cells);
        const RtreeNodeCell c = cover(node, cells);
        level->append(&c, sizeof c);
        ++above;
        cells.clear();
    };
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
    nodes.flush();
    rowids.flush();
    parents.flush();
    level.reset();

    for (const std::string& t : triggers)
        sql.run(replace_all(replace_all(t, model_rtree, rtree), "\"" + model_table + "\"",
                            quoted_name(table)));
    sql.run("INSERT INTO gpkg_extensions (table_name, column_name, extension_name, definition, "
            "scope) SELECT '" +
            table +
            "', column_name, extension_name, definition, scope FROM "
            "gpkg_extensions WHERE lower(table_name) = lower('" +
            model_table + "') AND extension_name = 'gpkg_rtree_index'");
    errors.reset();
    if (ds.CommitTransaction() != OGRERR_NONE) sql.failed();
    return true;
}

} // namespace zephalor::gis
