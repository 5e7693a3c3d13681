// The coordinate reference system and the time zone of a track header, for the programs
// that put the puffs on a map: the header's projection, parameter texts, false origin,
// datum code and units as one PROJ definition, and its time-zone text as an offset from
// UTC. Nothing here needs PROJ itself; the texts are checked and turned into a definition
// that PROJ accepts, and anything that does not parse is named in the error.
//
// How the header's texts are read:
//   UTM   zone `utmzone` (1 to 60) and hemisphere `hemi` (N or S);
//   LCC   prjtxt1 latitude and prjtxt2 longitude of the origin, prjtxt3 and prjtxt4 the two
//         standard parallels; false easting and northing `falsex`, `falsey`;
//   PS    prjtxt1 the pole (90N or 90S; the projection's origin), prjtxt2 the central
//         meridian (the longitude that runs from the pole along the y axis), prjtxt3 the
//         latitude of true scale; no false origin;
//   EM    prjtxt1 the latitude of true scale (0.0N for the equator, where Mercator is
//         tangent), prjtxt2 the central meridian (x = 0); y = 0 on the equator; no false
//         origin;
//   LAZA  prjtxt1 latitude and prjtxt2 longitude of the origin (Lambert azimuthal equal
//         area); false easting and northing;
//   TTM   prjtxt1 latitude and prjtxt2 longitude of the origin (transverse Mercator, scale 1
//         on the central meridian); false easting and northing.
// A parameter text is degrees and a hemisphere letter, with blanks around and between them
// allowed: "40.0N", "97.0W", " 33.5 S", "120.25E" (letters in either case; no sign, no
// exponent). Latitudes take N or S and lie within 90 degrees, longitudes E or W within 180.
// The false easting and northing are in the header's units: KM (kilometres) or M (metres).
// Datum codes: WGS-84 (WGS 84), NAR-C (NAD83), NAS-C (NAD27), NWS-84 (a sphere of radius
// 6,370 km), ESR-S (a sphere of radius 6,371 km). Codes and units are compared with their
// blanks dropped and without regard to letter case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "head.h"

namespace zephalor {

// Degrees of a parameter text, north and east positive; nothing when it does not parse.
std::optional<double> parse_latitude(std::string_view text);
std::optional<double> parse_longitude(std::string_view text);

// Metres per unit of the header's units: 1000 for KM, 1 for M.
std::optional<double> unit_metres(std::string_view units);

// A datum code as PROJ takes it.
struct DatumCode {
    std::string_view code;  // as the header writes it, "NWS-84"
    std::string_view proj;  // its PROJ parameters, "+R=6370000"
    std::string_view words; // "a sphere of radius 6370 km"
    bool sphere;            // no ellipsoid: UTM is then written as a transverse Mercator
};
// The datum of a header code; nothing for a code not in the table above.
std::optional<DatumCode> find_datum(std::string_view datumid);

// What the header defines: the PROJ string, or why there is none.
struct HeaderCrs {
    std::string proj;    // "+proj=lcc +lat_0=40 ... +units=km +no_defs"; empty on error
    std::string reading; // the header's values in words, one line per item
    std::string error;   // empty, or the value that does not parse and why
    double unit_m = 0.0; // metres per coordinate unit (0 when the units do not parse)
    bool ok() const { return error.empty(); }
};
HeaderCrs header_crs(const Head& head);

// The header's time zone: "UTC+HHMM" or "UTC-HHMM" (blanks around allowed, hours 00-23,
// minutes 00-59), local time = UTC + offset: "UTC-0500" is -300 minutes.
struct TimeZone {
    int32_t offset_minutes = 0;
    std::string error; // empty, or the text that does not parse and why
    bool ok() const { return error.empty(); }
};
std::optional<int32_t> utc_offset_minutes(std::string_view tzone);
TimeZone header_time_zone(const Head& head);

// A header text as an error message shows it: quoted, trailing blanks dropped, bytes
// outside printable ASCII as \xHH.
std::string quoted_text(std::string_view text);

} // namespace zephalor
