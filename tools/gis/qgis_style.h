// The default QGIS style of the GeoPackage's two layers, as QGIS itself keeps styles in a
// GeoPackage (its layer_styles table, one row per layer, the style as QML): the features
// drawn in their source's colour (categorised on the field source), points small and
// lines thin, and the layer's temporal properties set (points at the instant of their
// time, lines from first_time to last_time), so that QGIS's Temporal Controller plays
// the tracks.
#pragma once

#include <span>
#include <string>

#include "tools/gis/gis_output.h"

class GDALDataset;

namespace zephalor::gis {

enum class StyledLayer { points, tracks };

// The QML of a layer's style over the given sources (each a category, in order).
std::string qgis_style_qml(StyledLayer layer, std::span<const SourceStyle> sources);

// `s` with the characters XML gives a meaning to as character references, and those that
// XML 1.0 cannot hold (control characters but tab, line feed and carriage return) as
// U+FFFD.
std::string xml_escaped(const std::string& s);

// Adds the table layer_styles to `ds` (an open GeoPackage, outside a transaction) with
// the default style of each layer. Returns false when GDAL fails (its reason in `errors`).
bool write_qgis_styles(GDALDataset& ds, const std::string& points_table,
                       const std::string& tracks_table, const std::string& geometry_column,
                       std::span<const SourceStyle> sources, GdalErrors& errors);

} // namespace zephalor::gis
