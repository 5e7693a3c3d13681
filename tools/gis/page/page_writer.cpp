#include "tools/gis/page/page_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <random>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <ogr_spatialref.h>

#include "params.h"
#include "plot/palette.h"
#include "plot/scan_groups.h"
#include "textio/files.h"
#include "textio/platform.h"
#include "tools/gis/page/page_assets.h"
#include "tools/gis/page/page_data.h"
#include "tools/gis/page/page_grid.h"
#include "tools/gis/record_values.h"
#include "trackio/crs.h"
#include "trak.h"
#include "util/calendar.h"

namespace zephalor::gis {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProg = "zephalor-gis";
constexpr double kFarthest = 1e9; // as for the other outputs: beyond it on no map
constexpr double kScanShare = 0.8;
constexpr int kDeflateLevel = 6;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// One track record as the page holds it.
struct PageRecord {
    uint32_t puff = 0;        // index into the puffs
    uint32_t seq = 0;         // file order
    int64_t t = 0;            // seconds (util/datetime.h), UTC
    int32_t lon = 0, lat = 0; // millionths of a degree
    float x = 0, y = 0, sigma_y = 0, sigma_z = 0, age = 0, z = 0, zi = 0;
    int32_t code = 0;
};

struct PagePuff {
    int32_t source = 0; // place in the header's order
    int32_t number = 0; // the puff number
};

// The records of the chosen sources that have a position on WGS 84, in file order.
class Collector final : public GroupSink {
  public:
    explicit Collector(const PageJob& job) : job_(job) {}

    bool wants(int32_t t, int32_t n) override {
        if (job_.size > 0)
            job_.progress(kScanShare * static_cast<double>(job_.trk.offset()) /
                              static_cast<double>(job_.size),
                          nullptr, nullptr);
        const Head& h = job_.head;
        if (t < 1 || t > h.ntypes || n < 1 || n > h.nsrc(t)) {
            ++unlisted_groups;
            return false;
        }
        return job_.chosen[static_cast<std::size_t>((t - 1) * MXSRC + (n - 1))] != 0;
    }

    void group(const Group& g, Trak& trak) override {
        const int32_t n = g.per.ntrk;
        if (n <= 0) return;
        // A date zephalor cannot convert halts here as there.
        for (int32_t k = 0; k < n; ++k) {
            (void)julian_to_gregorian(job_.lstu, trak.ss_dathr[k]);
            seconds_[k] = snapshot_seconds(trak.ss_dathr[k], trak.ss_sec[k], job_.offset_s);
        }
        for (int32_t k = 0; k < n; ++k) {
            finite_[k] = std::isfinite(trak.x[k]) && std::isfinite(trak.y[k]);
            xs_[k] = finite_[k] ? static_cast<double>(trak.x[k]) * job_.scale : 0.0;
            ys_[k] = finite_[k] ? static_cast<double>(trak.y[k]) * job_.scale : 0.0;
            kept_[k] = std::fabs(xs_[k]) <= kFarthest && std::fabs(ys_[k]) <= kFarthest;
            if (!kept_[k]) xs_[k] = ys_[k] = 0.0;
            ok_[k] = 1;
        }
        job_.to_wgs84.Transform(n, xs_, ys_, nullptr, ok_);

        const uint32_t puff = puff_index(g.per.src_type, g.per.src_num, g.per.ipnum);
        for (int32_t k = 0; k < n; ++k) {
            const bool placed = finite_[k] && kept_[k] && ok_[k] && std::isfinite(xs_[k]) &&
                                std::isfinite(ys_[k]) && std::fabs(ys_[k]) <= 90.0;
            if (!placed) {
                ++unplaced;
                continue;
            }
            double lon = std::fmod(xs_[k], 360.0);
            if (lon > 180.0) lon -= 360.0;
            if (lon < -180.0) lon += 360.0;
            PageRecord r;
            r.puff = puff;
            r.seq = static_cast<uint32_t>(records.size());
            r.t = seconds_[k];
            r.lon = static_cast<int32_t>(std::lround(lon * 1e6));
            r.lat = static_cast<int32_t>(std::lround(ys_[k] * 1e6));
            r.x = trak.x[k];
            r.y = trak.y[k];
            r.sigma_y = trak.sig_y[k];
            r.sigma_z = trak.sig_z[k];
            r.age = trak.age_sec[k];
            r.z = trak.z[k];
            r.zi = trak.zi[k];
            r.code = trak.pf_code[k];
            records.push_back(r);
        }
    }

    std::vector<PageRecord> records;
    std::vector<PagePuff> puffs;
    uint64_t unplaced = 0, unlisted_groups = 0;

  private:
    uint32_t puff_index(int32_t type, int32_t number, int32_t ipnum) {
        const uint64_t key = static_cast<uint64_t>(source_order(job_.head, type, number)) << 32 |
                             static_cast<uint32_t>(ipnum);
        const auto [it, added] = index_.try_emplace(key, static_cast<uint32_t>(puffs.size()));
        if (added) puffs.push_back({source_order(job_.head, type, number), ipnum});
        return it->second;
    }

    const PageJob& job_;
    std::unordered_map<uint64_t, uint32_t> index_;
    int64_t seconds_[MXTRAK];
    double xs_[MXTRAK], ys_[MXTRAK];
    int ok_[MXTRAK];
    bool finite_[MXTRAK], kept_[MXTRAK];
};

uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

std::string number_text(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The binary part: named sections, their places given in the page's description.
class Blob {
  public:
    void column(const std::string& name, std::span<const uint32_t> words,
                std::span<const uint32_t> starts) {
        const std::size_t at = bytes_.size();
        append_column(bytes_, words, starts);
        add(name, at, words.size());
    }
    void raw(const std::string& name, std::span<const uint32_t> words) {
        const std::size_t at = bytes_.size();
        for (uint32_t w : words)
            for (int b = 0; b < 4; ++b) bytes_ += static_cast<char>((w >> (8 * b)) & 0xFFu);
        add(name, at, words.size());
    }
    const std::string& bytes() const { return bytes_; }
    std::string layout() const { return "{" + layout_ + "}"; }

  private:
    void add(const std::string& name, std::size_t at, std::size_t n) {
        if (!layout_.empty()) layout_ += ",";
        layout_ += json_string(name) + ":[" + std::to_string(at) + "," + std::to_string(n) + "]";
    }
    std::string bytes_, layout_;
};

struct Region {
    double west = 180, east = -180, south = 90, north = -90;
};

// The records grouped by puff (in the order their puffs first come), each puff's records
// by time, then file order; the puff table (source, number, first record, count).
void pack_records(Collector& c, Blob& blob, int64_t base, Region& r) {
    std::vector<PageRecord>& recs = c.records;
    std::sort(recs.begin(), recs.end(), [](const PageRecord& a, const PageRecord& b) {
        if (a.puff != b.puff) return a.puff < b.puff;
        if (a.t != b.t) return a.t < b.t;
        return a.seq < b.seq;
    });
    const std::size_t n = recs.size();
    std::vector<uint32_t> starts, table;
    for (std::size_t i = 0; i < n; ++i) {
        if (i == 0 || recs[i].puff != recs[i - 1].puff) {
            starts.push_back(static_cast<uint32_t>(i));
            const PagePuff& p = c.puffs[recs[i].puff];
            table.push_back(static_cast<uint32_t>(p.source));
            table.push_back(static_cast<uint32_t>(p.number));
            table.push_back(static_cast<uint32_t>(i));
        }
    }
    blob.raw("puffs", table);
    std::vector<uint32_t> w(n);
    auto col = [&](const char* name, auto get) {
        for (std::size_t i = 0; i < n; ++i) w[i] = get(recs[i]);
        blob.column(name, w, starts);
    };
    col("t", [&](const PageRecord& x) { return static_cast<uint32_t>(x.t - base); });
    col("lon", [](const PageRecord& x) { return static_cast<uint32_t>(x.lon); });
    col("lat", [](const PageRecord& x) { return static_cast<uint32_t>(x.lat); });
    col("x", [](const PageRecord& x) { return bits(x.x); });
    col("y", [](const PageRecord& x) { return bits(x.y); });
    col("sigma_y", [](const PageRecord& x) { return bits(x.sigma_y); });
    col("sigma_z", [](const PageRecord& x) { return bits(x.sigma_z); });
    col("age", [](const PageRecord& x) { return bits(x.age); });
    col("z", [](const PageRecord& x) { return bits(x.z); });
    col("zi", [](const PageRecord& x) { return bits(x.zi); });
    col("code", [](const PageRecord& x) { return static_cast<uint32_t>(x.code); });
    for (const PageRecord& x : recs) {
        r.west = std::min(r.west, x.lon * 1e-6);
        r.east = std::max(r.east, x.lon * 1e-6);
        r.south = std::min(r.south, x.lat * 1e-6);
        r.north = std::max(r.north, x.lat * 1e-6);
    }
}

int32_t get_le(std::string_view s, std::size_t at) {
    uint32_t u = 0;
    for (std::size_t b = 0; b < 4; ++b)
        u |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + b])) << (8 * b);
    return static_cast<int32_t>(u);
}

// The coasts, lakes and borders of the region around the records: each line's stretches
// that come within it, with one point beyond each end so that they run out of view.
void pack_base_map(Blob& blob, const Region& r) {
    const std::string_view c = page_assets::kCoast;
    std::vector<uint32_t> kinds, starts, lon, lat;
    if (c.size() >= 4 && r.west <= r.east) {
        const double span = std::max({r.east - r.west, r.north - r.south, 1.0});
        const auto w = static_cast<int64_t>((r.west - span) * 1e6),
                   e = static_cast<int64_t>((r.east + span) * 1e6);
        const auto s = static_cast<int64_t>((r.south - span) * 1e6),
                   n = static_cast<int64_t>((r.north + span) * 1e6);
        const int32_t lines = get_le(c, 0);
        std::size_t at = 4;
        for (int32_t l = 0; l < lines && at + 8 <= c.size(); ++l) {
            const int32_t kind = get_le(c, at), count = get_le(c, at + 4);
            at += 8;
            bool open = false;
            std::size_t line_start = 0;
            auto inside = [&](std::size_t i) {
                const int64_t x = get_le(c, at + 8 * i), y = get_le(c, at + 8 * i + 4);
                return x >= w && x <= e && y >= s && y <= n;
            };
            auto put = [&](std::size_t i) {
                lon.push_back(static_cast<uint32_t>(get_le(c, at + 8 * i)));
                lat.push_back(static_cast<uint32_t>(get_le(c, at + 8 * i + 4)));
            };
            const auto m = static_cast<std::size_t>(count);
            for (std::size_t i = 0; i < m; ++i) {
                const bool in = inside(i) || (i + 1 < m && inside(i + 1));
                if (in && !open) {
                    line_start = lon.size();
                    starts.push_back(static_cast<uint32_t>(line_start));
                    kinds.push_back(static_cast<uint32_t>(kind));
                    if (i > 0) put(i - 1);
                    open = true;
                }
                if (open) put(i);
                if (open && !in) open = false;
            }
            at += 8 * m;
        }
    }
    blob.raw("base_kinds", kinds);
    blob.raw("base_starts", starts);
    blob.column("base_lon", lon, starts);
    blob.column("base_lat", lat, starts);
}

// The frame with each of its places {{NAME}} filled, in one pass, so that nothing filled
// in is taken for a place.
std::string assemble(std::string_view frame,
                     std::initializer_list<std::pair<std::string_view, std::string_view>> fills) {
    std::string page;
    std::size_t at = 0;
    while (true) {
        const std::size_t open = frame.find("{{", at);
        const std::size_t close = open == std::string_view::npos ? open : frame.find("}}", open);
        if (close == std::string_view::npos) break;
        const std::string_view name = frame.substr(open + 2, close - open - 2);
        page += frame.substr(at, open - at);
        for (const auto& [key, text] : fills)
            if (key == name) page += text;
        at = close + 2;
    }
    page += frame.substr(at);
    return page;
}

// The page's description of the data: everything but the records, as JSON.
std::string describe(const PageJob& job, const Collector& c, const Blob& blob, int64_t base,
                     const Region& r, const std::string& grid_json, uint64_t records) {
    const Head& h = job.head;
    std::string s =
        "{\"records\":" + std::to_string(records) + ",\"puffs\":" + std::to_string(c.puffs.size());
    const int64_t unix0 = track_seconds(1970, 1, 0, 0);
    s += ",\"start\":" + std::to_string(records > 0 ? base - unix0 : 0);
    s += ",\"zone_minutes\":" + std::to_string(job.offset_s / 60);
    s += std::string(",\"local_only\":") + (job.options.local_time ? "true" : "false");
    s += ",\"zone\":" + json_string(latin1_utf8(trim(h.tzone)));
    s += ",\"dataset\":" + json_string(latin1_utf8(trim(h.dsname)));
    s += ",\"version\":" + json_string(latin1_utf8(trim(h.dsversion)));
    s += ",\"label\":" + json_string(latin1_utf8(trim(h.dslabel)));
    s += ",\"comment\":" + json_string(latin1_utf8(trim(job.comment)));
    s += ",\"units\":" + json_string(latin1_utf8(trim(h.units)));
    // sigma-y is in the header's units, as x and y are.
    s += ",\"sigma_metres\":" + number_text(unit_metres(view(h.units)).value_or(1.0));
    s += ",\"track\":" + json_string(latin1_utf8(fs::path(job.options.track).filename().string()));
    s += ",\"region\":[" + number_text(r.west) + "," + number_text(r.south) + "," +
         number_text(r.east) + "," + number_text(r.north) + "]";
    s += ",\"sources\":[";
    bool first = true;
    for (int32_t t = 1; t <= h.ntypes; ++t) {
        for (int32_t n = 1; n <= h.nsrc(t); ++n) {
            const Rgb col = source_colour(h, t, n);
            char hex[8];
            std::snprintf(hex, sizeof hex, "#%02x%02x%02x", col.r, col.g, col.b);
            s += first ? "" : ",";
            first = false;
            s += "{\"name\":" + json_string(utf8_name(h.srcname(n, t))) +
                 ",\"type\":" + std::to_string(t) + ",\"number\":" + std::to_string(n) +
                 ",\"colour\":\"" + hex + "\",\"chosen\":" +
                 (job.chosen[static_cast<std::size_t>((t - 1) * MXSRC + (n - 1))] ? "true"
                                                                                  : "false") +
                 "}";
        }
    }
    s += "],\"layout\":" + blob.layout();
    s += ",\"grid\":" + (grid_json.empty() ? std::string("null") : grid_json);
    s += ",\"library\":" + json_string(page_assets::kLibrary);
    s += "}";
    return s;
}

// The page's file beside OUTPUT until it is complete.
class PageFile {
  public:
    explicit PageFile(const std::string& output) : output_(output) {
        fs::path parent = fs::path(output).parent_path();
        if (parent.empty()) parent = ".";
        std::random_device rd;
        char tag[16];
        std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(rd()));
        temp_ = (parent / ("." + fs::path(output).filename().string() + ".zephalor-gis-" + tag))
                    .string();
    }
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;
    ~PageFile() {
        if (!done_) {
            std::error_code ec;
            fs::remove(temp_, ec);
        }
    }
    void write_and_commit(const std::string& page) {
        TextOut::Options o;
        o.buffer = 1 << 20;
        o.prog = kProg;
        TextOut out;
        out.attach(open_replace(temp_, "page", kProg), file_label("page", temp_), o);
        out.write(page.data(), page.size());
        out.close();
        std::error_code ec;
        fs::rename(temp_, output_, ec);
        if (ec)
            fail(kExitIo, std::string(kProg) + ": cannot move '" + temp_ + "' to '" + output_ +
                              "': " + ec.message() + "\n");
        done_ = true;
    }

  private:
    std::string output_, temp_;
    bool done_ = false;
};

} // namespace

bool is_page_output(const std::string& output, const std::string& format) {
    if (!format.empty()) return lower(format) == "html";
    const std::string ext = lower(fs::path(output).extension().string());
    return ext == ".html" || ext == ".htm";
}

void check_page_output(const GisOptions& o) {
    if (!page_assets::kViewer)
        throw UsageError{"this zephalor-gis was built without its web page (node and npm "
                         "were not found at build time); write another format"};
    if (o.native) throw UsageError{"--native: a page is drawn on WGS 84"};
    if (!o.layer_options.empty()) throw UsageError{"--lco: a page has no layer options"};
    check_output_path(o.output, o.overwrite, o.track);
    if (!o.grid.empty()) check_grid_file(o.grid);
}

void write_page(const PageJob& job) {
    Collector c(job);
    auto trak = std::make_unique<Trak>();
    job.progress(0.0, nullptr, nullptr);
    scan_groups(job.trk, job.lstu, *trak, c);
    job.trk.close();

    int64_t base = 0, last = 0;
    if (!c.records.empty()) {
        base = c.records.front().t, last = base;
        for (const PageRecord& r : c.records)
            base = std::min(base, r.t), last = std::max(last, r.t);
    }
    if (last - base > std::numeric_limits<int32_t>::max())
        fail(kExitHalt, std::string(kProg) + ": the snapshot times span more than 68 years, "
                                             "longer than a page plays\n");
    const uint64_t records = c.records.size();
    Blob blob;
    Region region;
    pack_records(c, blob, base, region);
    c.records.clear();
    c.records.shrink_to_fit();
    std::string grid_json;
    if (!job.options.grid.empty()) {
        GridLayer g = read_grid(job.options.grid, job.gdal, base - track_seconds(1970, 1, 0, 0));
        grid_json = g.json;
        blob.raw("grid", g.values);
    }
    pack_base_map(blob, region);
    job.progress(kScanShare + 0.05, nullptr, nullptr);
    const std::string data = base64(deflate_bytes(blob.bytes(), kDeflateLevel));
    job.progress(0.97, nullptr, nullptr);

    const std::string title =
        "Puff tracks of " + latin1_utf8(fs::path(job.options.track).filename().string());
    const std::string csp = "default-src 'none'; script-src '" +
                            std::string(page_assets::kScriptHash) + "'; style-src '" +
                            std::string(page_assets::kStyleHash) +
                            "'; img-src data:; base-uri 'none'; form-action 'none'";
    const std::string meta = describe(job, c, blob, base, region, grid_json, records);
    const std::string page =
        assemble(page_assets::kTemplate, {{"CSP", csp},
                                          {"TITLE", html_text(title)},
                                          {"STYLE", page_assets::kStyle},
                                          {"META", meta},
                                          {"LICENCES", html_text(page_assets::kLicences)},
                                          {"DATA", data},
                                          {"SCRIPT", page_assets::kScript}});
    PageFile file(job.options.output);
    file.write_and_commit(page);
    job.progress(1.0, nullptr, nullptr);

    job.err.flush();
    std::string notes;
    if (c.unplaced > 0)
        notes += std::string(kProg) +
                 ": track records without a position on WGS 84 (x or y not "
                 "finite, beyond 1e9 units of the CRS, or not transformed): " +
                 std::to_string(c.unplaced) + "; they are not on the page\n";
    if (c.unlisted_groups > 0)
        notes += std::string(kProg) +
                 ": snapshot groups of sources the header does not name, "
                 "passed over: " +
                 std::to_string(c.unlisted_groups) + "\n";
    platform::console_write(job.io.err_fd, notes);
}

} // namespace zephalor::gis
