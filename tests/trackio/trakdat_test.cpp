// Passing over the track records of another source's group: records of the written
// length are stepped over in the read buffer, any other length goes through the framing
// rules, and the reader ends exactly after the group whatever the block size. Reading
// them gives the same twelve values in the same fields on either way, and the same as a
// copied record decoded.

#include <bit>
#include <memory>

#include <gtest/gtest.h>

#include "support/bytes.h"
#include "support/testutil.h"
#include "textio/halt.h"
#include "trackio/recread.h"
#include "trackio/trakdat.h"

namespace zephalor {
namespace {

using test::le32;
using test::record;

// A record of `len` data bytes whose first word is `tag`.
std::string data_record(uint32_t len, int32_t tag) {
    std::string d = le32(tag);
    d.resize(len < 4 ? 4 : len, '\x5a');
    d.resize(len);
    return record(d);
}

struct SkipCase {
    const char* name;
    std::vector<uint32_t> lengths; // data bytes of each track record of the group
};

class SkipTracks : public ::testing::TestWithParam<std::tuple<SkipCase, std::size_t>> {};

TEST_P(SkipTracks, EndsRightAfterTheGroup) {
    const auto& [c, block] = GetParam();
    std::string bytes;
    for (std::size_t i = 0; i < c.lengths.size(); ++i)
        bytes += data_record(c.lengths[i], static_cast<int32_t>(i));
    const uint64_t group_end = bytes.size();
    bytes += data_record(48, 777); // what follows: as long as a track record

    test::TempDir dir;
    const std::string path = dir.file("track.dat");
    test::write_file(path, bytes);
    TrackFile trk;
    trk.attach(test::open_read(path), "track file 'track.dat'", block);
    skip_tracks(trk, static_cast<int32_t>(c.lengths.size()));
    EXPECT_EQ(trk.offset(), group_end);
    int32_t next = 0;
    ASSERT_EQ(recread(trk, {d_int(next)}, false, "next"), RecStatus::done);
    EXPECT_EQ(next, 777);
}

// Twelve distinct words of record i: every field gets a value of its own, the reals
// among them with bit patterns that no conversion keeps by accident (a NaN, a negative
// zero, a subnormal).
std::vector<uint32_t> words_of(int32_t i) {
    std::vector<uint32_t> w(12);
    for (uint32_t j = 0; j < 12; ++j) w[j] = 0x01020304u * (j + 1) + static_cast<uint32_t>(i);
    w[2] = 0x7fc00001u + static_cast<uint32_t>(i); // x: a quiet NaN with a payload
    w[3] = 0x80000000u;                            // y: -0
    w[4] = 0x00000001u + static_cast<uint32_t>(i); // z: subnormal
    w[11] = static_cast<uint32_t>(-1 - i);         // pf_code: negative
    return w;
}

std::string words_record(uint32_t len, int32_t i) {
    std::string d;
    for (uint32_t w : words_of(i)) d += le32(static_cast<int32_t>(w));
    d.resize(len, '\x5a');
    return record(d);
}

// The words of element k of t, in the file's field order.
std::vector<uint32_t> fields(const Trak& t, int k) {
    auto bits = [](float v) { return std::bit_cast<uint32_t>(v); };
    return {static_cast<uint32_t>(t.ss_dathr[k]),
            static_cast<uint32_t>(t.ss_sec[k]),
            bits(t.x[k]),
            bits(t.y[k]),
            bits(t.z[k]),
            bits(t.sig_y[k]),
            bits(t.sig_z[k]),
            bits(t.zi[k]),
            bits(t.spare1[k]),
            bits(t.age_sec[k]),
            bits(t.spare2[k]),
            static_cast<uint32_t>(t.pf_code[k])};
}

TEST_P(SkipTracks, ReadAndCopiedRecordsGiveTheFileOrderOfValues) {
    const auto& [c, block] = GetParam();
    std::string bytes;
    for (std::size_t i = 0; i < c.lengths.size(); ++i)
        bytes += words_record(std::max<uint32_t>(c.lengths[i], 48), static_cast<int32_t>(i));
    test::TempDir dir;
    const std::string path = dir.file("track.dat");
    test::write_file(path, bytes);
    const auto n = static_cast<int32_t>(c.lengths.size());

    auto read = std::make_unique<Trak>();
    TrackFile trk;
    trk.attach(test::open_read(path), "track file 'track.dat'", block);
    read_tracks(trk, *read, n);
    EXPECT_EQ(trk.offset(), bytes.size());

    auto decoded = std::make_unique<Trak>();
    std::vector<unsigned char> framed(static_cast<std::size_t>(n) * kFramedTrack + 1);
    TrackFile again;
    again.attach(test::open_read(path), "track file 'track.dat'", block);
    copy_tracks(again, framed.data(), n);
    for (int32_t k = 0; k < n; ++k) {
        SCOPED_TRACE(k);
        decode_track(framed.data() + static_cast<std::size_t>(k) * kFramedTrack, *decoded, k);
        EXPECT_EQ(fields(*read, k), words_of(k));
        EXPECT_EQ(fields(*decoded, k), words_of(k));
    }
}

std::vector<uint32_t> repeat(std::size_t n, uint32_t len) {
    return std::vector<uint32_t>(n, len);
}
std::vector<uint32_t> mixed() {
    std::vector<uint32_t> v = repeat(7, 48);
    v.push_back(60);
    v.insert(v.end(), 5, 48);
    v.push_back(1000);
    v.insert(v.end(), 9, 48);
    v.push_back(49);
    v.push_back(48);
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, SkipTracks,
    ::testing::Combine(::testing::Values(SkipCase{"none", {}}, SkipCase{"one", {48}},
                                         SkipCase{"two_hundred", repeat(200, 48)},
                                         SkipCase{"longer_ones_between", mixed()},
                                         SkipCase{"all_longer", repeat(30, 52)}),
                       ::testing::Values(std::size_t{64}, std::size_t{100}, std::size_t{4096})),
    [](const auto& param_info) {
        return std::string(std::get<0>(param_info.param).name) + "_block" +
               std::to_string(std::get<1>(param_info.param));
    });

// The status of the run-time failure raised while passing over the group, or -1.
int skip_status(const std::string& bytes, int32_t ntrk, std::size_t block) {
    test::TempDir dir;
    const std::string path = dir.file("track.dat");
    test::write_file(path, bytes);
    TrackFile trk;
    trk.attach(test::open_read(path), "track file 'track.dat'", block);
    try {
        skip_tracks(trk, ntrk);
    } catch (const RunFailure& e) {
        return e.status;
    }
    return -1;
}

TEST(SkipTracksFailures, ShortRecordAndEndOfFileInsideTheGroup) {
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += data_record(48, i);
    const std::string short_fifth = ten.substr(0, 4 * 56) + data_record(44, 4) + ten.substr(5 * 56);
    for (std::size_t block : {std::size_t{64}, std::size_t{4096}}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(skip_status(ten, 10, block), -1);
        EXPECT_EQ(skip_status(short_fifth, 10, block), 8); // shorter than a track record
        EXPECT_EQ(skip_status(ten, 11, block), 12);        // the file ends inside the group
        EXPECT_EQ(skip_status(ten.substr(0, 9 * 56 + 30), 10, block), 12); // cut in a record
    }
}

} // namespace
} // namespace zephalor
