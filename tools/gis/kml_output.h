// KML and KMZ for Google Earth, through libkml: a folder per source holding a placemark
// per track record (a TimeStamp, named by its time, the record's values in its balloon
// and in ExtendedData) and a placemark per puff (its line with the TimeSpan from its
// first to its last time, named "SOURCE puff N"), one style per source in the sources'
// palette.
//
// Each placemark is built and serialised by libkml as it comes and appended to its
// folder's spill file in the temporary directory, so memory stays bounded and the time
// linear (GDAL's LIBKML driver keeps every placemark in memory, some 5 KiB each, and its
// post-processing of the serialised text grows with the square of their number). At the
// end the document, serialised by libkml with a marker placemark in each folder, gets
// each folder's placemarks in place of its marker.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tools/gis/gis_output.h"

namespace zephalor::gis {

// A text from the track file as a KML writer can hold it: what XML 1.0 cannot carry (the
// control characters but tab, line feed and carriage return) becomes U+FFFD, and "]]>",
// which libkml would leave inside its CDATA section, gets a zero-width space after "]]".
std::string kml_text(const std::string& utf8);

// `s` with &, <, >, " and ' as HTML character references.
std::string html_escaped(const std::string& s);

class KmlLayers {
  public:
    // Writes `file_name` (OUTPUT's name) into `temp_dir`, zipped as doc.kml when `kmz`.
    // `tz_flag` is GDAL's: 100 for UTC, 100 + minutes / 15 for a local time with its
    // offset, 0 for a time without a zone.
    KmlLayers(std::string temp_dir, std::string file_name, bool kmz, int tz_flag,
              std::string output, std::string long_name);
    KmlLayers(const KmlLayers&) = delete;
    KmlLayers& operator=(const KmlLayers&) = delete;
    ~KmlLayers();

    // The times' zone from now on (GDAL's flag, as above).
    void set_zone(int tz_flag) { tz_flag_ = tz_flag; }
    // The sources' styles, one per source.
    void set_sources(std::span<const SourceStyle> sources);
    void begin_group(const GroupValues& g);
    void point(const PointValues& p);
    void track(const TrackValues& t, std::span<const double> xs, std::span<const double> ys);
    // Writes the document. Failures: RunFailure, 12.
    void finish();

  private:
    struct Folder;
    Folder& folder(int32_t type, int32_t number, const std::string& source);
    std::string time_text(const DateTime& t) const;
    void add(Folder& f, const std::string& placemark);
    void spill(Folder& f);
    [[noreturn]] void failed(const std::string& what) const;

    std::string temp_, file_name_;
    bool kmz_;
    int tz_flag_;
    std::string output_, long_name_;
    std::vector<SourceStyle> sources_;
    std::map<std::pair<int32_t, int32_t>, std::unique_ptr<Folder>> folders_;
    std::vector<Folder*> order_; // the folders in the order they were made
    Folder* current_ = nullptr;  // the folder of the group being written
    GroupValues group_;
    std::string group_source_; // the group's source as KML holds it
    std::string group_html_;   // the balloon rows the group's records share
    std::string html_;         // the balloon being built, reused
};

} // namespace zephalor::gis
