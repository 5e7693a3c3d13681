// The track records as CF trajectories: the discrete-sampling-geometry layout of the CF
// conventions (chapter 9, appendix H.4) in its contiguous ragged array representation, one
// trajectory per source and puff. zephalor-gis writes it into netCDF and the Python package
// builds it in memory, both from these tables: the variables with their types and
// attributes, the global attributes, and the grid-mapping attributes of a PROJ definition.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zephalor::cf {

inline constexpr const char* kConventions = "CF-1.8";
inline constexpr const char* kTrajectoryDim = "trajectory";
inline constexpr const char* kObsDim = "obs";
inline constexpr const char* kGridMapping = "crs"; // the grid-mapping variable

// An attribute: a text, or numbers (one or more doubles).
struct Attribute {
    std::string name;
    std::string text;
    std::vector<double> numbers;
    bool is_text() const { return numbers.empty(); }
};

enum class Dim { trajectory, obs };
enum class Type { text, int32, int64, float32, float64 };

struct Variable {
    std::string name;
    Dim dim;
    Type type;
    std::vector<Attribute> attributes;
    bool nan_fill = false; // _FillValue NaN: a position that could not be placed
};

// The units of the variables that vary with the file.
struct Units {
    std::string xy = "km"; // x and y: "km" or "m", the header's units
    // sigma_y: the header's units (as the plume example holds it) or "m" (as the bundled
    // example and zephalor-trackgen's synthetic runs do); the file does not say which.
    std::string sigma_y = "km";
    bool utc = true; // times in UTC, else the header's local time without a zone
};

// "seconds since 1970-01-01 00:00:00 UTC" (without " UTC" for local times): the times are
// whole seconds, held exactly as 64-bit integers.
std::string time_units(bool utc);
inline constexpr const char* kCalendar = "proleptic_gregorian";

// Every variable, trajectory variables first, in the order written.
std::vector<Variable> variables(const Units& units);

// The CF attributes of the map projection of a PROJ definition such as zephalor's header
// reading gives ("+proj=lcc +lat_0=40 ... +units=km +no_defs"), false easting and
// northing in `xy_metres` metres per unit of x and y: grid_mapping_name and the
// projection's parameters, then the figure of the Earth. Empty for a projection CF does
// not name (the grid mapping then holds only crs_wkt).
std::vector<Attribute> grid_mapping(std::string_view proj, double xy_metres);

// The trajectory's identifier: "STACK002/4".
std::string trajectory_id(std::string_view source, int32_t puff);

} // namespace zephalor::cf
