/*
 * Describes a track data set in CF terms without writing it: one table of variables and one list
 * of grid-mapping attributes. variables() and grid_mapping() keep no state and do not call each
 * other; they meet in the attribute by which x and y name the grid-mapping variable. A PROJ string
 * is first split into name and value pairs by ProjParams, then handled by the branch for its
 * projection, and last searched by add_earth for a sphere or ellipsoid. Its false origin is in
 * metres and is rescaled to the unit of x and y on the way.
 */
#include "trackio/cf_layout.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

namespace zephalor::cf {
namespace {

Attribute text(std::string name, std::string value) {
    return {std::move(name), std::move(value), {}};
}
// Pass at least one value: is_text() tells the two kinds apart by empty numbers, so an empty list
// would read as a text.
Attribute number(std::string name, std::vector<double> values) {
    return {std::move(name), {}, std::move(values)};
}

// These names must match entries of the table in variables(). The four coordinates themselves do
// not carry the list.
constexpr const char* kObsCoordinates = "time lat lon z";

// A PROJ definition's parameters: "+lat_0=40" as {"lat_0", "40"}, "+south" as {"south", ""}.
class ProjParams {
  public:
    // Takes the text between blanks as a token and stores it if it begins with a plus sign; other
    // tokens are dropped. Only the first equals sign splits, so a value may contain another.
    explicit ProjParams(std::string_view proj) {
        std::size_t i = 0;
        while (i < proj.size()) {
            while (i < proj.size() && proj[i] == ' ') ++i;
            const std::size_t end = std::min(proj.find(' ', i), proj.size());
            std::string_view token = proj.substr(i, end - i);
            i = end;
            // Trailing blanks leave an empty token, on which front() must not be called.
            if (token.empty() || token.front() != '+') continue;
            token.remove_prefix(1);
            const std::size_t eq = token.find('=');
            if (eq == std::string_view::npos)
                params_.emplace_back(std::string(token), std::string());
            else
                params_.emplace_back(std::string(token.substr(0, eq)),
                                     std::string(token.substr(eq + 1)));
        }
    }
    // The first pair wins when a parameter is repeated. An empty view means a parameter without a
    // value, nullopt an absent one. The view points into params_, so it is valid only while this
    // object lives.
    std::optional<std::string_view> text(std::string_view key) const {
        for (const auto& [k, v] : params_)
            if (k == key) return v;
        return std::nullopt;
    }
    bool has(std::string_view key) const { return text(key).has_value(); }
    // The parameter as a number; `fallback` when it is missing or not a number.
    double value(std::string_view key, double fallback = 0.0) const {
        const std::optional<std::string_view> t = text(key);
        if (!t) return fallback;
        double v = fallback;
        const auto r = std::from_chars(t->data(), t->data() + t->size(), v);
        return r.ec == std::errc() ? v : fallback;
    }

  private:
    std::vector<std::pair<std::string, std::string>> params_;
};

// The figure of the Earth: a sphere's radius, or the ellipsoid of a datum or of +ellps.
void add_earth(const ProjParams& p, std::vector<Attribute>& out) {
    // A radius settles the figure alone, so a datum or +ellps beside it is not looked at. The
    // sphere datums of header_crs() arrive this way: +R=6370000 becomes earth_radius 6370000.
    if (p.has("R")) {
        out.push_back(number("earth_radius", {p.value("R")}));
        return;
    }
    // +ellps is only the starting value; a datum listed below replaces it, so +datum=NAD27 with
    // +ellps=GRS80 gives clrk66.
    std::string_view e = p.text("ellps").value_or("");
    const std::string_view datum = p.text("datum").value_or("");
    if (datum == "WGS84") e = "WGS84";
    if (datum == "NAD83") e = "GRS80";
    if (datum == "NAD27") e = "clrk66";
    static constexpr struct {
        const char* name;
        double a, rf;
    } kEllipsoids[] = {
        {"WGS84", 6378137.0, 298.257223563},
        {"GRS80", 6378137.0, 298.257222101},
        {"clrk66", 6378206.4, 294.978698213898},
    };
    // A name outside the table adds nothing, and the attributes then say nothing about the figure
    // of the Earth.
    for (const auto& k : kEllipsoids)
        if (e == k.name) {
            out.push_back(number("semi_major_axis", {k.a}));
            out.push_back(number("inverse_flattening", {k.rf}));
            return;
        }
}

} // namespace

std::string time_units(bool utc) {
    return utc ? "seconds since 1970-01-01 00:00:00 UTC" : "seconds since 1970-01-01 00:00:00";
}

std::vector<Variable> variables(const Units& units) {
    const std::string t_units = time_units(units.utc);
    auto time_attrs = [&](const char* long_name) {
        return std::vector<Attribute>{text("long_name", long_name), text("units", t_units),
                                      text("calendar", kCalendar),
                                      text("coordinates", kObsCoordinates)};
    };
    auto data = [&](const char* long_name, const char* u) {
        return std::vector<Attribute>{text("long_name", long_name), text("units", u),
                                      text("coordinates", kObsCoordinates)};
    };
    // The unit here and the xy_metres passed to grid_mapping() must agree, 1000 for "km" and 1 for
    // "m", or the false origin would be in another unit than x and y.
    auto projected = [&](const char* standard_name, const char* long_name) {
        return std::vector<Attribute>{text("standard_name", standard_name),
                                      text("long_name", long_name), text("units", units.xy),
                                      text("grid_mapping", kGridMapping),
                                      text("coordinates", kObsCoordinates)};
    };
    const Dim tr = Dim::trajectory, ob = Dim::obs;
    // rowSize ties the two dimensions together: observations lie one trajectory after another, so
    // counts of 3 and 2 give the first trajectory observations 0 to 2 and the second 3 and 4. The
    // trailing true on lon and lat sets nan_fill.
    return {
        {"trajectory",
         tr,
         Type::text,
         {text("cf_role", "trajectory_id"), text("long_name", "source name and puff number")}},
        {"source", tr, Type::text, {text("long_name", "emission source name")}},
        {"type", tr, Type::int32, {text("long_name", "source type")}},
        {"number", tr, Type::int32, {text("long_name", "source number within its type")}},
        {"puff", tr, Type::int32, {text("long_name", "puff number")}},
        {"rowSize",
         tr,
         Type::int64,
         {text("long_name", "number of observations of the trajectory"),
          text("sample_dimension", kObsDim)}},
        {"time",
         ob,
         Type::int64,
         {text("standard_name", "time"), text("long_name", "snapshot time"), text("units", t_units),
          text("calendar", kCalendar), text("axis", "T")}},
        {"lon",
         ob,
         Type::float64,
         {text("standard_name", "longitude"), text("long_name", "longitude (WGS 84)"),
          text("units", "degrees_east"), text("axis", "X")},
         true},
        {"lat",
         ob,
         Type::float64,
         {text("standard_name", "latitude"), text("long_name", "latitude (WGS 84)"),
          text("units", "degrees_north"), text("axis", "Y")},
         true},
        {"z",
         ob,
         Type::float32,
         {text("standard_name", "height"), text("long_name", "puff height"), text("units", "m"),
          text("positive", "up"), text("axis", "Z")}},
        {"x", ob, Type::float32,
         projected("projection_x_coordinate", "x in the model's map projection")},
        {"y", ob, Type::float32,
         projected("projection_y_coordinate", "y in the model's map projection")},
        // Sigma y as the caller reads it; sigma z and the heights in metres.
        {"sigma_y", ob, Type::float32,
         data("horizontal spread of the puff (sigma y)", units.sigma_y.c_str())},
        {"sigma_z", ob, Type::float32, data("vertical spread of the puff (sigma z)", "m")},
        {"age", ob, Type::float32, data("puff age", "s")},
        {"zi", ob, Type::float32, data("the track record's ZI (mixing height)", "m")},
        {"code", ob, Type::int32, data("the track record's code", "1")},
        {"period_begin", ob, Type::int64, time_attrs("begin of the snapshot group's period")},
        {"period_end", ob, Type::int64, time_attrs("end of the snapshot group's period")},
    };
}

std::vector<Attribute> grid_mapping(std::string_view proj, double xy_metres) {
    const ProjParams p(proj);
    std::vector<Attribute> out;
    const std::string_view name = p.text("proj").value_or("");
    // A zero, negative or NaN unit counts as metres, which also keeps the divisions below away
    // from zero.
    const double m = xy_metres > 0.0 ? xy_metres : 1.0;
    // PROJ takes +x_0 and +y_0 in metres whatever +units says, while CF wants them in the unit of
    // x and y: 500000 m with m = 1000 is written as 500.
    auto false_origin = [&](double x0, double y0) {
        out.push_back(number("false_easting", {x0 / m}));
        out.push_back(number("false_northing", {y0 / m}));
    };
    // CF has no mapping name for UTM, so it is written as the transverse Mercator it consists of.
    // The constants are filled in here because a utm definition gives only the zone and +south.
    // Zone 17 gives 17 * 6 - 183 = -81 degrees.
    if (name == "utm") {
        const double zone = p.value("zone");
        out.push_back(text("grid_mapping_name", "transverse_mercator"));
        out.push_back(number("scale_factor_at_central_meridian", {0.9996}));
        out.push_back(number("longitude_of_central_meridian", {zone * 6.0 - 183.0}));
        out.push_back(number("latitude_of_projection_origin", {0.0}));
        false_origin(500000.0, p.has("south") ? 10000000.0 : 0.0);
    } else if (name == "tmerc") {
        out.push_back(text("grid_mapping_name", "transverse_mercator"));
        // PROJ knows the scale as +k or +k_0; +k wins if both are given, and without either it is
        // 1.
        out.push_back(
            number("scale_factor_at_central_meridian", {p.value("k", p.value("k_0", 1.0))}));
        out.push_back(number("longitude_of_central_meridian", {p.value("lon_0")}));
        out.push_back(number("latitude_of_projection_origin", {p.value("lat_0")}));
        false_origin(p.value("x_0"), p.value("y_0"));
    } else if (name == "lcc") {
        out.push_back(text("grid_mapping_name", "lambert_conformal_conic"));
        // The attribute holds two numbers whenever +lat_2 is present, even if both parallels are
        // equal, and otherwise one, taken from lat_0 if +lat_1 is missing too.
        const double lat1 = p.value("lat_1", p.value("lat_0"));
        if (p.has("lat_2"))
            out.push_back(number("standard_parallel", {lat1, p.value("lat_2")}));
        else
            out.push_back(number("standard_parallel", {lat1}));
        out.push_back(number("longitude_of_central_meridian", {p.value("lon_0")}));
        out.push_back(number("latitude_of_projection_origin", {p.value("lat_0")}));
        false_origin(p.value("x_0"), p.value("y_0"));
    } else if (name == "stere" && std::fabs(p.value("lat_0")) == 90.0) {
        // Only a stere centred on a pole gets here; one with another lat_0 matches no branch and
        // gives an empty result.
        out.push_back(text("grid_mapping_name", "polar_stereographic"));
        out.push_back(number("straight_vertical_longitude_from_pole", {p.value("lon_0")}));
        out.push_back(number("latitude_of_projection_origin", {p.value("lat_0")}));
        // Without +lat_ts the scale is true at the pole itself, so lat_0 serves as the parallel.
        out.push_back(number("standard_parallel", {p.value("lat_ts", p.value("lat_0"))}));
        false_origin(p.value("x_0"), p.value("y_0"));
    } else if (name == "merc") {
        out.push_back(text("grid_mapping_name", "mercator"));
        out.push_back(number("longitude_of_projection_origin", {p.value("lon_0")}));
        out.push_back(number("standard_parallel", {p.value("lat_ts")}));
        false_origin(p.value("x_0"), p.value("y_0"));
    } else if (name == "laea") {
        out.push_back(text("grid_mapping_name", "lambert_azimuthal_equal_area"));
        out.push_back(number("longitude_of_projection_origin", {p.value("lon_0")}));
        out.push_back(number("latitude_of_projection_origin", {p.value("lat_0")}));
        false_origin(p.value("x_0"), p.value("y_0"));
    } else {
        // Nothing has been added on this path, so the list is empty and has no Earth figure
        // either.
        return out;
    }
    out.push_back(number("longitude_of_prime_meridian", {0.0}));
    add_earth(p, out);
    return out;
}

// The source is used as given, so any blank padding would become part of the identifier.
std::string trajectory_id(std::string_view source, int32_t puff) {
    return std::string(source) + "/" + std::to_string(puff);
}

} // namespace zephalor::cf
