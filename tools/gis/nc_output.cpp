#include "tools/gis/nc_output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <span>
#include <tuple>

#include <netcdf.h>
#include <ogr_spatialref.h>

#include "params.h"
#include "plot/scan_groups.h"
#include "textio/platform.h"
#include "textio/version.h"
#include "tools/gis/external_sort.h"
#include "tools/gis/gis_output.h"
#include "trackio/cf_layout.h"
#include "trak.h"
#include "util/calendar.h"
#include "util/datetime.h"

namespace zephalor::gis {
namespace fs = std::filesystem;

namespace {

constexpr double kScanShare = 0.7; // of the progress: the reading; then the sorted writing
constexpr double kFarthest = 1e9;  // as for the other formats: on no map of the Earth
constexpr std::size_t kSortChunk = std::size_t{1} << 18; // records (24 MiB) per sorted run
constexpr std::size_t kSortFanIn = 64;

// One track record as the file needs it, in the sort's spill files (96 bytes).
struct CfRecord {
    int32_t type = 0, number = 0, puff = 0, code = 0;
    uint64_t seq = 0;                                   // file order
    int64_t time = 0, period_begin = 0, period_end = 0; // seconds since 1970
    double lon = 0.0, lat = 0.0;
    float x = 0, y = 0, sigma_y = 0, sigma_z = 0, age = 0, z = 0, zi = 0, unused = 0;
};
static_assert(sizeof(CfRecord) == 96, "the spill files hold 96 bytes per record");

// Trajectory order: source type, number, puff, then file order.
struct CfOrder {
    bool operator()(const CfRecord& a, const CfRecord& b) const {
        return std::tie(a.type, a.number, a.puff, a.seq) <
               std::tie(b.type, b.number, b.puff, b.seq);
    }
};

using PuffKey = std::tuple<int32_t, int32_t, int32_t>; // type, number, puff

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Seconds since 1970-01-01 of a Julian date-hour and seconds past its hour, less the
// time-zone offset.
int64_t unix_seconds(int32_t julian, int32_t sec, int64_t offset_s) {
    static const int64_t epoch = track_seconds(1970, 1, 0, 0);
    int32_t iyr, ijul, ihr;
    dedat(julian, iyr, ijul, ihr);
    return track_seconds(iyr, ijul, ihr, static_cast<int64_t>(sec) - offset_s) - epoch;
}

// The temporary directory beside OUTPUT, removed with everything in it unless kept.
class TempDir {
  public:
    explicit TempDir(const std::string& output) {
        fs::path parent = fs::path(output).parent_path();
        if (parent.empty()) parent = ".";
        std::random_device rd;
        std::error_code ec;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            char tag[16];
            std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(rd()));
            const fs::path t =
                parent / ("." + fs::path(output).filename().string() + ".zephalor-gis-" + tag);
            if (fs::create_directory(t, ec)) path_ = t.string();
            if (ec) break;
        }
        if (path_.empty())
            fail(kExitIo, "zephalor-gis: cannot create netCDF '" + output +
                              "': cannot make a temporary directory in '" + parent.string() +
                              "': " + (ec ? ec.message() : std::string("every name taken")) + "\n");
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// A netCDF file open for writing; closed (and so left incomplete, to be removed with its
// directory) when destroyed before close().
class NcFile {
  public:
    NcFile(std::string path, std::string output)
        : path_(std::move(path)), output_(std::move(output)) {
        check(nc_create(path_.c_str(), NC_NETCDF4 | NC_CLOBBER, &id_), "create");
        open_ = true;
    }
    NcFile(const NcFile&) = delete;
    NcFile& operator=(const NcFile&) = delete;
    ~NcFile() {
        if (open_) nc_close(id_);
    }
    int id() const { return id_; }
    void check(int status, const char* what) const {
        if (status != NC_NOERR)
            fail(kExitIo, "zephalor-gis: cannot " + std::string(what) + " netCDF '" + output_ +
                              "': " + nc_strerror(status) + "\n");
    }
    void close() {
        open_ = false;
        check(nc_close(id_), "write");
    }

  private:
    std::string path_, output_;
    int id_ = -1;
    bool open_ = false;
};

nc_type nc_type_of(cf::Type t) {
    switch (t) {
    case cf::Type::text:
        return NC_STRING;
    case cf::Type::int32:
        return NC_INT;
    case cf::Type::int64:
        return NC_INT64;
    case cf::Type::float32:
        return NC_FLOAT;
    case cf::Type::float64:
        return NC_DOUBLE;
    }
    return NC_INT;
}

void put_attribute(const NcFile& f, int var, const cf::Attribute& a) {
    if (a.is_text())
        f.check(nc_put_att_text(f.id(), var, a.name.c_str(), a.text.size(), a.text.c_str()),
                "write an attribute of");
    else
        f.check(nc_put_att_double(f.id(), var, a.name.c_str(), NC_DOUBLE, a.numbers.size(),
                                  a.numbers.data()),
                "write an attribute of");
}

// Every snapshot group of the chosen sources into the sort, with its puff's count.
class CfSink final : public GroupSink {
  public:
    CfSink(const CfRun& run, TrackFile& trk, const ReportUnit& lstu,
           ExternalSort<CfRecord, CfOrder>& sort, std::map<PuffKey, int64_t>& rows,
           CfCounts& counts)
        : run_(run), trk_(trk), lstu_(lstu), sort_(sort), rows_(rows), counts_(counts) {}

    bool wants(int32_t t, int32_t n) override {
        if (run_.size > 0)
            run_.progress(kScanShare * static_cast<double>(trk_.offset()) /
                              static_cast<double>(run_.size),
                          nullptr, nullptr);
        const Head& head = *run_.head;
        const bool listed = t >= 1 && t <= head.ntypes && n >= 1 && n <= head.nsrc(t);
        if (!listed) {
            ++counts_.unlisted_groups;
            return false;
        }
        return (*run_.chosen)[static_cast<std::size_t>((t - 1) * MXSRC + (n - 1))] != 0;
    }

    void group(const Group& g, Trak& trak) override {
        const int32_t n = g.per.ntrk;
        if (n <= 0) return;
        CfRecord r;
        r.type = g.per.src_type;
        r.number = g.per.src_num;
        r.puff = g.per.ipnum;
        r.period_begin = unix_seconds(g.per.dathr_b, g.per.sec_b, run_.offset_s);
        r.period_end = unix_seconds(g.per.dathr_e, g.per.sec_e, run_.offset_s);
        for (int32_t k = 0; k < n; ++k) {
            (void)julian_to_gregorian(lstu_, trak.ss_dathr[k]); // halts as zephalor does
            const bool finite = std::isfinite(trak.x[k]) && std::isfinite(trak.y[k]);
            if (!finite) ++counts_.nonfinite;
            xs_[k] = finite ? static_cast<double>(trak.x[k]) * run_.scale : 0.0;
            ys_[k] = finite ? static_cast<double>(trak.y[k]) * run_.scale : 0.0;
            ok_[k] = finite && std::fabs(xs_[k]) <= kFarthest && std::fabs(ys_[k]) <= kFarthest;
            if (!ok_[k]) xs_[k] = ys_[k] = 0.0;
        }
        std::copy(ok_, ok_ + n, kept_);
        run_.to_wgs84->Transform(n, xs_, ys_, nullptr, ok_);
        for (int32_t k = 0; k < n; ++k) {
            const bool placed =
                kept_[k] && ok_[k] && std::isfinite(xs_[k]) && std::isfinite(ys_[k]);
            if (!placed && std::isfinite(trak.x[k]) && std::isfinite(trak.y[k])) ++counts_.unplaced;
            r.seq = sort_.size();
            r.time = unix_seconds(trak.ss_dathr[k], trak.ss_sec[k], run_.offset_s);
            r.lon = placed ? xs_[k] : std::numeric_limits<double>::quiet_NaN();
            r.lat = placed ? ys_[k] : std::numeric_limits<double>::quiet_NaN();
            r.x = trak.x[k];
            r.y = trak.y[k];
            r.sigma_y = trak.sig_y[k];
            r.sigma_z = trak.sig_z[k];
            r.age = trak.age_sec[k];
            r.z = trak.z[k];
            r.zi = trak.zi[k];
            r.code = trak.pf_code[k];
            sort_.add(r);
        }
        rows_[PuffKey{r.type, r.number, r.puff}] += n;
    }

  private:
    const CfRun& run_;
    TrackFile& trk_;
    const ReportUnit& lstu_;
    ExternalSort<CfRecord, CfOrder>& sort_;
    std::map<PuffKey, int64_t>& rows_;
    CfCounts& counts_;
    double xs_[MXTRAK], ys_[MXTRAK];
    int ok_[MXTRAK], kept_[MXTRAK];
};

// The observation variables' values, a chunk at a time.
class ObsWriter {
  public:
    ObsWriter(const NcFile& f, const std::map<std::string, int>& ids, std::size_t block)
        : f_(f), block_(block) {
        auto id = [&](const char* name) { return ids.at(name); };
        time_.id = id("time"), pb_.id = id("period_begin"), pe_.id = id("period_end");
        lon_.id = id("lon"), lat_.id = id("lat");
        x_.id = id("x"), y_.id = id("y"), sy_.id = id("sigma_y"), sz_.id = id("sigma_z");
        age_.id = id("age"), z_.id = id("z"), zi_.id = id("zi");
        code_.id = id("code");
        for (auto* c : {&time_, &pb_, &pe_}) c->v.reserve(block_);
        for (auto* c : {&lon_, &lat_}) c->v.reserve(block_);
        for (auto* c : {&x_, &y_, &sy_, &sz_, &age_, &z_, &zi_}) c->v.reserve(block_);
        code_.v.reserve(block_);
    }
    void add(const CfRecord& r) {
        time_.v.push_back(r.time), pb_.v.push_back(r.period_begin), pe_.v.push_back(r.period_end);
        lon_.v.push_back(r.lon), lat_.v.push_back(r.lat);
        x_.v.push_back(r.x), y_.v.push_back(r.y), sy_.v.push_back(r.sigma_y);
        sz_.v.push_back(r.sigma_z), age_.v.push_back(r.age), z_.v.push_back(r.z);
        zi_.v.push_back(r.zi);
        code_.v.push_back(r.code);
        if (code_.v.size() == block_) flush();
    }
    void flush() {
        const std::size_t n = code_.v.size();
        if (n == 0) return;
        const std::size_t start[1] = {at_}, count[1] = {n};
        auto put = [&](auto& c, auto fn) {
            f_.check(fn(f_.id(), c.id, start, count, c.v.data()), "write");
            c.v.clear();
        };
        for (auto* c : {&time_, &pb_, &pe_}) put(*c, nc_put_vara_longlong);
        for (auto* c : {&lon_, &lat_}) put(*c, nc_put_vara_double);
        for (auto* c : {&x_, &y_, &sy_, &sz_, &age_, &z_, &zi_}) put(*c, nc_put_vara_float);
        put(code_, nc_put_vara_int);
        at_ += n;
    }

  private:
    template <class T> struct Column {
        int id = -1;
        std::vector<T> v;
    };
    const NcFile& f_;
    std::size_t block_;
    std::size_t at_ = 0;
    Column<long long> time_, pb_, pe_;
    Column<double> lon_, lat_;
    Column<float> x_, y_, sy_, sz_, age_, z_, zi_;
    Column<int> code_;
};

std::string now_utc() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string trimmed(const char* p, std::size_t n) {
    std::string s(p, n);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Defines the dimensions, the variables and their attributes; returns the variables' ids.
std::map<std::string, int> define(const NcFile& f, const CfRun& run, std::size_t trajectories,
                                  std::size_t records) {
    const int nc = f.id();
    int tdim, odim;
    // A fixed dimension of length 0 cannot be made: an empty file's dimensions are unlimited.
    f.check(
        nc_def_dim(nc, cf::kTrajectoryDim, trajectories > 0 ? trajectories : NC_UNLIMITED, &tdim),
        "define");
    f.check(nc_def_dim(nc, cf::kObsDim, records > 0 ? records : NC_UNLIMITED, &odim), "define");
    std::map<std::string, int> ids;
    cf::Units units;
    units.xy = run.xy_units;
    units.sigma_y = run.options.sigma_m ? "m" : run.xy_units;
    units.utc = run.utc;
    for (const cf::Variable& v : cf::variables(units)) {
        const bool obs = v.dim == cf::Dim::obs;
        const int dim = obs ? odim : tdim;
        int id;
        f.check(nc_def_var(nc, v.name.c_str(), nc_type_of(v.type), 1, &dim, &id), "define");
        const std::size_t length = obs ? records : trajectories;
        const std::size_t chunk[1] = {std::max<std::size_t>(
            1, std::min(run.options.chunk, std::max<std::size_t>(length, 1)))};
        f.check(nc_def_var_chunking(nc, id, NC_CHUNKED, chunk), "define");
        // Texts are of variable length, which this libnetcdf does not deflate.
        if (run.options.zlevel > 0 && v.type != cf::Type::text)
            f.check(nc_def_var_deflate(nc, id, 1, 1, run.options.zlevel), "define");
        if (v.nan_fill) {
            const double nan = std::numeric_limits<double>::quiet_NaN();
            f.check(nc_def_var_fill(nc, id, 0, &nan), "define");
        }
        for (const cf::Attribute& a : v.attributes) put_attribute(f, id, a);
        ids[v.name] = id;
    }
    int crs;
    f.check(nc_def_var(nc, cf::kGridMapping, NC_INT, 0, nullptr, &crs), "define");
    for (const cf::Attribute& a : cf::grid_mapping(run.proj, run.xy_metres))
        put_attribute(f, crs, a);
    put_attribute(f, crs, {"crs_wkt", run.wkt, {}});
    ids[cf::kGridMapping] = crs;

    const Head& h = *run.head;
    const std::string dataset = trimmed(h.dsname.data(), h.dsname.size()) + " " +
                                trimmed(h.dsversion.data(), h.dsversion.size());
    const std::string name = fs::path(run.track).filename().string();
    for (const cf::Attribute& a :
         std::vector<cf::Attribute>{{"Conventions", cf::kConventions, {}},
                                    {"featureType", "trajectory", {}},
                                    {"title", "Puff tracks of " + name, {}},
                                    {"source", "track file " + name + ", dataset " + dataset, {}},
                                    {"history",
                                     now_utc() + " zephalor-gis " + version_number() + ": " +
                                         run.track + " -> " + run.output,
                                     {}}})
        put_attribute(f, NC_GLOBAL, a);
    f.check(nc_enddef(nc), "define");
    return ids;
}

// The trajectory variables, from the puffs' counts in trajectory order.
void write_trajectories(const NcFile& f, const std::map<std::string, int>& ids, const CfRun& run,
                        const std::map<PuffKey, int64_t>& rows) {
    const int zero = 0;
    f.check(nc_put_var_int(f.id(), ids.at(cf::kGridMapping), &zero), "write");
    const std::size_t n = rows.size();
    if (n == 0) return;
    std::vector<std::string> names, sources;
    std::vector<int> types, numbers, puffs;
    std::vector<long long> counts;
    for (const auto& [key, count] : rows) {
        const auto [t, num, puff] = key;
        sources.push_back(run.source_name(t, num));
        names.push_back(cf::trajectory_id(sources.back(), puff));
        types.push_back(t), numbers.push_back(num), puffs.push_back(puff);
        counts.push_back(count);
    }
    std::vector<const char*> pn, ps;
    for (std::size_t i = 0; i < n; ++i)
        pn.push_back(names[i].c_str()), ps.push_back(sources[i].c_str());
    const std::size_t start[1] = {0}, count[1] = {n};
    const int nc = f.id();
    f.check(nc_put_vara_string(nc, ids.at("trajectory"), start, count, pn.data()), "write");
    f.check(nc_put_vara_string(nc, ids.at("source"), start, count, ps.data()), "write");
    f.check(nc_put_vara_int(nc, ids.at("type"), start, count, types.data()), "write");
    f.check(nc_put_vara_int(nc, ids.at("number"), start, count, numbers.data()), "write");
    f.check(nc_put_vara_int(nc, ids.at("puff"), start, count, puffs.data()), "write");
    f.check(nc_put_vara_longlong(nc, ids.at("rowSize"), start, count, counts.data()), "write");
}

} // namespace

bool is_cf_output(const std::string& output, const std::string& format) {
    return format.empty() && lower(fs::path(output).extension().string()) == ".nc";
}

CfOptions cf_options(const std::vector<std::string>& layer_options) {
    CfOptions o;
    for (const std::string& s : layer_options) {
        const std::size_t eq = s.find('=');
        const std::string key = lower(s.substr(0, eq));
        const std::string value = eq == std::string::npos ? "" : s.substr(eq + 1);
        long v = -1;
        const auto r = std::from_chars(value.data(), value.data() + value.size(), v);
        const bool number =
            !value.empty() && r.ec == std::errc() && r.ptr == value.data() + value.size();
        if (key == "zlevel") {
            if (!number || v < 0 || v > 9)
                throw UsageError{
                    "--lco: ZLEVEL of netCDF is a deflate level from 0 (none) to 9, not '" + value +
                    "'"};
            o.zlevel = static_cast<int>(v);
        } else if (key == "chunk_size") {
            if (!number || v < 1 || v > (1L << 24))
                throw UsageError{"--lco: CHUNK_SIZE of netCDF is a count of observations from 1 to "
                                 "16777216, not '" +
                                 value + "'"};
            o.chunk = static_cast<std::size_t>(v);
        } else if (key == "sigma_units") {
            if (lower(value) != "header" && lower(value) != "m")
                throw UsageError{"--lco: SIGMA_UNITS of netCDF is 'header' or 'm', not '" + value +
                                 "'"};
            o.sigma_m = lower(value) == "m";
        } else {
            throw UsageError{
                "--lco: '" + s +
                "' is not an option of netCDF (ZLEVEL=N, CHUNK_SIZE=N, SIGMA_UNITS=header|m)"};
        }
    }
    return o;
}

void check_cf_name(const std::string& output, bool overwrite, const std::string& track) {
    const platform::Lookup l = platform::look_up(output);
    if (l == platform::Lookup::directory)
        fail(kExitIo, "zephalor-gis: the output '" + output + "' is a directory\n");
    if (l == platform::Lookup::missing) return;
    std::error_code ec;
    if (fs::equivalent(output, track, ec))
        fail(kExitIo, "zephalor-gis: the output '" + output + "' is the track file\n");
    if (!overwrite)
        fail(kExitIo,
             "zephalor-gis: the output '" + output + "' exists; give --overwrite to replace it\n");
}

CfCounts write_cf(const CfRun& run, TrackFile& trk, const ReportUnit& lstu) {
    CfCounts counts;
    TempDir temp(run.output);
    std::map<PuffKey, int64_t> rows;
    {
        ExternalSort<CfRecord, CfOrder> sort(temp.path(), ".zephalor-gis-obs", kSortChunk,
                                             kSortFanIn);
        auto trak = std::make_unique<Trak>();
        CfSink sink(run, trk, lstu, sort, rows, counts);
        run.progress(0.0, nullptr, nullptr);
        scan_groups(trk, lstu, *trak, sink);
        trk.close();
        counts.records = sort.size();
        counts.trajectories = rows.size();

        const std::string path = (fs::path(temp.path()) / fs::path(run.output).filename()).string();
        NcFile f(path, run.output);
        f.check(nc_set_fill(f.id(), NC_NOFILL, nullptr), "create");
        const std::map<std::string, int> ids =
            define(f, run, rows.size(), static_cast<std::size_t>(counts.records));
        write_trajectories(f, ids, run, rows);
        ObsWriter obs(f, ids, std::min<std::size_t>(run.options.chunk * 4, std::size_t{1} << 18));
        const double total = static_cast<double>(std::max<uint64_t>(counts.records, 1));
        uint64_t seen = 0;
        sort.finish([&](const CfRecord& r) {
            obs.add(r);
            if (++seen % 65536 == 0)
                run.progress(kScanShare + (1.0 - kScanShare) * static_cast<double>(seen) / total,
                             nullptr, nullptr);
        });
        obs.flush();
        f.close();

        // The name is checked again: something may have come there while the file was read.
        check_cf_name(run.output, run.overwrite, run.track);
        std::error_code ec;
        fs::rename(path, run.output, ec); // replaces an earlier file in one step
        if (ec)
            fail(kExitIo, "zephalor-gis: cannot move '" + path + "' to '" + run.output +
                              "': " + ec.message() + "\n");
    }
    run.progress(1.0, nullptr, nullptr);
    return counts;
}

} // namespace zephalor::gis
