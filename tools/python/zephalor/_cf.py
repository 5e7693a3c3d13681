"""Track records as CF trajectories in xarray: the Dataset zephalor-gis writes to OUTPUT.nc,
built in memory."""

import datetime as _dt
import os

import numpy as np

from . import _core

# |x| and |y| beyond which a point is on no map of the Earth (zephalor-gis's bound).
_FARTHEST = 1e9


def _xarray():
    try:
        import xarray
    except ImportError as e:
        raise ImportError("zephalor: to_xarray() and open_nc() need xarray (Debian: python3-xarray)") from e
    return xarray


def open_nc(path, **kwargs):
    """Open a CF trajectory file that zephalor-gis wrote (OUTPUT.nc) as an xarray.Dataset.

    The same as ``xarray.open_dataset(path, **kwargs)``: the times decoded to
    datetime64[ns], ``lon`` and ``lat`` NaN where a position could not be placed, and
    ``time``, ``lat``, ``lon``, ``z`` as coordinates. :meth:`TrackFile.to_xarray` gives
    the same Dataset from the track file without writing one.
    """
    return _xarray().open_dataset(os.fspath(path), **kwargs)


def _days_from_civil(y, m, d):
    """Days from 1970-01-01 of Gregorian dates, vectorised (Howard Hinnant's method,
    http://howardhinnant.github.io/date_algorithms.html#days_from_civil)."""
    y = y - (m <= 2)
    era = np.where(y >= 0, y, y - 399) // 400
    yoe = y - era * 400
    doy = (153 * (m + np.where(m > 2, -3, 9)) + 2) // 5 + d - 1
    doe = yoe * 365 + yoe // 4 - yoe // 100 + doy
    return era * 146097 + doe - 719468


def _date_hour_times(dathr, sec, offset_s):
    """datetime64[ns] of Gregorian date-hours YYYYMMDDHH and seconds, `offset_s` earlier."""
    d = dathr.astype(np.int64)
    days = _days_from_civil(d // 1000000, d // 10000 % 100, d // 100 % 100)
    s = days * 86400 + d % 100 * 3600 + sec.astype(np.int64) - offset_s
    return (s * 1000000000).astype("datetime64[ns]")


def _positions(crs, x, y):
    """lon, lat of x, y (NaN where not finite, far off the Earth, or not transformed)."""
    try:
        import pyproj
    except ImportError as e:
        raise ImportError("zephalor: to_xarray() needs pyproj (Debian: python3-pyproj)") from e
    transformer = pyproj.Transformer.from_crs(pyproj.CRS(crs), pyproj.CRS("EPSG:4326"), always_xy=True)
    x, y = x.astype(np.float64), y.astype(np.float64)
    with np.errstate(invalid="ignore"):
        placed = (np.abs(x) <= _FARTHEST) & (np.abs(y) <= _FARTHEST)
    lon, lat = transformer.transform(np.where(placed, x, 0.0), np.where(placed, y, 0.0))
    lon, lat = np.asarray(lon, dtype=np.float64), np.asarray(lat, dtype=np.float64)
    placed &= np.isfinite(lon) & np.isfinite(lat)
    return np.where(placed, lon, np.nan), np.where(placed, lat, np.nan)


def _variable(xr, dim, values, attrs, nan_fill, coordinates):
    """A variable in the decoded form xarray.open_dataset gives: the times' units and
    calendar, a NaN _FillValue and the coordinates attribute in its encoding."""
    attrs = dict(attrs)
    encoding = {}
    if "since" in attrs.get("units", ""):
        encoding["units"] = attrs.pop("units")
        encoding["calendar"] = attrs.pop("calendar")
    if nan_fill:
        encoding["_FillValue"] = np.nan
    if "coordinates" in attrs:
        coordinates.update(attrs["coordinates"].split())
        encoding["coordinates"] = attrs.pop("coordinates")
    v = xr.Variable((dim,), values, attrs)
    v.encoding = encoding
    return v


def to_xarray(tf, source=None, sigma_units="header"):
    """The track records of `tf` as CF trajectories, the Dataset of zephalor-gis's
    OUTPUT.nc (see :meth:`TrackFile.to_xarray`)."""
    if sigma_units not in ("header", "m"):
        raise ValueError("zephalor: sigma_units is 'header' or 'm', not %r" % (sigma_units,))
    xr = _xarray()
    a = tf.arrays(source)
    codes, categories = _core.source_codes(tf._header, a["type"], a["number"])
    listed = codes >= 0  # groups of sources the header does not name are passed over
    order = np.lexsort((a["ipnum"], a["number"], a["type"]))
    order = order[listed[order]]
    t, n, p = a["type"][order], a["number"][order], a["ipnum"][order]
    first = np.ones(len(order), dtype=bool)
    first[1:] = (t[1:] != t[:-1]) | (n[1:] != n[:-1]) | (p[1:] != p[:-1])
    starts = np.flatnonzero(first)
    row_size = np.diff(np.append(starts, len(order))).astype(np.int64)
    names = np.array([c.decode("latin-1").rstrip(" ") for c in categories] + [""], dtype=object)
    sources = names[codes[order][starts]]
    puffs = p[starts]
    trajectory = np.array(["%s/%d" % (s, q) for s, q in zip(sources, puffs)], dtype=object)

    offset = 0 if tf.utc_offset is None else int(tf.utc_offset.total_seconds())
    _, _, _, unit_m = _core.header_crs(tf._header)
    xy_units = "km" if unit_m == 1000.0 else "m"
    lon, lat = _positions(tf.crs, a["x"][order], a["y"][order])
    values = {
        "trajectory": trajectory, "source": sources, "type": t[starts], "number": n[starts],
        "puff": puffs, "rowSize": row_size,
        "time": a["time"][order], "lon": lon, "lat": lat, "z": a["z"][order],
        "x": a["x"][order], "y": a["y"][order], "sigma_y": a["sig_y"][order],
        "sigma_z": a["sig_z"][order], "age": a["age_sec"][order], "zi": a["zi"][order],
        "code": a["pf_code"][order],
        "period_begin": _date_hour_times(a["dathr_b"][order], a["sec_b"][order], offset),
        "period_end": _date_hour_times(a["dathr_e"][order], a["sec_e"][order], offset),
    }
    coordinates = set()
    variables = {}
    for name, dim, dtype, attrs, nan_fill in _core.cf_variables(
            xy_units, tf.utc_offset is not None, xy_units if sigma_units == "header" else "m"):
        v = values[name]
        if dtype != "str":
            v = np.asarray(v, dtype=v.dtype if v.dtype.kind == "M" else dtype)
        variables[name] = _variable(xr, dim, v, attrs, nan_fill, coordinates)
    crs_attrs = dict(_core.cf_grid_mapping(tf.crs, unit_m))
    import pyproj
    crs_attrs["crs_wkt"] = pyproj.CRS(tf.crs).to_wkt("WKT2_2019")
    variables["crs"] = xr.Variable((), np.int32(0), crs_attrs)
    coordinates.add("trajectory")
    name = os.path.basename(tf.path)
    now = _dt.datetime.now(_dt.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    attrs = {
        "Conventions": _core.CF_CONVENTIONS,
        "featureType": "trajectory",
        "title": "Puff tracks of %s" % name,
        "source": "track file %s, dataset %s %s" % (name, tf.dataset, tf.version),
        "history": "%s zephalor %s: TrackFile.to_xarray() of %s" % (now, _core.__version__, tf.path),
    }
    coords = {k: variables.pop(k) for k in list(variables) if k in coordinates}
    return xr.Dataset(variables, coords=coords, attrs=attrs)
