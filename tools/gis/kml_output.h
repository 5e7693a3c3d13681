// KML and KMZ for Google Earth, through GDAL's LIBKML driver: a folder per source holding
// a placemark per track record (a TimeStamp, named by its time, the record's values in
// its balloon) and a placemark per puff (its line with the TimeSpan from its first to
// its last time, named "SOURCE puff N"), one style per source in the sources' palette.
//
// The driver holds every placemark until the dataset is closed; GisOutput owns the
// dataset, its temporary directory and the move to OUTPUT.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tools/gis/gis_output.h"

class GDALDataset;
class OGRFeature;
class OGRLayer;
class OGRSpatialReference;

namespace zephalor::gis {

// A text from the track file as a KML writer can hold it: what XML 1.0 cannot carry (the
// control characters but tab, line feed and carriage return) becomes U+FFFD, and "]]>",
// which libkml would leave inside its CDATA section, gets a zero-width space after "]]".
std::string kml_text(const std::string& utf8);

// `s` with &, <, >, " and ' as HTML character references.
std::string html_escaped(const std::string& s);

class KmlLayers {
  public:
    // `tz_flag` is GDAL's: 100 for UTC, 100 + minutes / 15 for a local time with its
    // offset, 0 for a time without a zone.
    KmlLayers(GDALDataset& ds, const OGRSpatialReference& srs, int tz_flag, GdalErrors& errors,
              std::string output, std::string long_name);
    KmlLayers(const KmlLayers&) = delete;
    KmlLayers& operator=(const KmlLayers&) = delete;
    ~KmlLayers();

    // The times' zone from now on (GDAL's flag, as above).
    void set_zone(int tz_flag) { tz_flag_ = tz_flag; }
    // The sources' styles, one per source, written into the document.
    void set_sources(std::span<const SourceStyle> sources);
    void begin_group(const GroupValues& g);
    void point(const PointValues& p);
    void track(const TrackValues& t, std::span<const double> xs, std::span<const double> ys);

  private:
    struct Folder;
    Folder& folder(int32_t type, int32_t number, const std::string& source);
    void set_time(OGRFeature& f, int index, const DateTime& t) const;
    std::string time_text(const DateTime& t) const;
    void create(Folder& f, OGRFeature& feat);

    GDALDataset& ds_;
    const OGRSpatialReference& srs_;
    int tz_flag_;
    GdalErrors& errors_;
    std::string output_, long_name_;
    std::map<std::pair<int32_t, int32_t>, std::unique_ptr<Folder>> folders_;
    std::map<std::pair<int32_t, int32_t>, std::string> names_; // the folders' names
    Folder* current_ = nullptr; // the folder of the group being written
    GroupValues group_;
    std::string group_html_; // the balloon rows the group's records share
    std::string html_;       // the balloon being built, reused
};

} // namespace zephalor::gis
