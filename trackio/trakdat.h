// trakdat, the snapshot groups: a period record, then ntrk track records, until the end
// of the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "textio/textout.h"
#include "trackio/trackfile.h"
#include "trak.h"

namespace zephalor {

// The period record of a group, in file order.
struct Period {
    int32_t dathr_b = 0; // begin, YYYYJJJHH
    int32_t sec_b = 0;
    int32_t dathr_e = 0; // end, YYYYJJJHH
    int32_t sec_e = 0;
    int32_t src_num = 0;
    int32_t src_type = 0;
    int32_t ipnum = 0; // puff number
    int32_t ntrk = 0;  // track records that follow
};

// A group is read in two steps, so that the groups of other sources are passed over
// without copying their values: the period record (false when the file ends before or
// inside it; more than MXTRAK records halts) ...
bool read_period(TrackFile& trk, TextOut& lst, Period& per);
// ... then the group's track records into trak's elements 0 to ntrk - 1, and the others ...
void read_tracks(TrackFile& trk, Trak& trak, int32_t ntrk);
// ... or past them, checking only that each is long enough and complete.
void skip_tracks(TrackFile& trk, int32_t ntrk);

// The two halves of read_period, for a reader that settles what was read before it
// reports: the record alone (false at the end of the file) and the capacity check (a
// count above MXTRAK is reported to lst and halts).
bool read_period_record(TrackFile& trk, Period& per);
void check_ntrk(TextOut& lst, int32_t ntrk);
// One track record into element k of trak's arrays (0 <= k < MXTRAK).
void read_track(TrackFile& trk, Trak& trak, int k);

// Track records kept as the file stores them, for a reader that hands the decoding on:
// ntrk records one after another from dst, each framed as written (kFramedTrack bytes: the
// length word 48, twelve little-endian words, the trailer), whatever length the file's
// record has. They are read and checked exactly as by read_tracks; runs of records framed
// so in the file are copied as they stand.
inline constexpr std::size_t kTrackBytes = 48;
inline constexpr std::size_t kFramedTrack = 8 + kTrackBytes;
void copy_tracks(TrackFile& trk, unsigned char* dst, int32_t ntrk);
// The same records where they lie in the track file's buffer, without a copy, when all
// ntrk are framed so in the file and fit the buffer: the reading steps past them, and
// they stay there until the file is next read. Otherwise nullptr, with nothing read past
// (copy_tracks then takes them).
const unsigned char* framed_tracks_in_buffer(TrackFile& trk, int32_t ntrk);
// Element k of trak's arrays from a record kept so.
void decode_track(const unsigned char* framed, Trak& trak, int k);
// Elements 0 to n - 1 (n <= MXTRAK) from n records kept so, one after another.
void decode_tracks(const unsigned char* framed, int32_t n, Trak& trak);

// Groups in memory (a track file mapped whole), for a reader that takes only the plainest
// framing and leaves anything else to the readers above. The group whose period record is
// at p, within `left` bytes: when that record is framed with exactly 32 bytes, its count is
// at most MXTRAK and its track records lie whole within `left`, the group's bytes (its
// track records from p + kFramedPeriod), with per filled; else 0. The track records'
// length words are not looked at: plain_tracks does.
inline constexpr std::size_t kFramedPeriod = 8 + 32;
uint64_t plain_group(const unsigned char* p, uint64_t left, Period& per);
// Whether the n track records from p are each framed with exactly the written length.
bool plain_tracks(const unsigned char* p, int32_t n);

} // namespace zephalor
