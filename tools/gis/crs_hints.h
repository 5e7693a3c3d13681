// What zephalor-gis adds to a reason the track-file header's CRS or time zone cannot be
// read: the option that takes over.
#pragma once

#include <string>
#include <string_view>

namespace zephalor {

inline constexpr std::string_view kCrsHint =
    "; give the coordinate reference system with --crs (a PROJ string, EPSG:code or WKT)";
inline constexpr std::string_view kZoneHint =
    "; give --local-time to write the times as local times without a zone";

// The reason (HeaderCrs::error, TimeZone::error) with the hint after it.
inline std::string with_hint(const std::string& reason, std::string_view hint) {
    return reason + std::string(hint);
}

} // namespace zephalor
