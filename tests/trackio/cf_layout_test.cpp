// The CF layout of the track records: the grid-mapping attributes of every PROJ definition
// the header reading makes (and of a few a user may give), and the variables' rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "trackio/cf_layout.h"

namespace zephalor::cf {
namespace {

std::string shown(const std::vector<Attribute>& attrs) {
    std::string s;
    for (const Attribute& a : attrs) {
        s += a.name + "=";
        if (a.is_text()) {
            s += a.text;
        } else {
            for (std::size_t i = 0; i < a.numbers.size(); ++i) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%s%.15g", i ? "," : "", a.numbers[i]);
                s += buf;
            }
        }
        s += " ";
    }
    return s;
}

TEST(CfLayout, GridMappingOfEveryProjection) {
    // Shows CF's names and parameters for each projection, the false origin in the units of
    // x and y (PROJ gives it in metres) and the figure of the Earth.
    const struct {
        const char* proj;
        double xy_metres;
        const char* expected;
    } cases[] = {
        {"+proj=lcc +lat_0=40 +lon_0=-97 +lat_1=33 +lat_2=45 +x_0=0 +y_0=0 +R=6370000 +units=km "
         "+no_defs",
         1000,
         "grid_mapping_name=lambert_conformal_conic standard_parallel=33,45 "
         "longitude_of_central_meridian=-97 "
         "latitude_of_projection_origin=40 false_easting=0 false_northing=0 "
         "longitude_of_prime_meridian=0 "
         "earth_radius=6370000 "},
        {"+proj=utm +zone=17 +south +datum=WGS84 +units=km +no_defs", 1000,
         "grid_mapping_name=transverse_mercator scale_factor_at_central_meridian=0.9996 "
         "longitude_of_central_meridian=-81 latitude_of_projection_origin=0 false_easting=500 "
         "false_northing=10000 longitude_of_prime_meridian=0 semi_major_axis=6378137 "
         "inverse_flattening=298.257223563 "},
        {"+proj=tmerc +lat_0=0 +lon_0=-81 +k=0.9996 +x_0=500000 +y_0=0 +R=6371000 +units=m "
         "+no_defs",
         1,
         "grid_mapping_name=transverse_mercator scale_factor_at_central_meridian=0.9996 "
         "longitude_of_central_meridian=-81 latitude_of_projection_origin=0 false_easting=500000 "
         "false_northing=0 longitude_of_prime_meridian=0 earth_radius=6371000 "},
        {"+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0 +x_0=0 +y_0=0 +datum=NAD83 +units=km "
         "+no_defs",
         1000,
         "grid_mapping_name=polar_stereographic straight_vertical_longitude_from_pole=0 "
         "latitude_of_projection_origin=-90 standard_parallel=-71 false_easting=0 false_northing=0 "
         "longitude_of_prime_meridian=0 semi_major_axis=6378137 inverse_flattening=298.257222101 "},
        {"+proj=merc +lat_ts=0 +lon_0=120.25 +x_0=0 +y_0=0 +datum=NAD27 +units=km +no_defs", 1000,
         "grid_mapping_name=mercator longitude_of_projection_origin=120.25 standard_parallel=0 "
         "false_easting=0 "
         "false_northing=0 longitude_of_prime_meridian=0 semi_major_axis=6378206.4 "
         "inverse_flattening=294.978698213898 "},
        {"+proj=laea +lat_0=52 +lon_0=10 +x_0=4321000 +y_0=3210000 +ellps=GRS80 +units=m +no_defs",
         1,
         "grid_mapping_name=lambert_azimuthal_equal_area longitude_of_projection_origin=10 "
         "latitude_of_projection_origin=52 false_easting=4321000 false_northing=3210000 "
         "longitude_of_prime_meridian=0 semi_major_axis=6378137 inverse_flattening=298.257222101 "},
        // Not named by CF: nothing, the grid mapping then holds only crs_wkt.
        {"+proj=stere +lat_0=45 +lon_0=0 +R=6370000 +units=m", 1, ""},
        {"+proj=robin +lon_0=0", 1, ""},
        {"", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proj);
        EXPECT_EQ(shown(grid_mapping(c.proj, c.xy_metres)), c.expected);
    }
}

TEST(CfLayout, VariablesKeepTheTrajectoryRules) {
    // Shows one trajectory_id, one count variable naming the sample dimension, and units on
    // every observation variable; the times' units follow the zone.
    const std::vector<Variable> vars = variables(Units{"m", "m", true});
    std::set<std::string> names;
    int ids = 0, counts = 0;
    for (const Variable& v : vars) {
        names.insert(v.name);
        bool units = false;
        for (const Attribute& a : v.attributes) {
            ids += a.name == "cf_role" && a.text == "trajectory_id";
            counts += a.name == "sample_dimension" && a.text == kObsDim && v.dim == Dim::trajectory;
            units |= a.name == "units";
            if (a.name == "units" && v.name == "x") {
                EXPECT_EQ(a.text, "m");
            }
            if (a.name == "units" && v.name == "time") {
                EXPECT_EQ(a.text, "seconds since 1970-01-01 00:00:00 UTC");
            }
        }
        if (v.dim == Dim::obs) {
            EXPECT_TRUE(units) << v.name;
        }
    }
    EXPECT_EQ(ids, 1);
    EXPECT_EQ(counts, 1);
    EXPECT_EQ(names.size(), vars.size());
    EXPECT_EQ(time_units(false), "seconds since 1970-01-01 00:00:00");
    EXPECT_EQ(trajectory_id("STACK002", 4), "STACK002/4");
}

} // namespace
} // namespace zephalor::cf
