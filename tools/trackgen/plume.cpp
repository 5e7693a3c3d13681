// The plume run of zephalor-trackgen (see plume.h).
#include "tools/trackgen/plume.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/trackgen/splitmix.h"
#include "tools/trackgen/trackwriter.h"

namespace zephalor::trackgen {
namespace {

// --- arithmetic that gives the same bits everywhere -----------------------------------
// The C libraries' sin and cbrt differ in their last bits between platforms; these use
// only the correctly rounded operations (+ - * / and sqrt).

constexpr double pi = 3.14159265358979323846;

// Sine of an angle in degrees: reduced to [-90, 90], then its Taylor series to x^19
// (error below 1e-13 there).
double sin_deg(double deg) {
    double a = deg - 360.0 * std::floor(deg / 360.0); // [0, 360)
    if (a > 180.0) a -= 360.0;                        // (-180, 180]
    if (a > 90.0) {
        a = 180.0 - a;
    } else if (a < -90.0) {
        a = -180.0 - a;
    }
    const double x = a * (pi / 180.0);
    const double x2 = x * x;
    double term = x;
    double sum = x;
    for (int n = 1; n <= 9; ++n) {
        const double k = 2.0 * n;
        term = -term * x2 / (k * (k + 1.0));
        sum += term;
    }
    return sum;
}

double cos_deg(double deg) {
    return sin_deg(deg + 90.0);
}

// Cube root of v >= 0 by Newton's iteration from above, which decreases to the root.
double cube_root(double v) {
    if (!(v > 0.0)) return 0.0;
    double y = v > 1.0 ? v : 1.0;
    for (int i = 0; i < 200; ++i) {
        const double next = (2.0 * y + v / (y * y)) / 3.0;
        if (!(next < y)) break;
        y = next;
    }
    return y;
}

// --- the setting ----------------------------------------------------------------------

struct Stack {
    const char* name;
    double x_km, y_km; // in the LCC below
    double height_m;   // stack height
    double flux;       // Briggs buoyancy flux F, m^4/s^3
    double x_final_m;  // distance of the final rise, 119 F^0.4 m (F >= 55)
};

// The towns' positions (longitude and latitude projected with the header's LCC on WGS 84):
// Deer Park 29.72N 95.13W, Baytown 29.75N 95.01W, Texas City 29.38N 94.92W, Thompsons
// 29.48N 95.63W. The stacks are invented.
constexpr Stack stacks[] = {
    {"DEERPARK", -12.574, 24.385, 90.0, 150.0, 883.0},
    {"BAYTOWN", -0.967, 27.702, 120.0, 400.0, 1307.0},
    {"TEXASCITY", 7.764, -13.294, 60.0, 80.0, 687.0},
    {"THOMPSONS", -61.080, -2.051, 180.0, 500.0, 1429.0},
};

// The domain: 300 km square, 2 km cells, centred on the projection's origin.
constexpr double x0_km = -150.0;
constexpr double y0_km = -150.0;
constexpr double cell_km = 2.0;
constexpr std::int32_t cells = 150;

constexpr JulianTime run_start{2021, 166, 6, 0}; // 15 June 2021, 06:00 UTC-0600
constexpr std::int32_t group_sec = 900;          // a snapshot group every 15 minutes
constexpr std::int32_t sample_sec = 300;         // a track record every 5 minutes
constexpr std::int32_t groups = 40;              // 10 hours
constexpr std::int32_t samples_per_group = group_sec / sample_sec;
constexpr std::int32_t samples = groups * samples_per_group;
constexpr std::int32_t max_age_samples = 4 * 3600 / sample_sec; // followed for 4 hours
constexpr double substep_sec = 60.0;                            // the integration step
constexpr int substeps = sample_sec / 60;

// The hour's weather, at the whole hours from 06:00 to 16:00 local time; linear between
// them. The wind (where it blows from, degrees) veers from a north-north-easterly land
// breeze through a lull to a south-easterly sea breeze that freshens in the afternoon.
constexpr double wind_from[] = {20, 25, 35, 50, 70, 95, 115, 130, 140, 145, 150};
constexpr double wind_10m[] = {2.5, 2.6, 2.4, 2.0, 1.8, 2.2, 3.0, 4.0, 4.8, 5.2, 5.0}; // m/s
constexpr double mixing_m[] = {250, 350, 550, 800, 1050, 1300, 1500, 1650, 1700, 1700, 1650};
// Pasquill-Gifford class of the hour beginning at 06:00, 07:00, ... (0 = A ... 5 = F).
constexpr int stability[] = {3, 2, 1, 1, 0, 1, 1, 2, 2, 2, 2};
constexpr int hours = static_cast<int>(std::size(wind_from));

struct Weather {
    double from_deg;
    double speed10;
    double zi;
    int pg_class;
};

Weather weather_at(double t_sec) {
    double h = t_sec / 3600.0;
    if (h < 0.0) h = 0.0;
    if (h > hours - 1) h = hours - 1;
    const int i = h >= hours - 1 ? hours - 2 : static_cast<int>(h);
    const double f = h - i;
    const auto lerp = [i, f](const double(&v)[hours]) {
        const auto k = static_cast<std::size_t>(i);
        return v[k] + (v[k + 1] - v[k]) * f;
    };
    return {lerp(wind_from), lerp(wind_10m), lerp(mixing_m),
            stability[static_cast<std::size_t>(h >= hours - 1 ? hours - 1 : i)]};
}

// The wind at height z: a little faster and veered aloft.
double speed_at(const Weather& w, double z) {
    return w.speed10 * (1.0 + 0.4 * z / (z + 200.0));
}
double from_at(const Weather& w, double z) {
    return w.from_deg + 10.0 * (z < 1000.0 ? z : 1000.0) / 1000.0;
}

// Briggs's rural dispersion curves, sigma in m at a downwind distance x in m.
double sigma_y(int c, double x) {
    static constexpr double a[] = {0.22, 0.16, 0.11, 0.08, 0.06, 0.04};
    return a[static_cast<std::size_t>(c)] * x / std::sqrt(1.0 + 0.0001 * x);
}
double sigma_z(int c, double x) {
    switch (c) {
    case 0:
        return 0.20 * x;
    case 1:
        return 0.12 * x;
    case 2:
        return 0.08 * x / std::sqrt(1.0 + 0.0002 * x);
    case 3:
        return 0.06 * x / std::sqrt(1.0 + 0.0015 * x);
    case 4:
        return 0.03 * x / (1.0 + 0.0003 * x);
    default:
        return 0.016 * x / (1.0 + 0.0003 * x);
    }
}

// A spread grown by `dx` metres of travel in class c: from the distance at which the
// class's curve reaches the present spread (the virtual distance, found by bisection), so
// that a puff carries its spread on when the class changes. Never shrinks.
double grow(double (*curve)(int, double), int c, double sigma, double dx) {
    double lo = 0.0;
    double hi = 1.0e6;
    if (curve(c, hi) > sigma) {
        for (int i = 0; i < 60; ++i) {
            const double mid = 0.5 * (lo + hi);
            if (curve(c, mid) < sigma) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
    }
    const double s = curve(c, hi + dx);
    return s > sigma ? s : sigma;
}

// One puff's track records, with the sample index (from 1) of each.
struct Sample {
    std::int32_t index;
    TrackRecord rec;
};

void follow_puff(const Stack& st, std::int32_t first_sample, SplitMix64& rng,
                 std::vector<Sample>& out) {
    out.clear();
    const double t_release = static_cast<double>(first_sample) * sample_sec;
    const Weather w0 = weather_at(t_release);
    double us = speed_at(w0, st.height_m);
    if (us < 1.0) us = 1.0;
    const double rise_k = 1.6 * cube_root(st.flux) / us;
    const double final_rise = rise_k * cube_root(st.x_final_m) * cube_root(st.x_final_m);

    double x = st.x_km * 1000.0; // m
    double y = st.y_km * 1000.0;
    double travel = 0.0;
    double sy = 3.0; // the spreads at the stack top, m
    double sz = 3.0;
    double mu = 0.0; // the puff's own meander, m/s (Ornstein-Uhlenbeck, 0.4 m/s, 15 min)
    double mv = 0.0;
    const double keep = 1.0 - substep_sec / 900.0;
    const double kick = 0.4 * std::sqrt(2.0 * substep_sec / 900.0) * std::sqrt(3.0);

    for (std::int32_t m = first_sample; m <= samples; ++m) {
        if (m > first_sample) {
            for (int k = 0; k < substeps; ++k) {
                const double t = static_cast<double>(m - 1) * sample_sec + k * substep_sec;
                const Weather w = weather_at(t);
                const double r = cube_root(travel);
                const double rise = rise_k * r * r;
                const double z = st.height_m + (rise < final_rise ? rise : final_rise);
                const double u = speed_at(w, z);
                const double dir = from_at(w, z);
                mu = mu * keep + kick * rng.uniform(-1.0, 1.0);
                mv = mv * keep + kick * rng.uniform(-1.0, 1.0);
                const double vx = -u * sin_deg(dir) + mu;
                const double vy = -u * cos_deg(dir) + mv;
                x += vx * substep_sec;
                y += vy * substep_sec;
                const double dx = u * substep_sec;
                travel += dx;
                sy = grow(sigma_y, w.pg_class, sy, dx);
                sz = grow(sigma_z, w.pg_class, sz, dx);
            }
        }
        const double t = static_cast<double>(m) * sample_sec;
        const double xk = x / 1000.0;
        const double yk = y / 1000.0;
        if (xk < x0_km || xk > x0_km + cells * cell_km || yk < y0_km ||
            yk > y0_km + cells * cell_km)
            break;
        const Weather w = weather_at(t);
        const double r = cube_root(travel);
        const double rise = rise_k * r * r;
        const double z = st.height_m + (rise < final_rise ? rise : final_rise);
        const double u = speed_at(w, z);
        const double dir = from_at(w, z);

        const JulianTime ts = advance(run_start, static_cast<std::int64_t>(m) * sample_sec);
        TrackRecord rec;
        rec.ss_dathr = julian_dathr(ts);
        rec.ss_sec = ts.sec;
        rec.x = static_cast<float>(xk);
        rec.y = static_cast<float>(yk);
        rec.z = static_cast<float>(z);
        // sigma-y in the header's units (km), as x and y are, so that a puff's spread
        // and its position share one scale; sigma-z in metres, as the heights are.
        rec.sig_y = static_cast<float>(sy / 1000.0);
        rec.sig_z = static_cast<float>(sz);
        rec.zi = static_cast<float>(w.zi);
        rec.spare1 = static_cast<float>(-u * sin_deg(dir)); // the wind, m/s
        rec.age_sec = static_cast<float>(t - t_release);
        rec.spare2 = static_cast<float>(-u * cos_deg(dir));
        rec.pf_code = z > w.zi ? 2 : 1; // above the mixed layer
        out.push_back({m, rec});
        if (m - first_sample >= max_age_samples) break;
    }
}

HeaderFields plume_header() {
    HeaderFields h;
    h.version = "7.0";
    h.label = "Plumes of four stacks on Galveston Bay (synthetic)";
    h.comments = {"Synthetic plumes: a puff every 5 minutes from each of 4 stacks, 15 June 2021 "
                  "06:00-16:00 local standard time",
                  "Wind veering from a NNE land breeze to a SE sea breeze; Briggs rural sigmas and "
                  "plume rise"};
    h.idtxt1 = "PUFF TRACK";
    h.idtxt2 = "PLUME";
    h.idtxt3 = "15 JUN 2021";
    h.begyr = run_start.year;
    h.begjul = run_start.jday;
    h.beghr = run_start.hour;
    h.begsec = run_start.sec;
    h.tzone = "UTC-0600";
    h.nsteps = groups;
    h.stepsec = group_sec;
    h.dxkm = static_cast<float>(cell_km);
    h.dykm = static_cast<float>(cell_km);
    h.x0km = static_cast<float>(x0_km);
    h.y0km = static_cast<float>(y0_km);
    h.ixbeg = 1;
    h.ixend = cells;
    h.iybeg = 1;
    h.iyend = cells;
    h.ntypes = 1;
    h.proj = "LCC";
    h.hemi = "N";
    h.utmzone = 0;
    h.datumid = "WGS-84";
    h.datumtxt = "02-21-2003";
    h.prjtxt = {"29.5N", "95.0W", "28.0N", "31.0N"};
    h.prjval1 = 29.5f;
    h.prjval2 = -95.0f;
    h.prjval3 = 28.0f;
    h.prjval4 = 31.0f;
    h.units = "KM";
    h.srcnames = {plume_sources()};
    return h;
}

} // namespace

std::vector<std::string> plume_sources() {
    std::vector<std::string> names;
    for (const Stack& s : stacks) names.emplace_back(s.name);
    return names;
}

void write_plume(std::string& out, std::uint64_t seed) {
    write_header(out, plume_header());

    // Every puff's records first (a puff is released at each sample time, numbered from 1
    // per stack), then the groups period by period: in each, the puffs that have records
    // in it, stack by stack and by puff number.
    constexpr std::size_t nstack = std::size(stacks);
    std::vector<std::vector<std::vector<Sample>>> puffs(nstack);
    for (std::size_t s = 0; s < nstack; ++s) {
        puffs[s].resize(static_cast<std::size_t>(samples));
        for (std::int32_t p = 1; p <= samples; ++p) {
            SplitMix64 rng(seed ^
                           (0x9E3779B97F4A7C15ull * (s * 1000 + static_cast<std::size_t>(p))));
            follow_puff(stacks[s], p, rng, puffs[s][static_cast<std::size_t>(p - 1)]);
        }
    }

    std::vector<TrackRecord> recs;
    for (std::int32_t g = 0; g < groups; ++g) {
        const std::int32_t lo = g * samples_per_group + 1;
        const std::int32_t hi = lo + samples_per_group - 1;
        const JulianTime tb = advance(run_start, static_cast<std::int64_t>(g) * group_sec);
        const JulianTime te = advance(tb, group_sec);
        for (std::size_t s = 0; s < nstack; ++s) {
            for (std::size_t p = 0; p < puffs[s].size(); ++p) {
                recs.clear();
                for (const Sample& smp : puffs[s][p]) {
                    if (smp.index >= lo && smp.index <= hi) recs.push_back(smp.rec);
                }
                if (recs.empty()) continue;
                PeriodFields per;
                per.dathr_b = julian_dathr(tb);
                per.sec_b = tb.sec;
                per.dathr_e = julian_dathr(te);
                per.sec_e = te.sec;
                per.src_num = static_cast<std::int32_t>(s + 1);
                per.src_type = 1;
                per.ipnum = static_cast<std::int32_t>(p + 1);
                write_group(out, per, recs);
            }
        }
    }
}

} // namespace zephalor::trackgen
