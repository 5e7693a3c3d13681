// The data lines of a group as compose_group writes them (built for x86-64-v3 too, and then
// run in that build on a processor that has it) against data_line's, one line at a time.
#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "params.h"
#include "plot/data_line.h"

namespace zephalor {
namespace {

TEST(DataLines, TheGroupsLinesAreTheLinesOneByOne) {
    std::mt19937 rng(3);
    auto trak = std::make_unique<Trak>();
    // Every kind of float: any bit pattern (NaNs, infinities, subnormals, zeros of both
    // signs among them), and values of the magnitudes the model writes.
    std::uniform_int_distribution<uint32_t> bits;
    std::uniform_real_distribution<float> plain(-1e4f, 1e4f);
    for (int round = 0; round < 50; ++round) {
        for (int k = 0; k < MXTRAK; ++k) {
            auto value = [&] { return k % 2 ? std::bit_cast<float>(bits(rng)) : plain(rng); };
            trak->ss_dathr[k] = 202000100 + k / 50;
            trak->ss_sec[k] = static_cast<int32_t>(bits(rng)) >> (k % 32);
            trak->x[k] = value(), trak->y[k] = value(), trak->z[k] = value();
            trak->sig_y[k] = value(), trak->sig_z[k] = value(), trak->zi[k] = value();
            trak->age_sec[k] = value();
            trak->pf_code[k] = static_cast<int32_t>(bits(rng)) >> (31 - k % 32);
        }
        Group g;
        g.per.ntrk = MXTRAK;
        g.per.ipnum = round;
        g.dathr_b = 2020010100;
        g.dathr_e = 2020010101;
        std::vector<char> whole(static_cast<std::size_t>(MXTRAK) * kDataLineRoom);
        SnapshotDates dates;
        const GroupLines lines = compose_group(whole.data(), g, *trak, dates);
        ASSERT_EQ(lines.lines, MXTRAK);
        std::string one_by_one;
        const LineTail tail = line_tail(g);
        SnapshotDates each;
        char line[kDataLineRoom];
        for (int k = 0; k < MXTRAK; ++k) {
            ASSERT_TRUE(each.set(trak->ss_dathr[k]));
            one_by_one.append(line, data_line(line, *trak, k, each.text(), tail));
        }
        ASSERT_EQ(std::string(whole.data(), lines.end), one_by_one) << round;
    }
}

} // namespace
} // namespace zephalor
