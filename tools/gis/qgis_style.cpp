#include "tools/gis/qgis_style.h"

#include <cstdio>

#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogrsf_frmts.h>

namespace zephalor::gis {

namespace {

constexpr const char* kStyleName = "zephalor-gis";

std::string colour_text(const Rgb& c) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%d,%d,%d,255", c.r, c.g, c.b);
    return buf;
}

void option(std::string& q, const char* name, const std::string& value) {
    q += "      <Option name=\"";
    q += name;
    q += "\" type=\"QString\" value=\"";
    q += value;
    q += "\"/>\n";
}

// A symbol of one layer, drawn in colour c: a small dot without outline, or a thin line.
void symbol(std::string& q, StyledLayer layer, std::size_t k, const Rgb& c) {
    const bool points = layer == StyledLayer::points;
    q += "   <symbol name=\"" + std::to_string(k) + "\" type=\"" + (points ? "marker" : "line") +
         "\" alpha=\"1\" clip_to_extent=\"1\" force_rhr=\"0\">\n";
    q += std::string("    <layer locked=\"0\" enabled=\"1\" class=\"") +
         (points ? "SimpleMarker" : "SimpleLine") + "\" pass=\"0\">\n     <Option type=\"Map\">\n";
    if (points) {
        option(q, "name", "circle");
        option(q, "color", colour_text(c));
        option(q, "outline_style", "no");
        option(q, "size", "1.2");
        option(q, "size_unit", "MM");
    } else {
        option(q, "line_color", colour_text(c));
        option(q, "line_style", "solid");
        option(q, "line_width", "0.3");
        option(q, "line_width_unit", "MM");
        option(q, "capstyle", "round");
        option(q, "joinstyle", "round");
    }
    q += "     </Option>\n    </layer>\n   </symbol>\n";
}

} // namespace

std::string xml_escaped(const std::string& s) {
    std::string x;
    x.reserve(s.size());
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
        case '&':
            x += "&amp;";
            break;
        case '<':
            x += "&lt;";
            break;
        case '>':
            x += "&gt;";
            break;
        case '"':
            x += "&quot;";
            break;
        case '\'':
            x += "&apos;";
            break;
        default:
            if (b < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                x += "\xEF\xBF\xBD";
            } else if (c == '\t' || c == '\n' || c == '\r') {
                // An attribute's white space is normalised by the parser unless it is a
                // reference.
                x += "&#" + std::to_string(b) + ";";
            } else {
                x += c;
            }
        }
    }
    return x;
}

std::string qgis_style_qml(StyledLayer layer, std::span<const SourceStyle> sources) {
    const bool points = layer == StyledLayer::points;
    std::string q = "<!DOCTYPE qgis PUBLIC 'http://mrcc.com/qgis.dtd' 'SYSTEM'>\n"
                    "<qgis version=\"3.22.0\" styleCategories=\"Symbology|Temporal\">\n";
    // Points: at the instant of their time; lines: from their first to their last time,
    // both ends included, so that a puff shows in the frame its last point begins.
    q += points ? " <temporal enabled=\"1\" mode=\"1\" startField=\"time\" endField=\"\" "
                  "limitMode=\"0\" startExpression=\"\" endExpression=\"\" durationField=\"\" "
                  "fixedDuration=\"0\" durationUnit=\"min\" accumulate=\"0\">\n"
                : " <temporal enabled=\"1\" mode=\"2\" startField=\"first_time\" "
                  "endField=\"last_time\" limitMode=\"1\" startExpression=\"\" "
                  "endExpression=\"\" durationField=\"\" fixedDuration=\"0\" "
                  "durationUnit=\"min\" accumulate=\"0\">\n";
    q += "  <fixedRange>\n   <start></start>\n   <end></end>\n  </fixedRange>\n </temporal>\n";
    q += " <renderer-v2 type=\"categorizedSymbol\" attr=\"source\" symbollevels=\"0\" "
         "forceraster=\"0\" enableorderby=\"0\">\n  <categories>\n";
    for (std::size_t k = 0; k < sources.size(); ++k) {
        const std::string name = xml_escaped(sources[k].name);
        q += "   <category render=\"true\" value=\"" + name + "\" label=\"" + name +
             "\" symbol=\"" + std::to_string(k) + "\"/>\n";
    }
    q += "  </categories>\n  <symbols>\n";
    for (std::size_t k = 0; k < sources.size(); ++k) symbol(q, layer, k, sources[k].colour);
    q += "  </symbols>\n </renderer-v2>\n</qgis>\n";
    return q;
}

bool write_qgis_styles(GDALDataset& ds, const std::string& points_table,
                       const std::string& tracks_table, const std::string& geometry_column,
                       std::span<const SourceStyle> sources, GdalErrors& errors) {
    // The table as QGIS makes it.
    const char* options[] = {"FID=id", nullptr};
    errors.reset();
    OGRLayer* l = ds.CreateLayer("layer_styles", nullptr, wkbNone, const_cast<char**>(options));
    if (l == nullptr) return false;
    struct Column {
        const char* name;
        OGRFieldType type;
        int width;
    };
    static constexpr Column kColumns[] = {
        {"f_table_catalog", OFTString, 256},
        {"f_table_schema", OFTString, 256},
        {"f_table_name", OFTString, 256},
        {"f_geometry_column", OFTString, 256},
        {"styleName", OFTString, 30},
        {"styleQML", OFTString, 0},
        {"styleSLD", OFTString, 0},
        {"useAsDefault", OFTInteger, 0},
        {"description", OFTString, 0},
        {"owner", OFTString, 30},
        {"ui", OFTString, 30},
        {"update_time", OFTDateTime, 0},
    };
    for (const Column& c : kColumns) {
        OGRFieldDefn def(c.name, c.type);
        def.SetWidth(c.width);
        if (c.type == OFTInteger) def.SetSubType(OFSTBoolean);
        if (c.type == OFTDateTime) def.SetDefault("CURRENT_TIMESTAMP");
        if (l->CreateField(&def) != OGRERR_NONE) return false;
    }
    const struct {
        const std::string& table;
        StyledLayer layer;
        const char* description;
    } rows[] = {
        {points_table, StyledLayer::points,
         "a colour per source; the points at their time for the Temporal Controller"},
        {tracks_table, StyledLayer::tracks,
         "a colour per source; the lines from first_time to last_time for the Temporal "
         "Controller"},
    };
    for (const auto& r : rows) {
        OGRFeature f(l->GetLayerDefn());
        f.SetField("f_table_catalog", "");
        f.SetField("f_table_schema", "");
        f.SetField("f_table_name", r.table.c_str());
        f.SetField("f_geometry_column", geometry_column.c_str());
        f.SetField("styleName", kStyleName);
        f.SetField("styleQML", qgis_style_qml(r.layer, sources).c_str());
        f.SetField("styleSLD", "");
        f.SetField("useAsDefault", 1);
        f.SetField("description", r.description);
        f.SetField("owner", "");
        if (l->CreateFeature(&f) != OGRERR_NONE) return false;
    }
    return !errors.failed();
}

} // namespace zephalor::gis
