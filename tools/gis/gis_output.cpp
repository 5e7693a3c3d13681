/*
 * Plans and writes a point layer and a line layer: plan_output turns the output name and options
 * into an OutputPlan, and GisOutput writes by that plan through GDAL, through libkml, or, for a
 * GeoPackage with its own index, partly through SQLite. Calls go begin_group, point for that
 * group's points, track after the points, then one commit; set_sources has to come before commit,
 * which writes the styles from it. Everything is built in a temporary directory beside the output,
 * so the final names stay untouched until commit has closed the files and moves them. An output
 * destroyed without commit removes that directory. GDAL's failure texts collect in the shared
 * GdalErrors, which is reset before a GDAL step and read by failed().
 */
#include "tools/gis/gis_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <random>
#include <sstream>
#include <system_error>

#include <cpl_error.h>
#include <gdal.h>
#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include "textio/halt.h"
#include "textio/platform.h"
#include "tools/gis/gpkg_points.h"
#include "tools/gis/gpkg_rtree.h"
#include "tools/gis/kml_output.h"
#include "tools/gis/qgis_style.h"

namespace zephalor::gis {
namespace fs = std::filesystem;

namespace {

// Marks the temporary directory, for example ".out.gpkg.zephalor-gis-0012abcd" for out.gpkg.
// Commit also leaves behind entries whose names begin with it, so working files named this way
// vanish with the directory.
constexpr const char* kTempMark = ".zephalor-gis-";
// Counted per dataset, so two layers in one dataset share the count. With 250000 features the
// batches end at 100000 and 200000, and commit() writes the remaining 50000.
constexpr uint64_t kFeaturesPerTransaction = 100000;

// GDAL calls back with a plain function pointer, so the object comes back through the user data
// that the GdalErrors constructor registered.
void CPL_STDCALL gdal_report(CPLErr klass, CPLErrorNum, const char* message) {
    auto* errors = static_cast<GdalErrors*>(CPLGetErrorHandlerUserData());
    if (errors != nullptr) errors->report(static_cast<int>(klass), message);
}

// Changes ASCII letters only, whatever the locale; the bytes of UTF-8 characters pass through
// unaltered.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Whether a blank-separated metadata list holds `word`.
bool lists(const char* list, const std::string& word) {
    // GDAL gives null for a metadata item the driver does not have, which counts here as an empty
    // list.
    if (list == nullptr) return false;
    std::istringstream in(list);
    std::string w;
    // Compares whole words, so "json" is not found in a list that holds only "geojson".
    while (in >> w)
        if (w == word) return true;
    return false;
}

// The create capability is required because the GisOutput constructor calls Create; a driver that
// can only copy an existing dataset does not pass. Null, for a driver this GDAL was built without,
// gives false.
bool writes_vector_files(GDALDriver* d) {
    return d != nullptr && d->GetMetadataItem(GDAL_DCAP_VECTOR) != nullptr &&
           d->GetMetadataItem(GDAL_DCAP_CREATE) != nullptr;
}

// The driver GDAL's own tools take for an extension, for the formats named in the manual;
// other extensions are looked up in the drivers' lists.
GDALDriver* driver_for_extension(const std::string& output, const std::string& ext) {
    // The order of the rows counts: "kml" can stand here twice, and the first row whose driver is
    // usable wins, so LIBKML goes before KML.
    static constexpr struct {
        const char* ext;
        const char* driver;
    } kKnown[] = {
        {"gpkg", "GPKG"},    {"fgb", "FlatGeobuf"},      {"geojson", "GeoJSON"},
        {"json", "GeoJSON"}, {"geojsonl", "GeoJSONSeq"}, {"geojsons", "GeoJSONSeq"},
#ifdef ZEPHALOR_LIBKML
        {"kml", "LIBKML"},   {"kmz", "LIBKML"},
#endif
        {"kml", "KML"},      {"shp", "ESRI Shapefile"},  {"csv", "CSV"},
    };
    GDALDriverManager* dm = GetGDALDriverManager();
    for (const auto& k : kKnown)
        if (ext == k.ext) {
            // An absent or read-only driver does not end the search: the loop goes on to a later
            // row with the same extension, and then to the drivers' own lists.
            GDALDriver* d = dm->GetDriverByName(k.driver);
            if (writes_vector_files(d)) return d;
        }
    std::vector<GDALDriver*> found;
    if (!ext.empty()) {
        for (int i = 0; i < dm->GetDriverCount(); ++i) {
            GDALDriver* d = dm->GetDriver(i);
            if (writes_vector_files(d) && lists(d->GetMetadataItem(GDAL_DMD_EXTENSIONS), ext))
                found.push_back(d);
        }
    }
    // Only a single match is taken. With several, the choice would hang on the order in which GDAL
    // registered its drivers, so the user is asked to choose.
    if (found.size() == 1) return found.front();
    if (found.empty())
        throw UsageError{"cannot tell the format of OUTPUT '" + output +
                         "' from its extension; name it with --format (for example --format "
                         "GPKG)"};
    std::string names;
    for (GDALDriver* d : found)
        names += (names.empty() ? "" : ", ") + std::string(d->GetDescription());
    throw UsageError{"several GDAL drivers write '." + ext + "' files (" + names +
                     "); choose one with --format"};
}

// Refuses a name the output may not take. A directory is refused even with --overwrite, and a
// missing name passes at once.
void check_name(const std::string& path, bool overwrite, const std::string& track) {
    const platform::Lookup l = platform::look_up(path);
    if (l == platform::Lookup::directory)
        fail(kExitIo, "zephalor-gis: the output '" + path + "' is a directory\n");
    if (l == platform::Lookup::missing) return;
    std::error_code ec;
    // Tested before the overwrite flag, so that --overwrite cannot replace the input. The
    // comparison is by file identity, so another spelling of the path or a link to the track file
    // is caught too; if it cannot be made, the result is false and the next test decides.
    if (fs::equivalent(path, track, ec))
        fail(kExitIo, "zephalor-gis: the output '" + path + "' is the track file\n");
    if (!overwrite)
        fail(kExitIo,
             "zephalor-gis: the output '" + path + "' exists; give --overwrite to replace it\n");
}

// Gives 20 characters with the zone, as in 2024-03-05T07:08:09Z, and 19 without; make_layer sets
// the width of a shapefile's time fields to these lengths.
std::string iso_text(const DateTime& t, bool utc) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%s", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, utc ? "Z" : "");
    return buf;
}

// Removes what an earlier run left at a name: the whole dataset when GDAL knows it (a
// shapefile's .shx, .dbf, .prj and index files too), else the file.
void remove_old(const std::string& path) {
    if (platform::look_up(path) == platform::Lookup::missing) return;
    GDALDriverH d = GDALIdentifyDriverEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr);
    // When the driver cannot delete its dataset, control falls through to removing the plain file.
    if (d != nullptr && GDALDeleteDataset(d, path.c_str()) == CE_None) return;
    std::error_code ec;
    // A file that is already gone sets no error here, so a driver that deleted it and still
    // reported failure does no harm.
    fs::remove(path, ec);
    if (ec) fail(kExitIo, "zephalor-gis: cannot replace '" + path + "': " + ec.message() + "\n");
}

} // namespace

// GDAL keeps its handlers on a stack for each thread and holds this object's address, so the
// object must stay in place and be destroyed on the thread that made it, in reverse order of any
// other handler pushed.
GdalErrors::GdalErrors(int stderr_fd) : fd_(stderr_fd) {
    CPLPushErrorHandlerEx(gdal_report, this);
}
GdalErrors::~GdalErrors() {
    CPLPopErrorHandler();
}

// Failures are stored, not printed, so that the caller can put the text into its own message; a
// later failure replaces an earlier one. Warnings are printed at once and do not count as
// failures.
void GdalErrors::report(int klass, const char* message) {
    const std::string text = message != nullptr ? message : "";
    if (klass >= CE_Failure) {
        last_ = text;
    } else if (klass == CE_Warning) {
        platform::console_write(fd_, "zephalor-gis: GDAL: " + text + "\n");
    } else if (klass == CE_Debug) {
        platform::console_write(fd_, text + "\n"); // only when CPL_DEBUG asks for them
    }
}

// Settles all choices before anything is created. Bad usage throws UsageError; an output name that
// is taken ends in fail() through check_name.
OutputPlan plan_output(const std::string& output, const std::string& format, bool overwrite,
                       const std::string& track, const std::vector<std::string>& layer_options) {
    if (output.empty()) throw UsageError{"the OUTPUT name is empty"};
    OutputPlan plan;
    plan.output = output;
    const fs::path out(output);
    const std::string ext_dot = out.extension().string(); // ".gpkg", or empty
    // Lowered for the lookup only: "A.GPKG" is looked up as "gpkg", while ext_dot keeps ".GPKG"
    // for building file names.
    const std::string ext = ext_dot.empty() ? "" : lower(ext_dot.substr(1));

    GDALDriver* d = nullptr;
    // A format given by name wins over the extension, which is then not looked at to choose the
    // driver.
    if (!format.empty()) {
        d = GetGDALDriverManager()->GetDriverByName(format.c_str());
        if (d == nullptr) throw UsageError{"--format: GDAL has no driver '" + format + "'"};
        if (!writes_vector_files(d))
            throw UsageError{"--format: GDAL's driver " + std::string(d->GetDescription()) +
                             " does not create vector datasets"};
    } else {
        d = driver_for_extension(output, ext);
    }
    plan.driver = d->GetDescription();
    const char* long_name = d->GetMetadataItem(GDAL_DMD_LONGNAME);
    plan.long_name = long_name != nullptr ? long_name : plan.driver;
    plan.one_dataset = d->GetMetadataItem(GDAL_DCAP_MULTIPLE_VECTOR_LAYERS) != nullptr;
    if (plan.one_dataset) {
        // Equal paths are how one dataset with both layers is expressed; later code may use
        // either.
        plan.points_path = plan.tracks_path = output;
    } else {
        // OUTPUT_points.ext and OUTPUT_tracks.ext; the driver's extension when OUTPUT has none.
        std::string suffix = ext_dot;
        const char* dext = d->GetMetadataItem(GDAL_DMD_EXTENSION);
        if (suffix.empty() && dext != nullptr && *dext != '\0') suffix = std::string(".") + dext;
        // For "runs/a.shp" the stem is the first 10 - 4 = 6 characters, "runs/a", giving
        // runs/a_points.shp and runs/a_tracks.shp. "runs/a" with a driver whose extension is shp
        // gives the same two names.
        const std::string stem =
            ext_dot.empty() ? output : output.substr(0, output.size() - ext_dot.size());
        plan.points_path = stem + "_points" + suffix;
        plan.tracks_path = stem + "_tracks" + suffix;
    }
    // GDAL's defaults, but: CSV with the geometry as WKT and its columns' types in a .csvt
    // beside it (GDAL and QGIS read them typed); FlatGeobuf without its spatial
    // index, which GDAL builds in memory (about 170 bytes per feature) and which would
    // reorder the points. Then the options of the command line, each over one of the
    // same name.
    if (plan.driver == "CSV") plan.layer_options = {"GEOMETRY=AS_WKT", "CREATE_CSVT=YES"};
    if (plan.driver == "FlatGeobuf") plan.layer_options = {"SPATIAL_INDEX=NO"};
    for (const std::string& o : layer_options) {
        // An empty name is refused, but an empty value, as in "NAME=", is accepted.
        const std::size_t eq = o.find('=');
        if (eq == std::string::npos || eq == 0)
            throw UsageError{"--lco: '" + o + "' is not NAME=VALUE"};
        // The key keeps its '=', so GEOMETRY= does not also match a longer name that begins with
        // GEOMETRY. For CSV, geometry=AS_XY thus removes the default GEOMETRY=AS_WKT, and of two
        // --lco with one name the last stays.
        const std::string key = lower(o.substr(0, eq + 1));
        std::erase_if(plan.layer_options, [&](const std::string& given) {
            return lower(given.substr(0, given.find('=') + 1)) == key;
        });
        plan.layer_options.push_back(o);
    }
    // own_rtree governs more than the index: it also lets point() switch to writing rows directly.
    // Any of the four "off" spellings, in either case, keeps all points on the GDAL path.
    if (plan.driver == "GPKG") {
        plan.own_rtree = true;
        for (const std::string& o : plan.layer_options)
            if (lower(o) == "spatial_index=no" || lower(o) == "spatial_index=false" ||
                lower(o) == "spatial_index=off" || lower(o) == "spatial_index=0")
                plan.own_rtree = false;
    }
    // A driver that does not list a type gets a substitute in make_layer: text for DateTime, and a
    // 32-bit integer for Integer64, with the record count capped in track().
    const char* types = d->GetMetadataItem(GDAL_DMD_CREATIONFIELDDATATYPES);
    plan.datetime_fields = lists(types, "DateTime");
    plan.integer64_fields = lists(types, "Integer64");
    plan.empty_as_null = plan.driver == "KML" || plan.driver == "LIBKML";
#ifdef ZEPHALOR_LIBKML
    plan.kml = plan.driver == "LIBKML"; // written through libkml (kml_output.h)
#endif
    plan.zoneless_utc = plan.driver == "GPKG";
    plan.drops_empty = plan.driver == "FlatGeobuf";

    plan.overwrite = overwrite;
    // Checked now so that a taken name is reported before any work is done; commit() looks again,
    // as a file may have appeared in the meantime.
    check_name(plan.points_path, overwrite, track);
    if (!plan.one_dataset) check_name(plan.tracks_path, overwrite, track);
    return plan;
}

void check_output_path(const std::string& path, bool overwrite, const std::string& track) {
    check_name(path, overwrite, track);
}

// The feature is built on the layer's definition, so a Layer has to be destroyed before its
// dataset is closed; close_all() and commit() both keep that order.
struct GisOutput::Layer {
    GDALDataset* ds = nullptr; // owned by GisOutput (shared by both layers in one dataset)
    std::size_t tx = 0;        // the dataset's entry in transactions_
    // Null until make_layer has run; ensure_tracks_layer() takes this as the sign that the line
    // layer is still to be made.
    OGRLayer* layer = nullptr;
    OGRFeature* feat = nullptr; // reused for every feature, owns its geometry
    // A borrowed pointer into feat, kept with its concrete type known to point() and track(),
    // which change the coordinates in place. It must not be deleted.
    OGRGeometry* geom = nullptr;
    std::string final_path;
    std::vector<int> index; // the driver's index of each field, in the order of its table
    ~Layer() {
        if (feat != nullptr) OGRFeature::DestroyFeature(feat);
    }
};

namespace {

// The fields of both layers, in order.
enum PointField {
    // The enumerators are positions in kPointFields and in Layer::index, so a field added or moved
    // here must be added or moved in the table as well.
    kSource,
    kType,
    kNumber,
    kPuff,
    kTime,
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
    kPeriodEnd
};
// Tied to kTrackFields in the same way: the values must follow the rows of that table.
enum TrackField { kTSource, kTType, kTNumber, kTPuff, kFirstTime, kLastTime, kRecords };

} // namespace

// Describes a field as wanted; make_layer adapts the type and name to what the driver can hold.
struct FieldSpec {
    const char* name;
    OGRFieldType type;
    bool float32;              // single precision, as the track file holds it
    const char* dbf = nullptr; // the name in a shapefile (dBase: 10 characters) when longer
};

namespace {

// Row k belongs to PointField k: "x" is row 7, as kX is 7. "period_begin" has 12 characters and
// needs the short dBase name, while "period_end" has exactly 10 and fits.
constexpr FieldSpec kPointFields[] = {
    {"source", OFTString, false},
    {"type", OFTInteger, false},
    {"number", OFTInteger, false},
    {"puff", OFTInteger, false},
    {"time", OFTDateTime, false},
    {"ss_dathr", OFTInteger, false},
    {"ss_sec", OFTInteger, false},
    {"x", OFTReal, true},
    {"y", OFTReal, true},
    {"sigma_y", OFTReal, true},
    {"sigma_z", OFTReal, true},
    {"age_s", OFTReal, true},
    {"z", OFTReal, true},
    {"zi", OFTReal, true},
    {"code", OFTInteger, false},
    {"period_begin", OFTDateTime, false, "period_bgn"},
    {"period_end", OFTDateTime, false},
};
// Row order follows TrackField. "records" is the one 64-bit field.
constexpr FieldSpec kTrackFields[] = {
    {"source", OFTString, false},       {"type", OFTInteger, false},
    {"number", OFTInteger, false},      {"puff", OFTInteger, false},
    {"first_time", OFTDateTime, false}, {"last_time", OFTDateTime, false},
    {"records", OFTInteger64, false},
};

} // namespace

// Makes the temporary directory, the datasets and the point layer, and opens the first
// transactions. The coordinate system is cloned, so the caller's object need not outlive this one.
GisOutput::GisOutput(const OutputPlan& plan, const OGRSpatialReference& srs, bool utc,
                     GdalErrors& errors)
    : plan_(plan), errors_(errors), utc_(utc), srs_(srs.Clone()) {
    // The directory goes beside the output so that the renames in commit() stay within one file
    // system. A bare file name has an empty parent, which stands for the current directory.
    fs::path parent = fs::path(plan_.points_path).parent_path();
    if (parent.empty()) parent = ".";
    std::random_device rd;
    std::error_code ec;
    for (int attempt = 0; attempt < 100 && temp_.empty(); ++attempt) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(rd()));
        const fs::path t =
            parent / ("." + fs::path(plan_.output).filename().string() + kTempMark + tag);
        // For a directory that already exists this returns false without an error, and the loop
        // tries another number; a real error, such as a missing parent, stops it at once.
        if (fs::create_directory(t, ec)) temp_ = t.string();
        if (ec) break;
    }
    if (temp_.empty()) {
        fail(kExitIo, "zephalor-gis: cannot create " + plan_.long_name + " '" + plan_.output +
                          "': cannot make a temporary directory in '" + parent.string() +
                          "': " + (ec ? ec.message() : std::string("every name taken")) + "\n");
    }

    GDALDriver* d = GetGDALDriverManager()->GetDriverByName(plan_.driver.c_str());
    auto make_dataset = [&](const std::string& final_path) {
        // The dataset has its final file name from the start, because side files are named after
        // it; commit() then only has to move them.
        const std::string path = (fs::path(temp_) / fs::path(final_path).filename()).string();
        errors_.reset();
        // Zero sizes, zero bands and an unknown data type are GDAL's form of Create for a vector
        // dataset.
        GDALDataset* ds = d->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
        if (ds == nullptr) failed("create", final_path);
        datasets_.push_back(ds);
        // Kept in step with datasets_: entry k holds the transaction state of dataset k.
        transactions_.push_back({false, 0});
    };
    if (plan_.kml) {
        // Written here through libkml, not by a GDAL dataset.
        const std::string ext = lower(fs::path(plan_.output).extension().string());
        // On this path points_ and tracks_ stay null and datasets_ stays empty, so the other
        // methods must test kml_ before they touch a layer. The time zone argument uses GDAL's
        // flag: 100 for UTC, 0 for unknown.
        kml_ = std::make_unique<KmlLayers>(temp_, fs::path(plan_.output).filename().string(),
                                           ext == ".kmz", utc_ ? 100 : 0, plan_.output,
                                           plan_.long_name);
        return;
    }
    make_dataset(plan_.points_path);
    if (!plan_.one_dataset) make_dataset(plan_.tracks_path);

    points_ = std::make_unique<Layer>();
    tracks_ = std::make_unique<Layer>();
    // With one dataset front and back are the same and both layers use transaction 0; with two,
    // the tracks use dataset and transaction 1.
    points_->ds = datasets_.front();
    tracks_->ds = datasets_.back();
    tracks_->tx = datasets_.size() - 1;
    points_->final_path = plan_.points_path;
    tracks_->final_path = plan_.tracks_path;
    // The line layer is made when its first line comes, after the points: drivers that
    // write their layers one after the other (KML) take no feature for an earlier layer.
    make_layer(*points_, "track_points", wkbPoint, kPointFields, plan_.own_rtree);
    if (plan_.own_rtree) rtree_ = std::make_unique<GpkgRtree>(temp_);
    for (std::size_t k = 0; k < datasets_.size(); ++k) start_transaction(k);
}

// Leaves active false when the driver has no transactions or refuses to start one; features are
// then written without batches, and the later commits are skipped. The feature count is not reset.
void GisOutput::start_transaction(std::size_t k) {
    GDALDataset* ds = datasets_[k];
    transactions_[k].active =
        ds->TestCapability(ODsCTransactions) && ds->StartTransaction() == OGRERR_NONE;
}

// Creates the layer, its fields and the one feature that is reused for all of its rows. own_index
// means that the spatial index is built by write_rtree(), so GDAL must not make one.
void GisOutput::make_layer(Layer& l, const char* name, int geometry_type,
                           std::span<const FieldSpec> fields, bool own_index) {
    // Holds bare pointers into plan_ and into the local description, so both must live until
    // CreateLayer returns.
    std::vector<const char*> options;
    // "spatial_index=" has 14 characters. The user's own setting is left out here, so that it
    // cannot stand beside the SPATIAL_INDEX=NO added next.
    for (const std::string& o : plan_.layer_options)
        if (!own_index || lower(o.substr(0, 14)) != "spatial_index=") options.push_back(o.c_str());
    if (own_index) options.push_back("SPATIAL_INDEX=NO"); // made here, at the end
    // A GeoPackage's times carry no zone (see zoneless_utc): the layer's description says
    // which they are, for readers (tools/scripts/plot_tracks.py) and people.
    const std::string description =
        std::string("DESCRIPTION=zephalor-gis: ") +
        (utc_ ? "times in UTC, written without a zone" : "times in local time, without a zone");
    if (plan_.zoneless_utc &&
        std::none_of(plan_.layer_options.begin(), plan_.layer_options.end(),
                     [](const std::string& o) { return lower(o.substr(0, 12)) == "description="; }))
        options.push_back(description.c_str());
    options.push_back(nullptr);
    errors_.reset();
    const auto type = static_cast<OGRwkbGeometryType>(geometry_type);
    l.layer = l.ds->CreateLayer(name, srs_.get(), type, const_cast<char**>(options.data()));
    if (l.layer == nullptr) failed("create the layer " + std::string(name) + " of", l.final_path);
    (&l == points_.get() ? points_table_ : tracks_table_) = l.layer->GetName();
    // The table and column names are asked back from the layer, since a driver may change them,
    // and the style and index steps later address the table by these names.
    if (&l == points_.get()) points_geometry_ = l.layer->GetGeometryColumn();
    OGRFeatureDefn* defn = l.layer->GetLayerDefn();
    for (const FieldSpec& f : fields) {
        OGRFieldType t = f.type;
        // Only the local t is changed; f.type still says that the field is a time, which the width
        // for shapefiles depends on.
        if (t == OFTDateTime && !plan_.datetime_fields) t = OFTString;
        if (t == OFTInteger64 && !plan_.integer64_fields) t = OFTInteger;
        const bool dbase = plan_.driver == "ESRI Shapefile";
        OGRFieldDefn def(dbase && f.dbf != nullptr ? f.dbf : f.name, t);
        if (f.float32) def.SetSubType(OFSTFloat32);
        // The longest value, -2147483648, has 11 characters with its sign.
        if (t == OFTInteger) def.SetWidth(11); // every int32, also in a shapefile
        if (dbase && f.type == OFTDateTime) def.SetWidth(utc_ ? 20 : 19); // the ISO 8601 text
        errors_.reset();
        if (l.layer->CreateField(&def) != OGRERR_NONE)
            failed("create the field " + std::string(f.name) + " of", l.final_path);
        // The new field is the last one (some drivers add fields of their own first, and
        // some change the name).
        l.index.push_back(defn->GetFieldCount() - 1);
    }
    // Made after the last field, because a feature gets its slots from the definition as it stands
    // at that moment.
    l.feat = OGRFeature::CreateFeature(defn);
    l.geom = type == wkbPoint ? static_cast<OGRGeometry*>(new OGRPoint())
                              : static_cast<OGRGeometry*>(new OGRLineString());
    // Hands the geometry to the feature, while l.geom goes on pointing to it.
    l.feat->SetGeometryDirectly(l.geom);
}

// Makes the line layer once, at the first track or, if none came, in commit(), so that the output
// has both layers even when there are no lines.
void GisOutput::ensure_tracks_layer() {
    if (tracks_->layer != nullptr) return;
    // A layer is not made inside a transaction of its dataset.
    Transaction& tx = transactions_[tracks_->tx];
    if (tx.active) {
        errors_.reset();
        if (tracks_->ds->CommitTransaction() != OGRERR_NONE) failed("write", tracks_->final_path);
        // Cleared before make_layer, so that no transaction counts as open if creating the layer
        // fails.
        tx.active = false;
    }
    // The line layer keeps the driver's or the user's index setting, even when the points' index
    // is made here; write_rtree() copies its triggers from that index.
    make_layer(*tracks_, "puff_tracks", wkbLineString, kTrackFields, false);
    start_transaction(tracks_->tx);
}

// Without a commit, the files are closed first and then deleted, as some systems do not remove
// open files. Errors are dropped, since a destructor must not throw.
GisOutput::~GisOutput() {
    if (committed_) return;
    close_all();
    std::error_code ec;
    if (!temp_.empty()) fs::remove_all(temp_, ec);
}

void GisOutput::close_all() {
    direct_.reset(); // its statement before GDAL's connection
    kml_.reset();
    points_.reset();
    tracks_.reset();
    for (GDALDataset* ds : datasets_) GDALClose(ds);
    datasets_.clear();
}

// Callers go on as if the step had worked, so they count on fail() not returning. The reason is
// the last failure since the reset before the step.
void GisOutput::failed(const std::string& what, const std::string& path) {
    fail(kExitIo, "zephalor-gis: cannot " + what + " " + plan_.long_name + " '" + path +
                      "': " + errors_.reason() + "\n");
}

void GisOutput::set_time(OGRFeature& f, int index, const DateTime& t) const {
    if (plan_.datetime_fields) {
        // GDAL's zone flag is 100 for UTC and 0 for unknown. A GeoPackage gets 0 even for UTC, and
        // the layer's description tells which it is.
        f.SetField(index, t.year, t.month, t.day, t.hour, t.minute, static_cast<float>(t.second),
                   utc_ && !plan_.zoneless_utc ? 100 : 0);
    } else {
        f.SetField(index, iso_text(t, utc_).c_str());
    }
}

// Writes the layer's reused feature with whatever fields and geometry it holds at the moment.
void GisOutput::create_feature(Layer& l, bool has_geometry) {
    OGRFeature& f = *l.feat;
    // GDAL leaves the id of the last row in the feature; without this, the next row would ask for
    // the same id again.
    f.SetFID(OGRNullFID);
    errors_.reset();
    OGRErr e;
    if (!has_geometry && plan_.empty_as_null) {
        // The geometry is taken out for the write, so the driver sees none at all instead of an
        // empty one, and put back before the result is checked, so that l.geom stays owned and
        // usable.
        OGRGeometry* g = f.StealGeometry();
        e = l.layer->CreateFeature(&f);
        f.SetGeometryDirectly(g);
    } else {
        e = l.layer->CreateFeature(&f);
    }
    if (e != OGRERR_NONE)
        failed("write a feature of the layer " + std::string(l.layer->GetName()) + " to",
               l.final_path);
    count_feature(l);
}

// Ends a batch and starts the next. Rows written by GpkgPoints are counted here too, so both ways
// of writing share one rhythm of commits.
void GisOutput::count_feature(Layer& l) {
    Transaction& tx = transactions_[l.tx];
    // The count grows only while a transaction is open. After 130000 points in a shared dataset,
    // the next batch ends at 200000, that is after 70000 tracks.
    if (tx.active && ++tx.features % kFeaturesPerTransaction == 0) {
        errors_.reset();
        if (l.ds->CommitTransaction() != OGRERR_NONE || l.ds->StartTransaction() != OGRERR_NONE)
            failed("write", l.final_path);
    }
}

// The layers' default QGIS style, into the GeoPackage (outside its transactions).
void GisOutput::write_styles() {
    // Called by commit() after the last transaction and before the datasets close, because it
    // needs the open dataset.
    errors_.reset();
    if (!write_qgis_styles(*datasets_.front(), points_table_, tracks_table_, points_geometry_,
                           sources_, errors_))
        failed("write the QGIS style table layer_styles of", plan_.points_path);
}

// The points' spatial index, into the closed GeoPackage: packed here, or by GDAL when the
// index of the line layer is not there to copy the triggers from.
void GisOutput::write_rtree() {
    const std::string path = (fs::path(temp_) / fs::path(plan_.points_path).filename()).string();
    const char* drivers[] = {"GPKG", nullptr};
    errors_.reset();
    // Opened again for update, with the GeoPackage driver alone allowed. The path is still the one
    // in the temporary directory.
    std::unique_ptr<GDALDataset> ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE,
                                                      drivers, nullptr, nullptr));
    if (!ds) failed("write the spatial index of", plan_.points_path);
    // Done before the index is written, and direct_ is let go while the dataset is still open.
    if (direct_) direct_->finish(*ds, points_table_);
    direct_.reset();
    if (!rtree_->write(*ds, points_table_, points_geometry_, tracks_table_, errors_,
                       plan_.points_path)) {
        errors_.reset();
        OGRLayer* r = ds->ExecuteSQL(
            ("SELECT CreateSpatialIndex('" + points_table_ + "', '" + points_geometry_ + "')")
                .c_str(),
            nullptr, nullptr);
        // The result set may be null even on success, so success is judged by the recorded errors
        // and not by this pointer.
        if (r != nullptr) ds->ReleaseResultSet(r);
        if (errors_.failed()) failed("write the spatial index of", plan_.points_path);
    }
    rtree_.reset();
    errors_.reset();
    // Closed by hand, because the last writes can fail here and the unique_ptr would hide that;
    // release() keeps it from closing the dataset a second time.
    GDALClose(ds.release());
    if (errors_.failed()) failed("write", plan_.points_path);
}

void GisOutput::set_sources(std::vector<SourceStyle> sources) {
    sources_ = std::move(sources);
    // Passes the member, since the parameter has been moved from.
    if (kml_) kml_->set_sources(sources_);
}

void GisOutput::set_local_offset(int32_t minutes) {
    // GDAL's zone flag counts quarter hours from 100: 330 minutes give 122 and -300 give 80. An
    // offset such as 20 minutes cannot be expressed, and the zone set by the constructor stays.
    if (kml_ && minutes % 15 == 0) kml_->set_zone(100 + minutes / 15);
}

// Sets the values that all points of a group share. They remain in the reused feature until the
// next call, so this must come before the group's first point.
void GisOutput::begin_group(const GroupValues& g) {
    if (kml_) return kml_->begin_group(g);
    // Kept because GpkgPoints does not exist until the first point is written, and then has to be
    // told the current group.
    if (plan_.own_rtree) group_ = g; // for the points written directly
    if (direct_) {
        direct_->begin_group(g);
        return;
    }
    OGRFeature& f = *points_->feat;
    const std::vector<int>& i = points_->index;
    f.SetField(i[kSource], g.source.c_str());
    f.SetField(i[kType], g.type);
    f.SetField(i[kNumber], g.number);
    f.SetField(i[kPuff], g.puff);
    set_time(f, i[kPeriodBegin], g.period_begin);
    set_time(f, i[kPeriodEnd], g.period_end);
}

// Takes one of three ways: libkml, direct rows once direct_ exists, or a GDAL feature. Each counts
// the points without a position, and only points with one enter the spatial index.
void GisOutput::point(const PointValues& p) {
    if (kml_) {
        if (!p.has_position) ++points_empty_;
        return kml_->point(p);
    }
    if (direct_) {
        if (!p.has_position) ++points_empty_;
        // The row id ties the index entry to its row, so it is taken from the insert itself.
        const int64_t fid = direct_->add(p);
        count_feature(*points_);
        if (rtree_ && p.has_position) rtree_->add(fid, p.gx, p.gy);
        return;
    }
    OGRFeature& f = *points_->feat;
    const std::vector<int>& i = points_->index;
    set_time(f, i[kTime], p.time);
    f.SetField(i[kSsDathr], p.ss_dathr);
    f.SetField(i[kSsSec], p.ss_sec);
    // A real that is not finite is null: GeoPackage (SQLite) and JSON hold no NaN or
    // infinity, and one rule for every format is simpler to read back.
    auto real = [&](PointField k, float v) {
        if (std::isfinite(v)) {
            f.SetField(i[k], static_cast<double>(v));
        } else {
            f.SetFieldNull(i[k]);
        }
    };
    real(kX, p.x);
    real(kY, p.y);
    real(kSigmaY, p.sigma_y);
    real(kSigmaZ, p.sigma_z);
    real(kAgeS, p.age_s);
    real(kZ, p.z);
    real(kZi, p.zi);
    f.SetField(i[kCode], p.code);
    auto* pt = static_cast<OGRPoint*>(points_->geom);
    if (p.has_position) {
        pt->setX(p.gx);
        pt->setY(p.gy);
    } else {
        pt->empty();
        ++points_empty_;
    }
    create_feature(*points_, p.has_position);
    // Must follow create_feature, which is where GDAL assigns the id.
    if (rtree_ && p.has_position) rtree_->add(points_->feat->GetFID(), p.gx, p.gy);
    // A GeoPackage whose points' index is packed here gets the rest of its points from
    // SQLite directly, once GDAL has written the first one (and so made the table).
    if (plan_.own_rtree) {
        // Reached once per output, as direct_ takes the later points. The column names are in
        // table order, and the plain names fit because the short ones are used for shapefiles
        // only.
        const char* columns[std::size(kPointFields)];
        for (std::size_t k = 0; k < std::size(kPointFields); ++k) columns[k] = kPointFields[k].name;
        direct_ =
            std::make_unique<GpkgPoints>(*points_->ds, points_table_, points_geometry_, columns,
                                         utc_ && !plan_.zoneless_utc, plan_.points_path);
        direct_->begin_group(group_);
        // The first point was already written by GDAL, so it is passed with its id to be counted,
        // not added again.
        direct_->count(p, points_->feat->GetFID());
    }
}

// xs and ys must have the same length, as the size of xs is used for both. Fewer than two
// positions make no line, but the track is still written, with its fields.
void GisOutput::track(const TrackValues& t, std::span<const double> xs,
                      std::span<const double> ys) {
    if (kml_) {
        if (xs.size() < 2) ++tracks_empty_;
        return kml_->track(t, xs, ys);
    }
    ensure_tracks_layer();
    OGRFeature& f = *tracks_->feat;
    const std::vector<int>& i = tracks_->index;
    f.SetField(i[kTSource], t.source.c_str());
    f.SetField(i[kTType], t.type);
    f.SetField(i[kTNumber], t.number);
    f.SetField(i[kTPuff], t.puff);
    set_time(f, i[kFirstTime], t.first_time);
    set_time(f, i[kLastTime], t.last_time);
    if (plan_.integer64_fields) {
        f.SetField(i[kRecords], static_cast<GIntBig>(t.records));
    } else {
        // Capped instead of wrapped: 3000000000 records are stored as 2147483647.
        f.SetField(i[kRecords], static_cast<int>(std::min<int64_t>(t.records, INT32_MAX)));
    }
    auto* line = static_cast<OGRLineString*>(tracks_->geom);
    const bool has_geometry = xs.size() >= 2;
    if (has_geometry) {
        line->setPoints(static_cast<int>(xs.size()), xs.data(), ys.data());
    } else {
        line->empty();
        ++tracks_empty_;
    }
    create_feature(*tracks_, has_geometry);
}

// Finishes the output in a fixed order: close the statement, commit, write styles, close the
// datasets, build the index, then move the files. Until committed_ is set, a failure leaves the
// cleanup to the destructor.
void GisOutput::commit() {
    if (!kml_) ensure_tracks_layer();
    if (direct_) direct_->close_statement(); // its last rows, in the last transaction
    for (std::size_t k = 0; k < datasets_.size(); ++k) {
        errors_.reset();
        if (transactions_[k].active && datasets_[k]->CommitTransaction() != OGRERR_NONE)
            failed("write", k == 0 ? plan_.points_path : plan_.tracks_path);
    }
    if (plan_.qgis_style) write_styles();
    if (kml_) kml_->finish();
    kml_.reset();
    // The layers' features go before the datasets whose definitions they use.
    points_.reset();
    tracks_.reset();
    for (std::size_t k = 0; k < datasets_.size(); ++k) {
        errors_.reset();
        GDALClose(datasets_[k]);
        datasets_[k] = nullptr;
        // Closing writes what GDAL still holds, so an error can first show up here.
        if (errors_.failed()) {
            // The remaining datasets are closed and the list is emptied before failing, so that
            // close_all() does not close any of them twice.
            for (std::size_t j = k + 1; j < datasets_.size(); ++j) GDALClose(datasets_[j]);
            datasets_.clear();
            failed("write", k == 0 ? plan_.points_path : plan_.tracks_path);
        }
    }
    datasets_.clear();
    if (rtree_) write_rtree();

    // Everything is written: replace what an earlier run left, then move the files. A move
    // that fails takes back the ones made before it.
    for (const std::string& path : {plan_.points_path, plan_.tracks_path}) {
        // With one dataset the same path comes round twice; the second time nothing is left to
        // remove.
        if (plan_.overwrite) {
            remove_old(path);
        } else if (platform::look_up(path) != platform::Lookup::missing) {
            fail(kExitIo, "zephalor-gis: the output '" + path +
                              "' exists; give --overwrite to replace it\n");
        }
    }
    const fs::path parent = fs::path(temp_).parent_path();
    std::vector<fs::path> names;
    std::error_code ec;
    // The names are gathered before any move, because changing a directory while iterating over it
    // gives no sure result. Side files such as .shx, .dbf or .csvt are picked up here as well.
    for (const fs::directory_entry& e : fs::directory_iterator(temp_, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(kTempMark, 0) != 0) names.push_back(name);
    }
    if (ec) fail(kExitIo, "zephalor-gis: cannot list '" + temp_ + "': " + ec.message() + "\n");
    std::vector<fs::path> moved;
    for (const fs::path& name : names) {
        fs::rename(fs::path(temp_) / name, parent / name, ec);
        if (ec) {
            // Saved first, since taking back the earlier moves reuses ec and would lose the
            // reason.
            const std::string why = ec.message();
            for (const fs::path& m : moved) fs::remove(m, ec);
            fail(kExitIo, "zephalor-gis: cannot move '" + (fs::path(temp_) / name).string() +
                              "' to '" + (parent / name).string() + "': " + why + "\n");
        }
        moved.push_back(parent / name);
    }
    // Set before the cleanup: the files are in place, so a temporary directory that cannot be
    // removed is not an error.
    committed_ = true;
    fs::remove_all(temp_, ec);
}

} // namespace zephalor::gis
