// The colours of the sources, the same in every picture, map and page that draws them:
// the ten colours of matplotlib's default cycle ("tab10"), which the pictures of
// tools/scripts/plot_tracks.py use, given to the sources in the header's order (type by
// type, number by number), so that a source has the same colour in every output of one
// track file whichever sources an output selects.
#pragma once

#include <array>
#include <cstdint>

#include "head.h"

namespace zephalor {

struct Rgb {
    uint8_t r, g, b;
};

inline constexpr std::array<Rgb, 10> kSourcePalette{{
    {0x1f, 0x77, 0xb4},
    {0xff, 0x7f, 0x0e},
    {0x2c, 0xa0, 0x2c},
    {0xd6, 0x27, 0x28},
    {0x94, 0x67, 0xbd},
    {0x8c, 0x56, 0x4b},
    {0xe3, 0x77, 0xc2},
    {0x7f, 0x7f, 0x7f},
    {0xbc, 0xbd, 0x22},
    {0x17, 0xbe, 0xcf},
}};

// The position of source `number` of type `type` among the header's sources, counted
// from 0 type by type; -1 when the header does not name it.
inline int32_t source_order(const Head& head, int32_t type, int32_t number) {
    if (type < 1 || type > head.ntypes || number < 1 || number > head.nsrc(type)) return -1;
    int32_t k = 0;
    for (int32_t i = 1; i < type; ++i) k += head.nsrc(i);
    return k + number - 1;
}

// The colour of a source: its place in the header's order on the palette; a source the
// header does not name is drawn in the palette's grey.
inline Rgb source_colour(const Head& head, int32_t type, int32_t number) {
    const int32_t k = source_order(head, type, number);
    return k < 0 ? kSourcePalette[7]
                 : kSourcePalette[static_cast<size_t>(k) % kSourcePalette.size()];
}

} // namespace zephalor
