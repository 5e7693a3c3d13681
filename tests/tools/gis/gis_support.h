// Helpers of the zephalor-gis tests: running the program, reading its output back with
// GDAL, the data lines of zephalor's plot file, and UTC times computed apart from the
// program's calendar.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "support/fixtures.h"
#include "support/plot_header.h"
#include "support/run.h"

namespace zephalor::test {

inline std::string gis_bin() {
    return ZEPHALOR_GIS_BIN;
}

inline RunResult run_gis(const std::string& cwd, const std::vector<std::string>& args) {
    return run_in(cwd, gis_bin(), args);
}

// The first field of the first row an SQL statement returns, as text (empty when none).
inline std::string sql_value(GDALDataset& ds, const std::string& sql) {
    OGRLayer* l = ds.ExecuteSQL(sql.c_str(), nullptr, nullptr);
    std::string v;
    if (l != nullptr) {
        if (OGRFeature* f = l->GetNextFeature()) {
            v = f->GetFieldAsString(0);
            OGRFeature::DestroyFeature(f);
        }
        ds.ReleaseResultSet(l);
    }
    return v;
}

// One feature as read back: every field as GDAL's text and as a number, the geometry.
struct Feat {
    std::map<std::string, std::string> text;
    std::map<std::string, double> number;
    bool has_geometry = false;
    bool empty = false;
    std::vector<std::pair<double, double>> xy; // the point, or the line's vertices
    std::string wkt;
};

struct LayerRead {
    bool found = false;
    std::string srs_wkt;
    std::vector<Feat> features; // in the layer's reading order
};

// The layer `name` of the dataset at `path` (the first layer when name is empty).
inline LayerRead read_layer(const std::string& path, const std::string& name = "") {
    GDALAllRegister();
    LayerRead out;
    std::unique_ptr<GDALDataset> ds(GDALDataset::Open(
        path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (!ds) return out;
    OGRLayer* l = name.empty() ? ds->GetLayer(0) : ds->GetLayerByName(name.c_str());
    if (l == nullptr) return out;
    out.found = true;
    if (const OGRSpatialReference* s = l->GetSpatialRef()) {
        char* w = nullptr;
        s->exportToWkt(&w);
        out.srs_wkt = w != nullptr ? w : "";
        CPLFree(w);
    }
    for (auto& f : *l) {
        Feat r;
        for (int i = 0; i < f->GetFieldCount(); ++i) {
            const std::string n = f->GetFieldDefnRef(i)->GetNameRef();
            r.text[n] = f->IsFieldSetAndNotNull(i) ? f->GetFieldAsString(i) : "";
            r.number[n] = f->GetFieldAsDouble(i);
        }
        if (const OGRGeometry* g = f->GetGeometryRef()) {
            r.has_geometry = true;
            r.empty = g->IsEmpty();
            r.wkt = g->exportToWkt();
            const OGRwkbGeometryType t = wkbFlatten(g->getGeometryType());
            if (t == wkbPoint && !r.empty) {
                r.xy.emplace_back(g->toPoint()->getX(), g->toPoint()->getY());
            } else if (t == wkbLineString) {
                for (const OGRPoint& p : *g->toLineString()) r.xy.emplace_back(p.getX(), p.getY());
            }
        }
        out.features.push_back(std::move(r));
    }
    return out;
}

// The data lines of a plot file, each as its 15 values.
inline std::vector<std::vector<std::string>> plot_lines(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    const std::string plot = read_file(path);
    const std::size_t at = plot_data_offset(plot);
    if (at == std::string::npos) return rows;
    std::istringstream in(plot.substr(at));
    for (std::string line; std::getline(in, line);) {
        std::istringstream w(line);
        std::vector<std::string> v;
        for (std::string t; w >> t;) v.push_back(t);
        if (v.size() == 15) rows.push_back(v);
    }
    return rows;
}

// A Gregorian date-hour plus seconds, less a zone offset in minutes, as GDAL shows a UTC
// date-time field ("2020/01/01 02:30:00+00"), or without the zone for a local one.
inline std::string utc_text(long long dathr, long long sec, int offset_minutes, bool utc = true) {
    using namespace std::chrono;
    const year_month_day ymd{year(static_cast<int>(dathr / 1000000)),
                             month(static_cast<unsigned>(dathr / 10000 % 100)),
                             day(static_cast<unsigned>(dathr / 100 % 100))};
    const sys_seconds t =
        sys_days(ymd) + hours(dathr % 100) + seconds(sec) - minutes(utc ? offset_minutes : 0);
    const sys_days d = floor<days>(t);
    const year_month_day c{d};
    const long long s = (t - d).count();
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d/%02u/%02u %02lld:%02lld:%02lld%s",
                  static_cast<int>(c.year()), static_cast<unsigned>(c.month()),
                  static_cast<unsigned>(c.day()), s / 3600, s / 60 % 60, s % 60, utc ? "+00" : "");
    return buf;
}

// The same UTC time as a GeoPackage holds it, without the zone: GDAL shows
// "2020/01/01 02:30:00".
inline std::string gpkg_utc_text(long long dathr, long long sec, int offset_minutes) {
    std::string t = utc_text(dathr, sec, offset_minutes);
    return t.substr(0, t.size() - 3);
}

// The names in a directory.
inline std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace zephalor::test
