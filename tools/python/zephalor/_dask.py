"""Many track files on dask: one DataFrame of their track records (a partition per file, or
per range of snapshot groups of a large file), and the sum of their grids, computed where
dask runs it (a laptop's cores, or the workers of a distributed cluster)."""

import glob as _glob
import os

import numpy as np

from . import _core
from ._errors import TrackFileError
from ._trackfile import TrackFile, _pandas

#: Track records above which a file is read in several partitions, one per range of
#: snapshot groups of about this many records.
PARTITION_RECORDS = 2_000_000

_FAILURE_COLUMNS = ("path", "run", "status", "offset", "message")


def _dask_dataframe():
    try:
        import dask
        import dask.dataframe
    except ImportError as e:
        raise ImportError("zephalor: read_tracks() needs dask (Debian: python3-dask)") from e
    return dask, dask.dataframe


def _paths(paths):
    """The files of a glob pattern (sorted), or of a list of names and patterns."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    out = []
    for p in paths:
        p = os.fsdecode(os.fspath(p))
        if _glob.has_magic(p):
            found = sorted(_glob.glob(p))
            if not found:
                raise FileNotFoundError("zephalor: no track file matches %r" % p)
            out.extend(found)
        else:
            out.append(p)
    return out


def _named(path, e):
    """The TrackFileError `e` with the file's name before its message."""
    message = e.message if path in e.message else "%s: %s" % (path, e.message)
    return type(e)(message, e.status, e.offset) if type(e) is TrackFileError else \
        TrackFileError(message, e.status, e.offset)


def _survey(path, partition_records, check_records):
    """The first pass over one file: its header's source names and time zone, and its
    snapshot groups in ranges (offset, groups, records). A failure comes back as
    (message, status, offset) instead of the ranges."""
    try:
        tf = TrackFile(path)
        names = [c.decode("latin-1").rstrip(" ") for c in _core.source_codes(
            tf._header, np.zeros(0, np.int32), np.zeros(0, np.int32))[1]]
        r = _core.group_ranges(tf._bpath, tf._header, partition_records, check_records)
        r.raise_error()
        return {"path": path, "names": names, "utc": tf.utc_offset is not None,
                "ranges": r.ranges, "error": None}
    except TrackFileError as e:
        return {"path": path, "error": (e.message, e.status, e.offset)}


def _read_part(part):
    """One partition: the records of a range of snapshot groups of one file, indexed by
    their row numbers in the whole DataFrame (from `start`)."""
    pd = _pandas()
    path, run, offset, groups, records, start, names, runs = part
    try:
        tf = TrackFile(path)
        utc = None if tf.utc_offset is None else int(tf.utc_offset.total_seconds())
        a = _core.read_range(tf._bpath, tf._header, offset, groups, records, utc)
    except TrackFileError as e:
        raise _named(path, e) from None
    df = tf._frame(a)
    df["source"] = df["source"].cat.set_categories(names)
    df["run"] = pd.Categorical.from_codes(np.full(len(df), runs.index(run), dtype=np.int16),
                                          categories=runs)
    # Consecutive RangeIndexes concatenate to one RangeIndex: compute() gives the rows
    # numbered 0 to N-1 without building an index of N integers in the client.
    df.index = pd.RangeIndex(start, start + len(df))
    return df


def _meta(names, runs, utc):
    """The empty DataFrame of the partitions' columns and types."""
    pd = _pandas()
    from ._trackfile import COLUMNS
    data = {}
    for c in COLUMNS:
        data[c] = np.zeros(0, np.float32 if c in ("x", "y", "sig_y", "sig_z", "age_sec", "z", "zi")
                           else np.int32)
    data["source"] = pd.Categorical([], categories=names)
    data["type"] = np.zeros(0, np.int32)
    data["number"] = np.zeros(0, np.int32)
    t = pd.DatetimeIndex([], dtype="datetime64[ns]")
    data["time"] = t.tz_localize("UTC") if utc else t
    data["run"] = pd.Categorical([], categories=runs)
    return pd.DataFrame(data)


def read_tracks(paths, run=None, errors="raise", partition_records=PARTITION_RECORDS):
    """Every track record of many track files as one dask DataFrame.

    `paths` is a glob pattern ("runs/2019-*.dat") or a list of names (and patterns). The
    columns are those of :meth:`TrackFile.tracks` (the plot file's 15, ``source``,
    ``type``, ``number``, ``time``), then ``run``: the file's name, or ``run[path]``
    when `run` is a mapping of the paths to labels (both categoricals). The rows of each
    file are its ``tracks()``, in file order, the files in the order of `paths`; the index
    numbers the rows of all the files from 0 (a RangeIndex once computed).

    One partition per file; a file of more than `partition_records` track records is
    cut into ranges of snapshot groups of about that many records, found by a first
    pass that records the groups' byte offsets (it runs through dask too, a task per
    file), and each partition is read from its range's offset. Nothing is read to guess
    the columns. The work runs on dask's current scheduler: a
    ``distributed.Client`` spreads it over the cluster's workers, which need the files
    at the same paths. There, ``compute()`` brings each partition into the client as
    soon as it is made (straight from its worker when the workers are on the client's
    machine; ``compute(direct=...)`` chooses) and copies it at once into its place.

    errors="raise" (the default): a file zephalor cannot use raises
    :class:`TrackFileError` with the file's name, zephalor's explanation, ``status`` and
    ``offset``: here, when the first pass meets the damage, else when the partition is
    computed (a snapshot date that is not a day of its year, which only the reading
    converts). errors="report": returns ``(dataframe, failures)``: the rows of the
    files zephalor can use, and a pandas DataFrame of those it cannot (``path``,
    ``run``, ``status``, ``offset``, ``message``); the first pass then reads the track
    records too, so that it meets every damage.
    """
    if errors not in ("raise", "report"):
        raise ValueError("zephalor: errors is 'raise' or 'report', not %r" % (errors,))
    if partition_records < 1:
        raise ValueError("zephalor: partition_records must be at least 1")
    pd = _pandas()
    dask, dd = _dask_dataframe()
    files = _paths(paths)
    labels = [os.path.basename(p) if run is None else str(run[p]) for p in files]
    surveys = dask.compute(*[dask.delayed(_survey, pure=False)(p, int(partition_records),
                                                               errors == "report")
                             for p in files])
    good, failures = [], []
    for path, label, s in zip(files, labels, surveys):
        if s["error"] is None:
            good.append((path, label, s))
            continue
        message, status, offset = s["error"]
        if errors == "raise":
            raise _named(path, TrackFileError(message, status, offset))
        failures.append((path, label, status, offset, "%s: %s" % (path, message)
                         if path not in message else message))
    utc = {s["utc"] for _, _, s in good}
    if len(utc) > 1:
        raise ValueError("zephalor: some of the files have a time zone of UTC+HHMM or UTC-HHMM "
                         "and some do not: their times cannot share one column")
    utc = utc.pop() if utc else True
    names = []
    for _, _, s in good:
        names.extend(n for n in s["names"] if n not in names)
    runs = list(dict.fromkeys(labels))
    parts, start = [], 0
    for path, label, s in good:
        for offset, groups, records in s["ranges"]:
            parts.append((path, label, offset, groups, records, start, names, runs))
            start += records
    meta = _meta(names, runs, utc)
    ddf = dd.from_map(_read_part, parts, meta=meta) if parts else dd.from_pandas(meta, npartitions=1)
    from ._dask_frame import TrackFrame
    ddf = TrackFrame.of(ddf, [p[4] for p in parts] if parts else [0])
    if errors == "raise":
        return ddf
    table = pd.DataFrame(failures, columns=list(_FAILURE_COLUMNS))
    table["offset"] = table["offset"].astype("Int64")
    return ddf, table


def _grid_leaf(path, label, measure, kwargs, report):
    """The grid of one file, as (grid, failures)."""
    try:
        return TrackFile(path).grid(measure, xarray=True, **kwargs), []
    except TrackFileError as e:
        e = _named(path, e)
        if not report:
            raise e from None
        return None, [(path, label, e.status, e.offset, e.message)]


def _grid_sum(a, b):
    """Two partial sums (grid or None, failures) as one."""
    from ._grid import sum_grids
    ga, fa = a
    gb, fb = b
    grids = [g for g in (ga, gb) if g is not None]
    return (sum_grids(grids) if len(grids) > 1 else (grids[0] if grids else None)), fa + fb


def grid_many(paths, measure="count", run=None, errors="raise", **kwargs):
    """The sum of zephalor-grid's grids of many track files, computed on dask.

    `paths` as for :func:`read_tracks`; `measure` and the keyword arguments as for
    :meth:`TrackFile.grid` (give `extent` and `cell`, or runs whose headers share the
    model's domain; `window` other than "all" needs runs whose windows coincide). Each
    file's grid is a dask task, and the grids are added pairwise on the workers, so that
    only the sum comes back: an xarray.DataArray as :func:`sum_grids` gives it (its stats
    summed too), the same as ``sum_grids(TrackFile(p).grid(...) for p in paths)``.

    errors="raise" (the default): a file zephalor cannot use raises :class:`TrackFileError`
    with the file's name, status and offset. errors="report": returns ``(grid,
    failures)``, the sum of the good files' grids (None when there is none) and a pandas
    DataFrame of the others as :func:`read_tracks` gives it.
    """
    if errors not in ("raise", "report"):
        raise ValueError("zephalor: errors is 'raise' or 'report', not %r" % (errors,))
    pd = _pandas()
    dask, _ = _dask_dataframe()
    files = _paths(paths)
    if not files:
        raise ValueError("zephalor: no track files to grid")
    labels = [os.path.basename(p) if run is None else str(run[p]) for p in files]
    level = [dask.delayed(_grid_leaf, pure=False)(p, label, measure, kwargs, errors == "report")
             for p, label in zip(files, labels)]
    while len(level) > 1:
        nxt = [dask.delayed(_grid_sum, pure=False)(level[i], level[i + 1])
               for i in range(0, len(level) - 1, 2)]
        if len(level) % 2:
            nxt.append(level[-1])
        level = nxt
    total, failures = level[0].compute()
    if errors == "raise":
        return total
    table = pd.DataFrame(failures, columns=list(_FAILURE_COLUMNS))
    table["offset"] = table["offset"].astype("Int64")
    return total, table
