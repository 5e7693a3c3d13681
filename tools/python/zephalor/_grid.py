"""Gridded puff measures of a track file (zephalor-grid's grids) as xarray or NumPy."""

import numpy as np

from . import _core

MEASURES = ("count", "puffs", "residence", "footprint")


def _window(window):
    """(seconds, per day) of a window: "all", "day" or a number of hours."""
    if window is None or window == "all":
        return 0, False
    if window == "day":
        return 0, True
    hours = float(window)
    seconds = round(hours * 3600)
    if not hours > 0 or abs(hours * 3600 - seconds) > 1e-6:
        raise ValueError("zephalor: window is 'all', 'day' or a number of hours above 0 in whole seconds")
    return int(seconds), False


def _pair(v, n, what):
    if v is None:
        return None
    if np.isscalar(v):
        v = [v]
    v = [float(x) for x in v]
    if len(v) not in n:
        raise ValueError("zephalor: %s has %s values" % (what, " or ".join(str(k) for k in n)))
    return v


def grid(tf, measure="count", *, cell=None, extent=None, window="all", by_source=False,
         normalise="none", weight="one", source=None, local_time=False, threads=None,
         sigma_units="header", xarray=None):
    """The grid of one measure of the track file `tf` (a TrackFile); see TrackFile.grid."""
    if measure not in MEASURES:
        raise ValueError("zephalor: measure is one of %s, not %r" % (", ".join(MEASURES), measure))
    names = []
    if source is not None:
        items = [source] if isinstance(source, (str, bytes)) else list(source)
        for item in items:
            if isinstance(item, bytes):
                item = item.decode("latin-1")
            if not isinstance(item, str):
                raise TypeError("zephalor: a grid's source is a name, not %r" % (item,))
            names.append(item)
    if sigma_units not in ("header", "m"):
        raise ValueError("zephalor: sigma_units is 'header' or 'm', not %r" % (sigma_units,))
    window_s, window_day = _window(window)
    d = _core.grid(tf._bpath, [measure], names, bool(by_source), window_s, window_day,
                   bool(local_time), str(normalise), str(weight), _pair(extent, (4,), "extent"),
                   _pair(cell, (1, 2), "cell"), int(threads or 0), sigma_units == "m")
    values = d["values"][0]
    x0, y0, cx, cy, nx, ny = d["geometry"]
    x = x0 + (np.arange(nx) + 0.5) * cx
    y = y0 + (np.arange(ny) + 0.5) * cy
    if d["windows_known"]:
        time = np.array(d["window_begin"], dtype="datetime64[s]").astype("datetime64[ns]")
        time_end = np.array(d["window_end"], dtype="datetime64[s]").astype("datetime64[ns]")
    else:
        time = np.array(["NaT"] * len(d["window_begin"]), dtype="datetime64[ns]")
        time_end = time.copy()
    sources = d["sources"] if by_source else [",".join(names) if names else "all"]
    if not by_source:
        values = values[:, 0]
    try:
        crs = tf.crs
    except ValueError:  # a header whose projection does not parse grids all the same
        crs = None
    attrs = {
        "measure": measure,
        "units": d["value_units"][0],
        "normalisation": str(normalise),
        "weight": str(weight),
        "grid_units": d["units"],
        "cell": (cx, cy),
        "extent": (x0, y0, x0 + nx * cx, y0 + ny * cy),
        "crs": crs,
        "time_zone": "local" if local_time else "UTC",
        "stats": dict(d["stats"]),
    }
    coords = {"time": time, "y": y, "x": x}
    if by_source:
        coords["source"] = np.array(sources, dtype=object)
    dims = ("time", "source", "y", "x") if by_source else ("time", "y", "x")
    if xarray is None:
        try:
            import xarray as xr  # pylint: disable=import-outside-toplevel
        except ImportError:
            xr = None
    elif xarray:
        import xarray as xr  # pylint: disable=import-outside-toplevel
    else:
        xr = None
    if xr is None:
        coords["time_end"] = time_end
        return values, dict(coords, dims=dims, attrs=attrs)
    da = xr.DataArray(values, dims=dims, coords=coords, name=measure, attrs=attrs)
    da = da.assign_coords(time_end=("time", time_end))
    da.x.attrs.update(units=d["units"], standard_name="projection_x_coordinate")
    da.y.attrs.update(units=d["units"], standard_name="projection_y_coordinate")
    wkt = _wkt(crs)
    if wkt:  # the CF grid mapping, as rioxarray and the netCDF file name it
        da = da.assign_coords(spatial_ref=((), 0, {"crs_wkt": wkt, "spatial_ref": wkt}))
        da.attrs["grid_mapping"] = "spatial_ref"
    return da


def _wkt(crs):
    """The WKT of a PROJ definition through pyproj, or None without it."""
    if crs is None:
        return None
    try:
        import pyproj  # pylint: disable=import-outside-toplevel
        return pyproj.CRS.from_user_input(crs).to_wkt()
    except Exception:  # pylint: disable=broad-except
        return None


def sum_grids(grids):
    """The sum of grids of several track files made with the same options, extent and cell.

    Counts and puffs are whole numbers in float64 and add up exactly; residence and the
    footprint add in float64. Percent grids cannot be summed (their totals differ)."""
    grids = list(grids)
    if not grids:
        raise ValueError("zephalor: no grids to sum")
    first = grids[0]
    for g in grids[1:]:
        for key in ("measure", "units", "normalisation", "weight", "cell", "extent", "crs",
                    "grid_units", "time_zone"):
            if g.attrs.get(key) != first.attrs.get(key):
                raise ValueError("zephalor: the grids differ in %s: %r and %r"
                                 % (key, first.attrs.get(key), g.attrs.get(key)))
        if g.shape != first.shape or not (np.array_equal(g.time.values, first.time.values)):
            raise ValueError("zephalor: the grids differ in their windows or shape")
    if first.attrs.get("normalisation") == "percent":
        raise ValueError("zephalor: percent grids cannot be summed; sum the raw grids, then normalise")
    total = first.copy(data=np.sum([g.values for g in grids], axis=0))
    stats = {}
    for g in grids:
        for k, v in g.attrs.get("stats", {}).items():
            stats[k] = stats.get(k, 0) + v
    total.attrs["stats"] = stats
    return total
