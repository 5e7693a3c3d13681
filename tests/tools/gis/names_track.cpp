// Writes a small track file whose source names hold markup, XML's special characters,
// "]]>", a Latin-1 byte, a control character and a name given twice, for the tests that
// read zephalor-gis's styles, balloons and labels back.
//
//     gis_names_track FILE
#include <cstdio>
#include <string>
#include <vector>

#include "tools/trackgen/trackwriter.h"

namespace {

using namespace zephalor::trackgen;

// The time, the place and an age of 600 s plus sec vary; the other values set here are fixed.
TrackRecord record(int32_t dathr, int32_t sec, float x, float y) {
    TrackRecord t;
    t.ss_dathr = dathr;
    t.ss_sec = sec;
    t.x = x;
    t.y = y;
    t.z = 50.0f;
    t.sig_y = 120.0f;
    t.sig_z = 30.0f;
    t.zi = 900.0f;
    t.age_sec = 600.0f + static_cast<float>(sec);
    t.pf_code = 1;
    return t;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: gis_names_track FILE\n", stderr);
        return 2;
    }
    HeaderFields h;
    // The outer list runs by source type, the inner by source number. The hex escape in "ctl\x01z"
    // ends at z, which is no hex digit; a letter from a to f there would be taken into it.
    h.srcnames = {{"<b>x</b>", "a&b \"q\" ']]>", std::string("caf\xe9"), "ctl\x01z"}, {"<b>x</b>"}};
    h.comments = {"names as data"};
    h.begyr = 2020;
    h.begjul = 1;
    h.beghr = 0;
    h.nsteps = 2;
    h.stepsec = 3600;
    h.tzone = "UTC+0000";
    h.proj = "UTM";
    h.utmzone = 17;
    h.hemi = "N";
    h.datumid = "WGS-84";
    h.units = "KM";
    std::string out;
    write_header(out, h);
    // These pairs index srcnames from 1, so a name added there needs its pair here.
    const std::pair<int32_t, int32_t> sources[] = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 1}};
    for (int32_t hour = 0; hour < 2; ++hour) {
        int k = 0;
        for (const auto& [type, number] : sources) {
            PeriodFields p;
            p.src_type = type;
            p.src_num = number;
            p.ipnum = 1;
            p.dathr_b = 202000100 + hour;
            p.dathr_e = 202000101 + hour;
            const float x = 500.0f + 10.0f * static_cast<float>(k++), y = 4200.0f;
            // Each source's puff 1 moves east 0.5 km per record: the first source goes through x
            // 500, 500.5, 501 and 501.5 over the two hours.
            const std::vector<TrackRecord> recs = {
                record(202000100 + hour, 1800, x + static_cast<float>(hour), y),
                record(202000101 + hour, 0, x + static_cast<float>(hour) + 0.5f, y)};
            write_group(out, p, recs);
        }
    }
    std::FILE* f = std::fopen(argv[1], "wb");
    // fclose counts as part of the write, since buffered bytes may fail only when flushed.
    if (f == nullptr || std::fwrite(out.data(), 1, out.size(), f) != out.size() ||
        std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
