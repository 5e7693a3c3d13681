// Helpers for the fault tests of the built program: a run with bounded memory and CPU
// time, the record boundaries of a track file, and bytes patched in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/run.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEPHALOR_TEST_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZEPHALOR_TEST_SANITIZER 1
#endif
#endif

namespace zephalor::test {

// Runs the program in `cwd` with its memory bounded (so a huge allocation fails instead
// of succeeding lazily) and its CPU time (so a loop that never ends is killed, and shows
// as a status of -1). The sanitizer runtimes reserve terabytes of shadow memory, so under
// AddressSanitizer and ThreadSanitizer only the CPU time is limited.
inline RunResult run_guarded(const std::filesystem::path& cwd,
                             const std::vector<std::string>& args = {}) {
    if (zephalor_bin().empty()) return {-1, "", "ZEPHALOR_BIN is not set\n"};
    Limits limits;
#ifdef ZEPHALOR_TEST_SANITIZER
    limits.cpu_seconds = 120;
#else
    limits.memory_bytes = std::uint64_t{256} << 20;
    limits.cpu_seconds = 60;
#endif
    return run_in(cwd, zephalor_bin(), args, Quoting::zephalor, limits);
}

// One framed record of a track file, as its length words place it.
struct RecordSpan {
    std::size_t start; // offset of the leading length word
    std::size_t end;   // offset just past the trailing length word
};

// The records of a well-formed file, found from the length words alone. Stops at the
// first record that does not fit the bytes.
inline std::vector<RecordSpan> record_spans(const std::string& bytes) {
    std::vector<RecordSpan> spans;
    std::size_t at = 0;
    while (bytes.size() - at >= 8) {
        uint32_t len = 0;
        for (int i = 0; i < 4; ++i)
            len |= static_cast<uint32_t>(
                       static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]))
                   << (8 * i);
        if (len > bytes.size() - at - 8) break;
        spans.push_back({at, at + 8 + len});
        at += 8 + len;
    }
    return spans;
}

// `bytes` with the 4 bytes at `offset` replaced by the little-endian word `v`.
inline std::string patched(std::string bytes, std::size_t offset, uint32_t v) {
    bytes.replace(offset, 4, le32(v));
    return bytes;
}

} // namespace zephalor::test
