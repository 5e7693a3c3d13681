#!/usr/bin/python3
"""Draw the puff tracks of a zephalor plot file, or on a map or as an animation from zephalor-gis output.

usage: plot_tracks.py PLOTFILE [-o tracks.png] [--width PX] [--height PX] [--dpi N]
       plot_tracks.py --map GISFILE [--source NAME]... [-o tracks_map.png] [--width PX]
                      [--height PX] [--dpi N] [--resolution c|l] [--no-coast]
       plot_tracks.py --animate OUTPUT.gif|.mp4 GISFILE [--source NAME]... [--step MINUTES]
                      [--fps N] [--tail N] [--crs DEFINITION] [--sigma-units header|m]
                      [--jobs N] [--overwrite] [--width PX] ...
       plot_tracks.py --grid GEOTIFF [--band N] [--log] [-o grid.png] [--width PX] ...

Every puff (IPNUM) of a plot file is drawn as one line through its snapshot positions in
the plot file's map coordinates (km), a dot at each snapshot whose area grows with SIG-Y
and a diamond at its first position. The frame holds the tracks (every position drawn is
inside it); the domain range of the header is drawn as a dashed outline, and when the
tracks fill only a small part of it a small locator map shows where they lie in it. The
title names the source and the period of the snapshots in UTC (the plot file's local
times turned back by its time zone). The picture is PNG or SVG, chosen by the output
file's extension.

With --map the tracks are drawn in longitude and latitude from the track_points layer
of a dataset zephalor-gis wrote (GeoPackage or any format GDAL reads; the positions are
the program's own, WGS 84), one colour per source (per puff for a single source), over
the coastlines, lakes, national and state borders of GMT's GSHHG data (gmt coast, read
offline from the installed gshhg files), with a graticule and a scale bar. The frame is
the tracks' extent, widened (never narrowed) to draw longitude and latitude to scale at
its middle latitude. The title gives the period of the snapshots in UTC.

With --animate the same map becomes a GIF (Pillow) or MP4 (ffmpeg) of one frame per
snapshot time, or per --step MINUTES: every puff a circle of radius sigma_y at true scale
around its position, with a tail through its last positions and a clock in UTC.

With --grid a band of a GeoTIFF that zephalor-grid wrote is drawn on the same map, each
cell as its quadrilateral projected from the grid's CRS (cells of zero left blank), with a
colour bar, linear or (--log) logarithmic, labelled with the band's measure, units and
normalisation, and the measure, source and window (UTC) from the band's metadata in the
title.

The colours of the sources are matplotlib's ten default colours ("tab10") given to the
sources in the track-file header's order (type by type, number by number), as every map
of the project draws them; the number of sources of a type is taken as the highest number
of that type in the dataset.

Needs pandas and matplotlib (Debian: python3-pandas python3-matplotlib); --map and
--animate also need osgeo (python3-gdal) and, for the coastlines, gmt and gmt-gshhg-low;
--animate needs Pillow (python3-pil) for GIF and ffmpeg for MP4. Runs headless (Agg
backend).
"""

import argparse
import datetime
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

import matplotlib

matplotlib.use("Agg")

import matplotlib.collections  # noqa: E402
import matplotlib.colors  # noqa: E402
import matplotlib.lines  # noqa: E402
import matplotlib.patches  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.ticker  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

class PlotFileError(Exception):
    pass


def _number(text):
    """A header number, or None for a field of asterisks or anything unreadable."""
    text = text.strip()
    if not text or "*" in text:
        return None
    try:
        value = float(text)
    except ValueError:
        return None
    return value if math.isfinite(value) else None


def _proj_line(line):
    """A projection line made compact; the false easting and northing as 'false E,N x,y'."""
    words = line.split()
    values = [_number(w) for w in words]
    if len(words) == 2 and None not in values:
        return f"false E,N {values[0]:g},{values[1]:g}"
    return " ".join(words)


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


def read_header(path):
    """Reads the header lines of a plot file.

    Returns (info, offset): a dict of the header's fields and the byte offset of the
    first data line.
    """
    with open(path, "rb") as f:
        try:
            lines, offset = _header_lines(f)
        except ValueError as e:
            raise PlotFileError(f"{path}: {e}") from None

    info = {"columns": lines[-1].split(), "proj": "", "projtext": "", "datum": "",
            "units": "", "tzone": "", "source": "", "itype": None, "isrc": None,
            "xrange": (None, None), "yrange": (None, None),
            "start": (None, None), "end": (None, None)}
    if len(info["columns"]) != 15:
        raise PlotFileError(f"{path}: the column-name line holds {len(info['columns'])} names, "
                            "not 15")

    # Line 2 counts the comment lines that follow it; the projection comes next.
    ncomment = 0
    if len(lines) > 1:
        try:
            ncomment = max(0, int(lines[1].split()[0]))
        except (ValueError, IndexError):
            ncomment = 0
    iproj = 2 + ncomment

    # The domain ranges, the start and the end stand in the four lines before the column
    # names.
    ixdom = len(lines) - 5
    if not lines[ixdom].startswith("X-Domain Range(km):"):
        raise PlotFileError(f"{path}: no 'X-Domain Range(km):' line in the header")
    for s in lines[ixdom:-1]:
        if s.startswith("X-Domain Range(km):"):
            info["xrange"] = (_number(s[20:32]), _number(s[32:44]))
        elif s.startswith("Y-Domain Range(km):"):
            info["yrange"] = (_number(s[20:32]), _number(s[32:44]))
        elif s.startswith("Start YYYYMMDDHH, SSSS:"):
            info["start"] = (_number(s[24:36]), _number(s[36:42]))
        elif s.startswith("End   YYYYMMDDHH, SSSS:"):
            info["end"] = (_number(s[24:36]), _number(s[36:42]))

    # Source (name, type, number), time zone, units and datum stand just above the
    # domain range, one per line.
    src = lines[ixdom - 1] if ixdom >= 1 else ""
    info["source"] = src[:16].strip()
    info["itype"] = _number(src[16:22])
    info["isrc"] = _number(src[22:28])
    info["tzone"] = lines[ixdom - 2].strip() if ixdom >= 2 else ""
    info["units"] = lines[ixdom - 3].strip() if ixdom >= 3 else ""
    info["datum"] = " ".join(lines[ixdom - 4].split()) if ixdom >= 4 else ""
    if iproj < ixdom - 4:
        info["proj"] = lines[iproj].strip()
        # Projection parameters (and the false easting/northing for LCC, LAZA, TTM).
        info["projtext"] = "  ".join(_proj_line(s) for s in lines[iproj + 1:ixdom - 4])
    return info, offset


def read_plot_file(path):
    """Returns (info, data): the header fields and the data lines as a DataFrame."""
    info, offset = read_header(path)
    try:
        with open(path, "rb") as f:
            f.seek(offset)
            data = pd.read_csv(f, sep=r"\s+", header=None, names=info["columns"],
                               encoding="latin-1")
    except pd.errors.EmptyDataError:
        data = pd.DataFrame(columns=info["columns"])
    for name in ("X", "Y", "SIG-Y", "SS_DATHR", "SS_Sec"):
        data[name] = pd.to_numeric(data[name], errors="coerce")
    return info, data


# --- colours and times ------------------------------------------------------------------

# matplotlib's "tab10", the table of plot/palette.h.
TAB10 = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
         "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"]
GREY = TAB10[7]


def source_colours(pairs):
    """{(type, number): colour} in the header's order of the sources: type by type, number
    by number, the count of a type's sources being the highest number of it among `pairs`;
    a pair that cannot be a source (type or number below 1) gets the palette's grey."""
    pairs = sorted({(int(t), int(n)) for t, n in pairs})
    top = {}
    for t, n in pairs:
        if t >= 1 and n >= 1:
            top[t] = max(top.get(t, 0), n)
    colours = {}
    for t, n in pairs:
        if t < 1 or n < 1:
            colours[(t, n)] = GREY
            continue
        k = sum(c for i, c in top.items() if i < t) + n - 1
        colours[(t, n)] = TAB10[k % len(TAB10)]
    return colours


def zone_offset(text):
    """The header's time zone ('UTC-0500': local = UTC - 5 h) as the local time's offset
    from UTC, or None when it does not read so."""
    m = re.fullmatch(r"UTC([+-])(\d\d)(\d\d)", text.strip())
    if not m or int(m.group(3)) >= 60:
        return None
    d = datetime.timedelta(hours=int(m.group(2)), minutes=int(m.group(3)))
    return d if m.group(1) == "+" else -d


def date_hour_time(dathr, sec):
    """A Gregorian date-hour (2019123121) and its seconds as a datetime; None for a zero,
    missing or impossible date."""
    if dathr is None or not math.isfinite(dathr) or dathr <= 0:
        return None
    v = int(dathr)
    year, month, day, hour = v // 1000000, v // 10000 % 100, v // 100 % 100, v % 100
    s = 0 if sec is None or not math.isfinite(sec) else int(sec)
    try:
        return datetime.datetime(year, month, day) + datetime.timedelta(hours=hour, seconds=s)
    except (ValueError, OverflowError):
        return None


def time_text(t, seconds=None):
    """'2020-01-01 02:15' (seconds shown when they are not zero, or when asked)."""
    if seconds is None:
        seconds = t.second != 0
    return t.strftime("%Y-%m-%d %H:%M:%S" if seconds else "%Y-%m-%d %H:%M")


def period_text(first, last, base="UTC"):
    """The period of the snapshots, on one named time base."""
    if first is None or last is None:
        return "no snapshot times"
    seconds = first.second != 0 or last.second != 0
    return f"snapshots {time_text(first, seconds)} to {time_text(last, seconds)} {base}"


def _save(fig, out, dpi):
    ext = os.path.splitext(out)[1].lower().lstrip(".")
    metadata = {"Date": None} if ext == "svg" else None
    fig.savefig(out, format=ext, dpi=dpi, metadata=metadata)


def write_frame_report(path, kind, ax, title, caption, **extra):
    """The frame as drawn (axis limits after drawing) and the texts, for the checks."""
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"kind": kind, "x": list(ax.get_xlim()), "y": list(ax.get_ylim()),
                   "title": title, "caption": caption, **extra}, f, indent=1)
        f.write("\n")


# --- framing ------------------------------------------------------------------------------

def widen_to_ratio(x0, x1, y0, y1, ratio, xscale=1.0):
    """Limits that hold [x0, x1] x [y0, y1] with (y span) / (x span * xscale) = ratio (the
    axes' height over width): the side that is short is widened about its middle, neither
    is ever narrowed."""
    w, h = (x1 - x0) * xscale, y1 - y0
    if h > ratio * w:
        c, half = (x0 + x1) / 2, h / ratio / xscale / 2
        return c - half, c + half, y0, y1
    c, half = (y0 + y1) / 2, ratio * w / 2
    return x0, x1, c - half, c + half


def _axes_ratio(fig, ax):
    """The axes' height over width in pixels, before any aspect adjustment."""
    box = ax.get_position(original=True)
    width, height = fig.get_size_inches()
    return (box.height * height) / (box.width * width)


# --- the km picture ----------------------------------------------------------------------

def _draw_tracks(ax, tracks, sigmax, scale, first_size):
    for colour, t in tracks:
        ax.plot(t["X"], t["Y"], "-", color=colour, lw=1.2, alpha=0.9, zorder=3)
        sizes = scale * (0.1 + t["SIG-Y"].fillna(0).clip(lower=0) / sigmax)
        ax.scatter(t["X"], t["Y"], s=sizes, color=colour, alpha=0.35, linewidths=0, zorder=2)
        ax.plot(t["X"].iloc[:1], t["Y"].iloc[:1], "D", color=colour, mec="black", mew=0.6,
                ms=first_size, zorder=4)


def _corner_with_fewest(xs, ys, x0, x1, y0, y1, size):
    """The corner of the frame (as inset_axes bounds) over which the fewest points lie."""
    best = None
    for cx in (0, 1):
        for cy in (0, 1):
            bx, by = 0.02 + cx * (0.96 - size), 0.02 + cy * (0.96 - size)
            lx, hx = x0 + (x1 - x0) * bx, x0 + (x1 - x0) * (bx + size)
            ly, hy = y0 + (y1 - y0) * by, y0 + (y1 - y0) * (by + size)
            n = int(((xs >= lx) & (xs <= hx) & (ys >= ly) & (ys <= hy)).sum())
            if best is None or n < best[0]:
                best = (n, [bx, by, size, size], cx, cy)
    return best


def draw(info, data, out, width=800, height=600, dpi=100, report=None):
    data = data[data["X"].map(math.isfinite) & data["Y"].map(math.isfinite)]
    puffs = list(dict.fromkeys(data["IPNUM"]))
    colours = {p: TAB10[k % len(TAB10)] for k, p in enumerate(puffs)}
    tracks = [(colours[p], t) for p, t in data.groupby("IPNUM", sort=False)]
    sig = data["SIG-Y"][data["SIG-Y"].map(math.isfinite)]
    sigmax = float(sig.max()) if len(sig) and sig.max() > 0 else 1.0

    fig, ax = plt.subplots(figsize=(width / dpi, height / dpi), dpi=dpi)
    fig.subplots_adjust(bottom=0.14)
    dom = (*info["xrange"], *info["yrange"])
    has_domain = None not in dom and dom[1] > dom[0] and dom[3] > dom[2]
    xs, ys = data["X"].to_numpy(float), data["Y"].to_numpy(float)
    if len(data):
        # The tracks' extent, padded; at least a hundredth of the domain (or 1 unit) wide.
        min_span = 0.01 * max(dom[1] - dom[0], dom[3] - dom[2]) if has_domain else 1.0
        span = max(xs.max() - xs.min(), ys.max() - ys.min(), min_span)
        pad = 0.06 * span
        x0, x1, y0, y1 = xs.min() - pad, xs.max() + pad, ys.min() - pad, ys.max() + pad
    elif has_domain:
        x0, x1, y0, y1 = dom
    else:
        x0, x1, y0, y1 = -1.0, 1.0, -1.0, 1.0
    x0, x1, y0, y1 = widen_to_ratio(x0, x1, y0, y1, _axes_ratio(fig, ax))
    ax.set_xlim(x0, x1)
    ax.set_ylim(y0, y1)
    ax.set_aspect("equal", adjustable="box")
    units = info["units"].lower() or "km"
    ax.set_xlabel(f"X ({units})")
    ax.set_ylabel(f"Y ({units})")
    ax.grid(True, lw=0.3, alpha=0.5)
    _draw_tracks(ax, tracks, sigmax, 30.0, 5)

    handles = [matplotlib.lines.Line2D([], [], color=c, marker="o", ms=4, lw=1.2,
                                       label=f"puff {p}") for p, c in colours.items()]
    handles = handles if len(handles) <= 12 else []
    handles.append(matplotlib.lines.Line2D([], [], ls="none", marker="D", color="0.6",
                                           mec="black", mew=0.6, ms=5, label="first position"))
    if has_domain:
        ax.add_patch(matplotlib.patches.Rectangle(
            (dom[0], dom[2]), dom[1] - dom[0], dom[3] - dom[2], fill=False, ls="--", lw=0.8,
            ec="0.4", zorder=1))
        handles.append(matplotlib.lines.Line2D([], [], ls="--", lw=0.8, color="0.4",
                                               label="domain range"))
        inside = dom[0] <= x0 and x1 <= dom[1] and dom[2] <= y0 and y1 <= dom[3]
        small = (x1 - x0) < 0.5 * (dom[1] - dom[0]) or (y1 - y0) < 0.5 * (dom[3] - dom[2])
        if len(data) and (inside or small):
            # Where the frame lies in the domain: a small locator map in the emptiest corner.
            _, bounds, cx, cy = _corner_with_fewest(xs, ys, x0, x1, y0, y1, 0.26)
            loc = ax.inset_axes(bounds, zorder=5)
            loc.add_patch(matplotlib.patches.Rectangle(
                (dom[0], dom[2]), dom[1] - dom[0], dom[3] - dom[2], fill=False, ls="--",
                lw=0.8, ec="0.4"))
            loc.add_patch(matplotlib.patches.Rectangle((x0, y0), x1 - x0, y1 - y0, fc="0.3",
                                                       ec="0.1", alpha=0.5, lw=0.6))
            # A frame too small to see in the domain still shows where it is.
            loc.plot([(x0 + x1) / 2], [(y0 + y1) / 2], "+", color="0.1", ms=5, mew=0.8)
            lx0, lx1, ly0, ly1 = min(dom[0], x0), max(dom[1], x1), min(dom[2], y0), max(dom[3], y1)
            m = 0.05 * max(lx1 - lx0, ly1 - ly0)
            loc.set_xlim(lx0 - m, lx1 + m)
            loc.set_ylim(ly0 - m, ly1 + m)
            loc.set_aspect("equal", adjustable="box")
            loc.set_xticks([])
            loc.set_yticks([])
            loc.set_facecolor("white")
            loc.set_title("frame in the domain", fontsize=6, pad=2)
            legend_loc = ("upper " if cy == 0 else "lower ") + ("right" if cx == 0 else "left")
        else:
            legend_loc = "best"
    else:
        legend_loc = "best"
    ax.legend(handles=handles, loc=legend_loc, fontsize=7, ncol=2, framealpha=0.85)

    src = info["source"] or "?"
    if info["itype"] is not None and info["isrc"] is not None:
        src += f" (type {int(info['itype'])}, number {int(info['isrc'])})"
    title, run, base = plot_file_times(info, data)
    ax.set_title(f"Puff tracks of {src}\n{title}", fontsize=10)
    proj = " ".join(p for p in (info["proj"], info["projtext"], info["datum"]) if p)
    caption = (f"{len(tracks)} puffs, {len(data)} track records; dot area grows with SIG-Y; "
               f"{run}\n{proj}; {base}")
    fig.text(0.01, 0.01, caption, fontsize=7, color="0.3")
    _save(fig, out, dpi)
    if report:
        write_frame_report(report, "km", ax, ax.get_title(), caption)
    plt.close(fig)
    return len(tracks), len(data)


def plot_file_times(info, data):
    """(the snapshots' period, the run's period, what the time base is), in UTC when the
    header's time zone reads as UTC+HHMM or UTC-HHMM, otherwise in local time."""
    offset = zone_offset(info["tzone"])
    to_base = (lambda t: t - offset) if offset is not None else (lambda t: t)
    base = "UTC" if offset is not None else "local time"
    snap = (None, None)
    if len(data):
        d = pd.to_numeric(data["SS_DATHR"], errors="coerce")
        s = pd.to_numeric(data["SS_Sec"], errors="coerce").fillna(0)
        key = (d * 10000 + s)[d.notna() & (d > 0)]
        if len(key):
            lo, hi = key.idxmin(), key.idxmax()
            snap = (date_hour_time(d[lo], s[lo]), date_hour_time(d[hi], s[hi]))
            snap = tuple(None if t is None else to_base(t) for t in snap)
    start, end = date_hour_time(*info["start"]), date_hour_time(*info["end"])
    if start is None or end is None:
        run = "run period not given in the track file"
    else:
        run = f"run {time_text(to_base(start))} to {time_text(to_base(end))} {base}"
    if offset is not None:
        note = f"times in UTC, from the plot file's local times ({info['tzone']})"
    else:
        note = f"times in local time (time zone '{info['tzone']}' does not read as UTC+HHMM)"
    return period_text(*snap, base=base), run, note


# --- the map view -----------------------------------------------------------------------

POINT_COLUMNS = ["source", "type", "number", "puff", "time", "lon", "lat", "x", "y", "sigma_y"]


def _utc(year, month, day, hour, minute, second, tzflag):
    """A GDAL date-time as a naive UTC datetime; the time zone flag 100 is UTC, 100 + n
    (or 100 - n) is n quarter hours east (west) of it; unknown or local times stay as
    they are."""
    try:
        t = datetime.datetime(year, month, day, hour, minute) + datetime.timedelta(seconds=second)
    except (ValueError, OverflowError):
        return None
    if tzflag >= 2 and tzflag != 100:
        t -= datetime.timedelta(minutes=15 * (tzflag - 100))
    return t


def _points_by_feature(layer):
    rows = []
    idx = layer.GetLayerDefn().GetFieldIndex("time")
    for f in layer:
        g = f.GetGeometryRef()
        if g is None or g.IsEmpty():
            continue
        name = f.GetField("source")
        t = _utc(*f.GetFieldAsDateTime(idx)) if idx >= 0 and f.IsFieldSetAndNotNull(idx) else None
        rows.append((name, f.GetField("type"), f.GetField("number"), f.GetField("puff"), t,
                     g.GetX(), g.GetY(), f.GetField("x"), f.GetField("y"), f.GetField("sigma_y")))
    data = pd.DataFrame(rows, columns=POINT_COLUMNS)
    data["time"] = pd.to_datetime(data["time"])
    return data


def _points_by_arrow(layer):
    """The same through GDAL's column-wise reading, when its times are those of the
    feature-by-feature reading (UTC) and every geometry is a 2D point; else None."""
    if not hasattr(layer, "GetArrowStreamAsNumPy"):
        return None
    layer.ResetReading()
    first = layer.GetNextFeature()
    layer.ResetReading()
    if first is None:
        return None
    idx = first.GetFieldIndex("time")
    columns = {c: [] for c in POINT_COLUMNS}
    try:
        stream = layer.GetArrowStreamAsNumPy(options=["INCLUDE_FID=NO"])
        for batch in stream:
            geom = batch.get(layer.GetGeometryColumn() or "geometry")
            if geom is None or geom.dtype != np.dtype("V21"):
                return None
            raw = np.frombuffer(geom.tobytes(), dtype=np.uint8).reshape(-1, 21)
            if not ((raw[:, 0] == 1) & (raw[:, 1] == 1) & (raw[:, 2:5] == 0).all(axis=1)).all():
                return None
            xy = raw[:, 5:21].copy().view("<f8").reshape(-1, 2)
            columns["lon"].append(xy[:, 0])
            columns["lat"].append(xy[:, 1])
            # A batch's arrays live only until the next batch is read: copy them.
            for c in ("source", "type", "number", "puff", "time", "x", "y", "sigma_y"):
                columns[c].append(np.array(batch[c], copy=True))
    except Exception:  # noqa: BLE001 - any failure leaves the feature-by-feature route
        return None
    data = pd.DataFrame({c: np.concatenate(v) if v else [] for c, v in columns.items()})
    data["source"] = data["source"].map(lambda b: b.decode("utf-8", "replace")
                                        if isinstance(b, bytes) else b)
    t = first.GetFieldAsDateTime(idx) if idx >= 0 and first.IsFieldSetAndNotNull(idx) else None
    expect = _utc(*t) if t else None
    if expect is None or pd.Timestamp(data["time"].iloc[0]) != pd.Timestamp(expect):
        return None
    data = data[np.isfinite(data["lon"]) & np.isfinite(data["lat"])]
    data["time"] = pd.to_datetime(data["time"]).astype("datetime64[ns]")
    return data.reset_index(drop=True)


def read_gis_points(path, sources=None):
    """The track_points layer of a zephalor-gis dataset as a DataFrame.

    Columns: source, type, number, puff, time (UTC, datetime64), lon, lat, x, y, sigma_y,
    and colour, the source's (see source_colours) among every source of the dataset; rows
    in the layer's order (file order), points without a position left out. `sources`:
    names to keep.
    """
    try:
        from osgeo import gdal, ogr
    except ImportError as e:
        raise PlotFileError("--map and --animate need osgeo (Debian: python3-gdal)") from e
    gdal.PushErrorHandler("CPLQuietErrorHandler")
    try:
        ds = ogr.Open(path)
    finally:
        gdal.PopErrorHandler()
    if ds is None:
        raise PlotFileError(f"{path}: GDAL cannot open it")
    layer = ds.GetLayerByName("track_points")
    if layer is None:
        if ds.GetLayerCount() != 1:
            raise PlotFileError(f"{path}: no track_points layer; not written by zephalor-gis?")
        layer = ds.GetLayer(0)
    defn = layer.GetLayerDefn()
    missing = [c for c in POINT_COLUMNS if c not in ("lon", "lat") and defn.GetFieldIndex(c) < 0]
    if missing:
        raise PlotFileError(f"{path}: the points have no field {', '.join(missing)}; "
                            "not written by zephalor-gis?")
    data = _points_by_arrow(layer)
    if data is None:
        layer.ResetReading()
        data = _points_by_feature(layer)
    base = _time_base(layer)
    for c in ("type", "number", "puff"):
        data[c] = data[c].astype("int64")
    # The sources' colours from every source of the dataset, before any is left out.
    pairs = list(zip(data["type"], data["number"]))
    table = source_colours(pairs)
    data["colour"] = [table[p] for p in pairs]
    if sources:
        data = data[data["source"].isin({s.upper() for s in sources})].reset_index(drop=True)
    data.attrs["time_base"] = base
    return data


def _time_base(layer):
    """"UTC" when the layer's times carry a time zone (zephalor-gis writes UTC), otherwise
    "local time" (zephalor-gis --local-time writes the header's local times without one).
    A GeoPackage's times carry none (the form QGIS compares exactly): its layer description
    says which they are."""
    description = layer.GetMetadataItem("DESCRIPTION") or ""
    if "times in UTC" in description:
        return "UTC"
    if "times in local time" in description:
        return "local time"
    layer.ResetReading()
    idx = layer.GetLayerDefn().GetFieldIndex("time")
    for f in layer:
        if idx >= 0 and f.IsFieldSetAndNotNull(idx):
            layer.ResetReading()
            return "UTC" if f.GetFieldAsDateTime(idx)[6] >= 2 else "local time"
    layer.ResetReading()
    return "UTC"


def gshhg_lines(region, resolution, kind):
    """Line segments of GMT's GSHHG data in region (w, e, s, n): kind "coast" (shorelines
    and lakes), "borders" (national) or "states". Read with `gmt coast -M` in a scratch
    directory (gmt writes its history file into the working directory)."""
    gmt = shutil.which("gmt")
    if gmt is None:
        raise PlotFileError("gmt not found: the coastlines need it (Debian: gmt gmt-gshhg-low), "
                            "or draw without them with --no-coast")
    w, e, s, n = region
    what = {"coast": ["-W", "-A500"], "borders": ["-N1"], "states": ["-N2"]}[kind]
    with tempfile.TemporaryDirectory() as tmp:
        r = subprocess.run([gmt, "coast", f"-R{w}/{e}/{s}/{n}", f"-D{resolution}", "-M"] + what,
                           cwd=tmp, capture_output=True, text=True)
    if r.returncode != 0:
        raise PlotFileError(f"gmt coast failed: {r.stderr.strip()}")
    segments, cur = [], []
    for line in r.stdout.splitlines():
        if line.startswith(">"):
            if len(cur) > 1:
                segments.append(cur)
            cur = []
            continue
        parts = line.split()
        if len(parts) >= 2:
            cur.append((float(parts[0]), float(parts[1])))
    if len(cur) > 1:
        segments.append(cur)
    return segments


def coast_lines(w, e, s, n, resolution):
    """{kind: segments} of the coasts and borders around the frame (w, e, s, n)."""
    region = (math.floor(w) - 1, math.ceil(e) + 1, max(math.floor(s) - 1, -90),
              min(math.ceil(n) + 1, 90))
    return {kind: gshhg_lines(region, resolution, kind) for kind in ("states", "borders", "coast")}


COAST_STYLES = {"coast": dict(color="0.35", lw=0.6), "borders": dict(color="0.45", lw=0.8, ls="--"),
                "states": dict(color="0.6", lw=0.5, ls=":")}


def _draw_coasts(ax, lines, zorder=1):
    for kind in ("states", "borders", "coast"):
        segs = lines.get(kind, [])
        if segs:
            ax.add_collection(matplotlib.collections.LineCollection(
                segs, colors=COAST_STYLES[kind]["color"], linewidths=COAST_STYLES[kind]["lw"],
                linestyles=COAST_STYLES[kind].get("ls", "-"), zorder=zorder))


def _degrees(v, pos, neg):
    v = round(v, 6)
    return f"{abs(v):g}\N{DEGREE SIGN}{pos if v >= 0 else neg}" if v else "0\N{DEGREE SIGN}"


# The smallest span of the map in degrees, so that a few short tracks still show the
# coastlines and borders around them.
MIN_MAP_SPAN = 6.0
# The same for the animation, whose puffs' circles need a closer look.
MIN_ANIMATION_SPAN = 1.0
# The mean radius of the Earth (IUGG), for the scale bar and the fallback circles.
EARTH_RADIUS_KM = 6371.0088


def _map_region(lon, lat, min_span=MIN_MAP_SPAN):
    """The extent of the tracks, padded to at least min_span degrees: (w, e, s, n)."""
    w, e = float(np.min(lon)), float(np.max(lon))
    s, n = float(np.min(lat)), float(np.max(lat))
    pad = 0.15 * max(e - w, n - s)
    padx = max(pad, (min_span - (e - w)) / 2)
    pady = max(pad, (min_span - (n - s)) / 2)
    return w - padx, e + padx, max(s - pady, -89.9), min(n + pady, 89.9)


def map_frame(fig, ax, lon, lat, rule="widen", min_span=MIN_MAP_SPAN):
    """Sets the map's frame and aspect (longitude and latitude to scale at the frame's
    middle latitude) and returns it as (w, e, s, n).

    "widen": the padded extent of the tracks, its short side widened to the axes' shape,
    so that every point stays inside. "datalim" is the rule of earlier versions (matplotlib
    fits the limits to the aspect itself and may narrow them, leaving points out); it is
    kept only so that the checks can show that such a frame is caught."""
    w, e, s, n = _map_region(lon, lat, min_span)
    if rule == "datalim":
        ax.set_aspect(1.0 / max(math.cos(math.radians((s + n) / 2)), 0.05), adjustable="datalim")
        ax.set_xlim(w, e)
        ax.set_ylim(s, n)
        fig.canvas.draw()  # the limits after the aspect changed one of them
        w, e = ax.get_xlim()
        s, n = ax.get_ylim()
        return w, e, s, n
    ratio = _axes_ratio(fig, ax)
    for _ in range(4):  # widening the latitudes moves the middle latitude: settle it
        k = max(math.cos(math.radians((s + n) / 2)), 0.05)
        w, e, s, n = widen_to_ratio(w, e, s, n, ratio, k)
        if s < -90 or n > 90:  # keep to the globe; the box then narrows instead
            s, n = max(s, -90.0), min(n, 90.0)
    ax.set_xlim(w, e)
    ax.set_ylim(s, n)
    ax.set_aspect(1.0 / max(math.cos(math.radians((s + n) / 2)), 0.05), adjustable="box")
    return w, e, s, n


def _nice_length(km):
    """The largest of 1, 2, 5 times a power of ten not above km."""
    p = 10 ** math.floor(math.log10(km))
    return max(m * p for m in (1, 2, 5) if m * p <= km)


def scale_bar(ax, w, e, s, n):
    """A scale bar about a fifth of the frame's width, true at the frame's middle latitude."""
    from mpl_toolkits.axes_grid1.anchored_artists import AnchoredSizeBar
    lat = (s + n) / 2
    km_per_degree = math.pi * EARTH_RADIUS_KM / 180 * max(math.cos(math.radians(lat)), 1e-6)
    length = _nice_length((e - w) * km_per_degree / 5)
    bar = AnchoredSizeBar(ax.transData, length / km_per_degree,
                          f"{length:g} km (at {_degrees(round(lat), 'N', 'S')})", "lower left",
                          pad=0.4, borderpad=0.6, sep=3, frameon=True, size_vertical=0,
                          fontproperties={"size": 7})
    bar.patch.set_alpha(0.8)
    bar.set_zorder(6)
    ax.add_artist(bar)
    return length


def puff_colours(data):
    """(a colour per row, {legend name: colour}): the header's source colours, or one
    colour per puff when the data hold a single source."""
    sources = list(dict.fromkeys(data["source"]))
    if len(sources) == 1:
        keys = list(zip(data["type"], data["number"], data["puff"]))
        order = {k: TAB10[i % len(TAB10)] for i, k in enumerate(dict.fromkeys(keys))}
        legend = {f"puff {k[2]}": c for k, c in order.items()}
        return [order[k] for k in keys], legend
    pairs = list(zip(data["type"], data["number"]))
    if "colour" in data:
        table = dict(zip(pairs, data["colour"]))
    else:
        table = source_colours(pairs)
    names = dict(zip(pairs, data["source"]))
    legend = {names[p]: table[p] for p in sorted(table)}
    return [table[p] for p in pairs], legend


def _graticule(ax):
    ax.grid(True, lw=0.3, alpha=0.6, color="0.5")
    ax.xaxis.set_major_locator(matplotlib.ticker.MaxNLocator(nbins=6, steps=[1, 2, 2.5, 5, 10]))
    ax.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, p: _degrees(v, "E", "W")))
    ax.yaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, p: _degrees(v, "N", "S")))


def draw_map(data, out, width=800, height=600, dpi=100, resolution="l", coast=True, label="",
             rule="widen", report=None):
    base = data.attrs.get("time_base", "UTC")
    fig, ax = plt.subplots(figsize=(width / dpi, height / dpi), dpi=dpi)
    w, e, s, n = map_frame(fig, ax, data["lon"], data["lat"], rule)
    if coast:
        _draw_coasts(ax, coast_lines(w, e, s, n, resolution))
    _graticule(ax)
    ax.set_xlim(w, e)
    ax.set_ylim(s, n)

    sources = list(dict.fromkeys(data["source"]))
    row_colours, legend = puff_colours(data)
    data = data.assign(colour=row_colours)
    groups = data.groupby(["type", "number", "puff"], sort=False)
    for _, g in groups:
        colour = g["colour"].iloc[0]
        ax.plot(g["lon"], g["lat"], "-", color=colour, lw=1.2, alpha=0.9, zorder=3)
        ax.plot(g["lon"].iloc[:1], g["lat"].iloc[:1], "o", color=colour, ms=2.5, zorder=4)
    handles = [matplotlib.lines.Line2D([], [], color=c, lw=1.2, label=name)
               for name, c in legend.items()] if len(legend) <= 12 else []
    handles.append(matplotlib.lines.Line2D([], [], ls="none", marker="o", color="0.3", ms=2.5,
                                           label="first position"))
    ax.legend(handles=handles, loc="upper right", fontsize=7, ncol=2, framealpha=0.85)
    scale_bar(ax, w, e, s, n)

    times = data["time"].dropna()
    period = period_text(times.min().to_pydatetime(), times.max().to_pydatetime(), base) \
        if len(times) else "no snapshot times"
    who = sources[0] if len(sources) == 1 else f"{len(sources)} sources"
    ax.set_title(f"Puff tracks of {who} on WGS 84\n{period}", fontsize=10)
    caption = f"{groups.ngroups} puffs, {len(data)} track records"
    if label:
        caption += f"; {label}"
    if coast:
        caption += f"; coastlines and borders: GSHHG via gmt coast (resolution {resolution})"
    fig.text(0.01, 0.01, caption, fontsize=7, color="0.3")
    _save(fig, out, dpi)
    if report:
        write_frame_report(report, "map", ax, ax.get_title(), caption)
    plt.close(fig)
    return groups.ngroups, len(data), sources


# --- the animation ----------------------------------------------------------------------

# Frames at most, when none is asked for with --step: more snapshot times than this are
# drawn at a whole number of minutes apart instead.
MAX_FRAMES = 500
# Frames at which the drawing is shared among processes.
PARALLEL_FRAMES = 24
# Processes at most unless --jobs asks for more: frames are cheap, the machine may be shared.
MAX_PROCESSES = 8
CIRCLE_POINTS = 48
# The pixels of all frames of a GIF at most: Pillow holds every frame until it writes them.
GIF_MAX_PIXELS = 1_000_000_000


def plan_frames(times, step_minutes=None, max_frames=MAX_FRAMES):
    """The frames' times (datetime64[ns], increasing) and the step in minutes (None for
    one frame per snapshot time)."""
    uniq = np.unique(times[~np.isnat(times)])
    if not len(uniq):
        raise PlotFileError("no snapshot times: nothing to animate")
    if step_minutes is None and len(uniq) <= max_frames:
        return uniq, None
    span = (uniq[-1] - uniq[0]) / np.timedelta64(1, "m")
    if step_minutes is None:
        step_minutes = max(1, math.ceil(span / (max_frames - 1)))
    count = math.floor(span / step_minutes + 1e-9) + 1
    if uniq[0] + np.timedelta64(round((count - 1) * step_minutes * 60e9), "ns") < uniq[-1]:
        count += 1
    if count > 100_000:
        raise PlotFileError(f"--step {step_minutes:g} gives {count} frames: take a longer step")
    offsets = np.round(np.arange(count) * step_minutes * 60e9).astype("int64")
    return uniq[0] + offsets.astype("timedelta64[ns]"), step_minutes


class Tracks:
    """The records with a time, sorted by puff and, within a puff, by time."""

    def __init__(self, data):
        data = data[data["time"].notna()]
        if data.empty:
            raise PlotFileError("no point with a snapshot time: nothing to animate")
        pid = data.groupby(["type", "number", "puff"], sort=False).ngroup().to_numpy()
        t = data["time"].to_numpy("datetime64[ns]").astype("int64")
        order = np.lexsort((t, pid))
        self.pid, self.t = pid[order], t[order]
        self.lon = data["lon"].to_numpy(float)[order]
        self.lat = data["lat"].to_numpy(float)[order]
        self.x = data["x"].to_numpy(float)[order]
        self.y = data["y"].to_numpy(float)[order]
        self.sigma = data["sigma_y"].to_numpy(float)[order]
        colours, self.legend = puff_colours(data)
        self.colour = np.asarray(colours, dtype=object)[order]
        self.npuffs = int(pid.max()) + 1 if len(pid) else 0
        self.start = np.searchsorted(self.pid, np.arange(self.npuffs))
        self.end = np.searchsorted(self.pid, np.arange(self.npuffs), side="right")
        self.first = self.t[self.start]
        self.last = self.t[self.end - 1]
        self.times, rank = np.unique(self.t, return_inverse=True)
        self.key = self.pid * (len(self.times) + 1) + rank

    def at(self, t, prev):
        """The rows of the puffs drawn at time t (ns), the frame before being at prev: each
        puff from its first record on to the first frame at or after its last, at its
        latest position at or before t."""
        alive = np.nonzero((self.first <= t) & (self.last > prev))[0]
        r = np.searchsorted(self.times, t, side="right") - 1
        rows = np.searchsorted(self.key, alive * (len(self.times) + 1) + r, side="right") - 1
        return alive, rows


def units_per_metre(tr):
    """The model's units per metre on the ground, read from the dataset: the median ratio
    of the distance between successive positions of a puff in x, y to their great-circle
    distance; with the 5th and 95th percentiles."""
    same = tr.pid[1:] == tr.pid[:-1]
    lat0, lat1 = np.radians(tr.lat[:-1]), np.radians(tr.lat[1:])
    dlon = np.radians(tr.lon[1:] - tr.lon[:-1])
    h = np.sin((lat1 - lat0) / 2) ** 2 + np.cos(lat0) * np.cos(lat1) * np.sin(dlon / 2) ** 2
    ground = 2 * EARTH_RADIUS_KM * 1000 * np.arcsin(np.sqrt(np.clip(h, 0, 1)))
    model = np.hypot(tr.x[1:] - tr.x[:-1], tr.y[1:] - tr.y[:-1])
    ok = same & (ground > 1.0) & np.isfinite(model) & (model > 0)
    if not ok.any():
        raise PlotFileError("the puffs do not move: the scale of x, y cannot be read from the "
                            "dataset; give the model's CRS with --crs")
    ratio = model[ok] / ground[ok]
    return float(np.median(ratio)), float(np.percentile(ratio, 5)), float(np.percentile(ratio, 95))


def sphere_circles(lon, lat, radius_m):
    """Circles of radius_m metres on the sphere around each (lon, lat): (n, CIRCLE_POINTS, 2)."""
    theta = np.linspace(0, 2 * np.pi, CIRCLE_POINTS)[None, :]
    d = (np.asarray(radius_m) / (EARTH_RADIUS_KM * 1000))[:, None]
    la0, lo0 = np.radians(lat)[:, None], np.radians(lon)[:, None]
    la = np.arcsin(np.clip(np.sin(la0) * np.cos(d) + np.cos(la0) * np.sin(d) * np.cos(theta), -1, 1))
    lo = lo0 + np.arctan2(np.sin(theta) * np.sin(d) * np.cos(la0), np.cos(d) - np.sin(la0) * np.sin(la))
    return np.stack([np.degrees(lo), np.degrees(la)], axis=-1)


class ModelCrs:
    """The model's plane, from a CRS definition, to longitude and latitude."""

    def __init__(self, definition):
        from osgeo import osr
        src = osr.SpatialReference()
        if src.SetFromUserInput(definition) != 0 or not src.IsProjected():
            raise PlotFileError(f"--crs '{definition}': not a projected CRS GDAL reads")
        self.metres_per_unit = src.GetLinearUnits()
        dst = osr.SpatialReference()
        dst.ImportFromEPSG(4326)
        for s in (src, dst):
            s.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
        self.to_lonlat = osr.CoordinateTransformation(src, dst)

    def transform(self, x, y):
        pts = np.column_stack([np.ravel(x), np.ravel(y)])
        if not len(pts):
            return np.empty((0,)), np.empty((0,))
        out = np.asarray(self.to_lonlat.TransformPoints(pts.tolist()), dtype=float)
        return out[:, 0].reshape(np.shape(x)), out[:, 1].reshape(np.shape(x))

    def circles(self, x, y, r):
        theta = np.linspace(0, 2 * np.pi, CIRCLE_POINTS)[None, :]
        cx = np.asarray(x)[:, None] + np.asarray(r)[:, None] * np.cos(theta)
        cy = np.asarray(y)[:, None] + np.asarray(r)[:, None] * np.sin(theta)
        lon, lat = self.transform(cx, cy)
        return np.stack([lon, lat], axis=-1)


def check_crs(crs, tr):
    """Ends the run when the CRS does not put the dataset's x, y at its positions."""
    n = min(len(tr.x), 1000)
    pick = np.linspace(0, len(tr.x) - 1, n).astype(int)
    ok = np.isfinite(tr.x[pick]) & np.isfinite(tr.y[pick])
    lon, lat = crs.transform(tr.x[pick][ok], tr.y[pick][ok])
    off = np.hypot((lon - tr.lon[pick][ok]) * np.cos(np.radians(tr.lat[pick][ok])),
                   lat - tr.lat[pick][ok]) * math.pi / 180 * EARTH_RADIUS_KM
    worst = float(np.nanmax(off)) if len(off) else 0.0
    if not len(off) or not np.isfinite(worst) or worst > 1.0:
        raise PlotFileError(f"--crs places the dataset's x, y up to {worst:.3g} km from its "
                            "positions: not the model's CRS (zephalor-gis --show-crs prints it)")


class FrameCanvas:
    """One figure with the map's background drawn once; render() draws a frame's puffs."""

    def __init__(self, tr, width, height, dpi, lines, title, caption, tail, circles,
                 time_base="UTC"):
        self.tr, self.tail, self.circles_of, self.time_base = tr, tail, circles, time_base
        self.fig, self.ax = plt.subplots(figsize=(width / dpi, height / dpi), dpi=dpi)
        self.fig.subplots_adjust(left=0.08, right=0.80, bottom=0.10, top=0.90)
        ax = self.ax
        self.frame = map_frame(self.fig, ax, tr.lon, tr.lat, min_span=MIN_ANIMATION_SPAN)
        _draw_coasts(ax, lines)
        _graticule(ax)
        ax.set_xlim(self.frame[0], self.frame[1])
        ax.set_ylim(self.frame[2], self.frame[3])
        ax.set_title(title, fontsize=10, loc="left")
        self.clock = ax.text(1.0, 1.015, "", transform=ax.transAxes, ha="right", va="bottom",
                             fontsize=10, family="monospace", zorder=7)
        handles = [matplotlib.lines.Line2D([], [], color=c, marker="o", ms=5, lw=1.0, label=name)
                   for name, c in tr.legend.items()] if len(tr.legend) <= 16 else []
        if handles:
            ax.legend(handles=handles, loc="upper left", bbox_to_anchor=(1.02, 1.0), fontsize=7,
                      framealpha=0.85, borderaxespad=0)
        scale_bar(ax, *self.frame)
        self.fig.text(0.01, 0.01, caption, fontsize=7, color="0.3")
        self.discs = matplotlib.collections.PolyCollection([], zorder=3, linewidths=0.8)
        self.tails = matplotlib.collections.LineCollection([], zorder=4, linewidths=1.0)
        self.centres = ax.scatter([], [], s=10, zorder=5, linewidths=0)
        for artist in (self.discs, self.tails):
            ax.add_collection(artist)
        self.width, self.height = width, height

    def state(self, t, prev):
        """What frame t shows: the rows drawn and the tails' rows."""
        tr = self.tr
        alive, rows = tr.at(t, prev)
        first = np.maximum(tr.start[alive], rows - self.tail + 1)
        return rows, [np.arange(a, b + 1) for a, b in zip(first, rows)]

    def render(self, t, prev):
        """Draws the frame of time t (ns) and returns its pixels (height, width, 3)."""
        tr = self.tr
        rows, tails = self.state(t, prev)
        colours = list(tr.colour[rows])
        sig = tr.sigma[rows]
        has = np.isfinite(sig) & (sig > 0)
        polys = self.circles_of(rows[has]) if has.any() else []
        self.discs.set_verts(list(polys))
        face = [matplotlib.colors.to_rgba(c, 0.15) for c, h in zip(colours, has) if h]
        edge = [matplotlib.colors.to_rgba(c, 0.8) for c, h in zip(colours, has) if h]
        self.discs.set_facecolors(face)
        self.discs.set_edgecolors(edge)
        segs = [np.column_stack([tr.lon[k], tr.lat[k]]) for k in tails if len(k) > 1]
        self.tails.set_segments(segs)
        self.tails.set_colors([c for c, k in zip(colours, tails) if len(k) > 1])
        self.centres.set_offsets(np.column_stack([tr.lon[rows], tr.lat[rows]])
                                 if len(rows) else np.empty((0, 2)))
        self.centres.set_facecolors(colours if colours else "none")
        self.clock.set_text(clock_text(t, self.time_base))
        self.fig.canvas.draw()
        rgb = np.asarray(self.fig.canvas.buffer_rgba())[:, :, :3]
        return np.ascontiguousarray(rgb)


def clock_text(t, base="UTC"):
    """The clock of the frame of time t (ns since 1970, on the time base named)."""
    s = pd.Timestamp(int(t), unit="ns")
    return s.strftime("%Y-%m-%d %H:%M:%S ") + base


# The state of an animation being drawn, inherited by the processes that draw its frames.
_JOB = {}


def _frame_pixels(i):
    job = _JOB
    t = int(job["frames"][i])
    prev = int(job["frames"][i - 1]) if i else np.iinfo(np.int64).min
    rgb = job["canvas"].render(t, prev)
    if job["gif"]:
        from PIL import Image
        return Image.fromarray(rgb).quantize(255, method=Image.Quantize.FASTOCTREE,
                                             dither=Image.Dither.NONE)
    return rgb.tobytes()


class _Progress:
    """A progress bar on standard error when it is a terminal."""

    def __init__(self, total):
        self.total, self.on = total, sys.stderr.isatty()

    def show(self, done):
        if self.on:
            filled = 30 * done // max(self.total, 1)
            sys.stderr.write(f"\r[{'#' * filled}{'.' * (30 - filled)}] {done}/{self.total} frames")
            if done == self.total:
                sys.stderr.write("\n")
            sys.stderr.flush()


def _processes(jobs, frames):
    if jobs is not None:
        return jobs
    if frames < PARALLEL_FRAMES or not hasattr(os, "fork"):
        return 1
    cpus = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    return max(1, min(cpus or 1, MAX_PROCESSES, frames // 8))


def _frames_in_order(count, processes):
    """The frames' pixels in order, drawn by `processes` processes."""
    if processes <= 1:
        for i in range(count):
            yield _frame_pixels(i)
        return
    import multiprocessing
    with multiprocessing.get_context("fork").Pool(processes) as pool:
        yield from pool.imap(_frame_pixels, range(count), chunksize=4)


def make_canvas(data, width=800, height=600, dpi=100, resolution="l", coast=True, tail=5,
                crs=None, sigma_units="header"):
    """The animation's figure for the dataset's points, and the circles' note. sigma_units:
    "header" (sigma_y in the units of x and y) or "m" (in metres)."""
    tr = Tracks(data)
    unit = "m" if sigma_units == "m" else "the units of x, y"
    if crs is not None:
        model = ModelCrs(crs)
        check_crs(model, tr)
        k = 1.0 / model.metres_per_unit if sigma_units == "m" else 1.0
        circles = lambda rows: model.circles(tr.x[rows], tr.y[rows], k * tr.sigma[rows])  # noqa: E731
        how = f"sigma_y in {unit}, in the model's plane through --crs"
    else:
        upm, lo, hi = units_per_metre(tr)
        k = 1.0 if sigma_units == "m" else 1.0 / upm
        circles = lambda rows: sphere_circles(tr.lon[rows], tr.lat[rows], k * tr.sigma[rows])  # noqa: E731
        how = (f"sigma_y in {unit}; 1 unit of x, y = {1 / upm:.4g} m on the ground, read from "
               f"the dataset (90% within {100 * (hi / lo - 1):.2g}%)")
    w, e, s, n = _map_region(tr.lon, tr.lat, MIN_ANIMATION_SPAN)
    lines = {}
    if coast:
        # The frame widens the region to the axes' shape: fetch the coasts around that.
        span = max(e - w, n - s)
        lines = coast_lines(w - span, e + span, max(s - span, -90), min(n + span, 90), resolution)
    sources = list(dict.fromkeys(data["source"]))
    who = sources[0] if len(sources) == 1 else f"{len(sources)} sources"
    title = f"Puffs of {who} on WGS 84"
    caption = (f"{tr.npuffs} puffs, {len(tr.t)} track records; circles of radius sigma_y at true "
               f"scale; tails: the last {tail} positions\n{how}")
    if coast:
        caption += f"; coasts and borders: GSHHG (gmt coast -D{resolution})"
    canvas = FrameCanvas(tr, width, height, dpi, lines, title, caption, tail, circles,
                         data.attrs.get("time_base", "UTC"))
    return canvas, how


def animate(data, out, width=800, height=600, dpi=100, resolution="l", coast=True, step=None,
            fps=5.0, tail=5, crs=None, jobs=None, sigma_units="header"):
    """Writes the animation (GIF or MP4 by out's extension) beside out, then moves it in."""
    gif = os.path.splitext(out)[1].lower() == ".gif"
    canvas, how = make_canvas(data, width, height, dpi, resolution, coast, tail, crs, sigma_units)
    frames, used = plan_frames(canvas.tr.t.astype("datetime64[ns]"), step)
    if gif and len(frames) * width * height > GIF_MAX_PIXELS:
        plt.close(canvas.fig)
        raise PlotFileError(f"{len(frames)} frames of {width}x{height} pixels are too many for a "
                            "GIF, which is written from memory: take a longer --step, a smaller "
                            "picture or an .mp4")
    _JOB.update(frames=frames.astype("int64"), canvas=canvas, gif=gif)
    processes = _processes(jobs, len(frames))
    progress = _Progress(len(frames))
    folder = os.path.dirname(os.path.abspath(out))
    fd, tmp = tempfile.mkstemp(prefix=".plot_tracks.", suffix=os.path.splitext(out)[1], dir=folder)
    os.close(fd)
    try:
        if gif:
            images = []
            for k, im in enumerate(_frames_in_order(len(frames), processes), 1):
                images.append(im)
                progress.show(k)
            images[0].save(tmp, format="GIF", save_all=True, append_images=images[1:],
                           duration=max(20, round(1000 / fps)), loop=0)
        else:
            write_mp4(tmp, _frames_in_order(len(frames), processes), width, height, fps, progress)
        # mkstemp makes the file readable by its owner only: give it the modes a new file
        # gets, as the other outputs have.
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(tmp, 0o666 & ~umask)
        os.replace(tmp, out)
    except BaseException:
        if os.path.exists(tmp):
            os.remove(tmp)
        raise
    finally:
        _JOB.clear()
        plt.close(canvas.fig)
    note = ("one frame per snapshot time" if used is None else f"one frame every {used:g} min")
    return {"frames": len(frames), "width": width, "height": height,
            "bytes": os.path.getsize(out), "note": f"{note}; circles: {how}; {processes} processes"}


def write_mp4(path, frames, width, height, fps, progress):
    ffmpeg = shutil.which("ffmpeg")
    if ffmpeg is None:
        raise PlotFileError("ffmpeg not found: an MP4 needs it (Debian: ffmpeg); a .gif does not")
    cmd = [ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo",
           "-pix_fmt", "rgb24", "-s", f"{width}x{height}", "-framerate", f"{fps:g}", "-i", "-",
           "-an", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
           "-f", "mp4", path]
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        for k, raw in enumerate(frames, 1):
            proc.stdin.write(raw)
            progress.show(k)
        proc.stdin.close()
    except BrokenPipeError:
        pass
    err = proc.stderr.read().decode("utf-8", "replace")
    if proc.wait() != 0:
        raise PlotFileError(f"ffmpeg failed: {err.strip()}")


# --- a grid of zephalor-grid ------------------------------------------------------------

GRID_ITEMS = ("measure", "source", "window_begin", "window_end", "units", "normalisation")


def read_grid_band(path, band=1):
    """(values with nodata and non-finite cells masked, the lon/lat of the cells' corners
    ((ny+1, nx+1) each), the band's metadata items and description) of a GeoTIFF band."""
    try:
        from osgeo import gdal, osr
    except ImportError as e:
        raise PlotFileError("--grid needs osgeo (Debian: python3-gdal)") from e
    gdal.PushErrorHandler("CPLQuietErrorHandler")
    try:
        ds = gdal.Open(path)
    finally:
        gdal.PopErrorHandler()
    if ds is None:
        raise PlotFileError(f"{path}: GDAL cannot open it as a raster")
    if not 1 <= band <= ds.RasterCount:
        raise PlotFileError(f"{path}: no band {band} (the file has {ds.RasterCount})")
    b = ds.GetRasterBand(band)
    values = b.ReadAsArray().astype(float)
    nodata = b.GetNoDataValue()
    mask = ~np.isfinite(values)
    if nodata is not None:
        mask |= values == nodata
    meta = {k: b.GetMetadataItem(k) or "" for k in GRID_ITEMS}
    meta["description"] = b.GetDescription() or ""
    gt = ds.GetGeoTransform(can_return_null=True)
    wkt = ds.GetProjection()
    if gt is None or not wkt:
        raise PlotFileError(f"{path}: no georeferencing (geotransform and CRS)")
    ny, nx = values.shape
    j, i = np.mgrid[0:ny + 1, 0:nx + 1]
    gx = gt[0] + i * gt[1] + j * gt[2]
    gy = gt[3] + i * gt[4] + j * gt[5]
    src = osr.SpatialReference()
    src.ImportFromWkt(wkt)
    dst = osr.SpatialReference()
    dst.ImportFromEPSG(4326)
    for s in (src, dst):
        s.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    if src.IsSame(dst):
        lon, lat = gx, gy
    else:
        tr = osr.CoordinateTransformation(src, dst)
        pts = np.asarray(tr.TransformPoints(np.column_stack([gx.ravel(), gy.ravel()]).tolist()))
        lon, lat = pts[:, 0].reshape(gx.shape), pts[:, 1].reshape(gx.shape)
    return np.ma.masked_array(values, mask), lon, lat, meta


def _utc_item(text):
    """An ISO 8601 UTC time of the metadata ('2021-06-15T12:00:00Z') as '2021-06-15 12:00'."""
    try:
        t = datetime.datetime.fromisoformat(text.strip().replace("Z", "+00:00"))
    except ValueError:
        return text.strip() or "?"
    if t.tzinfo is not None:
        t = t.astimezone(datetime.timezone.utc).replace(tzinfo=None)
    return time_text(t)


def draw_grid(path, out, band=1, log=False, width=800, height=600, dpi=100, resolution="l",
              coast=True, report=None, decades=4.0):
    """Draws a band of a zephalor-grid GeoTIFF over the map's coasts and borders; with `log`,
    the cells within `decades` powers of ten of the largest value (a footprint's tails
    reach far below what a picture can tell apart)."""
    from matplotlib.colors import LogNorm, Normalize
    values, lon, lat, meta = read_grid_band(path, band)
    # Cells of zero (no puff there) are left blank, so that the map shows through; with
    # --log also those below zero.
    shown = np.ma.masked_where(np.ma.getmaskarray(values) | ((values <= 0) if log else (values == 0)),
                               values)
    if log and shown.count() > 0:
        shown = np.ma.masked_where(np.ma.getmaskarray(shown) | (values < float(shown.max()) * 10.0 ** -decades),
                                   shown)
    if shown.count() == 0:
        raise PlotFileError(f"{path}: band {band} holds no value to draw"
                            + (" above zero (--log)" if log else " other than zero"))
    vmin, vmax = float(shown.min()), float(shown.max())
    if log:
        norm = LogNorm(vmin, vmax if vmax > vmin else vmin * 10)
    else:
        norm = Normalize(min(vmin, 0.0), vmax if vmax > min(vmin, 0.0) else min(vmin, 0.0) + 1)
    fig, ax = plt.subplots(figsize=(width / dpi, height / dpi), dpi=dpi)
    fig.subplots_adjust(right=0.82)
    w, e, s, n = map_frame(fig, ax, lon[np.isfinite(lon)], lat[np.isfinite(lat)], min_span=0.5)
    mesh = ax.pcolormesh(lon, lat, shown, norm=norm, cmap="viridis", shading="flat", zorder=2,
                         edgecolors="face", linewidth=0, antialiased=False, rasterized=True)
    if coast:
        _draw_coasts(ax, coast_lines(w, e, s, n, resolution), zorder=3)
    _graticule(ax)
    ax.set_xlim(w, e)
    ax.set_ylim(s, n)
    scale_bar(ax, w, e, s, n)
    measure = meta["measure"] or meta["description"] or f"band {band}"
    source = meta["source"] or "?"
    window = f"{_utc_item(meta['window_begin'])} to {_utc_item(meta['window_end'])} UTC"
    title = f"{measure} of {source}\n{window}"
    ax.set_title(title, fontsize=10)
    label = measure + (f" ({meta['units']})" if meta["units"] else "")
    if meta["normalisation"] and meta["normalisation"] != "none":
        label += f", normalised: {meta['normalisation']}"
    cax = fig.add_axes([0.85, ax.get_position().y0, 0.025, ax.get_position().height])
    bar = fig.colorbar(mesh, cax=cax)
    bar.set_label(label + (", log scale" if log else ""), fontsize=8)
    caption = (f"{os.path.basename(path)} band {band} ({meta['description'] or 'no description'}): "
               f"{values.shape[1]} x {values.shape[0]} cells, {shown.count()} drawn, "
               f"{vmin:.4g} to {vmax:.4g}")
    if coast:
        caption += f"; coasts and borders: GSHHG (gmt coast -D{resolution})"
    fig.text(0.01, 0.01, caption, fontsize=7, color="0.3")
    _save(fig, out, dpi)
    if report:
        write_frame_report(report, "grid", ax, ax.get_title(), caption,
                           norm="log" if log else "linear", vmin=norm.vmin, vmax=norm.vmax,
                           colorbar=bar.ax.get_ylabel())
    plt.close(fig)
    return meta, shown.count()


def main(argv=None):
    p = argparse.ArgumentParser(description="Draw the puff tracks of a zephalor plot file, "
                                "or on a map or as an animation from the output of zephalor-gis.")
    p.add_argument("plotfile", nargs="?", help="plot file written by zephalor; with --map or "
                   "--animate, a dataset written by zephalor-gis")
    p.add_argument("-o", "--output", default=None,
                   help="picture to write, .png or .svg (default tracks.png, tracks_map.png)")
    p.add_argument("--map", action="store_true",
                   help="draw the tracks in longitude and latitude over coastlines and borders")
    p.add_argument("--animate", metavar="OUTPUT",
                   help="write an animation of the puffs on the map, .gif or .mp4")
    p.add_argument("--grid", metavar="GEOTIFF",
                   help="draw a band of a GeoTIFF zephalor-grid wrote on the map, with a colour bar")
    p.add_argument("--band", type=int, default=1, help="with --grid: the band (default 1)")
    p.add_argument("--log", action="store_true", help="with --grid: a logarithmic colour scale "
                   "(cells of zero or less, and those below --decades of the largest, left blank)")
    p.add_argument("--decades", type=float, default=4.0,
                   help="with --grid --log: the powers of ten below the largest value drawn (4)")
    p.add_argument("--source", action="append",
                   help="with --map or --animate: only this source (repeatable)")
    p.add_argument("--resolution", default="l", choices=["c", "l", "i"],
                   help="with --map or --animate: GSHHG resolution, crude, low or intermediate "
                   "(default l)")
    p.add_argument("--no-coast", action="store_true", help="with --map or --animate: no "
                   "coastlines or borders")
    p.add_argument("--step", type=float, metavar="MINUTES",
                   help="with --animate: one frame every MINUTES (default: one per snapshot "
                   f"time, or a whole number of minutes giving at most {MAX_FRAMES} frames)")
    p.add_argument("--fps", type=float, default=5.0, help="with --animate: frames per second "
                   "(default 5)")
    p.add_argument("--tail", type=int, default=5, help="with --animate: positions in a puff's "
                   "tail, its current one included (default 5; 1 for none)")
    p.add_argument("--crs", help="with --animate: the model's CRS (as zephalor-gis --show-crs "
                   "prints it, PROJ or WKT) for circles projected exactly; default: the scale "
                   "read from the dataset's x, y against its positions")
    p.add_argument("--sigma-units", choices=["header", "m"], default="header",
                   help="with --animate: sigma_y in the header's units, those of x and y "
                   "(default), or in metres")
    p.add_argument("--jobs", type=int, default=None, help="with --animate: processes drawing "
                   "frames (default: the processors available, when there are many frames)")
    p.add_argument("--overwrite", action="store_true", help="with --animate: replace OUTPUT")
    p.add_argument("--width", type=int, default=800, help="width in pixels (default 800)")
    p.add_argument("--height", type=int, default=600, help="height in pixels (default 600)")
    p.add_argument("--dpi", type=int, default=100, help="resolution (default 100)")
    # For the checks: the frame as drawn and the caption as JSON; the frame rule of earlier
    # versions, which could leave points out, to show that the checks catch it.
    p.add_argument("--frame-report", help=argparse.SUPPRESS)
    p.add_argument("--frame-rule", default="widen", choices=["widen", "datalim"],
                   help=argparse.SUPPRESS)
    a = p.parse_args(argv)
    if a.width < 100 or a.height < 100 or a.dpi < 10:
        p.error("the picture must be at least 100x100 pixels at 10 dpi or more")
    if a.grid:
        if a.map or a.animate or a.plotfile:
            p.error("--grid draws its GEOTIFF alone: no PLOTFILE, --map or --animate with it")
        a.output = a.output or "grid.png"
        if os.path.splitext(a.output)[1].lower() not in (".png", ".svg"):
            p.error(f"output must end in .png or .svg, not '{a.output}'")
        try:
            meta, cells = draw_grid(a.grid, a.output, a.band, a.log, a.width, a.height, a.dpi,
                                    a.resolution, not a.no_coast, report=a.frame_report,
                                    decades=a.decades)
        except (OSError, PlotFileError) as e:
            print(f"plot_tracks.py: {e}", file=sys.stderr)
            return 1
        print(f"{a.output}: band {a.band} of {a.grid}, {meta['measure'] or '?'} of "
              f"{meta['source'] or '?'}, {cells} cells")
        return 0
    if a.plotfile is None:
        p.error("a PLOTFILE (or, with --map or --animate, a dataset) is needed")
    if a.animate:
        if a.map or a.output:
            p.error("--animate writes its own OUTPUT: no --map or -o with it")
        ext = os.path.splitext(a.animate)[1].lower()
        if ext not in (".gif", ".mp4"):
            p.error(f"the animation must end in .gif or .mp4, not '{a.animate}'")
        if a.step is not None and not (a.step > 0 and math.isfinite(a.step)):
            p.error("--step must be a positive number of minutes")
        if not (a.fps > 0 and a.fps <= 100) or a.tail < 1 or (a.jobs is not None and a.jobs < 1):
            p.error("--fps must lie in (0, 100], --tail and --jobs must be at least 1")
        if ext == ".mp4" and (a.width % 2 or a.height % 2):
            p.error("an MP4 needs an even width and height")
        if os.path.exists(a.animate) and not a.overwrite:
            print(f"plot_tracks.py: {a.animate} exists: give --overwrite to replace it",
                  file=sys.stderr)
            return 1
        try:
            data = read_gis_points(a.plotfile, a.source)
            if data.empty:
                raise PlotFileError(f"{a.plotfile}: no point with a position"
                                    + (" of the sources chosen" if a.source else ""))
            info = animate(data, a.animate, width=a.width, height=a.height, dpi=a.dpi,
                           resolution=a.resolution, coast=not a.no_coast, step=a.step,
                           fps=a.fps, tail=a.tail, crs=a.crs, jobs=a.jobs,
                           sigma_units=a.sigma_units)
        except (OSError, PlotFileError) as e:
            print(f"plot_tracks.py: {e}", file=sys.stderr)
            return 1
        print(f"{a.animate}: {info['frames']} frames at {a.fps:g} per second, "
              f"{info['width']}x{info['height']}, {info['bytes']} bytes; {info['note']}")
        return 0
    if a.output is None:
        a.output = "tracks_map.png" if a.map else "tracks.png"
    ext = os.path.splitext(a.output)[1].lower()
    if ext not in (".png", ".svg"):
        p.error(f"output must end in .png or .svg, not '{a.output}'")
    if a.map:
        try:
            data = read_gis_points(a.plotfile, a.source)
            if data.empty:
                raise PlotFileError(f"{a.plotfile}: no point with a position"
                                    + (" of the sources chosen" if a.source else ""))
            npuffs, nrecs, sources = draw_map(data, a.output, a.width, a.height, a.dpi,
                                              a.resolution, not a.no_coast,
                                              rule=a.frame_rule, report=a.frame_report)
        except (OSError, PlotFileError) as e:
            print(f"plot_tracks.py: {e}", file=sys.stderr)
            return 1
        print(f"{a.output}: {npuffs} puffs, {nrecs} track records of {', '.join(sources)}")
        return 0
    try:
        info, data = read_plot_file(a.plotfile)
        npuffs, nrecs = draw(info, data, a.output, a.width, a.height, a.dpi,
                             report=a.frame_report)
    except (OSError, PlotFileError) as e:
        print(f"plot_tracks.py: {e}", file=sys.stderr)
        return 1
    print(f"{a.output}: {npuffs} puffs, {nrecs} track records of {info['source']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
