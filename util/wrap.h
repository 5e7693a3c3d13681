// 32-bit integer arithmetic that wraps (two's complement), as the date encodings of the
// track file were computed. Division by the positive constants used here truncates toward
// zero and cannot overflow.
#pragma once

#include <cstdint>

namespace zephalor {

constexpr int32_t wadd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t wsub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t wmul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
constexpr int32_t wneg(int32_t a) {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
}

} // namespace zephalor
