// Framed records: assignment, skipped remainders, end of file, records too short.
#include <thread>

#include <gtest/gtest.h>

#include "support/bytes.h"
#include "support/largefile.h"
#include "support/run.h"
#include "support/testutil.h"
#include "textio/halt.h"
#include "trackio/recread.h"

namespace zephalor {
namespace {

using test::le32;
using test::lef;
using test::record;

// A track file holding `bytes`, read with blocks of `block` bytes.
class Fixture {
  public:
    // Both members are built before this body runs, so dir_ can be used although it is declared
    // after trk. Keeping it as a member makes the directory last as long as the fixture.
    explicit Fixture(const std::string& bytes, std::size_t block = 4096) {
        std::string path = dir_.file("track.dat");
        test::write_file(path, bytes);
        trk.attach(test::open_read(path), "track file 'track.dat'", block);
    }
    TrackFile trk;

  private:
    test::TempDir dir_;
};

// Bare data words, low byte first, with no framing; record() puts the length words around them.
std::string ints(std::initializer_list<int32_t> v) {
    std::string s;
    for (int32_t x : v) s += le32(x);
    return s;
}

// The status of a run-time failure raised by f, or -1.
template <class F> int failure_status(F&& f) {
    // Other exceptions pass through and fail the test. The statuses expected below are 8 for a
    // record too short and 12 for an end of file that was not accepted.
    try {
        f();
    } catch (const RunFailure& e) {
        return e.status;
    }
    return -1;
}

// Each record occupies its data plus two length words of four bytes. The first is 32 + 8 = 40
// bytes; the second holds 2 + 9 + 1 = 12 words, so 48 + 8 = 56, and the offset ends at 96.
TEST(Recread, TwoRecordsConsumeTheirWholeLength) {
    std::string rec2 = ints({7, 8});
    for (int i = 0; i < 9; ++i) rec2 += lef(0.5f * static_cast<float>(i));
    rec2 += le32(int32_t{-9});
    Fixture f(record(ints({1, 2, 3, 4, 5, 6, 7, 8})) + record(rec2));
    int32_t a[8];
    ASSERT_EQ(recread(f.trk, {d_ints(a, 8)}, false, "first"), RecStatus::done);
    EXPECT_EQ(a[7], 8);
    EXPECT_EQ(f.trk.offset(), 40u);
    int32_t i1, i2, i3;
    float r[9];
    // One destination per item, in file order: recread fills them one after another, so integers
    // and reals can be mixed within a record.
    Dest dests[12];
    dests[0] = d_int(i1), dests[1] = d_int(i2);
    for (int i = 0; i < 9; ++i) dests[2 + i] = d_real(r[i]);
    dests[11] = d_int(i3);
    ASSERT_EQ(recread(f.trk, dests, false, "second"), RecStatus::done);
    EXPECT_EQ(f.trk.offset(), 96u);
    EXPECT_EQ(i2, 8);
    EXPECT_EQ(r[8], 4.0f);
    EXPECT_EQ(i3, -9);
    // The file ends exactly between records and the third argument accepts that, so the result is
    // a status and not a failure.
    EXPECT_EQ(recread(f.trk, {d_int(i1)}, true, "third"), RecStatus::end);
}

// Eight of ten words are taken. Were the other two left in place, the next read would take the
// value 9 as its length word.
TEST(Recread, SkipsTheUnreadRemainderAndTheTrailer) {
    Fixture f(record(ints({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})) + record(ints({42})));
    int32_t a[8], b = 0;
    recread(f.trk, {d_ints(a, 8)}, false, "long");
    recread(f.trk, {d_int(b)}, false, "next");
    EXPECT_EQ(b, 42);
}

TEST(Recread, TrailerIsNeverCompared) {
    // The leading word says 4 and the trailing one 999. The trailer's four bytes are passed over
    // whatever they hold, so the next record is still found.
    Fixture f(le32(4u) + ints({5}) + le32(999u) + record(ints({6})));
    int32_t a = 0, b = 0;
    recread(f.trk, {d_int(a)}, false, "one");
    recread(f.trk, {d_int(b)}, false, "two");
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, 6);
}

TEST(Recread, TextTakesTheStoredBytes) {
    // The explicit count of 16 is needed: built from the literal alone, the string would stop at
    // the first zero byte.
    std::string name("ab\0Cd  x\0\0\0\0\0\0\0z", 16);
    Fixture f(record(name));
    Text<16> t;
    recread(f.trk, {d_text(t)}, false, "text");
    EXPECT_EQ(std::string(t.data(), 16), name);
}

// A length word is read as signed, so 2^31 and 2^32-1 are negative and too short even though 32
// bytes follow. The straddling case has 30 bytes for 32, leaving half of the eighth word.
// Accepting the end of file excuses none of these.
TEST(Recread, RecordTooShortWhateverTheEndOfFileRule) {
    struct Row {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"28 bytes into 8 words", record(ints({1, 2, 3, 4, 5, 6, 7}))},
        {"empty record", record("")},
        {"length word 2^31", le32(0x80000000u) + ints({1, 2, 3, 4, 5, 6, 7, 8})},
        {"length word 2^32-1", le32(0xffffffffu) + ints({1, 2, 3, 4, 5, 6, 7, 8})},
        {"straddling item", record(ints({1, 2, 3, 4, 5, 6, 7}) + "xy")},
    };
    for (const Row& r : rows) {
        for (bool accept : {false, true}) {
            SCOPED_TRACE(testing::Message() << r.name << (accept ? ", end accepted" : ""));
            // Built anew for both settings, since a failed read has already consumed part of the
            // file.
            Fixture f(r.bytes);
            int32_t a[8];
            EXPECT_EQ(failure_status([&] { recread(f.trk, {d_ints(a, 8)}, accept, "period"); }), 8);
        }
    }
}

// With no destinations nothing is needed, but a negative length is still below zero bytes, so it
// fails where a length of zero is accepted.
TEST(Recread, NegativeLengthIsTooShortEvenWithNoDestinations) {
    Fixture f(le32(0x80000000u) + ints({1}));
    EXPECT_EQ(failure_status([&] { recread(f.trk, std::span<const Dest>(), false, "count"); }), 8);
}

TEST(Recread, EmptyRecordWithNoDestinations) {
    Fixture f(record("") + record(ints({3})));
    int32_t a = 0;
    EXPECT_EQ(recread(f.trk, std::span<const Dest>(), false, "count"), RecStatus::done);
    recread(f.trk, {d_int(a)}, false, "next");
    EXPECT_EQ(a, 3);
}

// The full record is 4 + 8 + 4 = 16 bytes, and the cuts at 6, 12 and 14 fall inside the data,
// before the trailer and inside it. Destinations are filled before the remainder and trailer are
// passed, so an end met there leaves them assigned although the result is still end.
TEST(Recread, EndOfFileCases) {
    const std::string full = record(ints({1, 2}));
    struct Row {
        const char* name;
        std::string bytes;
        bool assigned; // the destinations were filled before the end was met
    } rows[] = {
        {"no byte left", "", false},
        {"one byte", "\x08", false},
        {"three bytes", std::string("\x08\0\0", 3), false},
        {"inside the data", full.substr(0, 6), false},
        {"trailer missing", full.substr(0, 12), true},
        {"trailer cut", full.substr(0, 14), true},
        {"data longer than the file says", le32(100u) + ints({1, 2}), true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        {
            Fixture f(r.bytes);
            int32_t a[2] = {0, 0};
            EXPECT_EQ(recread(f.trk, {d_ints(a, 2)}, true, "period"), RecStatus::end);
            EXPECT_EQ(a[1] == 2, r.assigned);
        }
        {
            Fixture f(r.bytes);
            int32_t a[2];
            EXPECT_EQ(failure_status([&] { recread(f.trk, {d_ints(a, 2)}, false, "header"); }), 12);
        }
    }
}

TEST(Recread, LargeRemainderIsSkippedWithTheSameEndOfFile) {
    // A remainder of many blocks, skipped by seeking; then a following record.
    std::string big = ints({77}) + std::string(100000, 'x');
    Fixture f(record(big) + record(ints({5})), 4096);
    int32_t a = 0, b = 0;
    recread(f.trk, {d_int(a)}, false, "big");
    EXPECT_EQ(a, 77);
    // The skipped bytes count too: 100004 data bytes and 8 of framing put the offset at 100012.
    EXPECT_EQ(f.trk.offset(), big.size() + 8);
    recread(f.trk, {d_int(b)}, false, "after");
    EXPECT_EQ(b, 5);
    // The file ends inside the remainder: the same read reports it.
    Fixture g(record(big).substr(0, 50000), 4096);
    // Seeking past the end of a file is not an error in itself, so the skip has to notice the end
    // on its own and not leave it to the next read.
    EXPECT_EQ(recread(g.trk, {d_int(a)}, true, "big"), RecStatus::end);
    Fixture h(record(big).substr(0, big.size() + 6), 4096); // inside the trailer
    EXPECT_EQ(recread(h.trk, {d_int(a)}, true, "big"), RecStatus::end);
}

TEST(Recread, NonSeekableInputReadsThroughLargeRemainders) {
    int fds[2];
    ASSERT_TRUE(test::make_pipe(fds));
    const std::string bytes = record(ints({1}) + std::string(50000, 'y')) + record(ints({2}));
    // The writing needs its own thread: a pipe may hold less than these 50024 bytes, and a write
    // to a full pipe waits until someone reads. The loop is there because one write may take just
    // part of what it is given.
    std::thread writer([&] {
        int err = 0;
        for (std::size_t done = 0; done < bytes.size();) {
            const long long k =
                platform::write(fds[1], bytes.data() + done, bytes.size() - done, err);
            if (k <= 0) break;
            done += static_cast<std::size_t>(k);
        }
        // Closing the write end is what lets the reader see the end of the input; without it the
        // last recread would wait forever.
        platform::close(fds[1], err);
    });
    TrackFile trk;
    trk.attach(fds[0], "track file (pipe)", 4096);
    int32_t a = 0, b = 0;
    recread(trk, {d_int(a)}, false, "big");
    recread(trk, {d_int(b)}, false, "next");
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(recread(trk, {d_int(a)}, true, "end"), RecStatus::end);
    trk.close();
    // Joined after the reads, because a writer waiting on a full pipe could not finish before
    // them.
    writer.join();
}

TEST(Recread, OffsetsBeyondFourGiB) {
    // Shows that a file of more than 4 GiB is read to its end: three records of nearly
    // 2 GiB whose remainders are passed over by seeking, then one beyond the 4 GiB mark.
    constexpr uint32_t kBig = 0x7ffffff0u;
    // Just the length words and the first value of each large record are written; the rest stays a
    // hole in the sparse file.
    std::vector<test::Piece> pieces;
    uint64_t at = 0;
    for (int32_t i = 1; i <= 3; ++i) {
        pieces.push_back({at, le32(kBig) + le32(i)});
        pieces.push_back({at + 4 + kBig, le32(kBig)});
        at += 8 + uint64_t{kBig};
    }
    // Three records are needed: two reach 4294967280, which is 16 bytes short of 2^32.
    ASSERT_GT(at, uint64_t{1} << 32);
    pieces.push_back({at, record(ints({42}))});
    const uint64_t size = at + 12;
    test::TempDir dir;
    const std::string path = dir.file("big.dat");
    if (!test::write_sparse(path, pieces, size))
        GTEST_SKIP() << "no room here for a sparse file of " << size << " bytes";
    TrackFile trk;
    trk.attach(test::open_read(path), "track file 'big.dat'", 4096);
    for (int32_t i = 1; i <= 3; ++i) {
        int32_t a = 0;
        ASSERT_EQ(recread(trk, {d_int(a)}, false, "big"), RecStatus::done);
        EXPECT_EQ(a, i);
    }
    int32_t b = 0;
    ASSERT_EQ(recread(trk, {d_int(b)}, false, "beyond"), RecStatus::done);
    EXPECT_EQ(b, 42);
    EXPECT_EQ(trk.offset(), size);
    EXPECT_EQ(recread(trk, {d_int(b)}, true, "end"), RecStatus::end);
}

// A framed record is 21 bytes and 4096 = 195 * 21 + 1, so the first multiple of the block size
// falls one byte into a length word, and each later one falls a byte further into its record. The
// 42000 bytes thus have edges inside length words as well as inside values.
TEST(Recread, ValuesStraddleBufferBoundaries) {
    // Records of 13 data bytes (three words and one byte), read with the smallest block:
    // items cross block edges.
    std::string bytes;
    for (int32_t i = 0; i < 2000; ++i)
        bytes += record(ints({i, i + 1, i + 2}) + std::string(1, 'p'));
    Fixture f(bytes, 4096);
    for (int32_t i = 0; i < 2000; ++i) {
        int32_t a[3];
        // ASSERT stops at the first record that goes wrong; once the framing slips, the remaining
        // ones would fail too.
        ASSERT_EQ(recread(f.trk, {d_ints(a, 3)}, false, "rec"), RecStatus::done);
        ASSERT_EQ(a[0], i);
        ASSERT_EQ(a[1], i + 1);
        ASSERT_EQ(a[2], i + 2);
    }
}

TEST(RecordInBuffer, TakesWholeRecordsOrLeavesThemToRecread) {
    Fixture f(record(ints({1, 2, 3})) + record(ints({4})) + record(ints({5, 6, 7, 8})));
    // The pointer is to the data, past the length word, so the third value is at p + 8. Success
    // also steps over the record, which is why the next call meets the second one.
    const unsigned char* p = record_in_buffer(f.trk, 12);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(load_le32(p + 8), 3u);
    // A refusal must not move the position. The recread below then meets the same 4-byte record
    // and fails with 8; had it been passed over, the third record, with 16 bytes, would have
    // satisfied the read.
    EXPECT_EQ(record_in_buffer(f.trk, 12), nullptr); // too short: left for recread
    int32_t a;
    EXPECT_EQ(failure_status([&] { recread(f.trk, {d_ints(&a, 3)}, false, "short"); }), 8);
}

} // namespace
} // namespace zephalor
