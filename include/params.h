// Capacities of the fixed-size arrays of the program.
#pragma once

#include <cstdint>

namespace zephalor {

inline constexpr int32_t MXSRC = 1000; // source names per source type
inline constexpr int32_t MXTYPES = 13; // source types
inline constexpr int32_t MXTRAK = 200; // track records per snapshot group

} // namespace zephalor
