// zephalor._core: the compiled part of the Python package, a thin layer over the readers
// of trackread.h. Texts of the file go to Python as bytes (the package decodes them), the
// track records as NumPy arrays over the one block the reader filled, and every failure as
// zephalor.TrackFileError. The interpreter lock is released while a file is read.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fixtext.h"
#include "head.h"
#include "params.h"
#include "textio/halt.h"
#include "textio/version.h"
#include "tools/python/gridread.h"
#include "tools/python/trackread.h"
#ifdef ZEPHALOR_GEOS
#include "tools/python/shapely_points.h"
#endif
#include "trackio/cf_layout.h"
#include "trackio/crs.h"

namespace py = pybind11;
using namespace zephalor;
using pyread::Counts;
using pyread::Header;

namespace {

// What TrackFile.crs has always said after the reason: the option of zephalor-gis that
// takes over from a header whose CRS cannot be read.
constexpr std::string_view kCrsHint =
    "; give the coordinate reference system with --crs (a PROJ string, EPSG:code or WKT)";

template <std::size_t N> py::bytes bytes_of(const Text<N>& t) {
    return py::bytes(t.data(), N);
}

// The text of zephalor's explanation. A halt's comes from the list file, which quotes
// texts of the track file: decoded as Latin-1, as the package decodes those texts. A
// run-time failure's names the file as the system spells it: decoded as UTF-8, with
// \xNN for bytes that are not.
py::str message_text(const pyread::ReadError& e) {
    const std::string& s = e.message;
    const auto n = static_cast<Py_ssize_t>(s.size());
    PyObject* o = e.status == kExitHalt ? PyUnicode_DecodeLatin1(s.data(), n, nullptr)
                                        : PyUnicode_DecodeUTF8(s.data(), n, "backslashreplace");
    if (o == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(o);
}

// The exception the package defines for a ReadError: TrackFileNotFoundError for a file
// that does not exist, else TrackFileError.
void set_track_file_error(const pyread::ReadError& e) {
    try {
        py::module_ errors = py::module_::import("zephalor._errors");
        py::object offset = e.offset >= 0 ? py::object(py::int_(e.offset)) : py::object(py::none());
        const char* kind =
            e.status == kExitMissing && e.offset < 0 ? "TrackFileNotFoundError" : "TrackFileError";
        py::object type = errors.attr(kind);
        py::object exc = type(message_text(e), e.status, offset);
        PyErr_SetObject(type.ptr(), exc.ptr());
    } catch (py::error_already_set& err) {
        err.restore(); // the package itself is broken: its error is the one to see
    }
}

// The header record's fields by their names, texts as bytes.
py::dict header_fields(const Head& h) {
    py::dict d;
    d["dsname"] = bytes_of(h.dsname);
    d["dsversion"] = bytes_of(h.dsversion);
    d["dslabel"] = bytes_of(h.dslabel);
    d["idtxt1"] = bytes_of(h.idtxt1);
    d["idtxt2"] = bytes_of(h.idtxt2);
    d["idtxt3"] = bytes_of(h.idtxt3);
    d["begyr"] = h.begyr;
    d["begjul"] = h.begjul;
    d["beghr"] = h.beghr;
    d["begsec"] = h.begsec;
    d["tzone"] = bytes_of(h.tzone);
    d["nsteps"] = h.nsteps;
    d["runint2"] = h.runint2;
    d["stepsec"] = h.stepsec;
    d["runint4"] = h.runint4;
    d["runint5"] = h.runint5;
    d["dxkm"] = h.dxkm;
    d["dykm"] = h.dykm;
    d["x0km"] = h.x0km;
    d["y0km"] = h.y0km;
    d["ixbeg"] = h.ixbeg;
    d["ixend"] = h.ixend;
    d["iybeg"] = h.iybeg;
    d["iyend"] = h.iyend;
    d["grdint5"] = h.grdint5;
    d["grdint6"] = h.grdint6;
    d["grdint7"] = h.grdint7;
    d["grdint8"] = h.grdint8;
    d["grdint9"] = h.grdint9;
    d["ntypes"] = h.ntypes;
    d["nsources"] = std::vector<int32_t>(h.nsources, h.nsources + MXTYPES);
    d["utmzone"] = h.utmzone;
    d["falsex"] = h.falsex;
    d["falsey"] = h.falsey;
    d["prjval1"] = h.prjval1;
    d["prjval2"] = h.prjval2;
    d["prjval3"] = h.prjval3;
    d["prjval4"] = h.prjval4;
    d["units"] = bytes_of(h.units);
    d["proj"] = bytes_of(h.proj);
    d["hemi"] = bytes_of(h.hemi);
    d["datumid"] = bytes_of(h.datumid);
    d["datumtxt"] = bytes_of(h.datumtxt);
    d["prjtxt1"] = bytes_of(h.prjtxt1);
    d["prjtxt2"] = bytes_of(h.prjtxt2);
    d["prjtxt3"] = bytes_of(h.prjtxt3);
    d["prjtxt4"] = bytes_of(h.prjtxt4);
    d["isutm"] = h.isutm;
    d["islcc"] = h.islcc;
    d["isps"] = h.isps;
    d["isem"] = h.isem;
    d["islaza"] = h.islaza;
    d["isttm"] = h.isttm;
    return d;
}

// A NumPy array over a column of the reader's Region, which `owner` keeps.
template <class T>
py::array column(const T* p, int64_t n, const py::capsule& owner, const char* dtype = nullptr) {
    const py::dtype dt = dtype != nullptr ? py::dtype(dtype) : py::dtype::of<T>();
    return py::array(dt, {static_cast<py::ssize_t>(n)}, {static_cast<py::ssize_t>(sizeof(T))}, p,
                     owner);
}

// The columns as a dict of NumPy arrays over the reader's one block: every array keeps
// the Region, and the last one gone gives it back.
py::dict columns_dict(pyread::Columns& c) {
    // Every array keeps the one Region; the last one gone gives it back.
    py::capsule owner(c.region.get(), [](void* q) { delete static_cast<pyread::Region*>(q); });
    (void)c.region.release();
    py::dict d;
    const int64_t n = c.n;
    d["ss_dathr"] = column(c.ss_dathr, n, owner);
    d["ss_sec"] = column(c.ss_sec, n, owner);
    d["x"] = column(c.x, n, owner);
    d["y"] = column(c.y, n, owner);
    d["sig_y"] = column(c.sig_y, n, owner);
    d["sig_z"] = column(c.sig_z, n, owner);
    d["age_sec"] = column(c.age_sec, n, owner);
    d["z"] = column(c.z, n, owner);
    d["zi"] = column(c.zi, n, owner);
    d["pf_code"] = column(c.pf_code, n, owner);
    d["dathr_b"] = column(c.dathr_b, n, owner);
    d["sec_b"] = column(c.sec_b, n, owner);
    d["dathr_e"] = column(c.dathr_e, n, owner);
    d["sec_e"] = column(c.sec_e, n, owner);
    d["ipnum"] = column(c.ipnum, n, owner);
    d["type"] = column(c.src_type, n, owner);
    d["number"] = column(c.src_num, n, owner);
    d["time"] = column(c.time, n, owner, "datetime64[ns]");
    return d;
}

// CF attributes as (name, value) pairs: a text, a float or a tuple of floats.
py::list attributes(const std::vector<cf::Attribute>& attrs) {
    py::list l;
    for (const cf::Attribute& a : attrs) {
        py::object v;
        if (a.is_text())
            v = py::str(a.text);
        else if (a.numbers.size() == 1)
            v = py::float_(a.numbers.front());
        else
            v = py::tuple(py::cast(a.numbers));
        l.append(py::make_tuple(a.name, v));
    }
    return l;
}

template <class F> auto without_gil(F&& f) {
    py::gil_scoped_release release;
    return f();
}

} // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The compiled reader of the zephalor package; use the functions of zephalor.";

    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const pyread::ReadFailed& e) {
            set_track_file_error(e.error());
        }
    });

    m.attr("__version__") = version_number();
    m.attr("MXSRC") = MXSRC;
    m.attr("MXTYPES") = MXTYPES;
    m.attr("MXTRAK") = MXTRAK;

    py::class_<Header>(m, "Header", "A track-file header as zephalor reads it.")
        .def_property_readonly("fields", [](const Header& h) { return header_fields(*h.head); })
        .def_property_readonly("ncomment", [](const Header& h) { return h.ncomment; })
        .def_property_readonly("comments",
                               [](const Header& h) {
                                   py::list l;
                                   for (const Text<132>& c : h.comments) l.append(bytes_of(c));
                                   return l;
                               })
        .def_property_readonly("sources",
                               [](const Header& h) {
                                   // (type, number, name) in the order of the source search.
                                   py::list l;
                                   const Head& hd = *h.head;
                                   for (int32_t i = 1; i <= hd.ntypes; ++i)
                                       for (int32_t j = 1; j <= hd.nsrc(i); ++j)
                                           l.append(
                                               py::make_tuple(i, j, bytes_of(hd.srcname(j, i))));
                                   return l;
                               })
        .def_property_readonly("domain",
                               [](const Header& h) -> py::object {
                                   if (!h.domain) return py::none();
                                   const DomainRange& d = *h.domain;
                                   return py::make_tuple(d.west, d.east, d.south, d.north);
                               })
        .def_property_readonly("run",
                               [](const Header& h) -> py::object {
                                   if (!h.run) return py::none();
                                   const RunPeriod& r = *h.run;
                                   return py::make_tuple(r.known, r.start.dathr, r.start.sec,
                                                         r.end.dathr, r.end.sec);
                               })
        .def_property_readonly("data_offset", [](const Header& h) { return h.data_offset; });

    py::class_<Counts>(m, "Counts", "The snapshot groups and track records of every source.")
        .def("of",
             [](const Counts& c, const Header& h, int32_t type, int32_t number) {
                 if (!pyread::listed(*h.head, type, number))
                     throw py::index_error("no such source");
                 const pyread::Tally& t = c.of(type, number);
                 return py::make_tuple(t.groups, t.records);
             })
        .def_property_readonly(
            "unlisted",
            [](const Counts& c) { return py::make_tuple(c.unlisted.groups, c.unlisted.records); })
        .def_property_readonly(
            "total",
            [](const Counts& c) { return py::make_tuple(c.total.groups, c.total.records); })
        .def_property_readonly("complete", [](const Counts& c) { return !c.error.has_value(); })
        .def("raise_error", [](const Counts& c) {
            if (c.error) throw pyread::ReadFailed(*c.error);
        });

    m.def(
        "read_header",
        [](const std::string& path) {
            return without_gil([&] { return pyread::read_header_of(path); });
        },
        py::arg("path"), "Reads the header of the track file `path` (bytes).");

    m.def(
        "count_groups",
        [](const std::string& path, const Header& h) {
            return without_gil([&] { return pyread::count_groups(path, h); });
        },
        py::arg("path"), py::arg("header"));

    m.def(
        "find_source",
        [](const Header& h, const py::bytes& name) {
            std::string s = name;
            Text<16> t = blanks<16>();
            std::memcpy(t.data(), s.data(), s.size() < 16 ? s.size() : 16);
            const pyread::SourceRef r = pyread::find_source_named(h, t);
            return py::make_tuple(r.type, r.number);
        },
        py::arg("header"), py::arg("name"));

    m.def(
        "read_columns",
        [](const std::string& path, const Header& h, const Counts& counts,
           std::optional<std::vector<std::pair<int32_t, int32_t>>> sources,
           std::optional<int32_t> utc_offset_s) {
            pyread::Selection sel;
            if (sources) {
                sel.all = false;
                for (const auto& [type, number] : *sources) sel.sources.push_back({type, number});
            }
            pyread::Columns c = without_gil(
                [&] { return pyread::read_columns(path, h, counts, sel, utc_offset_s); });
            return columns_dict(c);
        },
        py::arg("path"), py::arg("header"), py::arg("counts"), py::arg("sources"),
        py::arg("utc_offset_s"),
        "The track records of the sources given as (type, number) pairs, or of all with None.");

    py::class_<pyread::Ranges>(m, "Ranges", "Ranges of snapshot groups and their offsets.")
        .def_property_readonly("ranges",
                               [](const pyread::Ranges& r) {
                                   py::list l;
                                   for (const pyread::GroupRange& g : r.ranges)
                                       l.append(py::make_tuple(g.offset, g.groups, g.records));
                                   return l;
                               })
        .def_property_readonly("complete",
                               [](const pyread::Ranges& r) { return !r.error.has_value(); })
        .def("raise_error", [](const pyread::Ranges& r) {
            if (r.error) throw pyread::ReadFailed(*r.error);
        });

    m.def(
        "group_ranges",
        [](const std::string& path, const Header& h, int64_t records_per_range,
           bool check_records) {
            return without_gil(
                [&] { return pyread::group_ranges(path, h, records_per_range, check_records); });
        },
        py::arg("path"), py::arg("header"), py::arg("records_per_range"), py::arg("check_records"),
        "The snapshot groups in ranges of at least `records_per_range` track records: (offset, "
        "groups, records) each.");

    m.def(
        "read_range",
        [](const std::string& path, const Header& h, uint64_t offset, int64_t groups,
           int64_t records, std::optional<int32_t> utc_offset_s) {
            const pyread::GroupRange range{offset, groups, records};
            pyread::Columns c =
                without_gil([&] { return pyread::read_range(path, h, range, utc_offset_s); });
            return columns_dict(c);
        },
        py::arg("path"), py::arg("header"), py::arg("offset"), py::arg("groups"),
        py::arg("records"), py::arg("utc_offset_s"),
        "Every track record of `groups` snapshot groups read from `offset`, as read_columns gives "
        "them.");

    m.def(
        "cf_variables",
        [](const std::string& xy_units, bool utc, const std::string& sigma_y_units) {
            cf::Units u;
            u.xy = xy_units;
            u.sigma_y = sigma_y_units;
            u.utc = utc;
            py::list out;
            for (const cf::Variable& v : cf::variables(u)) {
                static constexpr const char* kTypes[] = {"str", "int32", "int64", "float32",
                                                         "float64"};
                out.append(py::make_tuple(
                    v.name, v.dim == cf::Dim::obs ? cf::kObsDim : cf::kTrajectoryDim,
                    kTypes[static_cast<int>(v.type)], attributes(v.attributes), v.nan_fill));
            }
            return out;
        },
        py::arg("xy_units"), py::arg("utc"), py::arg("sigma_y_units"),
        "The CF trajectory variables as zephalor-gis writes them: (name, dimension, dtype, "
        "attributes, NaN fill) each.");
    m.def(
        "cf_grid_mapping",
        [](const std::string& proj, double xy_metres) {
            return attributes(cf::grid_mapping(proj, xy_metres));
        },
        py::arg("proj"), py::arg("xy_metres"),
        "The CF grid-mapping attributes of a PROJ definition, as (name, value) pairs.");
    m.attr("CF_CONVENTIONS") = cf::kConventions;

    m.def(
        "utc_offset_seconds",
        [](const py::bytes& tzone) -> std::optional<int32_t> {
            const std::optional<int32_t> minutes = utc_offset_minutes(std::string_view(tzone));
            if (!minutes) return std::nullopt;
            return *minutes * 60;
        },
        py::arg("tzone"), "The offset from UTC of a time-zone text UTC+HHMM or UTC-HHMM, or None.");
    m.def(
        "header_crs",
        [](const Header& h) {
            const HeaderCrs c = header_crs(*h.head);
            const std::string error = c.ok() ? c.error : c.error + std::string(kCrsHint);
            return py::make_tuple(c.proj, c.reading, error, c.unit_m);
        },
        py::arg("header"),
        "The header's coordinate reference system as zephalor-gis takes it: (PROJ string, the "
        "header's values in words, the error or an empty text, metres per unit).");

    m.def(
        "source_codes",
        [](const Header& h, const py::array_t<int32_t, py::array::c_style>& types,
           const py::array_t<int32_t, py::array::c_style>& numbers) {
            // The categories: the distinct names in the order of the source search.
            const Head& hd = *h.head;
            // At most MXTYPES * MXSRC of them, so the codes fit 16 bits.
            std::vector<std::string_view> names;
            std::unordered_map<std::string_view, int16_t> index;
            std::vector<int16_t> code(MXTYPES * MXSRC, -1);
            for (int32_t i = 1; i <= hd.ntypes; ++i)
                for (int32_t j = 1; j <= hd.nsrc(i); ++j) {
                    const std::string_view name = trim(hd.srcname(j, i));
                    const auto [at, added] =
                        index.try_emplace(name, static_cast<int16_t>(names.size()));
                    if (added) names.push_back(name);
                    code[static_cast<std::size_t>((i - 1) * MXSRC + (j - 1))] = at->second;
                }
            if (types.size() != numbers.size())
                throw py::value_error("types and numbers differ in length");
            const py::ssize_t n = types.size();
            py::array_t<int16_t> out(n);
            const int32_t* t = types.data();
            const int32_t* u = numbers.data();
            int16_t* o = out.mutable_data();
            {
                py::gil_scoped_release release;
                for (py::ssize_t k = 0; k < n; ++k)
                    // Listed: both are at least 1.
                    o[k] = pyread::listed(hd, t[k], u[k])
                               ? code[static_cast<std::size_t>((t[k] - 1) * MXSRC + (u[k] - 1))]
                               : int16_t{-1};
            }
            py::list categories;
            for (std::string_view name : names)
                categories.append(py::bytes(name.data(), name.size()));
            return py::make_tuple(out, categories);
        },
        py::arg("header"), py::arg("types"), py::arg("numbers"),
        "The codes of the records' source names among the distinct names of the header (-1 for "
        "a source it does not name), and those names.");

    m.def(
        "snapshot_ns", &pyread::snapshot_ns, py::arg("julian"), py::arg("sec"),
        py::arg("utc_offset_s"),
        "The nanoseconds since 1970 of a Julian date-hour and its seconds, as `time` holds them.");
    m.def(
        "grid",
        [](const std::string& path, const std::vector<std::string>& measures,
           const std::vector<std::string>& sources, bool by_source, int64_t window_s,
           bool window_day, bool local_time, const std::string& normalise,
           const std::string& weight, std::optional<std::vector<double>> extent,
           std::optional<std::vector<double>> cell, int threads, bool sigma_metres) {
            pyread::GridAsked a;
            gridding::Request& r = a.request;
            r.measures.clear();
            for (const std::string& name : measures) {
                const std::optional<gridding::Measure> x = gridding::parse_measure(name);
                if (!x)
                    throw py::value_error("zephalor: no measure '" + name +
                                          "' (count, puffs, residence, footprint)");
                r.measures.push_back(*x);
            }
            const std::optional<gridding::Normalise> n = gridding::parse_normalise(normalise);
            if (!n)
                throw py::value_error("zephalor: normalise is none, percent or area, not '" +
                                      normalise + "'");
            r.normalise = *n;
            if (weight != "one" && weight != "residence")
                throw py::value_error("zephalor: weight is one or residence, not '" + weight + "'");
            r.weight = weight == "residence" ? gridding::Weight::residence : gridding::Weight::one;
            r.sources = sources;
            r.by_source = by_source;
            r.window_s = window_s;
            r.window_day = window_day;
            r.local_time = local_time;
            r.threads = threads;
            r.sigma_metres = sigma_metres;
            if (extent) {
                if (extent->size() != 4)
                    throw py::value_error("zephalor: extent is (xmin, ymin, xmax, ymax)");
                a.extent = gridding::Extent{(*extent)[0], (*extent)[1], (*extent)[2], (*extent)[3]};
            }
            if (cell) {
                if (cell->empty() || cell->size() > 2 || !(cell->front() > 0) ||
                    !(cell->back() > 0))
                    throw py::value_error("zephalor: cell is a size above 0, or (x, y) sizes");
                a.cell_x = cell->front();
                a.cell_y = cell->back();
            }
            auto made = std::make_shared<pyread::GridMade>();
            try {
                py::gil_scoped_release release;
                *made = pyread::grid_of(path, a);
            } catch (const std::invalid_argument& e) {
                throw py::value_error(e.what());
            }
            const gridding::Layout& l = made->result.layout;
            py::dict d;
            py::list values;
            auto* keep = new std::shared_ptr<pyread::GridMade>(made);
            py::capsule owner(
                keep, [](void* p) { delete static_cast<std::shared_ptr<pyread::GridMade>*>(p); });
            const py::ssize_t nw = static_cast<py::ssize_t>(l.windows.list.size());
            const py::ssize_t ns = static_cast<py::ssize_t>(l.layers_per_window);
            const py::ssize_t ny = static_cast<py::ssize_t>(l.geo.ny),
                              nx = static_cast<py::ssize_t>(l.geo.nx);
            for (const std::vector<double>& v : made->result.values)
                values.append(
                    py::array_t<double>({nw, ns, ny, nx},
                                        {static_cast<py::ssize_t>(sizeof(double)) * ns * ny * nx,
                                         static_cast<py::ssize_t>(sizeof(double)) * ny * nx,
                                         static_cast<py::ssize_t>(sizeof(double)) * nx,
                                         static_cast<py::ssize_t>(sizeof(double))},
                                        v.data(), owner));
            d["values"] = values;
            d["geometry"] =
                py::make_tuple(l.geo.x0, l.geo.y0, l.geo.cx, l.geo.cy, l.geo.nx, l.geo.ny);
            d["window_begin"] = made->window_begin;
            d["window_end"] = made->window_end;
            d["windows_known"] = made->windows_known;
            d["sources"] = made->sources;
            d["units"] = made->units;
            d["workers"] = made->result.workers;
            const gridding::Stats& s = made->result.stats;
            py::dict st;
            st["records"] = s.records;
            st["on_grid"] = s.on_grid;
            st["off_grid"] = s.off_grid;
            st["nonfinite"] = s.nonfinite;
            st["outside_windows"] = s.outside_windows;
            st["point_footprints"] = s.point_footprints;
            st["unlisted_records"] = s.unlisted_records;
            st["footprint_weight"] = s.footprint_weight;
            st["cut_extent"] = s.cut_extent;
            st["cut_truncation"] = s.cut_truncation;
            d["stats"] = st;
            py::list units;
            for (gridding::Measure x : made->result.values.empty()
                                           ? std::vector<gridding::Measure>{}
                                           : a.request.measures)
                units.append(gridding::measure_units(x, a.request, made->units));
            d["value_units"] = units;
            return d;
        },
        py::arg("path"), py::arg("measures"), py::arg("sources"), py::arg("by_source"),
        py::arg("window_s"), py::arg("window_day"), py::arg("local_time"), py::arg("normalise"),
        py::arg("weight"), py::arg("extent"), py::arg("cell"), py::arg("threads"),
        py::arg("sigma_metres"),
        "The grids of zephalor-grid over the track file `path` (bytes), in the model's "
        "coordinates.");

#ifdef ZEPHALOR_GEOS
    m.def("shapely_points", &pyread::shapely_points, py::arg("point_class"), py::arg("x"),
          py::arg("y"), py::arg("placed"),
          "An object array of shapely 1.8 points (`point_class`, shapely.geometry.Point) at x, y "
          "where placed, None elsewhere; made with GEOS in C++.");
#endif
}
