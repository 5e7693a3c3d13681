/*
 * Writes the KML or KMZ without ever holding all placemarks in one document tree. Each point or
 * track is built as a small libkml element, serialised at once and appended to its source's
 * folder, whose text spills to a file when it grows large. finish() then serialises a skeleton
 * with the styles and one marker per folder, and copies it out with each marker replaced by that
 * folder's text. So set_sources() must come before finish(), begin_group() before its points, and
 * finish() last and once. Without libkml, the writing methods only stop with an error.
 */
#include "tools/gis/kml_output.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "textio/halt.h"

#ifdef ZEPHALOR_LIBKML
#include <cpl_vsi.h>
#include <kml/base/attributes.h>
#include <kml/base/color32.h>
#include <kml/dom.h>
#endif

namespace zephalor::gis {

#ifdef ZEPHALOR_LIBKML
namespace {

// A small white dot that Google Earth tints with the IconStyle's colour (its own icon set).
constexpr const char* kIcon = "http://maps.google.com/mapfiles/kml/shapes/shaded_dot.png";

// The limit holds for each folder separately, so the memory in use grows with the number of
// sources, not of points.
constexpr std::size_t kSpillBytes = std::size_t{1} << 20; // a folder's text kept in memory

// Gives the one key that ties things together: the style's id, the placemarks' style reference,
// the folder's id and the spill file's name are all made from it. Type 1, number 3 gives
// source_1_3.
std::string style_id(int32_t type, int32_t number) {
    return "source_" + std::to_string(type) + "_" + std::to_string(number);
}

// Appends the shortest text that reads back as the single-precision v ("" when it is not
// finite).
void append_float(std::string& s, float v) {
    if (!std::isfinite(v)) return;
    char buf[32];
    // Converting the float itself, not a double made from it, gives 0.1 and not
    // 0.10000000149011612. to_chars writes no terminator, so the end comes from r.ptr.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

void append_int(std::string& s, int64_t v) {
    // The longest value, -9223372036854775808, takes 20 characters.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

// The value goes in as it is, so text that may hold HTML characters must be escaped by the caller.
void row(std::string& html, const char* name, const std::string& value) {
    html += "<tr><td>";
    html += name;
    html += "</td><td>";
    html += value;
    html += "</td></tr>";
}

// A value that is not finite leaves an empty cell, so the table keeps the same rows for every
// point.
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
#endif

std::string kml_text(const std::string& utf8) {
    std::string s;
    s.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // XML 1.0 forbids these control characters even when escaped, so each becomes U+FFFD. Tab,
        // line feed and carriage return are allowed, and bytes from 0x80 up pass unchanged, which
        // keeps UTF-8 sequences whole.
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

// Needed besides the XML escaping because a description is HTML carried inside XML. Each input
// character is handled once, so the & of an entity written here is not escaped again.
std::string html_escaped(const std::string& s) {
    std::string h;
    h.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&':
            h += "&amp;";
            break;
        case '<':
            h += "&lt;";
            break;
        case '>':
            h += "&gt;";
            break;
        case '"':
            h += "&quot;";
            break;
        case '\'':
            h += "&#39;";
            break;
        default:
            h += c;
        }
    }
    return h;
}

#ifdef ZEPHALOR_LIBKML

struct KmlLayers::Folder {
    std::string id;    // source_T_N: its style and its spill file
    std::string name;  // shown in Google Earth's places
    std::string text;  // serialised placemarks not yet spilled
    std::string spill; // the spill file, once made
};

namespace {

// String versions of the two appending functions, for the ExtendedData values, which libkml takes
// as strings.
std::string shortest_float(float v) {
    std::string s;
    append_float(s, v);
    return s;
}

std::string int_text(int64_t v) {
    std::string s;
    append_int(s, v);
    return s;
}

// An ExtendedData value. Untyped Data rather than SchemaData: GDAL reads Data from a KMZ
// too, where it finds no schema of a single document.
kmldom::DataPtr simple(const char* name, const std::string& value) {
    kmldom::DataPtr d = kmldom::KmlFactory::GetFactory()->CreateData();
    d->set_name(name);
    d->set_value(value);
    return d;
}

// The marker placemark a folder holds in the serialised document.
std::string slot_id(const std::string& folder_id) {
    return "zephalor-gis-placemarks-of-" + folder_id;
}

// KML's colour: alpha, blue, green, red.
kmlbase::Color32 colour_abgr(const Rgb& c, uint32_t alpha) {
    // Each channel is widened to 32 bits before its shift. Red 0x12, green 0x34, blue 0x56 with
    // alpha 0xff give 0xff563412.
    return kmlbase::Color32(static_cast<uint32_t>(alpha << 24 | uint32_t{c.b} << 16 |
                                                  uint32_t{c.g} << 8 | uint32_t{c.r}));
}

} // namespace

KmlLayers::KmlLayers(std::string temp_dir, std::string file_name, bool kmz, int tz_flag,
                     std::string output, std::string long_name)
    : temp_(std::move(temp_dir)), file_name_(std::move(file_name)), kmz_(kmz), tz_flag_(tz_flag),
      output_(std::move(output)), long_name_(std::move(long_name)) {}

// Defaulted here, where Folder is a complete type, so that the folders owned by the map can be
// destroyed.
KmlLayers::~KmlLayers() = default;

// Does not return, so callers go on without testing again what they have just checked.
void KmlLayers::failed(const std::string& what) const {
    fail(kExitIo, "zephalor-gis: cannot " + what + " " + long_name_ + " '" + output_ + "'\n");
}

// Replaces any earlier list. finish() writes styles only for these sources, so a source missing
// here has placemarks that refer to a style the document lacks.
void KmlLayers::set_sources(std::span<const SourceStyle> sources) {
    sources_.assign(sources.begin(), sources.end());
}

// Finds the folder by type and number, or makes it on first use. The source's name counts only at
// that moment; a later call with the same key and another name gets the existing folder.
KmlLayers::Folder& KmlLayers::folder(int32_t type, int32_t number, const std::string& source) {
    const auto key = std::make_pair(type, number);
    auto it = folders_.find(key);
    if (it != folders_.end()) return *it->second;
    // The folder is named by the source; a name already taken gets the source's type and
    // number.
    auto f = std::make_unique<Folder>();
    f->id = style_id(type, number);
    f->name = kml_text(source);
    // A second source called STACK, of type 2 and number 5, is shown as "STACK (type 2, number
    // 5)".
    for (const Folder* o : order_)
        if (o->name == f->name) {
            f->name +=
                " (type " + std::to_string(type) + ", number " + std::to_string(number) + ")";
            break;
        }
    Folder& ref = *f;
    // order_ keeps the folders in order of first use, which the map does not. Its plain pointers
    // stay valid because the map owns each folder through a unique_ptr, so the object itself never
    // moves.
    order_.push_back(f.get());
    folders_.emplace(key, std::move(f));
    return ref;
}

std::string KmlLayers::time_text(const DateTime& t) const {
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day,
                          t.hour, t.minute, t.second);
    // 100 stands for UTC and each unit away from it for a quarter of an hour: 104 gives +01:00 and
    // 78 gives -05:30. With 0 or 1 the time carries no zone.
    if (tz_flag_ == 100) {
        std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "Z");
    } else if (tz_flag_ > 1) {
        const int minutes = (tz_flag_ - 100) * 15;
        // The sign is written apart from the digits, so -30 minutes comes out as -00:30 and not as
        // a positive offset.
        const int a = minutes < 0 ? -minutes : minutes;
        std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "%c%02d:%02d",
                      minutes < 0 ? '-' : '+', a / 60, a % 60);
    }
    return buf;
}

// Appends the folder's text to its file and empties it. A non-empty file name marks that something
// was spilled, which finish() relies on.
void KmlLayers::spill(Folder& f) {
    if (f.spill.empty())
        f.spill = (std::filesystem::path(temp_) / (".zephalor-gis-kml-" + f.id)).string();
    // Opened in append mode and closed again each time, so a folder can spill repeatedly without
    // many sources keeping files open.
    std::FILE* out = std::fopen(f.spill.c_str(), "ab");
    const bool ok =
        out != nullptr && std::fwrite(f.text.data(), 1, f.text.size(), out) == f.text.size();
    if (out != nullptr && std::fclose(out) != 0) failed("write");
    if (!ok) failed("write");
    f.text.clear();
}

// The size is tested after appending, so a folder holds less than 1 MiB between calls, and
// whatever remains at the end stays in memory for finish().
void KmlLayers::add(Folder& f, const std::string& placemark) {
    f.text += placemark;
    if (f.text.size() >= kSpillBytes) spill(f);
}

// Sets the folder and the shared values that point() reads until the next group. The table rows
// common to all its points are rendered once here and copied into each description.
void KmlLayers::begin_group(const GroupValues& g) {
    current_ = &folder(g.type, g.number, g.source);
    group_ = g;
    // Cleaned for XML first; the HTML table then gets an escaped copy, while ExtendedData takes
    // this one unescaped.
    group_source_ = kml_text(g.source);
    group_html_.clear();
    row(group_html_, "source", html_escaped(group_source_));
    int_row(group_html_, "type", g.type);
    int_row(group_html_, "number", g.number);
    int_row(group_html_, "puff", g.puff);
}

void KmlLayers::point(const PointValues& v) {
    kmldom::KmlFactory* k = kmldom::KmlFactory::GetFactory();
    kmldom::PlacemarkPtr pm = k->CreatePlacemark();
    const std::string when = time_text(v.time);
    pm->set_name(when);

    // html_ is a member reused by points and tracks; assign() drops the old text but lets its
    // memory serve again.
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
    const std::string begin = time_text(group_.period_begin), end = time_text(group_.period_end);
    row(html_, "period_begin", begin);
    row(html_, "period_end", end);
    html_ += "</table>";
    pm->set_description(html_);

    kmldom::TimeStampPtr ts = k->CreateTimeStamp();
    ts->set_when(when);
    pm->set_timeprimitive(ts);
    pm->set_styleurl("#" + current_->id);

    kmldom::ExtendedDataPtr sd = k->CreateExtendedData();
    sd->add_data(simple("source", group_source_));
    sd->add_data(simple("type", int_text(group_.type)));
    sd->add_data(simple("number", int_text(group_.number)));
    sd->add_data(simple("puff", int_text(group_.puff)));
    sd->add_data(simple("ss_dathr", int_text(v.ss_dathr)));
    sd->add_data(simple("ss_sec", int_text(v.ss_sec)));
    // A value that is not finite is left out (null), as in the other formats.
    const std::pair<const char*, float> reals[] = {
        {"x", v.x}, {"y", v.y},  {"sigma_y", v.sigma_y}, {"sigma_z", v.sigma_z}, {"age_s", v.age_s},
        {"z", v.z}, {"zi", v.zi}};
    // Unlike the HTML table, which shows an empty cell, the data element is omitted altogether.
    for (const auto& [name, x] : reals)
        if (std::isfinite(x)) sd->add_data(simple(name, shortest_float(x)));
    sd->add_data(simple("code", int_text(v.code)));
    sd->add_data(simple("period_begin", begin));
    sd->add_data(simple("period_end", end));
    pm->set_extendeddata(sd);

    // No position: a placemark without a geometry, not one at 0, 0.
    if (v.has_position) {
        kmldom::CoordinatesPtr c = k->CreateCoordinates();
        // libkml takes latitude first, hence gy before gx; the x and y in the table are separate
        // values.
        c->add_latlng(v.gy, v.gx);
        kmldom::PointPtr p = k->CreatePoint();
        p->set_coordinates(c);
        pm->set_geometry(p);
    }
    // The raw form has no indentation, and the newline puts each placemark on a line of its own.
    add(*current_, kmldom::SerializeRaw(pm) + "\n");
}

void KmlLayers::track(const TrackValues& t, std::span<const double> xs,
                      std::span<const double> ys) {
    // Looks up its own folder and leaves current_ alone, so a track can be written in the middle
    // of a group without diverting the points that follow.
    Folder& f = folder(t.type, t.number, t.source);
    kmldom::KmlFactory* k = kmldom::KmlFactory::GetFactory();
    kmldom::PlacemarkPtr pm = k->CreatePlacemark();
    const std::string source = kml_text(t.source);
    pm->set_name(source + " puff " + std::to_string(t.puff));
    const std::string first = time_text(t.first_time), last = time_text(t.last_time);

    html_.assign("<table>");
    row(html_, "source", html_escaped(source));
    int_row(html_, "type", t.type);
    int_row(html_, "number", t.number);
    int_row(html_, "puff", t.puff);
    row(html_, "first_time", first);
    row(html_, "last_time", last);
    int_row(html_, "records", t.records);
    html_ += "</table>";
    pm->set_description(html_);

    kmldom::TimeSpanPtr span = k->CreateTimeSpan();
    span->set_begin(first);
    span->set_end(last);
    pm->set_timeprimitive(span);
    pm->set_styleurl("#" + f.id);

    // The first and last times are left out of the data here; they stand in the time span and in
    // the description.
    kmldom::ExtendedDataPtr sd = k->CreateExtendedData();
    sd->add_data(simple("source", source));
    sd->add_data(simple("type", int_text(t.type)));
    sd->add_data(simple("number", int_text(t.number)));
    sd->add_data(simple("puff", int_text(t.puff)));
    sd->add_data(simple("records", int_text(t.records)));
    pm->set_extendeddata(sd);

    // A line needs two positions.
    if (xs.size() >= 2) {
        kmldom::CoordinatesPtr c = k->CreateCoordinates();
        for (std::size_t i = 0; i < xs.size(); ++i) c->add_latlng(ys[i], xs[i]);
        kmldom::LineStringPtr line = k->CreateLineString();
        line->set_coordinates(c);
        pm->set_geometry(line);
    }
    add(f, kmldom::SerializeRaw(pm) + "\n");
}

void KmlLayers::finish() {
    kmldom::KmlFactory* k = kmldom::KmlFactory::GetFactory();
    kmldom::DocumentPtr doc = k->CreateDocument();
    doc->set_id("root_doc");
    // Small dots tinted in the source's colour, thin lines, and the labels hidden on the
    // map (the names stay in the places list): ten thousand points stay readable.
    for (const SourceStyle& s : sources_) {
        kmldom::StylePtr st = k->CreateStyle();
        st->set_id(style_id(s.type, s.number));
        kmldom::IconStylePtr icon = k->CreateIconStyle();
        icon->set_color(colour_abgr(s.colour, 0xff));
        icon->set_scale(0.4);
        kmldom::IconStyleIconPtr href = k->CreateIconStyleIcon();
        href->set_href(kIcon);
        icon->set_icon(href);
        st->set_iconstyle(icon);
        kmldom::LabelStylePtr label = k->CreateLabelStyle();
        // Alpha 0 makes the label fully transparent, which is what hides it.
        label->set_color(colour_abgr({0xff, 0xff, 0xff}, 0));
        st->set_labelstyle(label);
        kmldom::LineStylePtr line = k->CreateLineStyle();
        line->set_color(colour_abgr(s.colour, 0xff));
        line->set_width(2.0);
        st->set_linestyle(line);
        doc->add_styleselector(st);
    }
    // Folders enter the skeleton in the order of order_, the same order in which the markers are
    // searched for below.
    for (const Folder* f : order_) {
        kmldom::FolderPtr folder = k->CreateFolder();
        folder->set_id(f->id);
        folder->set_name(f->name);
        kmldom::PlacemarkPtr slot = k->CreatePlacemark();
        slot->set_id(slot_id(f->id));
        folder->add_feature(slot);
        doc->add_feature(folder);
    }
    kmldom::KmlPtr kml = k->CreateKml();
    // Attributes::Create reads names and values in turn up to the null pointer, so the terminator
    // must stay.
    const char* attrs[] = {"xmlns", "http://www.opengis.net/kml/2.2", nullptr};
    kml->AddUnknownAttributes(kmlbase::Attributes::Create(attrs));
    kml->set_feature(doc);
    const std::string skeleton =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + kmldom::SerializePretty(kml);

    const std::string path = (std::filesystem::path(temp_) / file_name_).string();
    // The braces mark where the archive's path ends and the name inside it begins, so the same
    // writing code serves both KML and KMZ.
    const std::string target = kmz_ ? "/vsizip/{" + path + "}/doc.kml" : path;
    VSILFILE* out = VSIFOpenL(target.c_str(), "wb");
    if (out == nullptr) failed("create");
    bool ok = true;
    // After the first failure nothing more is written, and `ok` stays false until it is tested
    // once the file is closed.
    auto write = [&](const char* data, std::size_t n) {
        ok = ok && VSIFWriteL(data, 1, n, out) == n;
    };
    // The first byte of the skeleton not yet copied. It only moves forward, so the skeleton is
    // passed through once.
    std::size_t at = 0;
    std::vector<char> buf(std::size_t{1} << 20);
    for (Folder* f : order_) {
        // The marker's line, indentation and all, gives way to the folder's placemarks.
        const std::string marker = "<Placemark id=\"" + slot_id(f->id) + "\"/>";
        // The marker includes the closing quote of the id, so source_1_1 does not match the marker
        // of source_1_10.
        const std::size_t m = skeleton.find(marker, at);
        if (m == std::string::npos) failed("write"); // not written by this libkml
        write(skeleton.data() + at, m - at);
        // The spilled text is older than the text in memory, so it goes first and the placemarks
        // keep the order they were added in.
        if (!f->spill.empty()) {
            std::FILE* in = std::fopen(f->spill.c_str(), "rb");
            if (in == nullptr) failed("write");
            for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), in)) > 0;)
                write(buf.data(), n);
            std::fclose(in);
            std::filesystem::remove(f->spill);
        }
        write(f->text.data(), f->text.size());
        // Steps over the marker and its newline, as the placemarks bring their own. A folder
        // without placemarks simply ends up empty.
        at = m + marker.size();
        if (at < skeleton.size() && skeleton[at] == '\n') ++at;
    }
    write(skeleton.data() + at, skeleton.size() - at);
    // The close is evaluated first, so the file is closed even after a failed write; it can fail
    // too, as buffered data and the archive's directory may be written only then.
    if (VSIFCloseL(out) != 0 || !ok) failed("write");
}

#else // without libkml: OUTPUT.kml is written by GDAL's KML driver, and this is not used

// Empty, but still defined, so that the destructor below can destroy the map of folders.
struct KmlLayers::Folder {};

KmlLayers::KmlLayers(std::string temp_dir, std::string file_name, bool kmz, int tz_flag,
                     std::string output, std::string long_name)
    : temp_(std::move(temp_dir)), file_name_(std::move(file_name)), kmz_(kmz), tz_flag_(tz_flag),
      output_(std::move(output)), long_name_(std::move(long_name)) {}
KmlLayers::~KmlLayers() = default;
void KmlLayers::failed(const std::string& what) const {
    fail(kExitIo, "zephalor-gis: cannot " + what + " " + long_name_ + " '" + output_ +
                      "': built without libkml\n");
}
// Does nothing rather than fail, so an object can be made and given its sources; the run stops at
// the first call that would write.
void KmlLayers::set_sources(std::span<const SourceStyle>) {}
void KmlLayers::begin_group(const GroupValues&) {
    failed("write");
}
void KmlLayers::point(const PointValues&) {
    failed("write");
}
void KmlLayers::track(const TrackValues&, std::span<const double>, std::span<const double>) {
    failed("write");
}
void KmlLayers::finish() {
    failed("write");
}

#endif

} // namespace zephalor::gis
