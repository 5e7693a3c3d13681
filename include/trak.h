// The current snapshot group: the period record's source and count, and one array per
// track-record value. Elements 0 to ntrk - 1 belong to the group; later ones hold older
// values.
#pragma once

#include <cstdint>

#include "params.h"

namespace zephalor {

struct Trak {
    int32_t ss_dathr[MXTRAK] = {}; // snapshot time, YYYYJJJHH as read (kept so: the data
                                   // lines convert it as they are composed)
    int32_t ss_sec[MXTRAK] = {};
    float x[MXTRAK] = {};
    float y[MXTRAK] = {};
    float z[MXTRAK] = {};
    float sig_y[MXTRAK] = {};
    float sig_z[MXTRAK] = {};
    float zi[MXTRAK] = {};
    float spare1[MXTRAK] = {};
    float age_sec[MXTRAK] = {};
    float spare2[MXTRAK] = {};
    int32_t pf_code[MXTRAK] = {};
    int32_t src_num = 0;
    int32_t src_type = 0;
    int32_t ntrk = 0;
};

} // namespace zephalor
