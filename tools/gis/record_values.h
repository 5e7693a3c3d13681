// What every output of zephalor-gis makes of a track record's texts and times: a header
// name as UTF-8 and a snapshot's time in seconds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fixtext.h"
#include "util/calendar.h"
#include "util/datetime.h"

namespace zephalor::gis {

// Bytes of the track file as UTF-8, each byte read as Latin-1 (a zero byte as U+FFFD): what
// its texts show in every output.
inline std::string latin1_utf8(std::string_view bytes) {
    std::string s;
    s.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0) {
            s += "\xEF\xBF\xBD";
        } else if (b < 0x80) {
            s += c;
        } else {
            s += static_cast<char>(0xC0 | (b >> 6));
            s += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return s;
}

// A header name as UTF-8: its bytes up to the last non-blank, as latin1_utf8 gives them.
inline std::string utf8_name(const Text<16>& name) {
    return latin1_utf8(trim(name));
}

// Seconds of a Julian date-hour plus seconds past its hour, less the time-zone offset.
inline int64_t snapshot_seconds(int32_t julian, int32_t sec, int64_t offset_s) {
    int32_t iyr, ijul, ihr;
    dedat(julian, iyr, ijul, ihr);
    return track_seconds(iyr, ijul, ihr, static_cast<int64_t>(sec) - offset_s);
}

} // namespace zephalor::gis
