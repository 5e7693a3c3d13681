// zephalor-trackgen as a function: writes a synthetic, realistic puff-track file (and
// optionally a control file for it) for tests, examples and benchmarks. The output depends only on
// the command line: the random numbers come from an explicit splitmix64 generator and
// all real arithmetic is plain IEEE double arithmetic rounded to single precision, so
// the same options give the same bytes with every compiler and platform.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "params.h"
#include "textio/halt.h"
#include "textio/platform.h"
#include "textio/version.h"
#include "tools/trackgen/plume.h"
#include "tools/trackgen/splitmix.h"
#include "tools/trackgen/trackgen.h"
#include "tools/trackgen/trackwriter.h"

namespace tg = zephalor::trackgen;

namespace {

constexpr const char* prog = "zephalor-trackgen";

constexpr const char* usage_text =
    R"(Usage: zephalor-trackgen [OPTION]... -o FILE

Write a synthetic puff-track file FILE: a header naming the sources, then snapshot
groups cycling over the sources, one time step per group, each with a fixed number of
track records. The same options always give the same bytes.

Options (a value may follow as the next argument or after '='):
  -o, --output FILE       track file to write (required)
      --dataset-version V the track file's dataset version: 1.0, 1.1, TNG-3.0 or 7.0
                          (default 7.0)
      --proj P            projection: UTM, LCC, PS, EM, LAZA or TTM (default UTM)
      --sources N         number of sources, named STACK001, STACK002, ... (default 10)
      --types N           source types the sources are spread over, in turn filled
                          with equal shares (default 1; at most 13, 8 for version 1)
      --groups N          number of snapshot groups (default 100)
      --records N         track records per group, 0 to 200 (default 10)
      --seed N            seed of the random numbers (default 1)
      --start Y,J,H[,S]   start of the run: year, day of the year, hour, seconds
                          (default 2019,365,22,0)
      --step S            time step in seconds, 1 to 86400 (default 900)
      --comments N        number of comment lines in the header, 0 to 100 (default 1)
      --select-every N    every N-th group (the 1st, N+1-th, ...) belongs to the
                          selected source, the other groups cycle over the other
                          sources; without it all groups cycle over all sources
      --source NAME       the selected source (default the first, STACK001); must be
                          a generated source when --select-every is given
      --control FILE      also write a control file: the track file name, the plot
                          file name and the source name, one per line
      --plot FILE         plot file named in the control file (default FILE.plt)
      --plume             write the plume run instead (below); takes only -o, --seed,
                          --source, --control and --plot
  -h, --help              print this help and exit
      --version           output version information and exit

Group g (from 0) covers the time step g: it begins g*S seconds after the start and
ends S seconds later; its track records sample the puff at equal intervals through
the step, the last one at its end. Positions are in km, heights and spreads in m.

The plume run: four stacks on Galveston Bay (DEERPARK, BAYTOWN, TEXASCITY,
THOMPSONS; LCC on WGS 84, time zone UTC-0600) each release a puff every 5 minutes
from 06:00 to 16:00 on 15 June 2021, followed for 4 hours; a wind veering from a
north-north-easterly land breeze to a south-easterly sea breeze carries them,
sigma-y and sigma-z grow along the Briggs rural curves of the hour's stability
class, heights rise to Briggs's plume rise and the mixing height grows through the
day. Sigma-y is in km, as the positions are; sigma-z, heights and ZI in m. Groups
of 15 minutes, a track record every 5 minutes; --seed varies the puffs' meander.

Exit status: 0 on success, 1 if a file cannot be written, 2 on bad usage.
)";

// --- errors ---------------------------------------------------------------------------

struct UsageError {
    std::string msg;
};

using tg::SplitMix64;

// --- options --------------------------------------------------------------------------

struct Options {
    std::string output;
    std::string version = "7.0";
    std::string proj = "UTM";
    std::int64_t sources = 10;
    std::int64_t types = 1;
    std::int64_t groups = 100;
    std::int64_t records = 10;
    std::uint64_t seed = 1;
    tg::JulianTime start{2019, 365, 22, 0};
    std::int64_t step = 900;
    std::int64_t comments = 1;
    std::int64_t select_every = 0;
    std::optional<std::string> source;
    std::optional<std::string> control;
    std::optional<std::string> plot;
    bool plume = false;
    std::vector<std::string> given; // the options with a value, as named
};

std::int64_t parse_int(std::string_view opt, std::string_view v, std::int64_t lo, std::int64_t hi) {
    std::int64_t x = 0;
    const auto* b = v.data();
    const auto* e = v.data() + v.size();
    const auto [p, ec] = std::from_chars(b, e, x);
    if (v.empty() || ec != std::errc{} || p != e) {
        throw UsageError{std::string(opt) + ": not an integer: '" + std::string(v) + "'"};
    }
    if (x < lo || x > hi) {
        throw UsageError{std::string(opt) + ": " + std::string(v) + " is out of range " +
                         std::to_string(lo) + " to " + std::to_string(hi)};
    }
    return x;
}

std::uint64_t parse_seed(std::string_view v) {
    std::uint64_t x = 0;
    const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
    if (v.empty() || ec != std::errc{} || p != v.data() + v.size()) {
        throw UsageError{"--seed: not an unsigned 64-bit integer: '" + std::string(v) + "'"};
    }
    return x;
}

tg::JulianTime parse_start(std::string_view v) {
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (true) {
        const auto comma = v.find(',', pos);
        parts.push_back(v.substr(pos, comma == std::string_view::npos ? v.npos : comma - pos));
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    if (parts.size() != 3 && parts.size() != 4) {
        throw UsageError{"--start: expected YEAR,DAY,HOUR[,SECONDS], got '" + std::string(v) + "'"};
    }
    tg::JulianTime t;
    t.year = static_cast<std::int32_t>(parse_int("--start year", parts[0], 1, 2147));
    t.jday =
        static_cast<std::int32_t>(parse_int("--start day", parts[1], 1, tg::days_in_year(t.year)));
    t.hour = static_cast<std::int32_t>(parse_int("--start hour", parts[2], 0, 23));
    t.sec = parts.size() == 4
                ? static_cast<std::int32_t>(parse_int("--start seconds", parts[3], 0, 3599))
                : 0;
    return t;
}

std::string upper(std::string_view s) {
    std::string u(s);
    for (auto& c : u) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return u;
}

Options parse_args(int argc, char** argv, bool& help, bool& version) {
    Options o;
    help = false;
    version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string name;
        std::optional<std::string_view> inline_value;
        if (arg == "-h" || arg == "--help") {
            help = true;
            continue;
        }
        if (arg == "--version") {
            version = true;
            continue;
        }
        if (arg.starts_with("--version=")) {
            throw UsageError{"option '--version' doesn't allow an argument"};
        }
        if (arg == "--plume") {
            o.plume = true;
            continue;
        }
        if (arg.starts_with("--") && arg.size() > 2) {
            const auto eq = arg.find('=');
            name = std::string(arg.substr(0, eq));
            if (eq != std::string_view::npos) inline_value = arg.substr(eq + 1);
        } else if (arg == "-o") {
            name = "--output";
        } else if (arg.starts_with("-o")) {
            name = "--output";
            inline_value = arg.substr(2);
        } else {
            throw UsageError{"unexpected argument '" + std::string(arg) + "'"};
        }
        static constexpr std::string_view known[] = {
            "--output",   "--dataset-version", "--proj",   "--sources", "--types",
            "--groups",   "--records",         "--seed",   "--start",   "--step",
            "--comments", "--select-every",    "--source", "--control", "--plot"};
        bool is_known = false;
        for (const auto k : known) is_known = is_known || k == name;
        if (!is_known) throw UsageError{"unknown option '" + name + "'"};
        o.given.push_back(name);

        std::string_view v;
        if (inline_value) {
            v = *inline_value;
        } else if (i + 1 < argc) {
            v = argv[++i];
        } else {
            throw UsageError{name + " needs a value"};
        }

        if (name == "--output") {
            if (v.empty()) throw UsageError{"--output: empty file name"};
            o.output = v;
        } else if (name == "--dataset-version") {
            if (v != "1.0" && v != "1.1" && v != "TNG-3.0" && v != "7.0") {
                throw UsageError{"--dataset-version: must be 1.0, 1.1, TNG-3.0 or 7.0, not '" +
                                 std::string(v) + "'"};
            }
            o.version = v;
        } else if (name == "--proj") {
            const std::string p = upper(v);
            if (p != "UTM" && p != "LCC" && p != "PS" && p != "EM" && p != "LAZA" && p != "TTM") {
                throw UsageError{"--proj: must be UTM, LCC, PS, EM, LAZA or TTM, not '" +
                                 std::string(v) + "'"};
            }
            o.proj = p;
        } else if (name == "--sources") {
            o.sources = parse_int(name, v, 1, zephalor::MXSRC * zephalor::MXTYPES);
        } else if (name == "--types") {
            o.types = parse_int(name, v, 1, zephalor::MXTYPES);
        } else if (name == "--groups") {
            o.groups = parse_int(name, v, 0, std::numeric_limits<std::int32_t>::max());
        } else if (name == "--records") {
            o.records = parse_int(name, v, 0, zephalor::MXTRAK);
        } else if (name == "--seed") {
            o.seed = parse_seed(v);
        } else if (name == "--start") {
            o.start = parse_start(v);
        } else if (name == "--step") {
            o.step = parse_int(name, v, 1, 86400);
        } else if (name == "--comments") {
            o.comments = parse_int(name, v, 0, 100);
        } else if (name == "--select-every") {
            o.select_every = parse_int(name, v, 1, std::numeric_limits<std::int32_t>::max());
        } else if (name == "--source") {
            o.source = v;
        } else if (name == "--control") {
            if (v.empty()) throw UsageError{"--control: empty file name"};
            o.control = v;
        } else if (name == "--plot") {
            o.plot = v;
        }
    }
    if (help || version) return o;
    if (o.output.empty()) throw UsageError{"no output file given (-o FILE)"};
    if (o.plume) {
        for (const auto& n : o.given) {
            if (n != "--output" && n != "--seed" && n != "--source" && n != "--control" &&
                n != "--plot")
                throw UsageError{n + ": not used with --plume"};
        }
        return o;
    }
    const bool v1 = o.version == "1.0" || o.version == "1.1";
    if (v1 && o.types > 8)
        throw UsageError{"--types: version " + o.version + " has at most 8 source types"};
    if ((o.sources + o.types - 1) / o.types > zephalor::MXSRC) {
        throw UsageError{"--sources: more than " + std::to_string(zephalor::MXSRC) +
                         " sources per type; raise --types"};
    }
    return o;
}

// --- the synthetic run ----------------------------------------------------------------

struct Domain {
    double cx, cy, half; // centre and half width, km
    double dxkm;         // grid spacing, km
};

Domain domain_of(const std::string& proj) {
    if (proj == "LCC") return {0.0, 0.0, 1500.0, 12.0};
    if (proj == "PS") return {-1000.0, -2500.0, 1200.0, 10.0};
    if (proj == "EM") return {-8000.0, 4500.0, 800.0, 8.0};
    if (proj == "LAZA") return {200.0, -300.0, 600.0, 5.0};
    if (proj == "TTM") return {20.0, -10.0, 60.0, 0.5};
    return {500.0, 4200.0, 300.0, 2.0}; // UTM
}

struct Source {
    std::string name;
    std::int32_t type; // from 1
    std::int32_t num;  // from 1 within the type
    double x, y;       // km
    double height;     // release height, m
    double rise;       // final plume rise, m
    std::int32_t puffs = 0;
};

tg::HeaderFields make_header(const Options& o, const std::vector<Source>& src,
                             const std::vector<std::vector<std::string>>& names) {
    const Domain d = domain_of(o.proj);
    tg::HeaderFields h;
    h.version = o.version;
    h.label = "Synthetic puff-track data set";
    for (std::int64_t i = 0; i < o.comments; ++i) {
        h.comments.push_back(i == 0 ? "Synthetic puff tracks, " + std::to_string(src.size()) +
                                          " sources, seed " + std::to_string(o.seed)
                                    : "Comment line " + std::to_string(i + 1));
    }
    h.idtxt1 = "PUFF TRACK";
    h.idtxt2 = "SYNTHETIC";
    h.idtxt3 = "RUN 1";
    h.begyr = o.start.year;
    h.begjul = o.start.jday;
    h.beghr = o.start.hour;
    h.begsec = o.start.sec;
    h.tzone = "UTC-0500";
    h.nsteps = static_cast<std::int32_t>(o.groups);
    h.stepsec = static_cast<std::int32_t>(o.step);
    const auto ncell = static_cast<std::int32_t>(2.0 * d.half / d.dxkm);
    h.dxkm = static_cast<float>(d.dxkm);
    h.dykm = static_cast<float>(d.dxkm);
    h.x0km = static_cast<float>(d.cx - d.half);
    h.y0km = static_cast<float>(d.cy - d.half);
    h.ixbeg = 1;
    h.ixend = ncell;
    h.iybeg = 1;
    h.iyend = ncell;
    h.ntypes = static_cast<std::int32_t>(o.types);
    h.proj = o.proj;
    h.hemi = "N";
    h.utmzone = o.proj == "UTM" ? 17 : 0;
    h.datumid = o.proj == "LCC" ? "NWS-84" : "WGS-84";
    h.datumtxt = "02-21-2003";
    if (o.proj == "LCC") {
        h.prjtxt = {"40.0N", "97.0W", "33.0N", "45.0N"};
        h.prjval1 = 40.0f;
        h.prjval2 = -97.0f;
        h.prjval3 = 33.0f;
        h.prjval4 = 45.0f;
    } else if (o.proj == "PS") {
        h.prjtxt = {"90.0N", "105.0W", "60.0N", ""};
    } else if (o.proj == "EM") {
        h.prjtxt = {"0.0N", "0.0E", "", ""};
    } else if (o.proj == "LAZA") {
        h.prjtxt = {"45.0N", "100.0W", "", ""};
        h.falsex = 100.0f;
        h.falsey = -50.0f;
    } else if (o.proj == "TTM") {
        h.prjtxt = {"35.0N", "120.0W", "", ""};
        h.falsex = 500.0f;
    }
    h.units = "KM";
    h.srcnames = names;
    return h;
}

class Output {
  public:
    explicit Output(const std::string& path) : path_(path) {
        int err = 0;
        fd_ = zephalor::platform::open_write(path, true, err);
        if (fd_ < 0) fail(err);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() {
        int err = 0;
        if (fd_ >= 0) zephalor::platform::close(fd_, err);
    }
    void write(const std::string& bytes) {
        const char* p = bytes.data();
        std::size_t n = bytes.size();
        while (n > 0) {
            int err = 0;
            const long long k = zephalor::platform::write(fd_, p, n, err);
            if (k <= 0) fail(k == 0 ? zephalor::platform::no_space_error() : err);
            p += k;
            n -= static_cast<std::size_t>(k);
        }
    }
    void close() {
        const int fd = fd_;
        fd_ = -1;
        int err = 0;
        if (zephalor::platform::close(fd, err) != 0) fail(err);
    }

  private:
    // A file that cannot be written ends the program with status 1.
    [[noreturn]] void fail(int err) {
        zephalor::fail(1, std::string(prog) + ": cannot write '" + path_ +
                              "': " + zephalor::platform::error_text(err) + "\n");
    }
    std::string path_;
    int fd_ = -1;
};

// The control file, when asked for: the track file, the plot file and the source.
void write_control(const Options& o, const std::string& first_source) {
    if (!o.control) return;
    const std::string plot = o.plot ? *o.plot : o.output + ".plt";
    const std::string source = o.source ? *o.source : first_source;
    Output c(*o.control);
    c.write(tg::control_file_text(o.output, plot, source));
    c.close();
}

void generate(const Options& o) {
    SplitMix64 rng(o.seed);
    const Domain d = domain_of(o.proj);

    // Sources, spread over the types in equal shares (the first types take one more).
    std::vector<Source> src;
    std::vector<std::vector<std::string>> names(static_cast<std::size_t>(o.types));
    {
        const std::int64_t base = o.sources / o.types;
        const std::int64_t extra = o.sources % o.types;
        for (std::int64_t t = 0; t < o.types; ++t) {
            const std::int64_t n = base + (t < extra ? 1 : 0);
            for (std::int64_t j = 0; j < n; ++j) {
                char nm[24];
                std::snprintf(nm, sizeof nm, "STACK%03d", static_cast<int>(src.size() + 1));
                Source s;
                s.name = nm;
                s.type = static_cast<std::int32_t>(t + 1);
                s.num = static_cast<std::int32_t>(j + 1);
                s.x = d.cx + rng.uniform(-0.6, 0.6) * d.half;
                s.y = d.cy + rng.uniform(-0.6, 0.6) * d.half;
                s.height = rng.uniform(5.0, 250.0);
                s.rise = rng.uniform(0.0, 400.0);
                names[static_cast<std::size_t>(t)].push_back(s.name);
                src.push_back(std::move(s));
            }
        }
    }

    // The selected source.
    std::size_t sel = 0;
    if (o.source) {
        const std::string want = upper(*o.source);
        bool found = false;
        for (std::size_t i = 0; i < src.size(); ++i) {
            if (src[i].name == want) {
                sel = i;
                found = true;
            }
        }
        if (!found && o.select_every > 0) {
            throw UsageError{"--source: '" + *o.source + "' is not one of the generated sources"};
        }
    }

    // The run must end where YYYYMMDDHH still fits 32 bits.
    tg::JulianTime last{};
    try {
        last = tg::advance(o.start, o.groups * o.step);
    } catch (const std::overflow_error&) {
        last.year = std::numeric_limits<std::int32_t>::max();
    }
    if (last.year > 2147)
        throw UsageError{
            "the run would end after the year 2147; use fewer --groups or a shorter --step"};

    Output out(o.output);
    std::string buf;
    constexpr std::size_t chunk = std::size_t{1} << 20;
    buf.reserve(chunk + 64 * 1024);

    tg::write_header(buf, make_header(o, src, names));

    const auto nrec = static_cast<std::int32_t>(o.records);
    const std::size_t nsrc = src.size();
    std::size_t next_other = 0; // cycles over the sources other than the selected one
    tg::JulianTime tb = o.start;
    for (std::int64_t g = 0; g < o.groups; ++g) {
        std::size_t s = 0;
        if (o.select_every > 0) {
            if (g % o.select_every == 0 || nsrc == 1) {
                s = sel;
            } else {
                s = next_other;
                if (s == sel) s = (s + 1) % nsrc;
                next_other = (s + 1) % nsrc;
            }
        } else {
            s = static_cast<std::size_t>(g % static_cast<std::int64_t>(nsrc));
        }
        Source& so = src[s];
        const tg::JulianTime te = tg::advance(tb, o.step);

        tg::PeriodFields p;
        p.dathr_b = tg::julian_dathr(tb);
        p.sec_b = tb.sec;
        p.dathr_e = tg::julian_dathr(te);
        p.sec_e = te.sec;
        p.src_num = so.num;
        p.src_type = so.type;
        p.ipnum = ++so.puffs;
        tg::write_period(buf, p, nrec);

        // The puff of this group: released age0 seconds before the step began.
        const double u = rng.uniform(-12.0, 12.0); // wind, m/s
        const double v = rng.uniform(-12.0, 12.0);
        const double zi = rng.uniform(150.0, 2500.0);
        const auto age0 = static_cast<std::int64_t>(rng.below(16)) * o.step;
        for (std::int32_t k = 0; k < nrec; ++k) {
            const std::int64_t off = (static_cast<std::int64_t>(k) + 1) * o.step / nrec;
            const tg::JulianTime ts = tg::advance(tb, off);
            const double age = static_cast<double>(age0 + off);
            tg::TrackRecord t;
            t.ss_dathr = tg::julian_dathr(ts);
            t.ss_sec = ts.sec;
            t.x = static_cast<float>(so.x + u * age / 1000.0 + rng.uniform(-0.05, 0.05));
            t.y = static_cast<float>(so.y + v * age / 1000.0 + rng.uniform(-0.05, 0.05));
            const double z = so.height + so.rise * age / (age + 600.0);
            t.z = static_cast<float>(z);
            t.sig_y = static_cast<float>(1.0 + 0.45 * age);
            t.sig_z = static_cast<float>(1.0 + 0.12 * age / (1.0 + age / 5000.0));
            t.zi = static_cast<float>(zi);
            t.spare1 = static_cast<float>(u);
            t.age_sec = static_cast<float>(age);
            t.spare2 = static_cast<float>(v);
            t.pf_code = (z > zi ? 2 : 1) + (rng.below(8) == 0 ? 1 : 0);
            tg::write_track(buf, t);
        }
        if (buf.size() >= chunk) {
            out.write(buf);
            buf.clear();
        }
        tb = te;
    }
    out.write(buf);
    out.close();
    write_control(o, src.front().name);
}

void generate_plume(const Options& o) {
    const std::vector<std::string> names = tg::plume_sources();
    if (o.source) {
        bool found = false;
        for (const auto& n : names) found = found || n == upper(*o.source);
        if (!found)
            throw UsageError{"--source: '" + *o.source + "' is not one of the plume's stacks"};
    }
    std::string buf;
    tg::write_plume(buf, o.seed);
    Output out(o.output);
    out.write(buf);
    out.close();
    write_control(o, names.front());
}

} // namespace

int zephalor::trackgen::trackgen_main(int argc, char** argv) {
    try {
        bool help = false;
        bool version = false;
        const Options o = parse_args(argc, argv, help, version);
        if (help || version) {
            const std::string text = help ? std::string(usage_text) : zephalor::version_text(prog);
            if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) return 1;
            return 0;
        }
        if (o.plume) {
            generate_plume(o);
        } else {
            generate(o);
        }
        return 0;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s: %s (see --help)\n", prog, e.msg.c_str());
        return 2;
    } catch (...) {
        return zephalor::ending_status(
            prog, [](std::string_view t) { std::fwrite(t.data(), 1, t.size(), stderr); });
    }
}
