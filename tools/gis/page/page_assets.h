// The page's fixed parts, made at build time (embed_assets.cpp): the scripts and style
// sheet it inlines with their digests, its HTML frame, the licences of what it inlines and
// the world's coasts, lakes and borders. Without node and npm at build time the viewer
// is missing (kViewer false, every text empty) and zephalor-gis writes no page.
#pragma once

#include <string_view>

namespace zephalor::gis::page_assets {

extern const bool kViewer;
extern const std::string_view kLibrary;    // the map library and its version
extern const std::string_view kScript;     // the map library, then the viewer
extern const std::string_view kStyle;      // their style sheets
extern const std::string_view kScriptHash; // "sha256-..." of kScript, for the policy
extern const std::string_view kStyleHash;  // of kStyle
extern const std::string_view kTemplate;   // the page with its {{...}} places
extern const std::string_view kLicences;   // plain text
// int32 line count, then per line: int32 kind (1 coast, 2 lake, 3 island in a lake,
// 4 pond in it, 10 national border, 11 state border), int32 point count, the points as int32 pairs
// of longitude and latitude in millionths of a degree; little-endian. Empty without GMT at build
// time.
extern const std::string_view kCoast;

} // namespace zephalor::gis::page_assets
