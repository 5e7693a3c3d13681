// zephalor._core.shapely_points: the point geometries of a GeoDataFrame made here, one
// GEOS point and one shapely object per record, instead of in Python one by one (shapely
// 1.8 without its vectorised companion builds each Point through several Python calls;
// this makes the same objects at a fraction of the cost).
//
// A shapely 1.8 geometry is an instance of its class (shapely.geometry.Point) whose
// attributes say which GEOS geometry it owns: `__geom__` the address, `_ndim` 2 or 3,
// `_is_empty` False; shapely destroys the GEOS geometry when the object goes. The points
// are made with the GEOS library shapely itself has loaded (the same shared library
// libgeos_c), so shapely can destroy them.
#include "tools/python/shapely_points.h"

#include <geos_c.h>

#include <cstdint>
#include <new>
#include <vector>

namespace zephalor::pyread {
namespace {

namespace py = pybind11;

// One GEOS context for the process, made on first use; its messages are not wanted (a
// point from two finite numbers cannot fail but for memory).
GEOSContextHandle_t geos() {
    static GEOSContextHandle_t handle = GEOS_init_r();
    return handle;
}

} // namespace

py::array shapely_points(const py::handle& point_class,
                         const py::array_t<double, py::array::c_style>& xs,
                         const py::array_t<double, py::array::c_style>& ys,
                         const py::array_t<bool, py::array::c_style>& placed) {
    if (!PyType_Check(point_class.ptr()))
        throw py::type_error("shapely_points: the point class is not a type");
    const py::ssize_t n = xs.size();
    if (ys.size() != n || placed.size() != n)
        throw py::value_error("shapely_points: x, y and placed differ in length");
    auto* type = reinterpret_cast<PyTypeObject*>(point_class.ptr());
    const py::str geom_name("__geom__"), ndim_name("_ndim"), empty_name("_is_empty");
    const py::int_ two(2);
    const py::tuple no_args;
    py::array out(py::dtype("O"), std::vector<py::ssize_t>{n});
    auto** items = static_cast<PyObject**>(out.mutable_data());
    const double* x = xs.data();
    const double* y = ys.data();
    const bool* p = placed.data();
    GEOSContextHandle_t h = geos();
    // No garbage collection while the objects are made: none of them can be garbage, and
    // the collections that millions of new objects would start cost more than making them.
    struct CollectorPaused {
        int was = PyGC_Disable();
        ~CollectorPaused() {
            if (was != 0) PyGC_Enable();
        }
    } paused;
    auto put = [&](py::ssize_t i, PyObject* v) { // takes v; items begin NULL or None
        PyObject* old = items[i];
        items[i] = v;
        Py_XDECREF(old);
    };
    for (py::ssize_t i = 0; i < n; ++i) {
        if (!p[i]) {
            put(i, Py_NewRef(Py_None));
            continue;
        }
        GEOSGeometry* g = GEOSGeom_createPointFromXY_r(h, x[i], y[i]);
        if (g == nullptr) throw std::bad_alloc();
        PyObject* address = PyLong_FromVoidPtr(g);
        // The new object owns nothing while __geom__ is its class's (EMPTY, which its
        // __del__ leaves alone), and g once __geom__ is set. The attributes are set as
        // object's own setattr sets them, past the class's Python-level __setattr__ (and its
        // __init__, which would make a point of its own), and in
        // the order shapely's own constructor sets them: the instances then share the
        // class's table of attribute names (a different order costs each one a dict of its
        // own, twice the memory).
        PyObject* ob = address != nullptr ? type->tp_new(type, no_args.ptr(), nullptr) : nullptr;
        bool owns = false;
        if (ob == nullptr || PyObject_GenericSetAttr(ob, empty_name.ptr(), Py_False) != 0 ||
            !(owns = PyObject_GenericSetAttr(ob, geom_name.ptr(), address) == 0) ||
            PyObject_GenericSetAttr(ob, ndim_name.ptr(), two.ptr()) != 0) {
            if (!owns) GEOSGeom_destroy_r(h, g);
            Py_XDECREF(address);
            Py_XDECREF(ob);
            throw py::error_already_set();
        }
        Py_DECREF(address);
        put(i, ob);
    }
    return out;
}

} // namespace zephalor::pyread
