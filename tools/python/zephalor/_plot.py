"""Reading a plot file that zephalor (or another program of its format) wrote."""

import os

import numpy as np

from . import _core
from ._trackfile import COLUMNS, _pandas, _utc_times

_REALS = ("x", "y", "sig_y", "sig_z", "age_sec", "z", "zi")
_PROJECTION_TEXTS = {"UTM": 0, "LCC": 4, "PS": 3, "EM": 2, "LAZA": 2, "TTM": 2}


def _field(line, first, last):
    """Columns first to last (from 1) of a header line, trailing blanks dropped."""
    return line[first - 1:last].rstrip(" ")


def _int_field(line, first, last):
    """An integer field; None when it shows asterisks (too wide) or nothing."""
    try:
        return int(line[first - 1:last])
    except ValueError:
        return None


def _real_field(line, first, last):
    try:
        return float(line[first - 1:last])
    except ValueError:
        return None


# The width of line 6 by projection (16 bytes a text; UTM: its zone and hemisphere), and
# whether a false-origin line follows it.
_PROJECTION_LINES = {"UTM": (8, False), "LCC": (64, True), "PS": (48, False),
                     "EM": (32, False), "LAZA": (32, True), "TTM": (32, True)}


def _header_lines(f):
    """The header lines of a plot file open in binary (texts without their line ends, as
    Latin-1) and the byte offset of its first data line.

    The header copies texts of the track and control files as they stand (the comment,
    the projection's texts, the datum, the source name), and such a text may hold a line
    end, even one followed by "SS_DATHR". So the lines that carry such texts are taken at
    the fixed widths they are written with, and only the others end at their line end; a
    line not of its fixed width (a plot file of another writer) ends at its line end.
    """
    data = b""
    while True:
        more = f.read(65536)
        data += more
        try:
            return _split_header(data, final=not more)
        except _NeedMore:
            continue


class _NeedMore(Exception):
    pass


def _split_header(data, final):
    at = 0
    lines = []

    def line(width=0):
        nonlocal at
        if width and len(data) < at + width + 2 and not final:
            raise _NeedMore
        if width and data[at + width:at + width + 2] == b"\r\n":
            end, after = at + width, at + width + 2
        else:
            nl = data.find(b"\n", at)
            if nl < 0:
                if not final:
                    raise _NeedMore
                raise ValueError("no column-name line (SS_DATHR ...): not a plot file")
            end = nl - 1 if nl > at and data[nl - 1:nl] == b"\r" else nl
            after = nl + 1
        text = data[at:end].decode("latin-1")
        at = after
        lines.append(text)
        return text

    line()                                   # 1: the dataset, its version and the title
    try:
        ncomment = max(0, int(line().split()[0]))  # 2: the number of lines that follow
    except (ValueError, IndexError):
        raise ValueError("line 2 does not count the comment lines: not a plot file")
    for _ in range(ncomment):               # the comment and the banner, 132 columns each
        line(132)
    proj = line(8).rstrip(" ")              # the projection
    width, false_origin = _PROJECTION_LINES.get(proj, (0, False))
    line(width)                             # its texts
    if false_origin:
        line()                              # the false easting and northing
    for w in (20, 4, 8, 28):                # datum, units, time zone, source
        line(w)
    for _ in range(5):                      # domain ranges, start, end, column names
        line()
    if not lines[-1].startswith("SS_DATHR"):
        raise ValueError("no column-name line (SS_DATHR ...) where the header ends: "
                         "not a plot file")
    return lines, at


def _parse_header(lines):
    """The header dict of the plot-file header lines (without their line ends)."""
    h = {}
    first = lines[0]
    h["dataset"] = _field(first, 1, 16)
    h["version"] = _field(first, 17, 32)
    h["label"] = _field(first, 33, 96)
    ncomment = int(lines[1].split()[0])
    h["comments"] = [line.rstrip(" ") for line in lines[2:2 + ncomment]]
    at = 2 + ncomment
    h["projection"] = _field(lines[at], 1, 8)
    # The lines after the projection's own are the same for every projection, so they are
    # counted back from the column names.
    c = len(lines) - 1
    params = lines[at + 1:c - 8]
    proj = h["projection"]
    h["utm_zone"] = h["hemisphere"] = None
    h["false_easting"] = h["false_northing"] = None
    texts = ()
    if proj == "UTM" and params:
        h["utm_zone"] = _int_field(params[0], 1, 4)
        h["hemisphere"] = _field(params[0], 5, 8)
    elif params:
        n = _PROJECTION_TEXTS.get(proj, (len(params[0]) + 15) // 16)
        texts = tuple(_field(params[0], 16 * i + 1, 16 * i + 16) for i in range(n))
        if len(params) > 1:
            values = params[1].split()
            h["false_easting"], h["false_northing"] = (float(np.float32(v)) for v in values[:2])
    h["projection_texts"] = texts
    h["datum"] = _field(lines[c - 8], 1, 8)
    h["datum_text"] = _field(lines[c - 8], 9, 20)
    h["units"] = _field(lines[c - 7], 1, 4)
    h["time_zone"] = _field(lines[c - 6], 1, 8)
    src = lines[c - 5]
    h["source"] = _field(src, 1, 16)
    h["type"] = _int_field(src, 17, 22)
    h["number"] = _int_field(src, 23, 28)
    h["x_range"] = (_real_field(lines[c - 4], 21, 32), _real_field(lines[c - 4], 33, 44))
    h["y_range"] = (_real_field(lines[c - 3], 21, 32), _real_field(lines[c - 3], 33, 44))
    h["start"] = (_int_field(lines[c - 2], 25, 36), _int_field(lines[c - 2], 37, 42))
    h["end"] = (_int_field(lines[c - 1], 25, 36), _int_field(lines[c - 1], 37, 42))
    offset = _core.utc_offset_seconds(h["time_zone"].encode("latin-1"))
    h["utc_offset_seconds"] = offset
    return h


def _civil_days(y, m, d):
    """Days from 1970-01-01 to year-month-day (proleptic Gregorian, vectorised; the method
    of http://howardhinnant.github.io/date_algorithms.html#days_from_civil)."""
    y = y.astype(np.int64) - (m <= 2)
    era = np.floor_divide(y, 400)
    yoe = y - era * 400
    mp = np.where(m > 2, m - 3, m + 9).astype(np.int64)
    doy = (153 * mp + 2) // 5 + d - 1
    doe = yoe * 365 + yoe // 4 - yoe // 100 + doy
    return era * 146097 + doe - 719468


def read_plot(path):
    """Read a plot file: ``(header, DataFrame)``.

    `header` is a dict of the plot-file header: ``dataset``, ``version``, ``label``,
    ``comments`` (the lines after the comment count: the track file's first comment and
    the program's banner), ``projection``, ``projection_texts``, ``utm_zone`` and
    ``hemisphere`` (UTM), ``false_easting`` and ``false_northing`` (LCC, LAZA, TTM),
    ``datum``, ``datum_text``, ``units``, ``time_zone``, ``utc_offset_seconds``,
    ``source``, ``type``, ``number``, ``x_range``, ``y_range``, and ``start`` and
    ``end`` as (YYYYMMDDHH, seconds). A field shown as asterisks is None.

    The DataFrame has the columns :data:`zephalor.COLUMNS` (reals as float32, exact for
    the plot file's nine significant digits; integers as int32) and ``time``, the
    snapshot time from SS_DATHR and SS_Sec, in UTC (datetime64[ns, UTC]) when the time
    zone reads UTC+HHMM or UTC-HHMM, else as written.
    """
    pd = _pandas()
    path = os.fspath(path)
    with open(path, "rb") as f:
        try:
            raw, offset = _header_lines(f)
        except ValueError as e:
            raise ValueError("%s: %s" % (path, e)) from None
        header = _parse_header(raw)
        f.seek(offset)
        dtypes = {c: (np.float32 if c in _REALS else np.int32) for c in COLUMNS}
        df = pd.read_csv(f, sep=r"\s+", header=None, names=list(COLUMNS), dtype=dtypes,
                         float_precision="round_trip", encoding="latin-1")
    dathr = df["ss_dathr"].to_numpy(np.int64)
    days = _civil_days(dathr // 1000000, dathr // 10000 % 100, dathr // 100 % 100)
    seconds = days * 86400 + dathr % 100 * 3600 + df["ss_sec"].to_numpy(np.int64)
    if header["utc_offset_seconds"] is not None:
        seconds -= header["utc_offset_seconds"]
    # datetime64[ns] spans about 1677 to 2262; beyond, NaT.
    inside = np.abs(seconds) < 9_223_372_036
    time = np.where(inside, seconds, 0).astype("datetime64[s]").astype("datetime64[ns]")
    time[~inside] = np.datetime64("NaT")
    df["time"] = _utc_times(pd, time) if header["utc_offset_seconds"] is not None else time
    return header, df
