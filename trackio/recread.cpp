#include "trackio/recread.h"

#include <bit>
#include <string>

#include "textio/halt.h"

namespace zephalor {
namespace {

[[noreturn]] void too_short(const TrackFile& trk, const char* what, uint64_t start, int32_t len,
                            int64_t at, int32_t width) {
    std::string d = "zephalor: record too short in " + trk.label() + "\n";
    d += "  reading " + std::string(what) + ": the record at byte offset " + std::to_string(start) +
         " holds " + std::to_string(len) + " data bytes";
    if (len < 0) d += " (length word 2^31 or more)";
    d += ", but an item needs bytes " + std::to_string(at) + " to " +
         std::to_string(at + width - 1) + " of it\n";
    fail(kExitShort, std::move(d));
}

RecStatus end_of_file(const TrackFile& trk, bool accept_eof, const char* what, uint64_t start) {
    if (accept_eof) return RecStatus::end;
    fail(kExitIo, "zephalor: end of file in " + trk.label() + " at byte offset " +
                      std::to_string(trk.offset()) + "\n  reading " + what +
                      " (record starting at byte offset " + std::to_string(start) + ")\n");
}

inline void to_host(void* p, DestKind kind) {
    if constexpr (std::endian::native == std::endian::big) {
        if (kind != DestKind::text) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            v = __builtin_bswap32(v);
            std::memcpy(p, &v, 4);
        }
    } else {
        (void)p, (void)kind;
    }
}

} // namespace

RecStatus recread(TrackFile& trk, std::span<const Dest> dests, bool accept_eof, const char* what) {
    const uint64_t start = trk.offset();
    unsigned char word[4];
    if (!trk.take(word, 4)) return end_of_file(trk, accept_eof, what, start);
    const int32_t len = static_cast<int32_t>(load_le32(word));
    int64_t left = len; // data bytes not yet taken
    if (len < 0) too_short(trk, what, start, len, 0, dests.empty() ? 4 : dests[0].width);
    for (const Dest& d : dests) {
        auto* p = static_cast<unsigned char*>(d.p);
        for (int32_t i = 0; i < d.count; ++i, p += d.width) {
            if (d.width > left) too_short(trk, what, start, len, len - left, d.width);
            if (!trk.take(p, static_cast<std::size_t>(d.width)))
                return end_of_file(trk, accept_eof, what, start);
            to_host(p, d.kind);
            left -= d.width;
        }
    }
    if (!trk.skip(static_cast<uint64_t>(left) + 4))
        return end_of_file(trk, accept_eof, what, start);
    return RecStatus::done;
}

} // namespace zephalor
