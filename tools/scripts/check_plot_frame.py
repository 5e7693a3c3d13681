#!/usr/bin/python3
"""Checks a picture of plot_tracks.py against the data it was drawn from.

usage: check_plot_frame.py REPORT.json (--plot PLOTFILE | --gis DATASET)

REPORT.json is what plot_tracks.py --frame-report wrote: the frame as drawn (the axis
limits after drawing) and the caption. The data are read here on their own, not through
plot_tracks.py: every position (X, Y of a plot file's data lines; the longitude and
latitude of a zephalor-gis dataset's track_points) must lie inside the frame, and the
caption's "N puffs, M track records" must be the data's counts. Exit status 1, with the
points left out, when either fails.
"""
import argparse
import json
import math
import re
import sys


def plot_file_points(path):
    """(puff, x, y) of every data line with finite X and Y."""
    points, data = [], False
    with open(path, "r", encoding="latin-1", newline="") as f:
        for line in f:
            words = line.split()
            if not data:
                data = words[:1] == ["SS_DATHR"]
                continue
            if len(words) != 15:
                continue
            try:
                x, y = float(words[2]), float(words[3])
            except ValueError:
                continue
            if math.isfinite(x) and math.isfinite(y):
                points.append((words[14], x, y))
    return points


def gis_points(path):
    """((source, puff), lon, lat) of every point of track_points with a geometry."""
    from osgeo import ogr
    ds = ogr.Open(path)
    if ds is None:
        sys.exit(f"check_plot_frame: {path}: GDAL cannot open it")
    layer = ds.GetLayerByName("track_points")
    points = []
    for f in layer:
        g = f.GetGeometryRef()
        if g is not None and not g.IsEmpty():
            points.append(((f.GetField("type"), f.GetField("number"), f.GetField("puff")),
                           g.GetX(), g.GetY()))
    return points


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    ap.add_argument("report")
    src = ap.add_mutually_exclusive_group(required=True)
    src.add_argument("--plot")
    src.add_argument("--gis")
    a = ap.parse_args()
    with open(a.report, encoding="utf-8") as f:
        report = json.load(f)
    points = plot_file_points(a.plot) if a.plot else gis_points(a.gis)
    (x0, x1), (y0, y1) = sorted(report["x"]), sorted(report["y"])
    outside = [p for p in points if not (x0 <= p[1] <= x1 and y0 <= p[2] <= y1)]
    failed = False
    if outside:
        failed = True
        print(f"check_plot_frame: {len(outside)} of {len(points)} points "
              f"({len({p[0] for p in outside})} puffs) lie outside the frame "
              f"x {x0:.6g} to {x1:.6g}, y {y0:.6g} to {y1:.6g}:", file=sys.stderr)
        for p in outside[:20]:
            print(f"  puff {p[0]} at {p[1]:.6g}, {p[2]:.6g}", file=sys.stderr)
    m = re.search(r"(\d+) puffs, (\d+) track records", report["caption"])
    npuffs, nrecs = len({p[0] for p in points}), len(points)
    if not m:
        failed = True
        print(f"check_plot_frame: the caption gives no counts: {report['caption']!r}", file=sys.stderr)
    elif (int(m.group(1)), int(m.group(2))) != (npuffs, nrecs):
        failed = True
        print(f"check_plot_frame: the caption says {m.group(0)}, the data hold {npuffs} puffs, "
              f"{nrecs} track records", file=sys.stderr)
    if failed:
        return 1
    print(f"check_plot_frame: {nrecs} points of {npuffs} puffs inside the frame, as the caption says")
    return 0


if __name__ == "__main__":
    sys.exit(main())
