#!/usr/bin/python3
"""zephalor-gis's GeoPackage in QGIS, headless: its default style and the Temporal Controller.

    qgis_check.py ZEPHALOR_GIS NAMES_TRACK_TOOL TRACKFILE

Writes TRACKFILE (the plume-like example) and a track file of awkward source names (made by
NAMES_TRACK_TOOL) as GeoPackages and checks with PyQGIS (QGIS started once): both layers
open drawn by source (categorised on `source`, one category per source in the header's
order with the palette's colours, points small and lines thin); the temporal properties
of the style (points: instant from `time`; lines: `first_time` to `last_time`); a
temporal range at each snapshot time selects exactly that snapshot's points, also with
the snapshot at the very end of the range; the categories of the awkward names equal the
`source` values (but for a control character, U+FFFD in the style); `--no-style` writes
no style; a CSV's columns come typed through its .csvt. Exits with 77 (skipped) without QGIS.
"""
import os
import sqlite3
import subprocess
import sys
import tempfile

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
try:
    from qgis.core import (QgsApplication, QgsDateTimeRange, QgsFeatureRequest, QgsVectorLayer,
                           QgsVectorLayerTemporalContext, QgsVectorLayerTemporalProperties)
except ImportError:
    print("PyQGIS (python3-qgis) is not installed: skipped")
    sys.exit(77)

gis, names_tool, track = (os.path.abspath(a) for a in sys.argv[1:4])
failures = []
TAB10 = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2",
         "#7f7f7f", "#bcbd22", "#17becf"]


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what)


def xml(s):
    return "".join("\ufffd" if ord(c) < 32 and c not in "\t\n\r" else c for c in s)


def sources_in_order(layer):
    """The (type, number, source) of the layer's features, in the header's order."""
    return sorted({(f["type"], f["number"], f["source"]) for f in layer.getFeatures()})


def check_renderer(layer, what):
    r = layer.renderer()
    check(r.type() == "categorizedSymbol", f"{what}: renderer {r.type()}")
    if r.type() != "categorizedSymbol":
        return
    check(r.classAttribute() == "source", f"{what}: categorised on {r.classAttribute()}")
    cats = [(c.value(), c.label(), c.symbol().color().name()) for c in r.categories()]
    # Every source of these files has features, so the header's sources are those seen. A
    # control character, which XML cannot hold, is U+FFFD in the style.
    want = [(xml(s), xml(s), TAB10[k % 10]) for k, (_, _, s) in enumerate(sources_in_order(layer))]
    check(cats == want, f"{what}: categories {cats} != {want}")
    for c in r.categories():
        sym = c.symbol()
        if layer.geometryType() == 0:
            check(sym.size() <= 1.5, f"{what}: point size {sym.size()} mm")
        else:
            check(sym.width() <= 0.5, f"{what}: line width {sym.width()} mm")


def check_temporal(layer, mode, start, end, what):
    tp = layer.temporalProperties()
    check(tp.isActive(), f"{what}: temporal properties not active")
    check(tp.mode() == mode, f"{what}: temporal mode {tp.mode()} != {mode}")
    check(tp.startField() == start and tp.endField() == end,
          f"{what}: temporal fields {tp.startField()!r}, {tp.endField()!r}")


def selected(layer, rng):
    ctx = QgsVectorLayerTemporalContext()
    ctx.setLayer(layer)
    expr = layer.temporalProperties().createFilterString(ctx, rng)
    return sorted(f.id() for f in layer.getFeatures(QgsFeatureRequest().setFilterExpression(expr)))


def open_layer(path, name):
    layer = QgsVectorLayer(f"{path}|layername={name}", name, "ogr")
    check(layer.isValid(), f"{path} {name}: opens in QGIS")
    return layer


def check_dataset(path, what):
    points = open_layer(path, "track_points")
    tracks = open_layer(path, "puff_tracks")
    # What QGIS applies when it opens the layer: the style's renderer.
    check_renderer(points, f"{what} points")
    check_renderer(tracks, f"{what} lines")
    # A layer made here, unlike one the QGIS application adds, gets QGIS 3.22's temporal
    # properties of the data provider after the default style; loaded again, the style's.
    for layer in (points, tracks):
        msg, ok = layer.loadDefaultStyle()
        check(ok, f"{what} {layer.name()}: the default style loads: {msg}")
    check_temporal(points, QgsVectorLayerTemporalProperties.ModeFeatureDateTimeInstantFromField,
                   "time", "", f"{what} points")
    check_temporal(tracks, QgsVectorLayerTemporalProperties.ModeFeatureDateTimeStartAndEndFromFields,
                   "first_time", "last_time", f"{what} lines")

    feats = list(points.getFeatures())
    by_time = {}
    for f in feats:
        by_time.setdefault(f["time"].toMSecsSinceEpoch(), (f["time"], []))[1].append(f.id())
    lines = [(f.id(), f["first_time"].toMSecsSinceEpoch(), f["last_time"].toMSecsSinceEpoch())
             for f in tracks.getFeatures()]
    exact = 0
    for ms in sorted(by_time):
        t, want = by_time[ms]
        # The snapshot at the end of the range, at its beginning, and alone.
        for rng, where in ((QgsDateTimeRange(t.addSecs(-1), t, True, True), "end"),
                           (QgsDateTimeRange(t, t.addSecs(1), True, False), "beginning"),
                           (QgsDateTimeRange(t, t, True, True), "whole range")):
            got = selected(points, rng)
            check(got == want, f"{what}: {t.toString('yyyy-MM-ddTHH:mm:ss')} at the {where} "
                               f"of the range: {len(got)} points, want {len(want)}")
            exact += got == want
        want_lines = sorted(i for i, first, last in lines if first <= ms <= last)
        got_lines = selected(tracks, QgsDateTimeRange(t, t, True, True))
        check(got_lines == want_lines, f"{what}: lines at {t.toString('yyyy-MM-ddTHH:mm:ss')}: "
                                       f"{len(got_lines)}, want {len(want_lines)}")
    print(f"{what}: {len(by_time)} snapshot times, {exact} of {3 * len(by_time)} ranges exact; "
          f"{len(feats)} points, {len(lines)} lines")


app = QgsApplication([], False)
app.initQgis()
with tempfile.TemporaryDirectory() as tmp:
    os.symlink(os.path.abspath(track), os.path.join(tmp, "track.dat"))
    subprocess.run([names_tool, os.path.join(tmp, "names.dat")], check=True)
    for args in (["track.dat", "ex.gpkg"], ["names.dat", "names.gpkg"],
                 ["track.dat", "plain.gpkg", "--no-style"], ["names.dat", "c.csv"]):
        r = subprocess.run([gis] + args, cwd=tmp, capture_output=True, text=True)
        check(r.returncode == 0, f"{args}: exit status {r.returncode}: {r.stderr}")
    check_dataset(os.path.join(tmp, "ex.gpkg"), "example")
    check_dataset(os.path.join(tmp, "names.gpkg"), "names")
    # The CSV's .csvt: QGIS reads the columns typed.
    csv = QgsVectorLayer(os.path.join(tmp, "c_points.csv"), "csv", "ogr")
    types = {f.name(): f.typeName() for f in csv.fields()}
    check(types.get("time") == "DateTime" and types.get("type") == "Integer"
          and types.get("sigma_y") == "Real", f"CSV columns in QGIS: {types}")
    with sqlite3.connect(os.path.join(tmp, "plain.gpkg")) as db:
        n = db.execute("SELECT count(*) FROM sqlite_master WHERE name = 'layer_styles'").fetchone()
        check(n[0] == 0, "--no-style: a layer_styles table")

print("qgis_check: OK" if not failures else f"qgis_check: {len(failures)} failures")
# Out without QGIS's teardown, which may crash on layers Python has not freed yet.
sys.stdout.flush()
os._exit(1 if failures else 0)
