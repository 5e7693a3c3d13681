#include "tools/gis/kml_output.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogr_featurestyle.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include "textio/halt.h"

namespace zephalor::gis {

namespace {

// A small white dot that Google Earth tints with the IconStyle's colour (its own icon set).
constexpr const char* kIcon = "http://maps.google.com/mapfiles/kml/shapes/shaded_dot.png";

// The fields of a folder's layer: first those the driver writes as KML elements, then the
// values of the other formats' layers, in ExtendedData.
enum Field {
    kName,
    kDescription,
    kTimestamp,
    kBegin,
    kEnd,
    kSource,
    kType,
    kNumber,
    kPuff,
    kSsDathr,
    kSsSec,
    kX,
    kY,
    kSigmaY,
    kSigmaZ,
    kAgeS,
    kZ,
    kZi,
    kCode,
    kPeriodBegin,
    kPeriodEnd,
    kRecords,
    kFieldCount
};

struct KmlField {
    const char* name;
    OGRFieldType type;
};

constexpr KmlField kFields[kFieldCount] = {
    {"name", OFTString},       {"description", OFTString}, {"timestamp", OFTDateTime},
    {"begin", OFTDateTime},    {"end", OFTDateTime},       {"source", OFTString},
    {"type", OFTInteger},      {"number", OFTInteger},     {"puff", OFTInteger},
    {"ss_dathr", OFTInteger},  {"ss_sec", OFTInteger},     {"x", OFTReal},
    {"y", OFTReal},            {"sigma_y", OFTReal},       {"sigma_z", OFTReal},
    {"age_s", OFTReal},        {"z", OFTReal},             {"zi", OFTReal},
    {"code", OFTInteger},      {"period_begin", OFTString}, {"period_end", OFTString},
    {"records", OFTInteger64},
};

std::string style_id(int32_t type, int32_t number) {
    return "source_" + std::to_string(type) + "_" + std::to_string(number);
}

// Appends the shortest text that reads back as the single-precision v ("" when it is not
// finite).
void append_float(std::string& s, float v) {
    if (!std::isfinite(v)) return;
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

void append_int(std::string& s, int64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

void row(std::string& html, const char* name, const std::string& value) {
    html += "<tr><td>";
    html += name;
    html += "</td><td>";
    html += value;
    html += "</td></tr>";
}

void float_row(std::string& html, const char* name, float v) {
    html += "<tr><td>";
    html += name;
    html += "</td><td>";
    append_float(html, v);
    html += "</td></tr>";
}

void int_row(std::string& html, const char* name, int64_t v) {
    html += "<tr><td>";
    html += name;
    html += "</td><td>";
    append_int(html, v);
    html += "</td></tr>";
}

} // namespace

std::string kml_text(const std::string& utf8) {
    std::string s;
    s.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') {
            s += "\xEF\xBF\xBD";
        } else if (b == '>' && s.size() >= 2 && s.compare(s.size() - 2, 2, "]]") == 0) {
            s += "\xE2\x80\x8B>"; // U+200B, then the '>'
        } else {
            s += static_cast<char>(b);
        }
    }
    return s;
}

std::string html_escaped(const std::string& s) {
    std::string h;
    h.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&': h += "&amp;"; break;
        case '<': h += "&lt;"; break;
        case '>': h += "&gt;"; break;
        case '"': h += "&quot;"; break;
        case '\'': h += "&#39;"; break;
        default: h += c;
        }
    }
    return h;
}

// One source's folder: its layer, and a feature for its points and one for its lines
// (each reused, owning its geometry).
struct KmlLayers::Folder {
    OGRLayer* layer = nullptr;
    OGRFeature* point = nullptr;
    OGRFeature* line = nullptr;
    int index[kFieldCount] = {};
    ~Folder() {
        if (point != nullptr) OGRFeature::DestroyFeature(point);
        if (line != nullptr) OGRFeature::DestroyFeature(line);
    }
};

KmlLayers::KmlLayers(GDALDataset& ds, const OGRSpatialReference& srs, int tz_flag,
                     GdalErrors& errors, std::string output, std::string long_name)
    : ds_(ds), srs_(srs), tz_flag_(tz_flag), errors_(errors), output_(std::move(output)),
      long_name_(std::move(long_name)) {}

KmlLayers::~KmlLayers() = default;

void KmlLayers::set_sources(std::span<const SourceStyle> sources) {
    OGRStyleTable table;
    for (const SourceStyle& s : sources) {
        char colour[16];
        std::snprintf(colour, sizeof colour, "#%02X%02X%02XFF", s.colour.r, s.colour.g,
                      s.colour.b);
        // Small dots, thin lines, and the labels hidden on the map (the names stay in the
        // places list): ten thousand points stay readable.
        const std::string style = std::string("SYMBOL(c:") + colour + ",s:0.4,id:\"" + kIcon +
                                  "\");PEN(c:" + colour + ",w:2px);LABEL(c:#FFFFFF00)";
        table.AddStyle(style_id(s.type, s.number).c_str(), style.c_str());
    }
    ds_.SetStyleTable(&table);
}

KmlLayers::Folder& KmlLayers::folder(int32_t type, int32_t number, const std::string& source) {
    const auto key = std::make_pair(type, number);
    auto it = folders_.find(key);
    if (it != folders_.end()) return *it->second;

    // The folder is named by the source; a name already taken gets the source's type and
    // number.
    std::string name = kml_text(source);
    for (const auto& [k, n] : names_)
        if (n == name) {
            name += " (type " + std::to_string(type) + ", number " + std::to_string(number) + ")";
            break;
        }
    names_[key] = name;
    const std::string folder_option = "FOLDER=YES";
    const std::string name_option = "NAME=" + name;
    const char* options[] = {folder_option.c_str(), name_option.c_str(), nullptr};
    auto f = std::make_unique<Folder>();
    const std::string id = style_id(type, number);
    errors_.reset();
    f->layer = ds_.CreateLayer(id.c_str(), const_cast<OGRSpatialReference*>(&srs_), wkbUnknown,
                                const_cast<char**>(options));
    if (f->layer == nullptr)
        fail(kExitIo, "zephalor-gis: cannot create the folder of " + name + " in " + long_name_ +
                          " '" + output_ + "': " + errors_.reason() + "\n");
    OGRFeatureDefn* defn = f->layer->GetLayerDefn();
    for (int k = 0; k < kFieldCount; ++k) {
        OGRFieldDefn def(kFields[k].name, kFields[k].type);
        errors_.reset();
        if (f->layer->CreateField(&def) != OGRERR_NONE)
            fail(kExitIo, "zephalor-gis: cannot create the field " + std::string(kFields[k].name) +
                              " in " + long_name_ + " '" + output_ + "': " + errors_.reason() +
                              "\n");
        f->index[k] = defn->GetFieldCount() - 1;
    }
    const std::string style = "@" + id;
    f->point = OGRFeature::CreateFeature(defn);
    f->point->SetGeometryDirectly(new OGRPoint());
    f->point->SetStyleString(style.c_str());
    f->line = OGRFeature::CreateFeature(defn);
    f->line->SetGeometryDirectly(new OGRLineString());
    f->line->SetStyleString(style.c_str());
    Folder& ref = *f;
    folders_.emplace(key, std::move(f));
    return ref;
}

std::string KmlLayers::time_text(const DateTime& t) const {
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month,
                          t.day, t.hour, t.minute, t.second);
    if (tz_flag_ == 100) {
        std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "Z");
    } else if (tz_flag_ > 1) {
        const int minutes = (tz_flag_ - 100) * 15;
        const int a = minutes < 0 ? -minutes : minutes;
        std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "%c%02d:%02d",
                      minutes < 0 ? '-' : '+', a / 60, a % 60);
    }
    return buf;
}

void KmlLayers::set_time(OGRFeature& f, int index, const DateTime& t) const {
    f.SetField(index, t.year, t.month, t.day, t.hour, t.minute, static_cast<float>(t.second),
               tz_flag_);
}

void KmlLayers::create(Folder& f, OGRFeature& feat) {
    feat.SetFID(OGRNullFID);
    errors_.reset();
    OGRErr e;
    if (feat.GetGeometryRef()->IsEmpty()) {
        // No position: a placemark without a geometry, not one at 0, 0.
        OGRGeometry* g = feat.StealGeometry();
        e = f.layer->CreateFeature(&feat);
        feat.SetGeometryDirectly(g);
    } else {
        e = f.layer->CreateFeature(&feat);
    }
    if (e != OGRERR_NONE)
        fail(kExitIo, "zephalor-gis: cannot write a placemark to " + long_name_ + " '" + output_ +
                          "': " + errors_.reason() + "\n");
}

void KmlLayers::begin_group(const GroupValues& g) {
    Folder& f = folder(g.type, g.number, g.source);
    current_ = &f;
    group_ = g;
    const std::string source = kml_text(g.source);
    const std::string begin = time_text(g.period_begin), end = time_text(g.period_end);
    OGRFeature& p = *f.point;
    p.SetField(f.index[kSource], source.c_str());
    p.SetField(f.index[kType], g.type);
    p.SetField(f.index[kNumber], g.number);
    p.SetField(f.index[kPuff], g.puff);
    p.SetField(f.index[kPeriodBegin], begin.c_str());
    p.SetField(f.index[kPeriodEnd], end.c_str());
    group_html_.clear();
    row(group_html_, "source", html_escaped(source));
    int_row(group_html_, "type", g.type);
    int_row(group_html_, "number", g.number);
    int_row(group_html_, "puff", g.puff);
}

void KmlLayers::point(const PointValues& v) {
    Folder& f = *current_;
    OGRFeature& p = *f.point;
    const std::string when = time_text(v.time);
    p.SetField(f.index[kName], when.c_str());
    set_time(p, f.index[kTimestamp], v.time);
    p.SetField(f.index[kSsDathr], v.ss_dathr);
    p.SetField(f.index[kSsSec], v.ss_sec);
    auto real = [&](int k, float x) {
        if (std::isfinite(x)) {
            p.SetField(f.index[k], static_cast<double>(x));
        } else {
            p.SetFieldNull(f.index[k]);
        }
    };
    real(kX, v.x);
    real(kY, v.y);
    real(kSigmaY, v.sigma_y);
    real(kSigmaZ, v.sigma_z);
    real(kAgeS, v.age_s);
    real(kZ, v.z);
    real(kZi, v.zi);
    p.SetField(f.index[kCode], v.code);

    html_.assign("<table>");
    html_ += group_html_;
    row(html_, "time", when);
    int_row(html_, "ss_dathr", v.ss_dathr);
    int_row(html_, "ss_sec", v.ss_sec);
    float_row(html_, "x", v.x);
    float_row(html_, "y", v.y);
    float_row(html_, "sigma_y", v.sigma_y);
    float_row(html_, "sigma_z", v.sigma_z);
    float_row(html_, "age_s", v.age_s);
    float_row(html_, "z", v.z);
    float_row(html_, "zi", v.zi);
    int_row(html_, "code", v.code);
    row(html_, "period_begin", time_text(group_.period_begin));
    row(html_, "period_end", time_text(group_.period_end));
    html_ += "</table>";
    p.SetField(f.index[kDescription], html_.c_str());

    auto* pt = static_cast<OGRPoint*>(p.GetGeometryRef());
    if (v.has_position) {
        pt->setX(v.gx);
        pt->setY(v.gy);
    } else {
        pt->empty();
    }
    create(f, p);
}

void KmlLayers::track(const TrackValues& t, std::span<const double> xs,
                      std::span<const double> ys) {
    Folder& f = folder(t.type, t.number, t.source);
    OGRFeature& l = *f.line;
    const std::string source = kml_text(t.source);
    const std::string name = source + " puff " + std::to_string(t.puff);
    const std::string first = time_text(t.first_time), last = time_text(t.last_time);
    l.SetField(f.index[kName], name.c_str());
    set_time(l, f.index[kBegin], t.first_time);
    set_time(l, f.index[kEnd], t.last_time);
    l.SetField(f.index[kSource], source.c_str());
    l.SetField(f.index[kType], t.type);
    l.SetField(f.index[kNumber], t.number);
    l.SetField(f.index[kPuff], t.puff);
    l.SetField(f.index[kRecords], static_cast<GIntBig>(t.records));

    html_.assign("<table>");
    row(html_, "source", html_escaped(source));
    int_row(html_, "type", t.type);
    int_row(html_, "number", t.number);
    int_row(html_, "puff", t.puff);
    row(html_, "first_time", first);
    row(html_, "last_time", last);
    int_row(html_, "records", t.records);
    html_ += "</table>";
    l.SetField(f.index[kDescription], html_.c_str());

    auto* line = static_cast<OGRLineString*>(l.GetGeometryRef());
    if (xs.size() >= 2) {
        line->setPoints(static_cast<int>(xs.size()), xs.data(), ys.data());
    } else {
        line->empty();
    }
    create(f, l);
}

} // namespace zephalor::gis
