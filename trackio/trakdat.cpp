#include "trackio/trakdat.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "params.h"
#include "textio/halt.h"
#include "trackio/hdrcheck.h"
#include "trackio/recread.h"

namespace zephalor {
namespace {

constexpr uint32_t kPeriodBytes = 32;
constexpr std::size_t kFramed = kFramedTrack; // a track record: length word, values, trailer

inline int32_t int_at(const unsigned char* p, int i) {
    return static_cast<int32_t>(load_le32(p + 4 * i));
}
inline float real_at(const unsigned char* p, int i) {
    return std::bit_cast<float>(load_le32(p + 4 * i));
}

// Element k of t from the twelve values of a track record.
void decode_values(const unsigned char* p, Trak& t, int k) {
    t.ss_dathr[k] = int_at(p, 0);
    t.ss_sec[k] = int_at(p, 1);
    t.x[k] = real_at(p, 2);
    t.y[k] = real_at(p, 3);
    t.z[k] = real_at(p, 4);
    t.sig_y[k] = real_at(p, 5);
    t.sig_z[k] = real_at(p, 6);
    t.zi[k] = real_at(p, 7);
    t.spare1[k] = real_at(p, 8);
    t.age_sec[k] = real_at(p, 9);
    t.spare2[k] = real_at(p, 10);
    t.pf_code[k] = int_at(p, 11);
}

// How many of the n track records from p have exactly the written length word.
std::size_t plain_run(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n && load_le32(p + i * kFramed) == kTrackBytes) ++i;
    return i;
}

// How many of the next `left` track records lie whole in the buffer with exactly the
// written length word: those are taken straight from it.
std::size_t plain_records(const TrackFile& trk, int32_t left) {
    return plain_run(trk.data(),
                     std::min(trk.buffered() / kFramed, static_cast<std::size_t>(left)));
}

// The eight values of a period record's data at p.
Period period_at(const unsigned char* p) {
    return {int_at(p, 0), int_at(p, 1), int_at(p, 2), int_at(p, 3),
            int_at(p, 4), int_at(p, 5), int_at(p, 6), int_at(p, 7)};
}

} // namespace

void check_ntrk(TextOut& lst, int32_t ntrk) {
    if (ntrk <= MXTRAK) return;
    report_capacity(lst, "Error in TRAKDAT:  TRAK arrays are too small",
                    "Arrays use MXTRAK = ", MXTRAK, "Input file contains NTRK = ", ntrk,
                    "Increase parameter MXTRAK and recompile");
    halt("HALT in TRAKDAT -- see list file");
}

bool read_period_record(TrackFile& trk, Period& per) {
    if (const unsigned char* p = record_in_buffer(trk, kPeriodBytes)) {
        per = period_at(p);
    } else if (recread(trk,
                       {d_int(per.dathr_b), d_int(per.sec_b), d_int(per.dathr_e), d_int(per.sec_e),
                        d_int(per.src_num), d_int(per.src_type), d_int(per.ipnum), d_int(per.ntrk)},
                       true, "TRAKDAT period record") == RecStatus::end) {
        return false;
    }
    return true;
}

bool read_period(TrackFile& trk, TextOut& lst, Period& per) {
    if (!read_period_record(trk, per)) return false;
    check_ntrk(lst, per.ntrk);
    return true;
}

void read_track(TrackFile& trk, Trak& t, int k) {
    if (const unsigned char* p = record_in_buffer(trk, kTrackBytes)) {
        decode_values(p, t, k);
        return;
    }
    // A record of another length, or one that reaches past the buffer: its twelve words,
    // decoded as those of a record in the buffer.
    int32_t words[12];
    recread(trk, {d_ints(words, 12)}, false, "TRAKDAT track record");
    unsigned char values[kTrackBytes];
    for (int w = 0; w < 12; ++w) store_le32(values + 4 * w, static_cast<uint32_t>(words[w]));
    decode_values(values, t, k);
}

void decode_track(const unsigned char* framed, Trak& t, int k) {
    decode_values(framed + 4, t, k);
}

void decode_tracks(const unsigned char* framed, int32_t n, Trak& t) {
    for (int32_t k = 0; k < n; ++k)
        decode_values(framed + static_cast<std::size_t>(k) * kFramed + 4, t, k);
}

void copy_tracks(TrackFile& trk, unsigned char* dst, int32_t ntrk) {
    int32_t k = 0;
    while (k < ntrk) {
        // Records of exactly the written length, copied straight from the buffer.
        const std::size_t i = plain_records(trk, ntrk - k);
        std::memcpy(dst, trk.data(), i * kFramed);
        trk.advance(i * kFramed);
        dst += i * kFramed;
        k += static_cast<int32_t>(i);
        if (k == ntrk) break;
        // Any other record, or one that reaches past the buffer.
        store_le32(dst, kTrackBytes);
        if (const unsigned char* q = record_in_buffer(trk, kTrackBytes)) {
            std::memcpy(dst + 4, q, kTrackBytes);
        } else {
            int32_t words[12];
            recread(trk, {d_ints(words, 12)}, false, "TRAKDAT track record");
            for (int w = 0; w < 12; ++w)
                store_le32(dst + 4 + 4 * w, static_cast<uint32_t>(words[w]));
        }
        store_le32(dst + 4 + kTrackBytes, kTrackBytes);
        dst += kFramed;
        ++k;
    }
}

const unsigned char* framed_tracks_in_buffer(TrackFile& trk, int32_t ntrk) {
    if (ntrk <= 0) return nullptr;
    const std::size_t bytes = static_cast<std::size_t>(ntrk) * kFramed;
    if (bytes > trk.block_size() || !trk.ensure(bytes) ||
        plain_records(trk, ntrk) != static_cast<std::size_t>(ntrk))
        return nullptr;
    const unsigned char* p = trk.data();
    trk.advance(bytes);
    return p;
}

uint64_t plain_group(const unsigned char* p, uint64_t left, Period& per) {
    static_assert(kFramedPeriod == 8 + kPeriodBytes);
    if (left < kFramedPeriod || load_le32(p) != kPeriodBytes) return 0;
    per = period_at(p + 4);
    if (per.ntrk > MXTRAK) return 0;
    const uint64_t n = per.ntrk > 0 ? static_cast<uint64_t>(per.ntrk) : 0;
    if ((left - kFramedPeriod) / kFramed < n) return 0;
    return kFramedPeriod + n * kFramed;
}

bool plain_tracks(const unsigned char* p, int32_t n) {
    return n <= 0 || plain_run(p, static_cast<std::size_t>(n)) == static_cast<std::size_t>(n);
}

void read_tracks(TrackFile& trk, Trak& t, int32_t ntrk) {
    // A group framed as written and whole in the buffer is decoded from there at once.
    if (const unsigned char* framed = framed_tracks_in_buffer(trk, ntrk)) {
        decode_tracks(framed, ntrk, t);
        return;
    }
    for (int32_t k = 0; k < ntrk; ++k) read_track(trk, t, k);
}

void skip_tracks(TrackFile& trk, int32_t ntrk) {
    int32_t k = 0;
    while (k < ntrk) {
        // Records of exactly the written length, stepped over straight in the buffer.
        const std::size_t i = plain_records(trk, ntrk - k);
        trk.advance(i * kFramed);
        k += static_cast<int32_t>(i);
        if (k == ntrk) break;
        // Any other record, or one that reaches past the buffer.
        if (record_in_buffer(trk, kTrackBytes) == nullptr) {
            int32_t words[12];
            recread(trk, {d_ints(words, 12)}, false, "TRAKDAT track record");
        }
        ++k;
    }
}

} // namespace zephalor
