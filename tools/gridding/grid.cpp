#include "tools/gridding/grid.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fixtext.h"
#include "params.h"
#include "plot/scan_groups.h"
#include "plot/thread_count.h"
#include "textio/files.h"
#include "textio/halt.h"
#include "textio/platform.h"
#include "tools/gridding/erf_table.h"
#include "trackio/crs.h"
#include "trackio/find_source.h"
#include "trackio/trackfile.h"
#include "trackio/trakdat.h"
#include "trackio/trakhdr.h"
#include "trak.h"
#include "util/calendar.h"
#include "util/datetime.h"

namespace zephalor::gridding {

namespace {

constexpr int64_t kDay = 86400;
constexpr std::size_t kBatch = 1 << 16; // track records handed to the workers at a time
// A batch that its own thread fills and grids (the reading thread's with one worker, each
// worker's on a mapped file): this small, it stays in the processor's cache between.
constexpr std::size_t kOwnBatch = 1 << 12;
// A period longer than this (35,000 years) counts as this long: its weight in 2^-20 s
// stays far inside 64 bits.
constexpr int64_t kLongestPeriod = int64_t{1} << 40;

} // namespace

const char* measure_name(Measure m) {
    switch (m) {
    case Measure::count:
        return "count";
    case Measure::puffs:
        return "puffs";
    case Measure::residence:
        return "residence";
    case Measure::footprint:
        return "footprint";
    }
    return "count";
}

std::optional<Measure> parse_measure(const std::string& name) {
    for (Measure m : {Measure::count, Measure::puffs, Measure::residence, Measure::footprint})
        if (name == measure_name(m)) return m;
    return std::nullopt;
}

const char* normalise_name(Normalise n) {
    switch (n) {
    case Normalise::none:
        return "none";
    case Normalise::percent:
        return "percent";
    case Normalise::area:
        return "area";
    }
    return "none";
}

std::optional<Normalise> parse_normalise(const std::string& name) {
    for (Normalise n : {Normalise::none, Normalise::percent, Normalise::area})
        if (name == normalise_name(n)) return n;
    return std::nullopt;
}

namespace {

// erf from the table's pieces, with no branch: |t| beyond the last piece's top (NaN too)
// is taken at kTop, where the polynomial is 1 to within a rounding (erf(kTop) = 1 - 2e-17).
inline double erf_pieces(double t) {
    constexpr double kTop = 6.0 - 0x1p-10;
    const double a = std::fabs(t);
    const double c = a < kTop ? a : kTop;
    const int k = static_cast<int>(c * erf_table::kPerUnit);
    const double v = c - (static_cast<double>(k) + 0.5) / erf_table::kPerUnit;
    const double* q = erf_table::kCoef[k];
    double r = q[erf_table::kTerms - 1];
    for (int n = erf_table::kTerms - 2; n >= 0; --n) r = r * v + q[n];
    return std::copysign(r, t);
}

// cell_index with the reciprocal of the size given: the product may land a cell off, as the
// quotient may, and the edges as computed decide all the same. The quotient is truncated,
// not floored (floor is a call into the C library on a plain x86-64): between -1 and 0 that
// gives 0, which the west edge's test turns into -1 as floor would have it.
inline int64_t cell_of(double v, double origin, double size, double inv, int64_t n) {
    if (!std::isfinite(v) || n <= 0) return -1;
    const double f = (v - origin) * inv;
    if (!(f >= -1.0 && f < static_cast<double>(n) + 1.0)) return -1;
    int64_t i = static_cast<int64_t>(f);
    if (i >= 0 && v < origin + static_cast<double>(i) * size)
        --i;
    else if (v >= origin + static_cast<double>(i + 1) * size)
        ++i;
    return i >= 0 && i < n ? i : -1;
}

// cell_of for a v that is not NaN, without branches: the records of a batch fall on either
// side of the edges at random. The quotient is held to [-2, n + 1] before it is truncated
// (NaN, from an infinite v or reciprocal, taken as -2), which changes no answer (below -1,
// from n + 1 on or NaN it is off the grid either way, and one step across an edge cannot
// bring it back); then both edges are compared and one step taken.
inline int64_t cell_of_finite(double v, double origin, double size, double inv, int64_t n) {
    double f = (v - origin) * inv;
    f = f >= -2.0 ? f : -2.0;
    const double top = static_cast<double>(n) + 1.0;
    f = f > top ? top : f;
    const int64_t i = static_cast<int64_t>(f);
    const bool down = i >= 0 && v < origin + static_cast<double>(i) * size;
    const bool up = !down && v >= origin + static_cast<double>(i + 1) * size;
    const int64_t c = i - static_cast<int64_t>(down) + static_cast<int64_t>(up);
    return n > 0 && static_cast<uint64_t>(c) < static_cast<uint64_t>(n) ? c : -1;
}

#if defined(__SSE2__)
// cell_of_finite for x and y at once, in the two lanes of one register, with the same
// operations in the same order (no fused multiply-add), so with the same answers. The
// lanes' quotients are truncated to 32-bit integers: for sides below 2^30 cells.
struct CellPair {
    __m128d origin, size, inv, top, n;
    CellPair(double x0, double y0, double cx, double cy, double inv_x, double inv_y, int64_t nx,
             int64_t ny)
        : origin(_mm_set_pd(y0, x0)), size(_mm_set_pd(cy, cx)), inv(_mm_set_pd(inv_y, inv_x)),
          top(_mm_set_pd(static_cast<double>(ny) + 1.0, static_cast<double>(nx) + 1.0)),
          n(_mm_set_pd(static_cast<double>(ny), static_cast<double>(nx))) {}
    // Whether the sides fit the lanes' integers, and a cell's number is exact in a double.
    static bool fits(int64_t nx, int64_t ny) {
        return nx > 0 && ny > 0 && nx < (int64_t{1} << 30) && ny < (int64_t{1} << 30) &&
               nx * ny < (int64_t{1} << 52);
    }
    // The cells of x and y (in the lanes of the result, as doubles), and whether both are on
    // the grid.
    bool cells(double x, double y, double& i, double& j) const {
        const __m128d v = _mm_set_pd(y, x);
        __m128d f = _mm_mul_pd(_mm_sub_pd(v, origin), inv);
        f = _mm_min_pd(_mm_max_pd(f, _mm_set1_pd(-2.0)), top); // max takes -2 for NaN
        const __m128d c = _mm_cvtepi32_pd(_mm_cvttpd_epi32(f));
        const __m128d one = _mm_set1_pd(1.0), zero = _mm_setzero_pd();
        const __m128d down = _mm_and_pd(_mm_cmpge_pd(c, zero),
                                        _mm_cmplt_pd(v, _mm_add_pd(origin, _mm_mul_pd(c, size))));
        const __m128d up = _mm_andnot_pd(
            down, _mm_cmpge_pd(v, _mm_add_pd(origin, _mm_mul_pd(_mm_add_pd(c, one), size))));
        const __m128d d = _mm_add_pd(_mm_sub_pd(c, _mm_and_pd(down, one)), _mm_and_pd(up, one));
        const __m128d on = _mm_and_pd(_mm_cmpge_pd(d, zero), _mm_cmplt_pd(d, n));
        i = _mm_cvtsd_f64(d);
        j = _mm_cvtsd_f64(_mm_unpackhi_pd(d, d));
        return _mm_movemask_pd(on) == 3;
    }
};
#endif

} // namespace

double erf_fast(double t) {
    return erf_pieces(t);
}

int64_t cell_index(double v, double origin, double size, int64_t n) {
    if (!std::isfinite(v) || n <= 0) return -1;
    const double f = std::floor((v - origin) / size);
    if (!(f >= -1.0 && f <= static_cast<double>(n))) return -1;
    int64_t i = static_cast<int64_t>(f);
    // The division may land one cell off an edge; the edges as computed decide.
    if (i >= 0 && v < origin + static_cast<double>(i) * size)
        --i;
    else if (v >= origin + static_cast<double>(i + 1) * size)
        ++i;
    return i >= 0 && i < n ? i : -1;
}

std::optional<Geometry> geometry_over(const Extent& e, double cx, double cy) {
    const bool sizes = std::isfinite(cx) && std::isfinite(cy) && cx > 0 && cy > 0;
    const bool extent = std::isfinite(e.xmin) && std::isfinite(e.xmax) && std::isfinite(e.ymin) &&
                        std::isfinite(e.ymax) && e.xmax > e.xmin && e.ymax > e.ymin;
    if (!sizes || !extent) return std::nullopt;
    const double fx = std::ceil((e.xmax - e.xmin) / cx - 1e-9);
    const double fy = std::ceil((e.ymax - e.ymin) / cy - 1e-9);
    constexpr double kMostCells = 2147483647.0; // along one side
    if (!(fx >= 1 && fx <= kMostCells && fy >= 1 && fy <= kMostCells)) return std::nullopt;
    Geometry g;
    g.x0 = e.xmin;
    g.y0 = e.ymin;
    g.cx = cx;
    g.cy = cy;
    g.nx = static_cast<int64_t>(fx);
    g.ny = static_cast<int64_t>(fy);
    return g;
}

std::optional<Geometry> geometry_rounded_out(const Extent& e, double cx, double cy) {
    const double x0 = std::floor(e.xmin / cx) * cx, y0 = std::floor(e.ymin / cy) * cy;
    return geometry_over({x0, y0, std::max(e.xmax, x0 + cx), std::max(e.ymax, y0 + cy)}, cx, cy);
}

double nice_cell(const Extent& e) {
    const double side = std::max(e.xmax - e.xmin, e.ymax - e.ymin);
    if (!(side > 0) || !std::isfinite(side)) return 1.0;
    const double raw = side / static_cast<double>(kDefaultLongSide);
    // The power of ten below raw, made exactly (a product of tens is exact up to 1e22, and
    // its reciprocal correctly rounded), not by pow, which the C libraries round
    // differently: the default grid is then the same on every system.
    const double k = std::floor(std::log10(raw));
    double p = std::pow(10.0, k); // beyond 1e22 and below 1e-22, as near as pow gives it
    if (std::fabs(k) <= 22) {
        double ten_k = 1.0;
        for (int i = 0; i < static_cast<int>(std::fabs(k)); ++i) ten_k *= 10.0;
        p = k < 0 ? 1.0 / ten_k : ten_k;
    }
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * p >= raw * (1 - 1e-12)) return m * p;
    return 10 * p;
}

Geometry default_geometry(const Extent& e) {
    const double c = nice_cell(e);
    Extent r;
    r.xmin = std::floor(e.xmin / c) * c;
    r.ymin = std::floor(e.ymin / c) * c;
    r.xmax = std::ceil(e.xmax / c) * c;
    r.ymax = std::ceil(e.ymax / c) * c;
    if (r.xmax <= r.xmin) r.xmax = r.xmin + c;
    if (r.ymax <= r.ymin) r.ymax = r.ymin + c;
    std::optional<Geometry> g = geometry_over(r, c, c);
    return g ? *g : Geometry{};
}

void open_track(const std::string& path, const Request& r, const char* prog, TextOut& err,
                const ReportUnit& lstu, Opened& o, std::string& zone_error) {
    o.trk.attach(open_old(path, "track file", prog), file_label("track file", path));
    std::error_code ec;
    o.size = std::filesystem::file_size(path, ec);
    if (ec) o.size = 0;
    Head& head = *o.head;
    Text<132> comment = blanks<132>();
    read_header(o.trk, err, head, comment);
    upcase_names(err, head);
    auto add = [&](int32_t t, int32_t n) {
        for (const Opened::Source& s : o.sources)
            if (s.type == t && s.number == n) return;
        o.sources.push_back({t, n, std::string(trim(head.srcname(n, t)))});
    };
    if (r.sources.empty()) {
        for (int32_t t = 1; t <= head.ntypes && t <= MXTYPES; ++t)
            for (int32_t n = 1; n <= head.nsrc(t) && n <= MXSRC; ++n) add(t, n);
    } else {
        for (const std::string& name : r.sources) {
            Text<16> srcreq = text_of<16>(name);
            int32_t itype = 0, isrc = 0;
            find_source(err, head, srcreq, itype, isrc);
            add(itype, isrc);
        }
    }
    o.domain = domain_range(head);
    o.run = run_period(lstu, head);
    if (!r.local_time) {
        const TimeZone tz = header_time_zone(head);
        if (!tz.ok()) zone_error = tz.error;
        o.utc_offset_s = static_cast<int64_t>(tz.offset_minutes) * 60;
    }
}

Extent domain_extent(const Opened& o) {
    const double unit = unit_metres(view(o.head->units)).value_or(1000.0);
    const double k = 1000.0 / unit; // km to the header's units
    // A header may give its first cell after its last: the edges in order all the same.
    const double west = static_cast<double>(o.domain.west) * k,
                 east = static_cast<double>(o.domain.east) * k;
    const double south = static_cast<double>(o.domain.south) * k,
                 north = static_cast<double>(o.domain.north) * k;
    Extent e;
    e.xmin = std::min(west, east);
    e.xmax = std::max(west, east);
    e.ymin = std::min(south, north);
    e.ymax = std::max(south, north);
    return e;
}

int64_t unix_seconds(int64_t track_s) {
    static const int64_t epoch = track_seconds(1970, 1, 0, 0);
    return track_s - epoch;
}

std::optional<Windows> plan_windows(const Opened& o, const Request& r) {
    Windows w;
    const Head& h = *o.head;
    const bool timed = r.window_s > 0 || r.window_day;
    if (!o.run.known) {
        if (timed) return std::nullopt;
        w.known = false;
        w.list.push_back({0, 0});
        return w;
    }
    const int64_t begin = track_seconds(h.begyr, h.begjul, h.beghr, h.begsec) - o.utc_offset_s;
    const int64_t end = begin + static_cast<int64_t>(h.nsteps) * h.stepsec;
    const int64_t last = std::max(begin, end);
    if (!timed) {
        w.list.push_back({begin, last});
        return w;
    }
    w.whole = false;
    const int64_t len = r.window_day ? kDay : r.window_s;
    int64_t origin = begin;
    if (r.window_day) origin = (begin >= 0 ? begin / kDay : (begin - kDay + 1) / kDay) * kDay;
    const int64_t span = last - origin;
    int64_t count = span <= 0 ? 1 : (span + len - 1) / len;
    constexpr int64_t kMostWindows = 1 << 20;
    if (count > kMostWindows) return std::nullopt;
    for (int64_t i = 0; i < count; ++i)
        w.list.push_back({origin + i * len, origin + (i + 1) * len});
    return w;
}

uint64_t grid_bytes(const Layout& l, const Request& r, int workers) {
    const double cells = static_cast<double>(l.geo.cells()) * static_cast<double>(l.layers());
    double per_worker = 0, result = 0;
    for (Measure m : r.measures) {
        if (m != Measure::puffs) per_worker += 8 * cells;
        result += 12 * cells; // the summed values, and their single-precision copy to write
    }
    const double total = per_worker * std::max(workers, 1) + result;
    return total >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(total);
}

uint64_t available_memory() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t kb = 0;
    std::string unit;
    while (in >> key >> kb >> unit)
        if (key == "MemAvailable:") return kb * 1024;
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGE_SIZE)
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page > 0) return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
#endif
    return uint64_t{1} << 32; // a system that says nothing: 4 GiB
}

int choose_workers(const Request& r, uint64_t track_bytes) {
    int t = r.threads > 0 ? r.threads : threads_from_env(std::getenv("ZEPHALOR_THREADS"));
    if (t <= 0) t = auto_workers(track_bytes, platform::cpu_count());
    return std::clamp(t, 1, kMaxThreads);
}

std::string measure_units(Measure m, const Request& r, const std::string& grid_units) {
    if (r.normalise == Normalise::percent) return "%";
    std::string u = "1";
    if (m == Measure::residence || (m == Measure::footprint && r.weight == Weight::residence))
        u = "h";
    if (r.normalise == Normalise::area) return (u == "1" ? "" : u + " ") + grid_units + "-2";
    return u;
}

std::string measure_words(Measure m, const Request& r) {
    std::string s;
    switch (m) {
    case Measure::count:
        s = "track records in the cell";
        break;
    case Measure::puffs:
        s = "distinct puffs in the cell";
        break;
    case Measure::residence:
        s = "puff-hours in the cell";
        break;
    case Measure::footprint:
        s = r.weight == Weight::residence ? "puff-hours of the Gaussian footprint"
                                          : "track records of the Gaussian footprint";
        break;
    }
    if (r.normalise == Normalise::percent) s += ", percent of the grid's total";
    if (r.normalise == Normalise::area) s += ", per unit area";
    return s;
}

namespace {

// A track record on its way to a worker: 32 bytes, the values as the file has them.
struct Rec {
    float x, y;     // the header's coordinates
    float sig_y;    // as the file has it (Plan::sigma_scale makes it the grid's units)
    uint32_t layer; // window * layers_per_window + source
    int64_t weight; // residence in 2^-20 s
    uint64_t puff;  // source type, number and puff number
};

// The set of (puff, place) pairs met: open addressing, grown at half full.
class PairSet {
  public:
    struct Key {
        uint64_t puff = kEmpty, place = 0;
    };
    static constexpr uint64_t kEmpty = UINT64_MAX;

    void insert(uint64_t puff, uint64_t place) {
        if ((size_ + 1) * 2 > keys_.size()) grow();
        std::size_t i = slot(puff, place);
        while (keys_[i].puff != kEmpty) {
            if (keys_[i].puff == puff && keys_[i].place == place) return;
            i = (i + 1) & (keys_.size() - 1);
        }
        keys_[i] = {puff, place};
        ++size_;
    }
    const std::vector<Key>& keys() const { return keys_; }

  private:
    std::size_t slot(uint64_t puff, uint64_t place) const {
        uint64_t h = puff * 0x9E3779B97F4A7C15ull ^ (place + 0x632BE59BD9B4E019ull);
        h ^= h >> 31;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
        return static_cast<std::size_t>(h) & (keys_.size() - 1);
    }
    void grow() {
        std::vector<Key> old = std::move(keys_);
        keys_.assign(std::max<std::size_t>(1024, old.size() * 2), Key{});
        size_ = 0;
        for (const Key& k : old)
            if (k.puff != kEmpty) insert(k.puff, k.place);
    }
    std::vector<Key> keys_;
    std::size_t size_ = 0;
};

// One worker's grids and counts.
struct Acc {
    std::vector<int64_t> count;
    std::vector<uint64_t> residence; // saturating sums (add_residence)
    std::vector<double> footprint;
    PairSet puffs;
    Stats stats;
    std::unique_ptr<Placer> placer;
    std::vector<double> px, py, xs, ys, ts; // scratch
};

struct Plan {
    const Geometry& g;
    std::size_t cells;
    bool count, puffs, residence, footprint;
    bool footprint_residence;
    double inv_x, inv_y; // 1 / cx, 1 / cy
    double sigma_scale;  // sigma_y's units to the grid's
};

// Residence is never negative; a cell's sum stops at the most 64 bits hold (2^64 units,
// about 4.9e9 puff-hours) rather than wrap: periods of up to 2^40 s each reach it after
// sixteen groups. Saturation gives the same sum in any order, so on any thread count.
inline uint64_t add_residence(uint64_t sum, uint64_t w) {
    uint64_t out = 0;
    return __builtin_add_overflow(sum, w, &out) ? UINT64_MAX : out;
}

double erf_at(double edge, double centre, double inv) {
    return erf_pieces((edge - centre) * inv);
}

// The footprint's loops are built for x86-64-v3 too (ZEPHALOR_CLONES: a polynomial step in
// one instruction); the two builds may differ in the last bits, a machine's thread counts
// agree as anywhere.
#define ZEPHALOR_FOOTPRINT_CLONES ZEPHALOR_CLONES

// (origin + (first + k) * size - centre) * inv for k = 0 .. n - 1 into t: the edges as
// Geometry computes them (first + k converted exactly, being below 2^53), scaled.
[[gnu::always_inline]] inline void edge_args(double origin, double size, int64_t first,
                                             std::size_t n, double centre, double inv, double* t) {
    double i = static_cast<double>(first);
    for (std::size_t k = 0; k < n; ++k, i += 1.0) t[k] = (origin + i * size - centre) * inv;
}

// erf of each of n values: the edges of both axes in one loop, each independent of the
// others.
[[gnu::always_inline]] inline void erfs(const double* t, std::size_t n, double* out) {
    for (std::size_t k = 0; k < n; ++k) out[k] = erf_pieces(t[k]);
}

// to[j * stride + i] += px[i] * py[j] for i < mx, j < my.
[[gnu::always_inline]] inline void add_outer(double* to, int64_t stride, const double* px,
                                             std::size_t mx, const double* py, std::size_t my) {
    for (std::size_t j = 0; j < my; ++j) {
        double* row = to + static_cast<int64_t>(j) * stride;
        const double wy = py[j];
        for (std::size_t i = 0; i < mx; ++i) row[i] += px[i] * wy;
    }
}

// The shares of cells i0 .. i0 + mx - 1 by j0 .. j0 + my - 1 of one record's Gaussian
// (centre x, y; inv = 1 / (sigma sqrt 2)), weighted by w, added at `to` (the first of them);
// seen_x and seen_y the parts of the Gaussian along each axis within those cells. One
// function with every loop inline, so that one call of the build the loader chose does
// the record.
ZEPHALOR_FOOTPRINT_CLONES
void add_gaussian(double* to, const Geometry& g, double x, double y, double inv, int64_t i0,
                  std::size_t mx, int64_t j0, std::size_t my, double w, Acc& a, double& seen_x,
                  double& seen_y) {
    double* const ts = a.ts.data();
    edge_args(g.x0, g.cx, i0, mx + 1, x, inv, ts);
    edge_args(g.y0, g.cy, j0, my + 1, y, inv, ts + mx + 1);
    erfs(ts, mx + my + 2, ts);
    const double* const ex = ts;
    const double* const ey = ex + mx + 1;
    seen_x = 0.5 * (ex[mx] - ex[0]);
    seen_y = 0.5 * (ey[my] - ey[0]);
    // erf_fast is within 2.3e-16 of erf but not monotone to the last bit: where a cell's
    // share is below that (a tail, or a sigma far larger than the cells) the difference may
    // come out below 0, and a cell's footprint is never negative.
    double* const px = a.px.data();
    double* const py = a.py.data();
    for (std::size_t i = 0; i < mx; ++i) px[i] = std::max(0.0, 0.5 * (ex[i + 1] - ex[i]));
    for (std::size_t j = 0; j < my; ++j) py[j] = w * std::max(0.0, 0.5 * (ey[j + 1] - ey[j]));
    add_outer(to, g.nx, px, mx, py, my);
}

// One record's Gaussian over the cells of its layer.
void add_footprint(Acc& a, const Plan& p, double* grid, double x, double y, double s, double w) {
    const Geometry& g = p.g;
    a.stats.footprint_weight += w;
    if (!(s > 0) || !std::isfinite(s)) {
        ++a.stats.point_footprints;
        const int64_t i = cell_of(x, g.x0, g.cx, p.inv_x, g.nx),
                      j = cell_of(y, g.y0, g.cy, p.inv_y, g.ny);
        if (i >= 0 && j >= 0)
            grid[j * g.nx + i] += w;
        else
            a.stats.cut_extent += w;
        return;
    }
    const double reach = kTruncation * s;
    const double gx1 = g.x_edge(g.nx), gy1 = g.y_edge(g.ny);
    if (!(x + reach >= g.x0 && x - reach < gx1 && y + reach >= g.y0 && y - reach < gy1)) {
        a.stats.cut_extent += w;
        return;
    }
    auto lo_cell = [](double v, double origin, double size, double inv_size, int64_t n) {
        const int64_t i = cell_of_finite(v, origin, size, inv_size, n); // v is x or y +- reach
        return i >= 0 ? i : (v < origin ? 0 : n - 1);
    };
    const int64_t i0 = lo_cell(x - reach, g.x0, g.cx, p.inv_x, g.nx),
                  i1 = lo_cell(x + reach, g.x0, g.cx, p.inv_x, g.nx);
    const int64_t j0 = lo_cell(y - reach, g.y0, g.cy, p.inv_y, g.ny),
                  j1 = lo_cell(y + reach, g.y0, g.cy, p.inv_y, g.ny);
    const double inv = 1.0 / (s * std::sqrt(2.0));
    // Edges i0 .. i1 + 1 along x, j0 .. j1 + 1 along y: each edge's erf once, then the
    // cells' shares as their differences.
    const std::size_t mx = static_cast<std::size_t>(i1 - i0) + 1,
                      my = static_cast<std::size_t>(j1 - j0) + 1;
    double seen_x, seen_y;
    add_gaussian(grid + j0 * g.nx + i0, g, x, y, inv, i0, mx, j0, my, w, a, seen_x, seen_y);
    // The part beyond the grid, where the truncation square reaches past it; a square
    // inside the grid counts its whole tail as the truncation's.
    const bool inside =
        x - reach >= g.x0 && x + reach < gx1 && y - reach >= g.y0 && y + reach < gy1;
    const double in_x = inside ? seen_x : 0.5 * (erf_at(gx1, x, inv) - erf_at(g.x0, x, inv));
    const double in_y = inside ? seen_y : 0.5 * (erf_at(gy1, y, inv) - erf_at(g.y0, y, inv));
    a.stats.cut_extent += inside ? 0.0 : w * (1.0 - in_x * in_y);
    a.stats.cut_truncation +=
        inside ? w * (1.0 - seen_x * seen_y) : w * (in_x * in_y - seen_x * seen_y);
}

// The loop of add_records, compiled for each of the cases below: the tests that do not
// change from record to record are out of it.
template <bool kPlaced, bool kFootprint, bool kPuffs, bool kCountOnly = false>
void add_records_as(Acc& a, const Plan& p, const Rec* recs, std::size_t n);

void add_records(Acc& a, const Plan& p, const Rec* recs, std::size_t n) {
    const bool placed = a.placer != nullptr;
    if (placed)
        add_records_as<true, true, true>(a, p, recs, n);
    else if (p.footprint)
        add_records_as<false, true, true>(a, p, recs, n);
    else if (p.puffs)
        add_records_as<false, false, true>(a, p, recs, n);
    else if (!p.residence)
        add_records_as<false, false, false, true>(a, p, recs, n);
    else
        add_records_as<false, false, false>(a, p, recs, n);
}

template <bool kPlaced, bool kFootprint, bool kPuffs, bool kCountOnly>
void add_records_as(Acc& a, const Plan& p, const Rec* recs, std::size_t n) {
    const Geometry& g = p.g;
    constexpr bool placed = kPlaced;
    if constexpr (placed) {
        a.xs.resize(n);
        a.ys.resize(n);
        for (std::size_t k = 0; k < n; ++k)
            a.xs[k] = static_cast<double>(recs[k].x), a.ys[k] = static_cast<double>(recs[k].y);
        a.placer->place(n, a.xs.data(), a.ys.data());
    }
    // The counters and the grids' addresses in locals: the grids' int64_t cells could be
    // the counters as far as the compiler knows, and would be reloaded and stored for every
    // record.
    uint64_t unplaced = 0, off_grid = 0;
    int64_t* const count = p.count ? a.count.data() : nullptr;
    uint64_t* const residence = p.residence ? a.residence.data() : nullptr;
    const double x0 = g.x0, y0 = g.y0, cx = g.cx, cy = g.cy, inv_x = p.inv_x, inv_y = p.inv_y;
    const int64_t nx = g.nx, ny = g.ny;
    const std::size_t cells = p.cells;
#if defined(__SSE2__)
    if constexpr (kCountOnly) {
        if (CellPair::fits(nx, ny)) {
            const CellPair q(x0, y0, cx, cy, inv_x, inv_y, nx, ny);
            const double dnx = static_cast<double>(nx);
            // Records that follow one another often fall in one cell: they are counted in a
            // register and added at once, rather than each waiting for the last one's store.
            std::size_t last = 0;
            int64_t run = 0;
            for (std::size_t k = 0; k < n; ++k) {
                const Rec& r = recs[k];
                double i, j;
                if (!q.cells(static_cast<double>(r.x), static_cast<double>(r.y), i, j)) {
                    ++off_grid;
                    continue;
                }
                const std::size_t c = static_cast<std::size_t>(r.layer) * cells +
                                      static_cast<std::size_t>(j * dnx + i);
                if (c == last) {
                    ++run;
                    continue;
                }
                count[last] += run;
                last = c;
                run = 1;
            }
            count[last] += run;
            a.stats.off_grid += off_grid;
            a.stats.on_grid += n - off_grid;
            return;
        }
    }
#endif
    for (std::size_t k = 0; k < n; ++k) {
        const Rec& r = recs[k];
        const double x = placed ? a.xs[k] : static_cast<double>(r.x);
        const double y = placed ? a.ys[k] : static_cast<double>(r.y);
        // The reading passes on finite positions only; a projection may make others.
        if (placed && (!std::isfinite(x) || !std::isfinite(y))) {
            ++unplaced;
            continue;
        }
        const std::size_t base = static_cast<std::size_t>(r.layer) * cells;
        if (kFootprint && p.footprint)
            add_footprint(a, p, a.footprint.data() + base, x, y,
                          static_cast<double>(r.sig_y) * p.sigma_scale,
                          p.footprint_residence
                              ? static_cast<double>(r.weight) / kResidenceUnitsPerSecond / 3600.0
                              : 1.0);
        const int64_t i = cell_of_finite(x, x0, cx, inv_x, nx),
                      j = cell_of_finite(y, y0, cy, inv_y, ny);
        if (i < 0 || j < 0) {
            ++off_grid;
            continue;
        }
        const std::size_t c = base + static_cast<std::size_t>(j * nx + i);
        if constexpr (kCountOnly) {
            ++count[c];
            continue;
        }
        if (count) ++count[c];
        if (residence) residence[c] = add_residence(residence[c], static_cast<uint64_t>(r.weight));
        if (kPuffs && p.puffs) a.puffs.insert(r.puff, c);
    }
    a.stats.unplaced += unplaced;
    a.stats.off_grid += off_grid;
    a.stats.on_grid += n - unplaced - off_grid;
}

// Seconds of a Julian date-hour plus seconds, less the zone's offset.
int64_t snapshot_seconds(int32_t julian, int32_t sec, int64_t offset_s) {
    int32_t iyr, ijul, ihr;
    dedat(julian, iyr, ijul, ihr);
    return track_seconds(iyr, ijul, ihr, static_cast<int64_t>(sec) - offset_s);
}

// The workers: each batch of records is taken a chunk at a time by whichever worker is
// free, into that worker's own grids, while the reading fills the next batch. Any split
// gives the same sums of whole numbers; only the footprint's order of additions varies.
// The threads are started when a batch first needs them and wait for the next batch
// between batches (starting threads anew for every batch took longer than the count of
// its records).
class Workers {
  public:
    Workers(std::vector<Acc>& accs, const Plan& plan, std::size_t least)
        : accs_(accs), plan_(plan), least_(std::max<std::size_t>(least, 1)), errors_(accs.size()) {}
    ~Workers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        start_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    std::size_t size() const { return accs_.size(); }

    void run(const Rec* batch, std::size_t n) {
        wait();
        const std::size_t w = accs_.size();
        // No thread for fewer records than it takes to start one is worth.
        const std::size_t used = std::clamp<std::size_t>(n / least_, 1, w);
        if (used == 1) {
            add_records(accs_[0], plan_, batch, n);
            return;
        }
        while (threads_.size() < used) {
            const std::size_t t = threads_.size();
            // It waits for the batch after the last one given (generation_ changes only here,
            // on this thread).
            threads_.emplace_back([this, t, now = generation_] { serve(t, now); });
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = {batch, n, std::clamp<std::size_t>(n / (8 * used), 256, 4096), used};
            next_.store(0);
            pending_ = used;
            ++generation_;
        }
        start_.notify_all();
    }
    // Until the batch given is done (and what it threw, thrown).
    void wait() {
        drain();
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::exception_ptr& e : errors_)
            if (e) {
                std::exception_ptr first = e;
                for (std::exception_ptr& f : errors_) f = nullptr;
                std::rethrow_exception(first);
            }
    }

    // Until the batch given is done, whatever happened.
    void drain() {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return pending_ == 0; });
    }

  private:
    struct Job {
        const Rec* recs = nullptr;
        std::size_t n = 0, chunk = 1, used = 0;
    };

    void serve(std::size_t t, uint64_t seen) {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                start_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
                job = job_;
            }
            if (t >= job.used) continue;
            try {
                for (std::size_t from = next_.fetch_add(job.chunk); from < job.n;
                     from = next_.fetch_add(job.chunk))
                    add_records(accs_[t], plan_, job.recs + from,
                                std::min(job.chunk, job.n - from));
            } catch (...) {
                errors_[t] = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (--pending_ == 0) done_.notify_one();
        }
    }

    std::vector<Acc>& accs_;
    const Plan& plan_;
    std::size_t least_;
    std::vector<std::exception_ptr> errors_; // by worker, each written by its own thread
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    Job job_;
    uint64_t generation_ = 0;
    std::size_t pending_ = 0;
    bool stop_ = false;
    std::atomic<std::size_t> next_{0};
};

// What the two readings below share: which groups are gridded, and a group's track records
// as the grids take them, made from the records as the file frames them.
class GroupRecords {
  public:
    GroupRecords(const Opened& o, const Layout& l, const Request& r)
        : o_(o), l_(l), r_(r), index_(static_cast<std::size_t>(MXTYPES) * MXSRC, -1) {
        for (std::size_t s = 0; s < o.sources.size(); ++s)
            index_[slot(o.sources[s].type, o.sources[s].number)] = static_cast<int32_t>(s);
    }

    // Whether the header names the source; and whether it is one of those gridded.
    bool listed(int32_t t, int32_t n) const {
        return t >= 1 && t <= o_.head->ntypes && n >= 1 && n <= o_.head->nsrc(t) && t <= MXTYPES &&
               n <= MXSRC;
    }
    bool chosen(int32_t t, int32_t n) const { return index_[slot(t, n)] >= 0; }

    // The snapshot date-hour of each of the n records framed at p, converted by `convert`
    // (false when it cannot be, which ends the check there and returns false). A date-hour
    // repeats from record to record: each is converted once.
    template <class Convert>
    bool check_dates(const unsigned char* p, int32_t n, const Convert& convert) {
        for (int32_t k = 0; k < n; ++k) {
            const int32_t d = static_cast<int32_t>(word(p, k, 0));
            if (have_date_ && d == last_julian_) continue;
            if (!convert(d)) return false;
            last_julian_ = d;
            last_hour_s_ = snapshot_seconds(d, 0, o_.utc_offset_s);
            have_date_ = true;
        }
        return true;
    }

    // The records of a group of n > 0 records framed at p, their dates checked, into out
    // (room for n): the count made. The records counted, and those passed over, go to s.
    std::size_t make(const unsigned char* p, int32_t n, const Period& per, Rec* out, Stats& s) {
        const int64_t begin = snapshot_seconds(per.dathr_b, per.sec_b, o_.utc_offset_s);
        const int64_t end = snapshot_seconds(per.dathr_e, per.sec_e, o_.utc_offset_s);
        const int64_t period = std::clamp<int64_t>(end - begin, 0, kLongestPeriod);
        const int64_t q = period / n, rem = period % n;
        const int64_t weight = q * static_cast<int64_t>(kResidenceUnitsPerSecond) +
                               (rem * static_cast<int64_t>(kResidenceUnitsPerSecond) + n / 2) / n;
        const int32_t source = index_[slot(per.src_type, per.src_num)];
        const uint64_t puff = (static_cast<uint64_t>(slot(per.src_type, per.src_num)) << 32) |
                              static_cast<uint32_t>(per.ipnum);
        auto real = [&](int32_t k, int w) { return std::bit_cast<float>(word(p, k, w)); };
        // The output and the counts in locals: the records' stores could change them as far
        // as the compiler knows.
        std::size_t made = 0;
        uint64_t outside = 0, nonfinite = 0;
        for (int32_t k = 0; k < n; ++k) {
            const int64_t w = l_.windows.whole
                                  ? 0
                                  : window_of(hour_seconds(static_cast<int32_t>(word(p, k, 0))) +
                                              static_cast<int32_t>(word(p, k, 1)));
            if (w < 0) {
                ++outside;
                continue;
            }
            if (!std::isfinite(real(k, 2)) || !std::isfinite(real(k, 3))) {
                ++nonfinite;
                continue;
            }
            Rec rec;
            rec.x = real(k, 2);
            rec.y = real(k, 3);
            rec.sig_y = real(k, 5);
            rec.weight = weight;
            rec.puff = puff;
            const std::size_t layer = static_cast<std::size_t>(w) * l_.layers_per_window +
                                      (r_.by_source ? static_cast<std::size_t>(source) : 0);
            rec.layer = static_cast<uint32_t>(layer);
            out[made++] = rec;
        }
        s.records += static_cast<uint64_t>(n);
        s.outside_windows += outside;
        s.nonfinite += nonfinite;
        return made;
    }

  private:
    static std::size_t slot(int32_t t, int32_t n) {
        return static_cast<std::size_t>((t - 1) * MXSRC + (n - 1));
    }
    // Word w of the values of record k framed at p.
    static uint32_t word(const unsigned char* p, int32_t k, int w) {
        return load_le32(p + static_cast<std::size_t>(k) * kFramedTrack + 4 +
                         4 * static_cast<std::size_t>(w));
    }
    // The seconds of a Julian date-hour's hour, less the zone's offset.
    int64_t hour_seconds(int32_t julian) {
        if (!have_date_ || julian != last_julian_) {
            last_julian_ = julian;
            last_hour_s_ = snapshot_seconds(julian, 0, o_.utc_offset_s);
            have_date_ = true;
        }
        return last_hour_s_;
    }
    int64_t window_of(int64_t t) const {
        const Windows& ws = l_.windows;
        if (ws.whole) return 0;
        const Window& first = ws.list.front();
        const Window& last = ws.list.back();
        if (t < first.begin || t > last.end) return -1;
        if (t == last.end) return static_cast<int64_t>(ws.list.size()) - 1;
        const int64_t len = first.end - first.begin;
        return (t - first.begin) / len;
    }

    const Opened& o_;
    const Layout& l_;
    const Request& r_;
    std::vector<int32_t> index_;
    int32_t last_julian_ = 0;
    int64_t last_hour_s_ = 0;
    bool have_date_ = false;
};

class GridSink {
  public:
    GridSink(Opened& o, const Layout& l, const Request& r, const ReportUnit& lstu, Workers& w,
             const Trak& trak, const std::function<void(double)>& progress)
        : o_(o), lstu_(lstu), workers_(w), trak_(trak), progress_(progress), groups_(o, l, r),
          batch_limit_(w.size() == 1 ? kOwnBatch : kBatch) {
        for (std::unique_ptr<Rec[]>& b : batches_)
            b = std::make_unique_for_overwrite<Rec[]>(batch_limit_ + MXTRAK);
    }

    // The workers may still read a batch when the reading ends by exception.
    ~GridSink() { workers_.drain(); }
    GridSink(const GridSink&) = delete;
    GridSink& operator=(const GridSink&) = delete;

    bool wants(int32_t t, int32_t n) {
        if (progress_ && o_.size > 0) {
            const double f = static_cast<double>(o_.trk.offset()) / static_cast<double>(o_.size);
            if (f >= next_progress_) progress_(f), next_progress_ = f + 0.01;
        }
        if (!groups_.listed(t, n)) {
            ++stats.unlisted_groups;
            if (trak_.ntrk > 0) stats.unlisted_records += static_cast<uint64_t>(trak_.ntrk);
            return false;
        }
        return groups_.chosen(t, n);
    }

    // The loop of scan_groups, with a wanted group's track records kept as the file frames
    // them (copy_tracks: whole runs of records copied as they stand) and only the five
    // values the grids use decoded from there.
    void scan(TrackFile& trk, Trak& trak) {
        Group g;
        while (read_period(trk, lstu_.file, g.per)) {
            const Period& per = g.per;
            trak.src_num = per.src_num;
            trak.src_type = per.src_type;
            trak.ntrk = per.ntrk;
            const bool wanted = wants(per.src_type, per.src_num);
            if (wanted) {
                // Straight from the file's buffer where the group lies whole in it.
                framed_in_ = framed_tracks_in_buffer(trk, per.ntrk);
                if (framed_in_ == nullptr) {
                    copy_tracks(trk, framed_.data(), per.ntrk);
                    framed_in_ = framed_.data();
                }
            } else {
                skip_tracks(trk, per.ntrk);
            }
            // Every group's period is converted, whether or not it is gridded.
            g.dathr_b = julian_to_gregorian(lstu_, per.dathr_b);
            g.dathr_e = julian_to_gregorian(lstu_, per.dathr_e);
            if (wanted) group_framed(g);
        }
    }

    // A group whose n track records are at framed_in_.
    void group_framed(const Group& g) {
        const int32_t n = g.per.ntrk;
        if (n <= 0) return;
        // The snapshot dates first: a date zephalor cannot convert halts here as there.
        groups_.check_dates(framed_in_, n, [this](int32_t d) {
            (void)julian_to_gregorian(lstu_, d);
            return true;
        });
        size_ += groups_.make(framed_in_, n, g.per, batches_[current_].get() + size_, stats);
        if (size_ >= batch_limit_) flush();
    }

    void flush() {
        if (size_ == 0) return;
        workers_.run(batches_[current_].get(), size_);
        current_ ^= 1;
        size_ = 0;
    }

    Stats stats;

  private:
    Opened& o_;
    const ReportUnit& lstu_;
    Workers& workers_;
    const Trak& trak_;
    const std::function<void(double)>& progress_;
    GroupRecords groups_;
    const unsigned char* framed_in_ = nullptr; // the wanted group's records, framed
    std::vector<unsigned char> framed_ =
        std::vector<unsigned char>(static_cast<std::size_t>(MXTRAK) * kFramedTrack);
    std::unique_ptr<Rec[]> batches_[2]; // batch_limit_ + MXTRAK records each
    std::size_t batch_limit_;
    std::size_t size_ = 0; // the records in the current one
    int current_ = 0;
    double next_progress_ = 0;
};

// The track file read where it is mapped into memory, on every worker at once, in one pass.
// The file after the header is cut into regions of Request::region_bytes; a worker takes
// one region after another, finds the first group that starts in it (the first region's
// starts where the header ends; in the others, the first byte from which period and track
// records follow one another as written), and reads the groups that start in the region,
// making their records where they lie and gridding them into its own grids. At the end
// each region must have ended exactly where the next one's first group was found, and the
// last at the file's end: the regions then held every group, each once, as the reading
// above would have met them. This takes the file only when it is framed in the plainest
// way: period records of 32 bytes and track records of 48, the last group ending at the
// file's end, every snapshot date convertible and no group over MXTRAK records. Anything
// else (a damaged file, records framed otherwise, a halt to come) gives up, the grids are
// cleared, and the reading above then meets it where zephalor does. The pages of a region
// are given back once it is read, so that the resident memory stays the grids plus a few
// regions.
class MappedPass {
  public:
    MappedPass(Opened& o, const Layout& l, const Request& r, const Plan& plan,
               std::vector<Acc>& accs, const std::function<void(double)>& progress)
        : o_(o), l_(l), r_(r), plan_(plan), accs_(accs), progress_(progress) {}

    // False when the pass did not take the file (the grids then hold nothing).
    bool run(Stats& stats) {
        // One worker reads faster than it faults the pages in.
        const int fd = o_.trk.descriptor();
        if (accs_.size() < 2 || o_.size < r_.map_from || fd < 0 || !platform::is_regular(fd) ||
            !map_.map(fd, o_.size))
            return false;
        first_ = o_.trk.offset();
        if (first_ >= o_.size) return false;
        // Regions of `step` bytes, the last one taking what is left. One of at least two of
        // the largest groups (as by default) always has a group starting in its first
        // half; in a shorter one none may start, and the pass gives up.
        const uint64_t step = std::max<uint64_t>(r_.region_bytes, 1);
        const uint64_t count = std::max<uint64_t>((o_.size - first_) / step, 1);
        for (uint64_t i = 0; i < count; ++i)
            regions_.push_back(
                {first_ + i * step, i + 1 == count ? o_.size : first_ + (i + 1) * step});
        std::vector<Stats> made(accs_.size());
        std::vector<std::thread> threads;
        for (std::size_t t = 1; t < accs_.size() && t < regions_.size(); ++t) {
            try {
                threads.emplace_back([this, t, &made] { work(t, made[t]); });
            } catch (const std::system_error&) {
                break; // the threads there are will do
            }
        }
        work(0, made[0]);
        for (std::thread& th : threads) th.join();
        bool whole = !failed_.load() && regions_.back().stop == o_.size;
        for (std::size_t i = 0; whole && i + 1 < regions_.size(); ++i)
            whole = regions_[i].stop == regions_[i + 1].start;
        if (!whole) {
            for (Acc& a : accs_) clear(a);
            return false;
        }
        for (const Stats& s : made) {
            stats.records += s.records;
            stats.outside_windows += s.outside_windows;
            stats.nonfinite += s.nonfinite;
            stats.unlisted_groups += s.unlisted_groups;
            stats.unlisted_records += s.unlisted_records;
        }
        return true;
    }

  private:
    static constexpr uint64_t kLargestGroup = kFramedPeriod + uint64_t{MXTRAK} * kFramedTrack;
    struct Region {
        uint64_t begin, end; // its bytes
        uint64_t start = 0;  // where its first group starts
        uint64_t stop = 0;   // where the group after its last starts
    };

    uint32_t word(uint64_t at) const { return load_le32(map_.data() + at); }
    // The bytes of the group whose period record is at `at`, framed plainly and whole in
    // the file (plain_group), or 0.
    uint64_t group_bytes(uint64_t at, Period& per) const {
        return plain_group(map_.data() + at, map_.size() - at, per);
    }
    // Whether a group seems to start at `at`: its period record and the first of its track
    // records framed as written, trailers included, and the same of the group after it.
    bool looks_like_group(uint64_t at) const {
        for (int g = 0; g < 2 && at < map_.size(); ++g) {
            Period per;
            const uint64_t bytes = group_bytes(at, per);
            // The period record's trailer: a copy of its length word, 32.
            if (bytes == 0 || word(at + kFramedPeriod - 4) != word(at)) return false;
            if (bytes > kFramedPeriod &&
                (word(at + kFramedPeriod) != kTrackBytes ||
                 word(at + kFramedPeriod + 4 + kTrackBytes) != kTrackBytes))
                return false;
            at += bytes;
        }
        return true;
    }

    // One worker: regions taken in turn until none is left or the pass gives up.
    void work(std::size_t t, Stats& s) {
        GroupRecords groups(o_, l_, r_);
        std::vector<Rec> batch(kOwnBatch + MXTRAK);
        std::size_t size = 0;
        try {
            for (std::size_t i = next_.fetch_add(1); i < regions_.size() && !failed_.load();
                 i = next_.fetch_add(1)) {
                Region& rg = regions_[i];
                uint64_t at = rg.begin;
                if (i == 0) {
                    at = first_;
                } else {
                    // A group starts within the largest group's length from any byte.
                    const uint64_t last = std::min(rg.end, rg.begin + kLargestGroup);
                    while (at < last && !looks_like_group(at)) ++at;
                    if (at == last) return fail();
                }
                rg.start = at;
                while (at < rg.end) {
                    Period per;
                    const uint64_t bytes = group_bytes(at, per);
                    if (bytes == 0) return fail();
                    int32_t unused;
                    if (!to_gregorian(per.dathr_b, unused) || !to_gregorian(per.dathr_e, unused))
                        return fail();
                    const int32_t n = std::max(per.ntrk, 0);
                    const unsigned char* tracks = map_.data() + at + kFramedPeriod;
                    at += bytes;
                    if (!plain_tracks(tracks, n)) return fail();
                    if (!groups.listed(per.src_type, per.src_num)) {
                        ++s.unlisted_groups;
                        s.unlisted_records += static_cast<uint64_t>(n);
                        continue;
                    }
                    if (n == 0 || !groups.chosen(per.src_type, per.src_num)) continue;
                    if (!groups.check_dates(tracks, n, [](int32_t d) {
                            int32_t unused_day;
                            return to_gregorian(d, unused_day);
                        }))
                        return fail();
                    size += groups.make(tracks, n, per, batch.data() + size, s);
                    if (size >= kOwnBatch) {
                        add_records(accs_[t], plan_, batch.data(), size);
                        size = 0;
                    }
                }
                rg.stop = at;
                map_.release(rg.begin, rg.end);
                const std::size_t done = done_.fetch_add(1) + 1;
                if (t == 0 && progress_)
                    progress_(static_cast<double>(done) / static_cast<double>(regions_.size()));
            }
            add_records(accs_[t], plan_, batch.data(), size);
        } catch (...) {
            fail(); // the reading above meets what threw, or does the same work
        }
    }

    void fail() { failed_.store(true); }

    static void clear(Acc& a) {
        std::fill(a.count.begin(), a.count.end(), 0);
        std::fill(a.residence.begin(), a.residence.end(), 0);
        std::fill(a.footprint.begin(), a.footprint.end(), 0.0);
        a.puffs = PairSet();
        a.stats = Stats();
    }

    Opened& o_;
    const Layout& l_;
    const Request& r_;
    const Plan& plan_;
    std::vector<Acc>& accs_;
    const std::function<void(double)>& progress_;
    platform::MappedFile map_;
    uint64_t first_ = 0; // the first group's offset, after the header
    std::vector<Region> regions_;
    std::atomic<std::size_t> next_{0}, done_{0};
    std::atomic<bool> failed_{false};
};

void add_stats(Stats& to, const Stats& s) {
    to.on_grid += s.on_grid;
    to.off_grid += s.off_grid;
    to.unplaced += s.unplaced;
    to.point_footprints += s.point_footprints;
    to.footprint_weight += s.footprint_weight;
    to.cut_extent += s.cut_extent;
    to.cut_truncation += s.cut_truncation;
}

void normalise(std::vector<double>& v, const Layout& l, Normalise n) {
    if (n == Normalise::none) return;
    const std::size_t cells = static_cast<std::size_t>(l.geo.cells());
    for (std::size_t layer = 0; layer < l.layers(); ++layer) {
        double* p = v.data() + layer * cells;
        double k = 1.0 / (l.geo.cx * l.geo.cy);
        if (n == Normalise::percent) {
            double total = 0;
            for (std::size_t c = 0; c < cells; ++c) total += p[c];
            k = total > 0 ? 100.0 / total : 0.0;
        }
        for (std::size_t c = 0; c < cells; ++c) p[c] *= k;
    }
}

} // namespace

Result compute(Opened& o, const Layout& layout, const Request& r, const ReportUnit& lstu,
               int workers, const PlacerFactory& place,
               const std::function<void(double)>& progress) {
    Result res;
    res.layout = layout;
    res.workers = std::max(workers, 1);
    const std::size_t cells = static_cast<std::size_t>(layout.geo.cells());
    const std::size_t size = cells * layout.layers();
    auto wanted = [&](Measure m) {
        return std::find(r.measures.begin(), r.measures.end(), m) != r.measures.end();
    };
    const Plan plan{layout.geo, cells, wanted(Measure::count), wanted(Measure::puffs),
                    wanted(Measure::residence), wanted(Measure::footprint),
                    r.weight == Weight::residence, 1.0 / layout.geo.cx, 1.0 / layout.geo.cy,
                    // sigma_y in metres to the header's units, or as it is
                    r.sigma_metres ? 1.0 / unit_metres(view(o.head->units)).value_or(1000.0) : 1.0};

    std::vector<Acc> accs(static_cast<std::size_t>(res.workers));
    for (Acc& a : accs) {
        if (plan.count) a.count.assign(size, 0);
        if (plan.residence) a.residence.assign(size, 0);
        if (plan.footprint) {
            a.footprint.assign(size, 0.0);
            a.px.resize(static_cast<std::size_t>(layout.geo.nx) + 2);
            a.py.resize(static_cast<std::size_t>(layout.geo.ny) + 2);
            a.ts.resize(static_cast<std::size_t>(layout.geo.nx + layout.geo.ny) + 4);
        }
        if (place) a.placer = place();
    }
    MappedPass mapped(o, layout, r, plan, accs, progress);
    res.mapped = mapped.run(res.stats);
    if (!res.mapped) {
        Workers pool(accs, plan, r.least_per_thread);
        auto trak = std::make_unique<Trak>();
        GridSink sink(o, layout, r, lstu, pool, *trak, progress);
        sink.scan(o.trk, *trak);
        sink.flush();
        pool.wait();
        res.stats = sink.stats;
    }
    o.trk.close();

    for (Acc& a : accs) add_stats(res.stats, a.stats);
    for (Measure m : r.measures) {
        std::vector<double> v(size, 0.0);
        switch (m) {
        case Measure::count:
            for (std::size_t c = 0; c < size; ++c) {
                int64_t t = 0;
                for (const Acc& a : accs) t += a.count[c];
                v[c] = static_cast<double>(t);
            }
            break;
        case Measure::residence:
            for (std::size_t c = 0; c < size; ++c) {
                uint64_t t = 0;
                for (const Acc& a : accs) t = add_residence(t, a.residence[c]);
                v[c] = static_cast<double>(t) / kResidenceUnitsPerSecond / 3600.0;
            }
            break;
        case Measure::footprint:
            for (const Acc& a : accs)
                for (std::size_t c = 0; c < size; ++c) v[c] += a.footprint[c];
            break;
        case Measure::puffs: {
            PairSet all;
            for (const Acc& a : accs)
                for (const PairSet::Key& k : a.puffs.keys())
                    if (k.puff != PairSet::kEmpty) all.insert(k.puff, k.place);
            for (const PairSet::Key& k : all.keys())
                if (k.puff != PairSet::kEmpty) v[k.place] += 1.0;
            break;
        }
        }
        normalise(v, layout, r.normalise);
        res.values.push_back(std::move(v));
    }
    return res;
}

} // namespace zephalor::gridding
