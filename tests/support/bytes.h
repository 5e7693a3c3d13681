// Raw little-endian bytes for hand-made track-file fixtures.
#pragma once

#include <bit>
#include <cstdint>
#include <string>

namespace zephalor::test {

inline std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (std::size_t i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xffu);
    return s;
}
inline std::string le32(int32_t v) {
    return le32(static_cast<uint32_t>(v));
}
inline std::string lef(float v) {
    return le32(std::bit_cast<uint32_t>(v));
}

// A framed record: length word, data, the same length word.
inline std::string record(const std::string& data) {
    return le32(static_cast<uint32_t>(data.size())) + data +
           le32(static_cast<uint32_t>(data.size()));
}

} // namespace zephalor::test
