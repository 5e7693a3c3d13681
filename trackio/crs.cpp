/*
 * Turns the text fields of a track-file header into a PROJ definition, a readable account of how
 * they were understood, and a time-zone offset. header_crs() looks up units and datum, follows the
 * projection flag that is set, and joins the pieces only if nothing has failed. It shares its
 * result with a Reader: understood values add lines to reading, and the first failure fills error.
 * After a failure the code may run on with zeros in place of bad angles, so proj must be assigned
 * only behind the last check. Bad header values are reported as text, not as exceptions.
 */
#include "trackio/crs.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "fixtext.h"

namespace zephalor {
namespace {

// Arithmetic on a to z instead of toupper keeps the result independent of the locale and leaves
// bytes outside ASCII unchanged.
constexpr char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string_view strip(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return trim(s);
}

// Equal without regard to the letter case of a-z.
bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// Digits with at most one decimal point, then a hemisphere letter; blanks around.
std::optional<double> parse_degrees(std::string_view text, char positive, char negative,
                                    double limit) {
    std::string_view s = strip(text);
    if (s.empty()) return std::nullopt;
    // The letter is required and must fit the axis: a bare "40" is rejected, and so is "40E" as a
    // latitude.
    const char letter = upper(s.back());
    if (letter != positive && letter != negative) return std::nullopt;
    s = trim(s.substr(0, s.size() - 1));
    // Signs, exponents and words such as inf stop here and never reach from_chars. "-97W" fails at
    // the minus sign, so a negative value can come only from the letter.
    int digits = 0, points = 0;
    for (char c : s) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            return std::nullopt;
    }
    if (digits == 0 || points > 1) return std::nullopt;
    double v = 0.0;
    const auto [end, ec] =
        std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    // The whole text must be used up, and the limit itself is allowed: 90N is a latitude, 90.5N is
    // not.
    if (ec != std::errc() || end != s.data() + s.size() || !(v <= limit)) return std::nullopt;
    // "97.25W" gives -97.25, while "0S" stays a plain 0 and not a negative zero.
    return letter == negative && v != 0.0 ? -v : v;
}

// The shortest text without an exponent that reads back as v ("40", "-97.25", "100000"),
// zero without a sign.
std::string number(double v) {
    if (v == 0.0) return "0";
    std::array<char, 400> buf; // room for every finite double in fixed form
    // Infinity and NaN come out as words, which the message about a false origin in header_crs()
    // makes use of.
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
    return std::string(buf.data(), r.ptr);
}

// Degrees with their hemisphere letter: "97W", "33.5N".
std::string degrees(double v, char positive, char negative) {
    // The sign moves into the letter, so -97 becomes "97W"; zero takes the positive letter.
    return number(std::fabs(v)) + (v < 0.0 ? negative : positive);
}
std::string latitude_words(double v) {
    return degrees(v, 'N', 'S');
}
std::string longitude_words(double v) {
    return degrees(v, 'E', 'W');
}

// One header value read for the definition, or the reason it cannot be.
class Reader {
  public:
    Reader(const Head& head, HeaderCrs& out) : head_(head), out_(out) {}

    bool ok() const { return out_.error.empty(); }

    // Parameter text `index` (1 to 4) as a latitude or longitude.
    double latitude(int index, std::string_view role) { return angle(index, role, true); }
    double longitude(int index, std::string_view role) { return angle(index, role, false); }

    void line(std::string_view what, const std::string& value) {
        out_.reading.append(what).append(": ").append(value).append("\n");
    }
    // Only the first reason is kept, since later ones may merely follow from it. Callers can
    // therefore report without asking ok() first.
    void error(const std::string& why) {
        if (ok()) out_.error = "the track-file header's " + why;
    }

  private:
    double angle(int index, std::string_view role, bool is_latitude) {
        // index counts from 1, as in the messages, and is not checked, so callers must stay within
        // 1 to 4.
        const Text<16>* texts[] = {&head_.prjtxt1, &head_.prjtxt2, &head_.prjtxt3, &head_.prjtxt4};
        const std::string_view text = view(*texts[index - 1]);
        const std::optional<double> v = is_latitude ? parse_latitude(text) : parse_longitude(text);
        const std::string where = std::string(trim(head_.proj)) + " parameter " +
                                  std::to_string(index) + " (" + std::string(role) + ") " +
                                  quoted_text(text);
        if (!v) {
            error(where + (is_latitude ? " is not a latitude such as 40.0N or 33.5S"
                                       : " is not a longitude such as 97.0W or 120.25E"));
            // Zero lets the caller go on to the other parameters. ok() is false from now on, so
            // the number never gets into out.proj.
            return 0.0;
        }
        std::string role_text(role);
        role_text[0] = upper(role_text[0]);
        // Shows the understood value beside the raw text: "97.0W" as parameter 2 gives "Longitude
        // of origin: 97W (parameter 2 '97.0W')".
        line(role_text, (is_latitude ? latitude_words(*v) : longitude_words(*v)) + " (parameter " +
                            std::to_string(index) + " " + quoted_text(text) + ")");
        return *v;
    }

    const Head& head_;
    HeaderCrs& out_;
};

// A false-origin value in metres: the real's shortest decimal text times the unit, so that
// 0.1 km gives 100 m and not the binary value's 100.0000015 m.
std::optional<double> false_metres(float v, double unit_m) {
    if (!std::isfinite(v)) return std::nullopt;
    std::array<char, 32> buf;
    // v must be passed as a float to get the shortest digits that identify the float, "0.1".
    // Widened to double first, it would print as 0.10000000149011612.
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    double d = 0.0;
    std::from_chars(buf.data(), r.ptr, d);
    return d * unit_m;
}

} // namespace

std::optional<double> parse_latitude(std::string_view text) {
    return parse_degrees(text, 'N', 'S', 90.0);
}
std::optional<double> parse_longitude(std::string_view text) {
    return parse_degrees(text, 'E', 'W', 180.0);
}

std::optional<double> unit_metres(std::string_view units) {
    const std::string_view u = strip(units);
    if (same_letters(u, "KM")) return 1000.0;
    if (same_letters(u, "M")) return 1.0;
    return std::nullopt;
}

std::optional<DatumCode> find_datum(std::string_view datumid) {
    // header_crs() puts proj into the definition, code and words into the reading, and uses sphere
    // to choose how UTM is written. Its error text repeats the codes, so a new row has to be named
    // there too.
    static constexpr DatumCode kDatums[] = {
        {"WGS-84", "+datum=WGS84", "WGS 84", false},
        {"NAR-C", "+datum=NAD83", "NAD83 (North American Datum 1983)", false},
        {"NAS-C", "+datum=NAD27", "NAD27 (North American Datum 1927)", false},
        {"NWS-84", "+R=6370000", "a sphere of radius 6370 km", true},
        {"ESR-S", "+R=6371000", "a sphere of radius 6371 km", true},
    };
    const std::string_view id = strip(datumid);
    for (const DatumCode& d : kDatums)
        if (same_letters(id, d.code)) return d;
    return std::nullopt;
}

std::string quoted_text(std::string_view text) {
    std::string q = "'";
    for (char c : trim(text)) {
        // Where char is signed, a byte from 0x80 up would be negative and %02X would print eight
        // digits instead of two.
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7f) {
            q += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            q += hex;
        }
    }
    return q + "'";
}

// The order of the steps also ranks the errors: projection and its parameters, then datum, then
// units. With a bad parameter and an unknown datum, the message names only the parameter. If
// several projection flags are set, the first one tested decides.
HeaderCrs header_crs(const Head& h) {
    HeaderCrs out;
    Reader r(h, out);
    // The units first: the false origin is given in them.
    const std::optional<double> unit = unit_metres(view(h.units));
    // Filled in even when a later step fails; with unknown units unit_m keeps its default.
    if (unit) out.unit_m = *unit;
    const std::optional<DatumCode> datum = find_datum(view(h.datumid));

    std::string p; // the projection's own parameters
    auto add = [&p](std::string_view name, double v) {
        p.append(" +").append(name).append("=").append(number(v));
    };
    // Used for LCC, LAZA and TTM. The UTM, PS and EM branches do not read falsex and falsey.
    auto false_origin = [&] {
        const std::optional<double> fx = unit ? false_metres(h.falsex, *unit) : std::nullopt;
        const std::optional<double> fy = unit ? false_metres(h.falsey, *unit) : std::nullopt;
        if (!unit) return; // reported with the units below
        if (!fx || !fy) {
            r.error(std::string("false ") + (!fx ? "easting " : "northing ") +
                    number(!fx ? h.falsex : h.falsey) + " is not a finite number");
            return;
        }
        // The definition gets metres even when +units=km follows, as PROJ expects, while the
        // reading goes back to the header's unit: 0.1 KM gives +x_0=100 and "easting 0.1 KM".
        add("x_0", *fx);
        add("y_0", *fy);
        const std::string u(strip(view(h.units)));
        r.line("False origin", "easting " + number(*fx / *unit) + " " + u + ", northing " +
                                   number(*fy / *unit) + " " + u);
    };

    if (h.isutm) {
        r.line("Projection", "UTM, universal transverse Mercator");
        const std::string_view hemi = strip(view(h.hemi));
        const bool south = same_letters(hemi, "S");
        if (h.utmzone < 1 || h.utmzone > 60) {
            r.error("UTM zone " + std::to_string(h.utmzone) + " is not a zone from 1 to 60");
        } else if (!south && !same_letters(hemi, "N")) {
            r.error("UTM hemisphere " + quoted_text(view(h.hemi)) + " is not N or S");
        } else {
            // Zones 1 to 60 put the meridian between -177 and 177 degrees; zone 17 gives -81,
            // shown as 81W.
            const double lon0 = h.utmzone * 6.0 - 183.0;
            r.line("Zone", std::to_string(h.utmzone) + (south ? "S" : "N") + ", central meridian " +
                               longitude_words(lon0));
            if (datum && datum->sphere) {
                // PROJ's utm needs an ellipsoid; on a sphere it is this transverse Mercator.
                p = "+proj=tmerc +lat_0=0";
                add("lon_0", lon0);
                // Scale and offsets are the UTM constants that grid_mapping() fills in for
                // +proj=utm. Keep them equal, so that both forms lead to the same projection
                // attributes.
                p += " +k=0.9996 +x_0=500000";
                p += south ? " +y_0=10000000" : " +y_0=0";
            } else {
                p = "+proj=utm +zone=" + std::to_string(h.utmzone) + (south ? " +south" : "");
            }
        }
    } else if (h.islcc) {
        r.line("Projection", "LCC, Lambert conformal conic");
        const double lat0 = r.latitude(1, "latitude of origin");
        const double lon0 = r.longitude(2, "longitude of origin");
        const double lat1 = r.latitude(3, "first standard parallel");
        const double lat2 = r.latitude(4, "second standard parallel");
        p = "+proj=lcc";
        add("lat_0", lat0);
        add("lon_0", lon0);
        add("lat_1", lat1);
        add("lat_2", lat2);
        if (r.ok()) false_origin();
    } else if (h.isps) {
        r.line("Projection", "PS, polar stereographic");
        const double pole = r.latitude(1, "pole");
        const double lon0 = r.longitude(2, "central meridian");
        const double lat_ts = r.latitude(3, "latitude of true scale");
        if (r.ok() && std::fabs(pole) != 90.0) {
            r.error("PS parameter 1 (pole) " + quoted_text(view(h.prjtxt1)) +
                    " is not a pole, 90.0N or 90.0S");
        } else if (r.ok() && lat_ts * pole < 0.0) {
            // Opposite hemispheres give a negative product, as -90 * 60 for a pole of 90S with
            // 60N. A true scale at the equator gives zero and passes.
            r.error("PS parameter 3 (latitude of true scale) " + quoted_text(view(h.prjtxt3)) +
                    " is not in the hemisphere of the pole");
        }
        p = "+proj=stere";
        add("lat_0", pole);
        add("lat_ts", lat_ts);
        add("lon_0", lon0);
        p += " +x_0=0 +y_0=0";
    } else if (h.isem) {
        r.line("Projection", "EM, equatorial Mercator (y = 0 on the equator)");
        const double lat_ts = r.latitude(1, "latitude of true scale");
        const double lon0 = r.longitude(2, "central meridian");
        // A Mercator map is scaled by the cosine of this latitude, which vanishes at a pole.
        // parse_latitude() accepts 90, so the test has to be here.
        if (r.ok() && std::fabs(lat_ts) >= 90.0) {
            r.error("EM parameter 1 (latitude of true scale) " + quoted_text(view(h.prjtxt1)) +
                    " is a pole");
        }
        p = "+proj=merc";
        add("lat_ts", lat_ts);
        add("lon_0", lon0);
        p += " +x_0=0 +y_0=0";
    } else if (h.islaza || h.isttm) {
        r.line("Projection", h.islaza ? "LAZA, Lambert azimuthal equal area"
                                      : "TTM, tangential transverse Mercator (scale 1 on the "
                                        "central meridian)");
        const double lat0 = r.latitude(1, "latitude of origin");
        const double lon0 = r.longitude(2, "longitude of origin");
        p = h.islaza ? "+proj=laea" : "+proj=tmerc";
        add("lat_0", lat0);
        add("lon_0", lon0);
        if (h.isttm) p += " +k=1";
        if (r.ok()) false_origin();
    } else {
        r.error("projection " + quoted_text(view(h.proj)) +
                " is none of UTM, LCC, PS, EM, LAZA, TTM");
    }

    // Past this check ok() implies that datum holds a value, which the dereferences below rely on.
    if (r.ok() && !datum) {
        r.error("datum code " + quoted_text(view(h.datumid)) +
                " is none of WGS-84, NAR-C, NAS-C, NWS-84, ESR-S");
    }
    if (r.ok()) r.line("Datum", std::string(datum->code) + ", " + std::string(datum->words));
    // Catches the units that false_origin() passed over in silence; after it, ok() also guarantees
    // that unit holds a value.
    if (r.ok() && !unit) r.error("units " + quoted_text(view(h.units)) + " are neither KM nor M");
    if (r.ok()) {
        r.line("Units", *unit == 1000.0 ? "KM, kilometres" : "M, metres");
        // A complete result reads "+proj=lcc +lat_0=40 +lon_0=-97 +lat_1=33 +lat_2=45 +x_0=0
        // +y_0=0 +datum=WGS84 +units=km +no_defs".
        out.proj = p + " " + std::string(datum->proj) +
                   (*unit == 1000.0 ? " +units=km" : " +units=m") + " +no_defs";
    }
    return out;
}

std::optional<int32_t> utc_offset_minutes(std::string_view tzone) {
    const std::string_view s = strip(tzone);
    // The length is tested first because s[3] and the four digits read below depend on it.
    if (s.size() != 8 || !same_letters(s.substr(0, 3), "UTC") || (s[3] != '+' && s[3] != '-'))
        return std::nullopt;
    int32_t v[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = s[4 + i];
        if (c < '0' || c > '9') return std::nullopt;
        v[i] = c - '0';
    }
    const int32_t hours = v[0] * 10 + v[1], minutes = v[2] * 10 + v[3];
    if (hours > 23 || minutes > 59) return std::nullopt;
    // The sign covers hours and minutes together: UTC+0530 gives 330 and UTC-0330 gives -210.
    const int32_t offset = hours * 60 + minutes;
    return s[3] == '-' ? -offset : offset;
}

TimeZone header_time_zone(const Head& head) {
    TimeZone tz;
    if (const std::optional<int32_t> m = utc_offset_minutes(view(head.tzone))) {
        tz.offset_minutes = *m;
    } else {
        // offset_minutes keeps its default here, so look at error before using the offset.
        tz.error = "the track-file header's time zone " + quoted_text(view(head.tzone)) +
                   " is neither UTC+HHMM nor UTC-HHMM";
    }
    return tz;
}

} // namespace zephalor
