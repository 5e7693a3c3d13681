// Shapely point objects made in C++ from arrays of coordinates (see shapely_points.cpp).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace zephalor::pyread {

// An object array of `point_class` (shapely.geometry.Point) objects at xs[i], ys[i] where
// placed[i], None elsewhere.
pybind11::array shapely_points(const pybind11::handle& point_class,
                               const pybind11::array_t<double, pybind11::array::c_style>& xs,
                               const pybind11::array_t<double, pybind11::array::c_style>& ys,
                               const pybind11::array_t<bool, pybind11::array::c_style>& placed);

} // namespace zephalor::pyread
