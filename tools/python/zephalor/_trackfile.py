"""Track files: the header as attributes, the track records as arrays and DataFrames."""

import concurrent.futures as _futures
import datetime as _dt
import numbers
import os
import warnings

import numpy as np

from . import _core
from ._errors import SourceNotFoundError, TrackFileError, TrackFileNotFoundError

#: The columns of a plot file's data lines, as the package names them, in their order.
COLUMNS = ("ss_dathr", "ss_sec", "x", "y", "sig_y", "sig_z", "age_sec", "z", "zi",
           "pf_code", "dathr_b", "sec_b", "dathr_e", "sec_e", "ipnum")

#: The plot file's name of each column.
PLOT_COLUMN_NAMES = dict(zip(COLUMNS, (
    "SS_DATHR", "SS_Sec", "X", "Y", "SIG-Y", "SIG-Z", "AGE-SEC", "Z", "ZI", "PF-CODE",
    "DATHR-B", "SEC-B", "DATHR-E", "SEC-E", "IPNUM")))

# The parameter texts each projection uses, and whether it has a false origin.
_PROJECTION_TEXTS = {"UTM": 0, "LCC": 4, "PS": 3, "EM": 2, "LAZA": 2, "TTM": 2}
_FALSE_ORIGIN = {"LCC", "LAZA", "TTM"}
# |x| and |y| beyond which a point is on no map of the Earth, in the units of the track
# file's CRS (zephalor-gis's bound).
_FARTHEST = 1e9
# Threads that transform a long array of points, and the fewest points a thread is given.
_TRANSFORM_THREADS = 4
_TRANSFORM_PART = 250000


def _text(b):
    """A fixed-length text of the file: its bytes as Latin-1, trailing blanks dropped."""
    return b.decode("latin-1").rstrip(" ")


def _pandas():
    try:
        import pandas
    except ImportError as e:
        raise ImportError("zephalor: DataFrames need pandas (Debian: python3-pandas)") from e
    return pandas


def open(path):  # pylint: disable=redefined-builtin
    """Open the track file `path` and read its header.

    Returns a :class:`TrackFile`. The header is read at once with zephalor's own
    readers and checked as zephalor checks it; the snapshot groups are read when
    :attr:`TrackFile.sources`, :meth:`TrackFile.tracks` or :meth:`TrackFile.arrays`
    need them. No file stays open between calls.

    Raises :class:`TrackFileError` (:class:`TrackFileNotFoundError` for a missing file)
    with zephalor's explanation when zephalor could not use the header.
    """
    return TrackFile(path)


class TrackFile:
    """A puff-track file: its header as attributes and its track records on demand.

    Attributes
    ----------
    path : str
    dataset, version, label : str
        The identification record: "KELPAX.DAT", one of "1.0", "1.1", "TNG-3.0", "7.0",
        and the free label.
    comments : list of str
        Every comment line of the header.
    projection : str
        "UTM", "LCC", "PS", "EM", "LAZA" or "TTM".
    projection_texts : tuple of str
        The parameter texts the projection uses: four for LCC, three for PS, two for EM,
        LAZA and TTM, none for UTM.
    utm_zone : int or None
    hemisphere : str or None
        UTM only.
    false_easting, false_northing : float or None
        LCC, LAZA and TTM only.
    datum, datum_text, units, time_zone : str
    utc_offset : datetime.timedelta or None
        The offset of the header's time zone ("UTC-0500" is -5 hours); None when the zone
        is not given as UTC+HHMM or UTC-HHMM.
    x_range, y_range : tuple of float
        The domain range in km, (west, east) and (south, north), as the plot file's
        header gives it.
    run_start, run_end : datetime.datetime or None
        The start of the run and its end (the start advanced by the run's time steps),
        in the header's time zone (aware when its offset is known); None when the file
        gives no start year, as version-1 files do.

    Where zephalor's run would end while it writes the plot file's header (a domain
    edge outside the single-precision range, a start or end day that is not in its
    year), the ranges or the run times are None and :attr:`sources`, :meth:`tracks`
    and :meth:`arrays` raise that ending, after a source name is looked up, as zephalor
    looks it up first.
    attrs : dict
        Every field of the header record by its name in zephalor ("dsname", "begyr",
        "prjtxt1", "isutm", ...), texts in full as in the file.
    """

    def __init__(self, path):
        self.path = os.fspath(path)
        if isinstance(self.path, bytes):
            self.path = os.fsdecode(self.path)
        self._bpath = os.fsencode(self.path)
        try:
            self._header = _core.read_header(self._bpath)
        except TrackFileNotFoundError as e:
            e.filename = self.path
            raise
        self._counts = None
        self._sources = None
        self._warned_local = False
        self._describe(self._header)

    def _describe(self, h):
        f = h.fields
        attrs = {}
        for k, v in f.items():
            attrs[k] = v.decode("latin-1") if isinstance(v, bytes) else v
        self.attrs = attrs
        self.dataset = _text(f["dsname"])
        self.version = _text(f["dsversion"])
        self.label = _text(f["dslabel"])
        self.comments = [_text(c) for c in h.comments]
        self.projection = _text(f["proj"])
        ntexts = _PROJECTION_TEXTS.get(self.projection, 0)
        self.projection_texts = tuple(_text(f["prjtxt%d" % i]) for i in range(1, ntexts + 1))
        utm = bool(f["isutm"])
        self.utm_zone = f["utmzone"] if utm else None
        self.hemisphere = _text(f["hemi"]) if utm else None
        origin = self.projection in _FALSE_ORIGIN
        self.false_easting = f["falsex"] if origin else None
        self.false_northing = f["falsey"] if origin else None
        self.datum = _text(f["datumid"])
        self.datum_text = _text(f["datumtxt"])
        self.units = _text(f["units"])
        self.time_zone = _text(f["tzone"])
        offset = _core.utc_offset_seconds(f["tzone"])
        self.utc_offset = None if offset is None else _dt.timedelta(seconds=offset)
        if h.domain is None:
            self.x_range = self.y_range = None
        else:
            west, east, south, north = h.domain
            self.x_range = (west, east)
            self.y_range = (south, north)
        self.run_start, self.run_end = self._run_times(f, h.run)

    def _run_times(self, f, run):
        if run is None or not run[0]:
            return None, None
        # The day count of the track file's dates, as the `time` column counts them.
        try:
            start = (_dt.datetime(f["begyr"], 1, 1)
                     + _dt.timedelta(days=f["begjul"] - 1, hours=f["beghr"], seconds=f["begsec"]))
            length = (f["nsteps"] * f["stepsec"] + 2**31) % 2**32 - 2**31  # 32-bit, as zephalor
            end = start + _dt.timedelta(seconds=length)
        except (ValueError, OverflowError):
            return None, None
        if self.utc_offset is not None:
            try:
                tz = _dt.timezone(self.utc_offset, self.time_zone)
            except ValueError:
                return start, end
            start, end = start.replace(tzinfo=tz), end.replace(tzinfo=tz)
        return start, end

    def __repr__(self):
        lines = ["<zephalor.TrackFile %r>" % self.path,
                 "  dataset     %s version %s, %s" % (self.dataset, self.version, self.label),
                 "  projection  %s %s" % (self.projection, " ".join(
                     self.projection_texts or ("zone %s%s" % (self.utm_zone, self.hemisphere),))),
                 "  datum       %s %s, units %s, time zone %s" % (
                     self.datum, self.datum_text, self.units, self.time_zone),
                 "  domain (km) %s" % ("x %s to %s, y %s to %s" % (self.x_range + self.y_range)
                                       if self.x_range is not None else "unknown"),
                 "  run         %s to %s" % (self.run_start, self.run_end),
                 "  sources     %d" % len(self._header.sources)]
        return "\n".join(lines)

    # --- sources ------------------------------------------------------------------------

    def _get_counts(self):
        if self._counts is None:
            self._counts = _core.count_groups(self._bpath, self._header)
        return self._counts

    @property
    def sources(self):
        """Every source of the header, as a DataFrame.

        Columns: ``type`` and ``number`` (the source's type and its number within the
        type, both from 1), ``name`` (upper case, as zephalor matches it), ``groups``
        and ``records`` (the snapshot groups and track records the file holds for it).
        The rows are in the order of zephalor's source search, so of a name stored more
        than once the last row is the one a name selects. Reads the whole file once,
        passing over the track records; raises :class:`TrackFileError` where zephalor's
        run would end.
        """
        if self._sources is None:
            pd = _pandas()
            counts = self._get_counts()
            counts.raise_error()
            src = self._header.sources
            tally = [counts.of(self._header, t, n) for t, n, _ in src]
            self._sources = pd.DataFrame({
                "type": np.array([s[0] for s in src], dtype=np.int32),
                "number": np.array([s[1] for s in src], dtype=np.int32),
                "name": [_text(s[2]) for s in src],
                "groups": np.array([g for g, _ in tally], dtype=np.int64),
                "records": np.array([r for _, r in tally], dtype=np.int64),
            })
        return self._sources.copy()

    def _selection(self, source):
        """None for every source, else the (type, number) pairs `source` names."""
        if source is None:
            return None
        items = [source] if isinstance(source, (str, bytes)) or _is_pair(source) else list(source)
        pairs = []
        for item in items:
            if isinstance(item, str):
                item = item.encode("latin-1")
            if isinstance(item, bytes):
                try:
                    pairs.append(_core.find_source(self._header, item))
                except TrackFileError as e:
                    raise SourceNotFoundError(e.message, e.status) from None
            elif _is_pair(item):
                # A pair outside 32 bits names no group of any file.
                if all(-2**31 <= int(v) < 2**31 for v in item):
                    pairs.append((int(item[0]), int(item[1])))
            else:
                raise TypeError("zephalor: a source is a name or a (type, number) pair, not %r" % (item,))
        return pairs

    # --- grids ---------------------------------------------------------------------------

    def grid(self, measure="count", *, cell=None, extent=None, window="all", by_source=False,
             normalise="none", weight="one", source=None, local_time=False, threads=None,
             sigma_units="header", xarray=None):
        """One measure of zephalor-grid over this file, from the same C++ code.

        measure    "count" (track records per cell), "puffs" (distinct puffs per cell),
                   "residence" (puff-hours: each record weighs its snapshot group's period
                   shared equally by the group's records) or "footprint" (each record's
                   circular Gaussian of sigma = sigma_y integrated over the cells, cut at
                   6 sigma; a record without a usable sigma_y counts as a point)
        cell       the cell size in the header's units, or (x, y); default a 1, 2, 2.5 or
                   5 times a power of ten that gives at most 1000 cells on the longer side
        extent     (xmin, ymin, xmax, ymax), rounded out to whole cells from xmin, ymin;
                   default the model's domain (the header's grid)
        window     "all" (one grid), a number of hours (one grid per window from the run's
                   start) or "day" (one per UTC day, or local day with local_time)
        by_source  one grid per source (dimension "source") instead of their sum
        normalise  "none", "percent" (of each grid's total) or "area" (per unit area)
        weight     the footprint's weight of a record: "one" or "residence" (hours)
        sigma_units  sigma_y in the header's units as x and y ("header") or in metres ("m")
        source     a source name or a list of names (matched as zephalor matches them)
        threads    worker threads (default: ZEPHALOR_THREADS, else automatic); the
                   result is the same to the last bit for count, puffs and residence
        xarray     None: a DataArray when xarray is installed; False: NumPy

        A cell covers [x0 + i*cx, x0 + (i+1)*cx) x [y0 + j*cy, y0 + (j+1)*cy). Returns an
        xarray.DataArray with dimensions (time, y, x) or (time, source, y, x), the cell
        centres as x and y, the windows' begins as time (and their ends as time_end), and
        attrs measure, units, normalisation, cell, extent, crs (the PROJ definition, None
        when the header's does not parse) and stats (records on and off the grid, the
        footprint's cut-off part), and with pyproj a coordinate spatial_ref holding the
        CRS as WKT (crs_wkt, the CF grid mapping attrs["grid_mapping"] names); without xarray
        the values as a NumPy array and a dict of those coordinates and attrs. The grid is
        in the model's own coordinates; zephalor-grid --crs places it on another CRS.
        zephalor.sum_grids adds the grids of several files made with the same arguments.
        """
        from ._grid import grid as _grid  # pylint: disable=import-outside-toplevel
        return _grid(self, measure, cell=cell, extent=extent, window=window, by_source=by_source,
                     normalise=normalise, weight=weight, source=source, local_time=local_time,
                     threads=threads, sigma_units=sigma_units, xarray=xarray)

    # --- track records -------------------------------------------------------------------

    def arrays(self, source=None):
        """The track records of one or more sources as a dict of NumPy arrays.

        `source` is None (every track record of the file, the groups of sources the
        header does not name included), a source name (matched as zephalor matches the
        control file's name: letter case and trailing blanks do not matter, the last of
        equal names wins), a (type, number) pair, or a list of these.

        The keys are :data:`COLUMNS` (the plot file's columns: ``ss_dathr``, ``dathr_b``
        and ``dathr_e`` as Gregorian date-hours YYYYMMDDHH converted as zephalor converts
        them; the reals as float32, exactly as the file holds them; the other integers
        as int32), then ``type`` and ``number`` of each record's source (int32), and
        ``time`` (datetime64[ns]): the snapshot time in UTC, or in the header's local
        time when :attr:`utc_offset` is None; NaT where it falls outside 1677-2262.
        The records are in file order. The arrays are the reader's own buffers, nothing is
        copied: they share one block of memory, given back when the last of them goes.

        Raises :class:`TrackFileError` where zephalor's run for the source would end
        (for every source: where any of their runs would).
        """
        pairs = self._selection(source)
        counts = self._get_counts()
        offset = None if self.utc_offset is None else int(self.utc_offset.total_seconds())
        return _core.read_columns(self._bpath, self._header, counts, pairs, offset)

    def tracks(self, source=None, lonlat=False):
        """The track records of one or more sources as a pandas DataFrame.

        One row per track record, in file order: the columns of :meth:`arrays` (the
        plot file's 15, then ``type``, ``number``), ``source`` (the source's name, a
        categorical; missing for groups of sources the header does not name) and
        ``time`` (datetime64[ns, UTC] when the header's time zone is known). `source`
        is as for :meth:`arrays`. The DataFrame is built on the arrays without a copy.

        With `lonlat`, also ``lon`` and ``lat`` (float64, degrees of EPSG:4326): x and y
        transformed from :attr:`crs` in one call to PROJ; NaN where the record would have
        no geometry in :meth:`geodataframe`. Needs pyproj (Debian: python3-pyproj).
        """
        pyproj = _pyproj("tracks(lonlat=True)") if lonlat else None
        a = self.arrays(source)
        if self.utc_offset is None and not self._warned_local:
            self._warned_local = True
            warnings.warn("zephalor: time zone %r of %s is not UTC+HHMM or UTC-HHMM: the time "
                          "column holds local times" % (self.time_zone, self.path), stacklevel=2)
        return self._frame(a, pyproj)

    def _frame(self, a, pyproj=None):
        """The DataFrame of :meth:`tracks` on arrays as :meth:`arrays` gives them; with
        `pyproj` (the module), ``lon`` and ``lat`` too."""
        pd = _pandas()
        data = {name: a[name] for name in COLUMNS}
        data["source"] = self._source_names(a["type"], a["number"])
        data["type"] = a["type"]
        data["number"] = a["number"]
        t = a["time"]
        data["time"] = t if self.utc_offset is None else _utc_times(pd, t)
        if pyproj is not None:
            lon, lat, placed = self._transformed(pyproj, a["x"], a["y"], "EPSG:4326")
            lon[~placed] = np.nan
            lat[~placed] = np.nan
            data["lon"] = lon
            data["lat"] = lat
        return pd.DataFrame(data, copy=False)

    def _transformed(self, pyproj, x, y, crs):
        """x and y in `crs` (float64, from :attr:`crs`), and where they are placed.

        PROJ gives a place even to a point far off the Earth (one of 1e30 km in LCC lands
        on the pole): such a point, and one that is not finite or does not transform, is
        not placed (its values are meaningless)."""
        src, dst = pyproj.CRS(self.crs), pyproj.CRS(crs)
        with np.errstate(invalid="ignore"):
            placed = (np.abs(x) <= _FARTHEST) & (np.abs(y) <= _FARTHEST)
        tx, ty = x.astype(np.float64), y.astype(np.float64)
        tx[~placed] = 0.0
        ty[~placed] = 0.0
        # PROJ works without the interpreter lock: a long array is cut into a few parts,
        # each transformed in place in a thread of its own with a transformer of its own
        # (one is not to be shared between threads).
        n = len(tx)
        parts = max(1, min(_TRANSFORM_THREADS, os.cpu_count() or 1, n // _TRANSFORM_PART))
        cuts = [n * k // parts for k in range(parts + 1)]

        def part(k):
            t = pyproj.Transformer.from_crs(src, dst, always_xy=True)
            t.transform(tx[cuts[k]:cuts[k + 1]], ty[cuts[k]:cuts[k + 1]], inplace=True)

        if parts == 1:
            part(0)
        else:
            with _futures.ThreadPoolExecutor(parts) as pool:
                list(pool.map(part, range(parts)))
        placed &= np.isfinite(tx) & np.isfinite(ty)
        return tx, ty, placed

    def _source_names(self, types, numbers):
        """The categorical of source names of records, from their type and number."""
        pd = _pandas()
        codes, categories = _core.source_codes(self._header, types, numbers)
        return pd.Categorical.from_codes(codes, categories=[_text(c) for c in categories])

    # --- map ------------------------------------------------------------------------------

    @property
    def crs(self):
        """The coordinate reference system of x and y: the PROJ definition zephalor-gis
        makes of the header's projection, parameter texts, false origin, datum and units,
        such as ``"+proj=lcc +lat_0=40 +lon_0=-97 ... +units=km +no_defs"``.

        Raises ValueError naming the header value that does not parse (a parameter text,
        an unknown datum code or unit).
        """
        proj, _, error, _ = _core.header_crs(self._header)
        if error:
            raise ValueError("zephalor: %s: %s" % (self.path, error))
        return proj

    def geodataframe(self, source=None, crs="EPSG:4326"):
        """The track records as a geopandas GeoDataFrame of points in `crs`.

        The columns of :meth:`tracks` and a ``geometry`` of points: x and y transformed
        from :attr:`crs` to `crs` (EPSG:4326, longitude and latitude, by default). A record
        whose x or y is not finite, lies beyond 1e9 units of :attr:`crs` (on no map of the
        Earth) or does not transform has no geometry (None), as in zephalor-gis. Needs
        geopandas and pyproj (Debian: python3-geopandas, python3-pyproj).
        """
        pyproj = _pyproj("geodataframe()")
        try:
            import geopandas
        except ImportError as e:
            raise ImportError("zephalor: geodataframe() needs geopandas (Debian: python3-geopandas)") from e
        df = self.tracks(source)
        x, y, placed = self._transformed(pyproj, df["x"].to_numpy(), df["y"].to_numpy(), crs)
        return geopandas.GeoDataFrame(df, geometry=_points(geopandas, x, y, placed, crs), crs=crs)


    def to_xarray(self, source=None, sigma_units="header"):
        """The track records as CF trajectories: an xarray.Dataset, the one zephalor-gis
        writes to OUTPUT.nc, built in memory without a file.

        A contiguous ragged array (CF's discrete sampling geometries, featureType
        "trajectory"): one trajectory per source and puff, ordered by source type,
        number and puff, each puff's records in file order. Trajectory variables
        ``trajectory`` (the index, "STACK002/4"), ``source``, ``type``, ``number``,
        ``puff`` and ``rowSize``; observation variables ``time`` (UTC), ``lon``, ``lat``
        (WGS 84, NaN where the position cannot be placed, as in :meth:`geodataframe`),
        ``x``, ``y`` (the header's projection, grid mapping ``crs``), ``sigma_y``,
        ``sigma_z``, ``age``, ``z``, ``zi``, ``code``, ``period_begin``, ``period_end``,
        in the decoded form ``xarray.open_dataset`` gives for the file. The groups of
        sources the header does not name are left out, as zephalor-gis leaves them out.
        `source` is as for :meth:`arrays`. `sigma_units` gives the units of sigma_y: the
        header's ("header", as x and y, which the plume example holds) or "m" (the bundled
        example, zephalor-trackgen's runs), as zephalor-gis --lco SIGMA_UNITS=. Needs
        xarray and pyproj.
        """
        from ._cf import to_xarray
        return to_xarray(self, source, sigma_units)


def _pyproj(what):
    try:
        import pyproj
    except ImportError as e:
        raise ImportError("zephalor: %s needs pyproj (Debian: python3-pyproj)" % what) from e
    return pyproj


def _points(geopandas, x, y, placed, crs):
    """The points at x, y where placed (None elsewhere) as a geopandas GeometryArray.

    Where geopandas stores shapely 1.x objects (neither shapely 2 nor pygeos below it),
    building them in Python costs some 18 us a point: they are made in the compiled core
    instead, the same objects at about a twentieth of that. Otherwise geopandas's own
    vectorised points_from_xy."""
    import shapely
    from geopandas import _compat
    ours = (hasattr(_core, "shapely_points") and shapely.__version__.split(".")[0] == "1"
            and not _compat.USE_PYGEOS and not getattr(_compat, "USE_SHAPELY_20", False))
    if ours:
        from shapely.geometry import Point
        return geopandas.array.GeometryArray(_core.shapely_points(Point, x, y, placed), crs=crs)
    points = geopandas.points_from_xy(x, y, crs=crs)
    points[~placed] = None
    return points

def _utc_times(pd, t):
    """datetime64[ns] values that are UTC as a tz-aware pandas array, on the same memory
    where this pandas allows it."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", FutureWarning)  # the constructor's deprecation
            return pd.arrays.DatetimeArray(t, dtype=pd.DatetimeTZDtype("ns", "UTC"), copy=False)
    except (TypeError, ValueError):
        return pd.DatetimeIndex(t).tz_localize("UTC").array


def _is_pair(source):
    """Whether `source` is one (type, number) pair rather than a list of sources."""
    return (isinstance(source, tuple) and len(source) == 2
            and all(isinstance(v, numbers.Integral) for v in source))
