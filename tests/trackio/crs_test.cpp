// The map projection and time zone of a track header: the parameter texts, units, datum
// codes and time-zone texts that parse and those that do not, and the PROJ definition of
// every projection.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "fixtext.h"
#include "head.h"
#include "trackio/crs.h"

namespace zephalor {
namespace {

// A header as the readers leave it for projection `proj` (its flag set).
Head header(const std::string& proj, const std::string& datum = "WGS-84",
            const std::string& units = "KM") {
    // The cases built on lcc() alone expect +x_0=0 +y_0=0 although nothing here sets falsex or
    // falsey, so the expected definitions rest on a fresh Head having a zero false origin.
    Head h;
    h.proj = text_of<8>(proj);
    // The flags compare the exact upper-case name. header("utm") therefore leaves all six false
    // while keeping the text, which is how the "no projection flag" case gets its input.
    h.isutm = proj == "UTM";
    h.islcc = proj == "LCC";
    h.isps = proj == "PS";
    h.isem = proj == "EM";
    h.islaza = proj == "LAZA";
    h.isttm = proj == "TTM";
    h.datumid = text_of<8>(datum);
    h.units = text_of<4>(units);
    // A fixed good zone, five hours behind UTC. TimeZoneTexts reads it back as -300 minutes, so a
    // change here must be made there too.
    h.tzone = text_of<8>("UTC-0500");
    return h;
}
Head with_texts(Head h, const std::string& t1, const std::string& t2, const std::string& t3 = "",
                const std::string& t4 = "") {
    // Works on its own copy of the header, so the builders can be nested. The texts go in file
    // order; what each one means depends on the projection, and those with two parameters (EM,
    // LAZA, TTM) leave the last two empty.
    h.prjtxt1 = text_of<16>(t1);
    h.prjtxt2 = text_of<16>(t2);
    h.prjtxt3 = text_of<16>(t3);
    h.prjtxt4 = text_of<16>(t4);
    return h;
}
// Neither the zone nor the hemisphere is checked here, so that wrong ones such as zone -999 or
// hemisphere 'X' reach header_crs and are refused there.
Head utm(int32_t zone, const std::string& hemi, const std::string& datum = "WGS-84",
         const std::string& units = "KM") {
    Head h = header("UTM", datum, units);
    h.utmzone = zone;
    h.hemi = text_of<4>(hemi);
    return h;
}
Head with_false(Head h, float x, float y) {
    // Given in the header's own units, not in metres: with KM, 100 here becomes +x_0=100000 in the
    // definition, while with M, 500000 stays 500000.
    h.falsex = x;
    h.falsey = y;
    return h;
}
Head lcc() {
    // A complete LCC header on a sphere, the base that other tests alter in one place. The texts
    // are the latitude and longitude of origin, then the two standard parallels.
    return with_texts(header("LCC", "NWS-84"), "40.0N", "97.0W", "33.0N", "45.0N");
}

TEST(Crs, ParameterTexts) {
    struct Row {
        std::string text;
        std::optional<double> latitude, longitude;
    } rows[] = {
        {"40.0N", 40.0, std::nullopt},
        {"97.0W", std::nullopt, -97.0},
        {"  33.5S         ", -33.5, std::nullopt},
        {"120.25E", std::nullopt, 120.25},
        {"40.0 N", 40.0, std::nullopt},
        {"40n", 40.0, std::nullopt},
        {"97.5w", std::nullopt, -97.5},
        {".5N", 0.5, std::nullopt},
        {"5.S", -5.0, std::nullopt},
        {"90.0N", 90.0, std::nullopt},
        {"90.0001N", std::nullopt, std::nullopt},
        {"180.0W", std::nullopt, -180.0},
        {"180.5E", std::nullopt, std::nullopt},
        {"0.0W", std::nullopt, 0.0},
        {"N", std::nullopt, std::nullopt},
        {".N", std::nullopt, std::nullopt},
        {"40.0", std::nullopt, std::nullopt},
        {"-40.0N", std::nullopt, std::nullopt},
        {"+40.0N", std::nullopt, std::nullopt},
        {"4 0N", std::nullopt, std::nullopt},
        {"40.0.0N", std::nullopt, std::nullopt},
        {"1e1N", std::nullopt, std::nullopt},
        {"40.0NN", std::nullopt, std::nullopt},
        {"N40.0", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {std::string("40.0N\0\0", 7), std::nullopt, std::nullopt},
        {"40.0N\t", std::nullopt, std::nullopt},
    };
    // Both parsers see every text, so a good latitude is also shown to be refused as a longitude
    // and the other way round. An empty optional on both sides counts as equal, which is how the
    // refusals are compared.
    for (const Row& row : rows) {
        SCOPED_TRACE("'" + row.text + "'");
        EXPECT_EQ(parse_latitude(row.text), row.latitude);
        EXPECT_EQ(parse_longitude(row.text), row.longitude);
    }
    // West of Greenwich at zero is plain zero.
    EXPECT_FALSE(std::signbit(*parse_longitude("0.0W")));
}

// unit_metres gives the metres in one unit, ignoring case and surrounding blanks. A blank or
// unknown unit gives an empty result instead of a default, so a header without units can't pass as
// kilometres.
TEST(Crs, UnitsAndDatumCodes) {
    EXPECT_EQ(unit_metres("KM  "), 1000.0);
    EXPECT_EQ(unit_metres("M   "), 1.0);
    EXPECT_EQ(unit_metres(" km "), 1000.0);
    EXPECT_EQ(unit_metres("FT  "), std::nullopt);
    EXPECT_EQ(unit_metres("    "), std::nullopt);
    EXPECT_EQ(unit_metres(std::string(4, '\0')), std::nullopt);

    // The second text is the fragment that goes into the PROJ definition. The sphere flag goes
    // with the two +R= codes, and for those the UTM cases further down expect a written-out
    // transverse Mercator in place of +proj=utm.
    struct Row {
        std::string code, proj;
        bool sphere;
    } rows[] = {
        {"WGS-84  ", "+datum=WGS84", false}, {"NAR-C   ", "+datum=NAD83", false},
        {"NAS-C   ", "+datum=NAD27", false}, {"NWS-84  ", "+R=6370000", true},
        {"ESR-S   ", "+R=6371000", true},    {" wgs-84 ", "+datum=WGS84", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        const std::optional<DatumCode> d = find_datum(row.code);
        // Must be an ASSERT: the lines after it dereference d, which is undefined when the
        // optional is empty.
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->proj, row.proj);
        EXPECT_EQ(d->sphere, row.sphere);
    }
    // Near misses, showing that the whole code has to match: a missing hyphen, another last
    // letter, and a known code with one character more are all refused, as is a blank field.
    for (const char* bad : {"WGS84   ", "NAR-A   ", "        ", "WGS-84X "}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(find_datum(bad).has_value());
    }
}

// The offset is the sign times (60 * HH + MM): "UTC+0530" gives 5 * 60 + 30 = 330 and "UTC-0500"
// gives -300. Hours end at 23 and minutes at 59, so "UTC+2359" gives 1439 while "UTC-2400" and
// "UTC+0060" give nothing. The sign and all four digits are required.
TEST(Crs, TimeZoneTexts) {
    struct Row {
        std::string text;
        std::optional<int32_t> minutes;
    } rows[] = {
        {"UTC-0500", -300},
        {"UTC+0000", 0},
        {"UTC-0000", 0},
        {"UTC+0530", 330},
        {"UTC-1200", -720},
        {"UTC+2359", 1439},
        {"utc+0100", 60},
        {"UTC-2400", std::nullopt},
        {"UTC+0060", std::nullopt},
        {"UTC-05  ", std::nullopt},
        {"UTC     ", std::nullopt},
        {"EST     ", std::nullopt},
        {"UTC 0500", std::nullopt},
        {"GMT-0500", std::nullopt},
        {"        ", std::nullopt},
        {std::string(8, '\0'), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(utc_offset_minutes(row.text), row.minutes);
    }
    Head h = header("UTM");
    h.tzone = text_of<8>("EST");
    const TimeZone tz = header_time_zone(h);
    // The message quotes the header's text without its padding, so the eight-character field shows
    // as 'EST'.
    EXPECT_EQ(tz.error, "the track-file header's time zone 'EST' is neither UTC+HHMM nor "
                        "UTC-HHMM");
    EXPECT_EQ(header_time_zone(header("UTM")).offset_minutes, -300);
}

// Whole definitions are compared, so the order of the parameters and the form of the numbers are
// fixed as well. On a sphere, UTM is spelled out: the central meridian is 6 * zone - 183, which is
// -81 for zone 17 and -177 for zone 1, and the south adds a false northing of 10000000. The false
// origin is in metres even where +units=km.
TEST(Crs, DefinitionOfEveryProjection) {
    struct Row {
        const char* what;
        Head head;
        std::string proj;
    } rows[] = {
        {"UTM north", utm(17, "N"), "+proj=utm +zone=17 +datum=WGS84 +units=km +no_defs"},
        {"UTM south, metres", utm(33, "S   ", "NAR-C", "M"),
         "+proj=utm +zone=33 +south +datum=NAD83 +units=m +no_defs"},
        {"UTM on a sphere", utm(17, "N", "NWS-84"),
         "+proj=tmerc +lat_0=0 +lon_0=-81 +k=0.9996 +x_0=500000 +y_0=0 +R=6370000 +units=km "
         "+no_defs"},
        {"UTM south on a sphere", utm(1, "s", "ESR-S"),
         "+proj=tmerc +lat_0=0 +lon_0=-177 +k=0.9996 +x_0=500000 +y_0=10000000 +R=6371000 "
         "+units=km +no_defs"},
        {"LCC", lcc(),
         "+proj=lcc +lat_0=40 +lon_0=-97 +lat_1=33 +lat_2=45 +x_0=0 +y_0=0 +R=6370000 "
         "+units=km +no_defs"},
        {"LCC with a false origin in km", with_false(lcc(), 0.1f, -250.5f),
         "+proj=lcc +lat_0=40 +lon_0=-97 +lat_1=33 +lat_2=45 +x_0=100 +y_0=-250500 +R=6370000 "
         "+units=km +no_defs"},
        {"PS north", with_texts(header("PS"), "90.0N", "105.0W", "60.0N"),
         "+proj=stere +lat_0=90 +lat_ts=60 +lon_0=-105 +x_0=0 +y_0=0 +datum=WGS84 +units=km "
         "+no_defs"},
        {"PS south", with_texts(header("PS"), "90.0S", "0.0E", "71.0S"),
         "+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=km "
         "+no_defs"},
        {"EM", with_texts(header("EM"), "0.0N", "0.0E"),
         "+proj=merc +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=km +no_defs"},
        {"EM, true scale off the equator", with_texts(header("EM", "ESR-S"), "22.5S", "150.0E"),
         "+proj=merc +lat_ts=-22.5 +lon_0=150 +x_0=0 +y_0=0 +R=6371000 +units=km +no_defs"},
        {"LAZA", with_false(with_texts(header("LAZA"), "45.0N", "100.0W"), 100.0f, -50.0f),
         "+proj=laea +lat_0=45 +lon_0=-100 +x_0=100000 +y_0=-50000 +datum=WGS84 +units=km "
         "+no_defs"},
        {"TTM in metres",
         with_false(with_texts(header("TTM", "NAS-C", "M"), "35.0N", "120.0W"), 500000.0f, 0.0f),
         "+proj=tmerc +lat_0=35 +lon_0=-120 +k=1 +x_0=500000 +y_0=0 +datum=NAD27 +units=m "
         "+no_defs"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const HeaderCrs c = header_crs(row.head);
        EXPECT_EQ(c.error, "");
        // The LCC row with easting 0.1f guards the conversion to metres: widened to double first,
        // 0.1f times 1000 is about 100.0000015, and those digits must not show up in +x_0=100.
        EXPECT_EQ(c.proj, row.proj);
        // The two-way choice is enough because the rows use no units but KM and M.
        EXPECT_EQ(c.unit_m, trim(row.head.units) == "M" ? 1.0 : 1000.0);
    }
}

// Each parameter line gives the parsed value, its sign turned back into a letter, beside the text
// it came from, so a reader can compare the two. The false origin line shows both numbers in the
// header's units, even when just one is non-zero.
TEST(Crs, ReadingInWords) {
    EXPECT_EQ(header_crs(with_false(lcc(), 12.5f, 0.0f)).reading,
              "Projection: LCC, Lambert conformal conic\n"
              "Latitude of origin: 40N (parameter 1 '40.0N')\n"
              "Longitude of origin: 97W (parameter 2 '97.0W')\n"
              "First standard parallel: 33N (parameter 3 '33.0N')\n"
              "Second standard parallel: 45N (parameter 4 '45.0N')\n"
              "False origin: easting 12.5 KM, northing 0 KM\n"
              "Datum: NWS-84, a sphere of radius 6370 km\n"
              "Units: KM, kilometres\n");
    // With a zero false origin its line is left out altogether, here and in the UTM reading below.
    EXPECT_EQ(header_crs(with_texts(header("PS"), "90.0N", "105.0W", "60.0N")).reading,
              "Projection: PS, polar stereographic\n"
              "Pole: 90N (parameter 1 '90.0N')\n"
              "Central meridian: 105W (parameter 2 '105.0W')\n"
              "Latitude of true scale: 60N (parameter 3 '60.0N')\n"
              "Datum: WGS-84, WGS 84\n"
              "Units: KM, kilometres\n");
    // UTM has no parameter texts; the central meridian is worked out from the zone, 6 * 17 - 183 =
    // -81, and shown as 81W.
    EXPECT_EQ(header_crs(utm(17, "S")).reading, "Projection: UTM, universal transverse Mercator\n"
                                                "Zone: 17S, central meridian 81W\n"
                                                "Datum: WGS-84, WGS 84\n"
                                                "Units: KM, kilometres\n");
}

TEST(Crs, ValuesThatDoNotParseAreNamed) {
    Head zero_bytes = lcc();
    // A value-initialised Text holds zero bytes, not blanks. The message has to print them as
    // \x00, since raw they would be invisible or cut the text short.
    zero_bytes.prjtxt4 = Text<16>{};
    Head bad_proj = header("utm");
    // Just the northing is NaN while the easting is a good zero, so the message must name the
    // right one of the two.
    Head nan_false = with_false(with_texts(header("TTM"), "35.0N", "120.0W"), 0.0f,
                                std::numeric_limits<float>::quiet_NaN());
    struct Row {
        const char* what;
        Head head;
        std::string error; // after "the track-file header's "
    } rows[] = {
        {"latitude", with_texts(header("LCC"), "40.0X", "97.0W", "33.0N", "45.0N"),
         "LCC parameter 1 (latitude of origin) '40.0X' is not a latitude such as 40.0N or "
         "33.5S"},
        {"longitude given as a latitude", with_texts(header("LAZA"), "45.0N", "45.0N"),
         "LAZA parameter 2 (longitude of origin) '45.0N' is not a longitude such as 97.0W or "
         "120.25E"},
        {"zero bytes", zero_bytes,
         "LCC parameter 4 (second standard parallel) "
         "'\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00' is "
         "not a latitude such as 40.0N or 33.5S"},
        {"PS off the pole", with_texts(header("PS"), "60.0N", "105.0W", "60.0N"),
         "PS parameter 1 (pole) '60.0N' is not a pole, 90.0N or 90.0S"},
        {"PS true scale across the equator", with_texts(header("PS"), "90.0N", "105.0W", "60.0S"),
         "PS parameter 3 (latitude of true scale) '60.0S' is not in the hemisphere of the pole"},
        {"EM at a pole", with_texts(header("EM"), "90.0S", "0.0E"),
         "EM parameter 1 (latitude of true scale) '90.0S' is a pole"},
        {"UTM zone", utm(-999, "N"), "UTM zone -999 is not a zone from 1 to 60"},
        {"UTM zone 61", utm(61, "N"), "UTM zone 61 is not a zone from 1 to 60"},
        {"UTM hemisphere", utm(17, "X"), "UTM hemisphere 'X' is not N or S"},
        {"datum", utm(17, "N", "NAR-A"),
         "datum code 'NAR-A' is none of WGS-84, NAR-C, NAS-C, NWS-84, ESR-S"},
        {"units", utm(17, "N", "WGS-84", "FT"), "units 'FT' are neither KM nor M"},
        {"false northing", nan_false, "false northing nan is not a finite number"},
        {"no projection flag", bad_proj, "projection 'utm' is none of UTM, LCC, PS, EM, LAZA, TTM"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const HeaderCrs c = header_crs(row.head);
        EXPECT_FALSE(c.ok());
        EXPECT_EQ(c.error, "the track-file header's " + row.error);
        // A refused header leaves the definition empty, so a caller who overlooks the error has no
        // half-built projection to use.
        EXPECT_EQ(c.proj, "");
    }
}

} // namespace
} // namespace zephalor
