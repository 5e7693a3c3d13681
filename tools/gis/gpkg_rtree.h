// The spatial index of the GeoPackage points layer, built at once from all its points.
//
// A GeoPackage spatial index is an SQLite R*Tree table. GDAL 3.6 fills it one row at a
// time after the features are written, which for millions of points costs several times
// more than writing them. Here the index is packed instead, as R-tree bulk loading does:
// the points are sorted along a Hilbert curve (through the external sort, so memory stays
// bounded), cut into full leaves in that order, and the levels above are built the same
// way from the leaves' boxes; the nodes are written straight into the R*Tree's own
// tables in the format of SQLite's rtree module (node 1 is the root and begins with the
// tree depth; every cell is a 64-bit id and the box as four single-precision numbers
// minx, maxx, miny, maxy, big-endian; the _rowid table maps an id to its leaf, the
// _parent table a node to its parent). The triggers and the gpkg_extensions entry that
// keep the index in step with later edits are copied from those GDAL made for the line
// layer of the same dataset, so they are GDAL's own.
#pragma once

#include <cstdint>
#include <string>

#include "tools/gis/external_sort.h"

class GDALDataset;

namespace zephalor::gis {

class GdalErrors;

struct RtreeEntry {
    uint64_t key = 0; // Hilbert index of the point
    int64_t id = 0;   // the feature's id
    float minx = 0, maxx = 0, miny = 0, maxy = 0;
};
struct RtreeOrder {
    bool operator()(const RtreeEntry& a, const RtreeEntry& b) const {
        return a.key != b.key ? a.key < b.key : a.id < b.id;
    }
};

// The Hilbert index of a point on the grid of single-precision numbers (each coordinate's
// bits made to sort as the numbers do), so no extent is needed beforehand.
uint64_t hilbert_key(float x, float y);

// The box an R*Tree stores for a coordinate: rounded down for the minimum and up for the
// maximum to single precision, as SQLite's rtree module and GDAL do.
float rtree_down(double v);
float rtree_up(double v);

// The encoded node of an R*Tree: depth (for the root), cell count, cells, zero padding.
struct RtreeNodeCell {
    int64_t id;
    float minx, maxx, miny, maxy;
};
std::string encode_rtree_node(int depth, const RtreeNodeCell* cells, int ncells,
                              std::size_t node_size);
// The same into `node`, whose size is the node size (the cells must fit in it).
void encode_rtree_node(int depth, const RtreeNodeCell* cells, int ncells, std::string& node);

class GpkgRtree {
  public:
    // Spill files are made in `spill_dir`; `chunk` and `fan_in` are the external sort's.
    explicit GpkgRtree(std::string spill_dir, std::size_t chunk = std::size_t{1} << 19,
                       std::size_t fan_in = 64);

    void add(int64_t id, double x, double y) {
        RtreeEntry e;
        e.id = id;
        e.minx = rtree_down(x);
        e.maxx = rtree_up(x);
        e.miny = rtree_down(y);
        e.maxy = rtree_up(y);
        e.key = hilbert_key(e.minx, e.miny);
        sort_.add(e);
    }
    uint64_t size() const { return sort_.size(); }

    // Writes the index of `table`.`column` into the open GeoPackage `ds`, with the triggers
    // and the extension entry of the index GDAL made for `model_table` (whose geometry
    // column has the same name). Returns false, having changed nothing, when `ds` has no
    // such model index; a failure of the SQL is a run-time failure naming `path`.
    bool write(GDALDataset& ds, const std::string& table, const std::string& column,
               const std::string& model_table, GdalErrors& errors, const std::string& path);

  private:
    std::string dir_;
    std::size_t chunk_, fan_in_;
    ExternalSort<RtreeEntry, RtreeOrder> sort_;
};

} // namespace zephalor::gis
