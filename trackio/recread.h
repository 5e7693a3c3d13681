// Framed records of the track file: a little-endian length word L, L data bytes, and a
// trailing copy of L that is never read. One read takes one whole record and assigns
// values from the start of its data to an ordered list of destinations.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "fixtext.h"
#include "trackio/trackfile.h"

namespace zephalor {

enum class DestKind : uint8_t { i32, r32, text };

// `count` consecutive items of `width` bytes at p (a count of zero or less is no item).
struct Dest {
    void* p;
    int32_t width;
    int32_t count;
    DestKind kind;
};

inline Dest d_int(int32_t& v) {
    return {&v, 4, 1, DestKind::i32};
}
inline Dest d_real(float& v) {
    return {&v, 4, 1, DestKind::r32};
}
inline Dest d_ints(int32_t* first, int32_t n) {
    return {first, 4, n, DestKind::i32};
}
template <std::size_t N> Dest d_text(Text<N>& t) {
    return {t.data(), static_cast<int32_t>(N), 1, DestKind::text};
}
template <std::size_t N> Dest d_texts(Text<N>* first, int32_t n) {
    return {first, static_cast<int32_t>(N), n, DestKind::text};
}

enum class RecStatus { done, end };

// Reads one record into the destinations. With accept_eof the end of the file, wherever
// in the record it comes, is returned as `end`; otherwise it is the end-of-file failure. A
// destination wider than what is left of the record is the record-too-short failure. `what` names
// the record in diagnostics.
RecStatus recread(TrackFile& trk, std::span<const Dest> dests, bool accept_eof, const char* what);
inline RecStatus recread(TrackFile& trk, std::initializer_list<Dest> dests, bool accept_eof,
                         const char* what) {
    return recread(trk, std::span<const Dest>(dests.begin(), dests.size()), accept_eof, what);
}

// A record of at least `need` bytes taken whole from the buffer: its first `need` data
// bytes, and the record is consumed. nullptr when the record is not wholly buffered or is
// shorter; then nothing is consumed and the caller reads it with recread, which reports
// what is wrong.
inline const unsigned char* record_in_buffer(TrackFile& trk, uint32_t need) {
    if (!trk.ensure(8 + need)) return nullptr;
    const unsigned char* p = trk.data();
    int32_t len = static_cast<int32_t>(load_le32(p));
    if (len < static_cast<int32_t>(need) || trk.buffered() - 8 < static_cast<uint32_t>(len))
        return nullptr;
    trk.advance(8 + static_cast<std::size_t>(len));
    return p + 4;
}

} // namespace zephalor
