#!/usr/bin/python3
"""GIS export benchmark: zephalor-gis against the Python route, side by side.

    /usr/bin/python3 bench/gis_bench.py [--build build/release] [--dir DIR] [--runs 3]
                                        [--format gpkg|fgb]... [--baseline PROGRAM]
                                        [--no-python]
    /usr/bin/python3 bench/gis_bench.py --outputs [--build ...] [--dir DIR] [--runs 3]

The case-A track file of bench/e2e_bench.py (one source, 2,000,000 track records, LCC) is
exported to GeoPackage and to FlatGeobuf, both layers (a point per track record, a line
per puff), in WGS 84 longitude and latitude with the times in UTC, twice per run:

  zephalor-gis  TRACK OUT --overwrite
  Python        zephalor's plot file (made by zephalor from the same track file, its time
                counted too) read with pandas, the projection written by hand from the
                header lines, x and y through pyproj, the times through pandas, the points
                and the lines per puff written with geopandas to_file (osgeo.ogr where
                geopandas is missing)

With --baseline, another build of zephalor-gis (an earlier one, say) runs on the same
file in the same alternation, and its records per second are set against this one's;
--no-python leaves the Python route out (it takes minutes for a GeoPackage).

The commands alternate, run by run. Printed per format: the median wall time of each,
track records per second, the ratio of the medians and the median of the paired ratios,
the peak resident memory of zephalor-gis, and whether both outputs hold the same number
of points and lines.

With --outputs, zephalor-gis alone writes case A to each of its outputs, the commands
alternating run by run: KML and KMZ (through libkml, a folder per source with times
and styles), today's KML (GDAL's KML driver, --format KML, as zephalor-gis wrote
.kml before), GeoPackage with and without its QGIS style, shapefile, CSV with .csvt.
Printed per output: the median wall time, track records per second, the ratio to today's
KML, the peak resident memory and the size of the files written.

The track file is made by bench/e2e_bench.py's generator when it is
missing (kept in DIR, default BUILD/bench-data). Needs Debian's python3-gdal,
python3-pandas, python3-pyproj and python3-geopandas (or only python3-gdal for the
osgeo.ogr variant of the Python route).
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

# The Python route, run in a fresh interpreter: argv = plot file, output, driver name.
ROUTE = r'''
import sys, time
plot, out, driver = sys.argv[1], sys.argv[2], sys.argv[3]
import numpy as np
import pandas as pd
import pyproj

# The header: the column-name line ends it; the projection follows the comment lines.
with open(plot, encoding="latin-1") as f:
    head = []
    for line in f:
        head.append(line.rstrip("\r\n"))
        if line.startswith("SS_DATHR"):
            break
ncomment = int(head[1].split()[0])
proj = head[2 + ncomment].split()[0]
assert proj == "LCC", proj
def deg(t):
    return float(t[:-1]) * (-1.0 if t[-1] in "SW" else 1.0)
lat0, lon0, lat1, lat2 = (deg(t) for t in head[3 + ncomment].split())
fx, fy = (float(v) for v in head[4 + ncomment].split())
datum = head[5 + ncomment].split()[0]
units = head[6 + ncomment].split()[0]
tzone = head[7 + ncomment].strip()
radius = {"NWS-84": " +R=6370000", "ESR-S": " +R=6371000"}.get(datum, " +datum=WGS84")
crs = (f"+proj=lcc +lat_0={lat0} +lon_0={lon0} +lat_1={lat1} +lat_2={lat2} "
       f"+x_0={fx * 1000} +y_0={fy * 1000}{radius} +units={units.lower()} +no_defs")
offset = (1 if tzone[3] == "+" else -1) * (int(tzone[4:6]) * 60 + int(tzone[6:8]))

cols = ["SS_DATHR", "SS_Sec", "X", "Y", "SIG-Y", "SIG-Z", "AGE-SEC", "Z", "ZI", "PF-CODE",
        "DATHR-B", "SEC-B", "DATHR-E", "SEC-E", "IPNUM"]
df = pd.read_csv(plot, sep=r"\s+", skiprows=len(head), header=None, names=cols)
to_wgs84 = pyproj.Transformer.from_crs(crs, "EPSG:4326", always_xy=True)
lon, lat = to_wgs84.transform(df["X"].to_numpy(), df["Y"].to_numpy())
def utc(dathr, sec):
    t = pd.to_datetime(dathr.astype(str), format="%Y%m%d%H") + pd.to_timedelta(sec, unit="s")
    return (t - pd.Timedelta(minutes=offset)).dt.tz_localize("UTC")
source = head[8 + ncomment][:16].strip()
points = pd.DataFrame({
    "source": source, "type": int(head[8 + ncomment][16:22]),
    "number": int(head[8 + ncomment][22:28]), "puff": df["IPNUM"],
    "time": utc(df["SS_DATHR"], df["SS_Sec"]), "ss_dathr": df["SS_DATHR"],
    "ss_sec": df["SS_Sec"], "x": df["X"], "y": df["Y"], "sigma_y": df["SIG-Y"],
    "sigma_z": df["SIG-Z"], "age_s": df["AGE-SEC"], "z": df["Z"], "zi": df["ZI"],
    "code": df["PF-CODE"], "period_begin": utc(df["DATHR-B"], df["SEC-B"]),
    "period_end": utc(df["DATHR-E"], df["SEC-E"])})
one_file = driver == "GPKG"
points_out = out if one_file else out.replace(".fgb", "_points.fgb")
tracks_out = out if one_file else out.replace(".fgb", "_tracks.fgb")
try:
    import geopandas as gpd
    from shapely.geometry import LineString
except ImportError:
    gpd = None
if gpd is not None:
    gdf = gpd.GeoDataFrame(points, geometry=gpd.points_from_xy(lon, lat), crs="EPSG:4326")
    gdf.to_file(points_out, layer="track_points", driver=driver)
    groups = points.groupby("puff", sort=True).indices
    lines = gpd.GeoDataFrame({
        "source": source, "puff": list(groups),
        "first_time": [points["time"].iloc[i[0]] for i in groups.values()],
        "last_time": [points["time"].iloc[i[-1]] for i in groups.values()],
        "records": [len(i) for i in groups.values()]},
        geometry=[LineString(np.column_stack((lon[i], lat[i]))) for i in groups.values()],
        crs="EPSG:4326")
    lines.to_file(tracks_out, layer="puff_tracks", driver=driver)
else:
    from osgeo import ogr, osr
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(4326)
    srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    drv = ogr.GetDriverByName(driver)
    ds = drv.CreateDataSource(points_out)
    lyr = ds.CreateLayer("track_points", srs, ogr.wkbPoint)
    for c in points.columns:
        lyr.CreateField(ogr.FieldDefn(c, ogr.OFTString if c == "source" else
                        ogr.OFTDateTime if "time" in c or "period" in c else
                        ogr.OFTReal if c in "x y sigma_y sigma_z age_s z zi".split() else ogr.OFTInteger))
    ds.StartTransaction()
    defn = lyr.GetLayerDefn()
    values = [points[c].astype(str).to_numpy() if points[c].dtype.kind == "M" else points[c].to_numpy()
              for c in points.columns]
    for k in range(len(points)):
        f = ogr.Feature(defn)
        for i, v in enumerate(values):
            f.SetField(i, v[k].item() if hasattr(v[k], "item") else str(v[k]))
        g = ogr.Geometry(ogr.wkbPoint)
        g.AddPoint_2D(float(lon[k]), float(lat[k]))
        f.SetGeometry(g)
        lyr.CreateFeature(f)
    ds.CommitTransaction()
    if not one_file:
        ds = None
        ds = drv.CreateDataSource(tracks_out)
    lyr = ds.CreateLayer("puff_tracks", srs, ogr.wkbLineString)
    lyr.CreateField(ogr.FieldDefn("puff", ogr.OFTInteger))
    for puff, idx in points.groupby("puff", sort=True).indices.items():
        f = ogr.Feature(lyr.GetLayerDefn())
        f.SetField(0, int(puff))
        g = ogr.Geometry(ogr.wkbLineString)
        for i in idx:
            g.AddPoint_2D(float(lon[i]), float(lat[i]))
        f.SetGeometry(g)
        lyr.CreateFeature(f)
    ds = None
print("geopandas" if gpd is not None else "osgeo.ogr")
'''

FORMATS = {"gpkg": ("GPKG", "out.gpkg"), "fgb": ("FlatGeobuf", "out.fgb")}


def timed(argv, cwd):
    t0 = time.perf_counter_ns()
    r = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return (time.perf_counter_ns() - t0) / 1e9, r


def remove_outputs(d, name):
    stem, ext = os.path.splitext(name)
    for n in (name, f"{stem}_points{ext}", f"{stem}_tracks{ext}"):
        p = os.path.join(d, n)
        if os.path.exists(p):
            os.remove(p)


def counts(d, name):
    """(points, lines) in an output, read with osgeo.ogr."""
    from osgeo import ogr
    stem, ext = os.path.splitext(name)
    files = [name] if ext == ".gpkg" else [f"{stem}_points{ext}", f"{stem}_tracks{ext}"]
    n = {}
    for f in files:
        ds = ogr.Open(os.path.join(d, f))
        for i in range(ds.GetLayerCount()):
            lyr = ds.GetLayer(i)
            n[lyr.GetName()] = lyr.GetFeatureCount()
    points = sum(v for k, v in n.items() if "points" in k)
    lines = sum(v for k, v in n.items() if "tracks" in k)
    return points, lines


# name, extra arguments, files written (stem-relative)
OUTPUTS = [
    ("old.kml", ["--format", "KML"], ["old.kml"]),
    ("out.kml", [], ["out.kml"]),
    ("out.kmz", [], ["out.kmz"]),
    ("out.gpkg", [], ["out.gpkg"]),
    ("plain.gpkg", ["--no-style"], ["plain.gpkg"]),
    ("out.shp", [], [f"out_{k}.{e}" for k in ("points", "tracks") for e in ("shp", "shx", "dbf", "prj")]),
    ("out.csv", [], [f"out_{k}.{e}" for k in ("points", "tracks") for e in ("csv", "csvt")]),
]


def outputs_bench(gis, d, nrec, runs, outputs=OUTPUTS):
    times = {name: [] for name, _, _ in outputs}
    sizes, peaks = {}, {}
    for _ in range(runs):
        for name, extra, _ in outputs:
            t, r = timed([gis, "track.dat", name, "--overwrite"] + extra, d)
            if r.returncode != 0:
                sys.exit(f"zephalor-gis {name} exited with status {r.returncode}: {r.stderr}")
            times[name].append(t)
    for name, extra, files in outputs:
        sizes[name] = sum(os.path.getsize(os.path.join(d, f)) for f in files)
        rss = subprocess.run(["/usr/bin/time", "-f", "%M", gis, "track.dat", name, "--overwrite"] + extra,
                             cwd=d, capture_output=True, text=True)
        peaks[name] = int(rss.stderr.strip().splitlines()[-1]) / 1024
        for f in files:
            os.remove(os.path.join(d, f))
    base = statistics.median(times["old.kml"])
    for name, extra, _ in outputs:
        m = statistics.median(times[name])
        label = " ".join([name] + extra)
        print(f"  {label:24s} median {m:8.2f} s  {nrec / m:11,.0f} records/s  {m / base:5.2f}x "
              f"today's KML  peak {peaks[name]:8.1f} MiB  {sizes[name] / 1e6:9.1f} MB")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/release", help="build directory (default build/release)")
    ap.add_argument("--dir", default=None, help="where the track files are kept (default BUILD/bench-data)")
    ap.add_argument("--runs", type=int, default=3, help="runs of each command (default 3)")
    ap.add_argument("--format", action="append", choices=sorted(FORMATS), help="format (default both)")
    ap.add_argument("--baseline", help="another zephalor-gis to run side by side")
    ap.add_argument("--no-python", action="store_true", help="leave the Python route out")
    ap.add_argument("--outputs", action="store_true", help="zephalor-gis alone, to each of its outputs")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    args.dir = os.path.abspath(args.dir or os.path.join(build, "bench-data"))
    zephalor = os.path.join(build, "bin", "zephalor")
    trackgen = os.path.join(build, "bin", "zephalor-trackgen")
    gis = os.path.join(build, "bin", "zephalor-gis")
    for p in (zephalor, trackgen, gis):
        if not os.access(p, os.X_OK):
            sys.exit(f"{p} not found: build first (cmake --workflow --preset test)")
    import e2e_bench
    d, nrec, track_bytes, _ = e2e_bench.prepare("A", args, trackgen, zephalor)
    print(f"case A: {nrec:,} track records, track file {track_bytes / 1e6:.1f} MB; "
          f"{args.runs} alternating runs per format; {os.cpu_count()} cores")
    if args.outputs:
        outputs_bench(gis, d, nrec, args.runs)
        return
    ok = True
    for fmt in args.format or ["gpkg", "fgb"]:
        driver, name = FORMATS[fmt]
        ours, theirs, pyplot, base = [], [], [], []
        route = "?"
        theirs_counts = None
        for _ in range(args.runs):
            remove_outputs(d, name)
            t, r = timed([gis, "track.dat", name], d)
            if r.returncode != 0:
                sys.exit(f"zephalor-gis exited with status {r.returncode}: {r.stderr}")
            ours.append(t)
            ours_counts = counts(d, name)
            remove_outputs(d, name)
            if args.baseline:
                t, r = timed([os.path.abspath(args.baseline), "track.dat", name], d)
                if r.returncode != 0:
                    sys.exit(f"{args.baseline} exited with status {r.returncode}: {r.stderr}")
                base.append(t)
                base_counts = counts(d, name)
                remove_outputs(d, name)
                if base_counts != ours_counts:
                    sys.exit(f"the baseline wrote {base_counts}, zephalor-gis {ours_counts}")
            if args.no_python:
                continue
            tz, r = timed([zephalor], d)  # the plot file out.plt the Python route reads
            if r.returncode != 0:
                sys.exit(f"zephalor exited with status {r.returncode}")
            tp, r = timed(["/usr/bin/python3", "-c", ROUTE, "out.plt", name, driver], d)
            if r.returncode != 0:
                sys.exit(f"the Python route failed: {r.stderr}")
            route = r.stdout.strip()
            theirs.append(tz + tp)
            pyplot.append(tz)
            theirs_counts = counts(d, name)
        rss = subprocess.run(["/usr/bin/time", "-f", "%M", gis, "track.dat", name, "--overwrite"],
                             cwd=d, capture_output=True, text=True)
        peak = int(rss.stderr.strip().splitlines()[-1]) / 1024
        remove_outputs(d, name)
        mo = statistics.median(ours)
        print(f"{driver}: both layers, {ours_counts[0]:,} points and {ours_counts[1]:,} lines")
        print(f"  zephalor-gis        median {mo:8.2f} s  {nrec / mo:12,.0f} records/s")
        if base:
            mb = statistics.median(base)
            paired = statistics.median(b / o for b, o in zip(base, ours))
            print(f"  baseline            median {mb:8.2f} s  {nrec / mb:12,.0f} records/s ({args.baseline})")
            print(f"  records/s against the baseline: {mb / mo:.2f}x (medians), "
                  f"{paired:.2f}x (median of paired runs)")
        print(f"  zephalor-gis peak resident memory: {peak:.1f} MiB")
        if args.no_python:
            continue
        mt = statistics.median(theirs)
        paired = statistics.median(t / o for t, o in zip(theirs, ours))
        same = ours_counts == theirs_counts
        ok = ok and same
        print(f"  Python ({route:9s}) median {mt:8.2f} s  {nrec / mt:12,.0f} records/s "
              f"(zephalor's plot file {statistics.median(pyplot):.2f} s of it)")
        print(f"  speed-up: {mt / mo:.1f}x (medians), {paired:.1f}x (median of paired runs)")
        print(f"  same number of points and lines: {'yes' if same else 'NO'} (Python route: "
              f"{theirs_counts[0]:,} and {theirs_counts[1]:,})")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
