// A track file in which many puffs are in the air at once, for the page's frame-rate
// figure: PUFFS puffs of three LCC sources, each in every one of PERIODS snapshot groups
// of 900 s with RECORDS track records, drifting with its own wind and growing.
//
//   page_plume_track OUTPUT [PUFFS] [PERIODS] [RECORDS]      (default 10000 20 5)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/trackgen/trackwriter.h"

namespace tg = zephalor::trackgen;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: page_plume_track OUTPUT [PUFFS] [PERIODS] [RECORDS]\n");
        return 2;
    }
    // With the defaults the file holds 10000 * 20 = 200000 groups and 1000000 track records.
    const int puffs = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int periods = argc > 3 ? std::atoi(argv[3]) : 20;
    const int records = argc > 4 ? std::atoi(argv[4]) : 5;
    constexpr int kStep = 900;
    tg::HeaderFields h;
    h.label = "Many puffs at once";
    h.comments = {"Frame-rate case of the page"};
    h.tzone = "UTC-0500";
    h.begyr = 2019, h.begjul = 200, h.beghr = 0;
    // The step count and length must agree with the period loop below, which uses the same two
    // values.
    h.nsteps = periods;
    h.stepsec = kStep;
    h.proj = "LCC";
    h.datumid = "NWS-84";
    h.prjtxt = {"40.0N", "97.0W", "33.0N", "45.0N"};
    h.prjval1 = 40.0f, h.prjval2 = -97.0f, h.prjval3 = 33.0f, h.prjval4 = 45.0f;
    h.utmzone = 0;
    h.srcnames = {{"NORTH", "CENTRE", "SOUTH"}};
    std::string out;
    tg::write_header(out, h);
    uint64_t state = 12345;
    // A linear congruential generator modulo 2^64. Its low bits repeat with short periods, so only
    // the upper 53 are used.
    auto uniform = [&](double lo, double hi) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return lo + (hi - lo) * static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    // Start position in km, wind in m/s and the age in seconds at the start of the file.
    struct Puff {
        double x0, y0, u, v, age0;
    };
    std::vector<Puff> ps(static_cast<std::size_t>(puffs));
    for (int p = 0; p < puffs; ++p) {
        const int s = p % 3;
        // Braces evaluate their elements from left to right, so the three draws always go to u, v
        // and age0 in that order and the output is reproducible.
        ps[static_cast<std::size_t>(p)] = {-20.0 + 20.0 * s, 30.0 - 30.0 * s, uniform(2, 9),
                                           uniform(-4, 4), uniform(0, 20000)};
    }
    const tg::JulianTime start{2019, 200, 0, 0};
    // One buffer serves all groups; the loop sets the same fields of every record again before
    // each write.
    std::vector<tg::TrackRecord> recs(static_cast<std::size_t>(records));
    for (int k = 0; k < periods; ++k) {
        const tg::JulianTime tb = tg::advance(start, static_cast<int64_t>(k) * kStep);
        const tg::JulianTime te = tg::advance(start, static_cast<int64_t>(k + 1) * kStep);
        for (int p = 0; p < puffs; ++p) {
            const Puff& q = ps[static_cast<std::size_t>(p)];
            tg::PeriodFields f;
            f.dathr_b = tg::julian_dathr(tb), f.sec_b = tb.sec;
            f.dathr_e = tg::julian_dathr(te), f.sec_e = te.sec;
            // Source and puff number together identify a puff and stay the same in all periods: p
            // = 7 is puff 3 of source 2.
            f.src_type = 1, f.src_num = p % 3 + 1, f.ipnum = p / 3 + 1;
            for (int r = 0; r < records; ++r) {
                // Records are spread over the period and the last falls exactly on its end: with
                // five, the offsets in the first period are 180, 360, 540, 720 and 900 s.
                const int64_t off = static_cast<int64_t>(k) * kStep + (r + 1) * kStep / records;
                const tg::JulianTime ts = tg::advance(start, off);
                const double age = q.age0 + static_cast<double>(off);
                tg::TrackRecord& t = recs[static_cast<std::size_t>(r)];
                t.ss_dathr = tg::julian_dathr(ts), t.ss_sec = ts.sec;
                // Position follows from the total age, so puffs are already strung out downwind in
                // the first period. At 5 m/s and 10000 s a puff is 50 km from its source.
                t.x = static_cast<float>(q.x0 + q.u * age / 1000.0);
                t.y = static_cast<float>(q.y0 + q.v * age / 1000.0);
                // The height climbs from 50 m towards 450 m without reaching it; at 3000 s it is
                // 250 m.
                t.z = static_cast<float>(50.0 + 400.0 * age / (age + 3000.0));
                // sigma-y in the header's units (km), as x and y are; sigma-z in metres.
                t.sig_y = static_cast<float>(std::min(1.0 + 0.1 * age, 3000.0) / 1000.0);
                t.sig_z = static_cast<float>(std::min(1.0 + 0.05 * age, 800.0));
                t.zi = 1200.0f;
                t.age_sec = static_cast<float>(age);
                t.pf_code = 1;
            }
            tg::write_group(out, f, recs);
        }
    }
    std::FILE* f = std::fopen(argv[1], "wb");
    // Closing is part of the test because buffered bytes may fail only when they are flushed.
    if (f == nullptr || std::fwrite(out.data(), 1, out.size(), f) != out.size() ||
        std::fclose(f) != 0) {
        std::fprintf(stderr, "page_plume_track: cannot write '%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
