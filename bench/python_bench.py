#!/usr/bin/python3
"""Benchmark of the Python package: TrackFile.tracks() against pandas.read_csv, and the
map: tracks(lonlat=True) and geodataframe() against the points made by geopandas.

    /usr/bin/python3 bench/python_bench.py [--build build/release] [--dir DIR] [--runs 5]
                                           [--map-runs 3] [--no-map]

On the case-A file of bench/e2e_bench.py (one source, 2,000,000 track records, generated
into BUILD/bench-data/ by that script's code when missing) and the plot file zephalor
writes for it, with both files in the page cache, alternates run by run:
  tracks    = zephalor.open(TRACK).tracks(), a new TrackFile each time (the header, the
              count of every source's records, the records read into arrays, the
              DataFrame on them);
  read_csv  = pandas.read_csv on the plot file, as the README shows it (whitespace
              separated, the header lines skipped, the 15 column names given).
Prints the median wall time of each, the ratio of the medians and the median of the
paired ratios. Then, alternating likewise (--map-runs times; --no-map leaves it out):
  lonlat        = tracks(lonlat=True), the time it adds to tracks();
  geodataframe  = geodataframe(), its points made by the compiled core;
  points_from_xy = the same GeoDataFrame with its points made by geopandas.points_from_xy
                  (with shapely 1.8 and no pygeos, one shapely Point a record in Python),
                  the route geodataframe() took before and takes without the core's. Then, each in a fresh interpreter, the peak resident memory that
tracks(), arrays() and read_csv add to the interpreter (VmHWM of /proc/self/status,
reset after the imports), against the size of the arrays, and that geodataframe() adds
(both routes), against the size of the DataFrame it wraps.
Run with the interpreter the package was built for; build first with
`cmake --workflow --preset test`.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

COLUMNS = ["SS_DATHR", "SS_Sec", "X", "Y", "SIG-Y", "SIG-Z", "AGE-SEC", "Z", "ZI",
           "PF-CODE", "DATHR-B", "SEC-B", "DATHR-E", "SEC-E", "IPNUM"]

# Run in a fresh interpreter: prints the peak memory added by one call, in bytes, and the
# arrays' size.
MEMORY_PROBE = r"""
import sys
import numpy, pandas, zephalor
what, track, plot = sys.argv[1:4]

def vm(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024

with open(plot, encoding="latin-1") as f:
    nhead = next(i for i, line in enumerate(f, 1) if line.startswith("SS_DATHR"))
cols = %r
with open("/proc/self/clear_refs", "w") as f:  # the peak starts again from now
    f.write("5")
base = vm("VmRSS")
if what == "tracks":
    r = zephalor.open(track).tracks()
elif what == "geodataframe":
    r = zephalor.open(track).geodataframe()
elif what == "points_from_xy":
    r = by_points_from_xy(zephalor.open(track))
elif what == "arrays":
    r = zephalor.open(track).arrays()
else:
    r = pandas.read_csv(plot, sep=r"\s+", skiprows=nhead, header=None, names=cols)
peak = vm("VmHWM") - base
if what == "arrays":
    size, rows = sum(a.nbytes for a in r.values()), len(r["x"])
else:
    size, rows = int(r.memory_usage(index=False).sum()), len(r)
print(peak, size, rows)
""" % COLUMNS

# geodataframe() with its points made by geopandas, as it was made before the core made
# them (and is made where the core is built without GEOS).
POINTS_FROM_XY = r"""
def by_points_from_xy(tf):
    from zephalor import _trackfile
    import geopandas, pyproj
    df = tf.tracks()
    x, y, placed = tf._transformed(pyproj, df["x"].to_numpy(), df["y"].to_numpy(), "EPSG:4326")
    points = geopandas.points_from_xy(x, y, crs="EPSG:4326")
    points[~placed] = None
    return geopandas.GeoDataFrame(df, geometry=points, crs="EPSG:4326")
"""
MEMORY_PROBE = MEMORY_PROBE.replace("with open(plot", POINTS_FROM_XY + "\nwith open(plot", 1)


def median_times(args, track, plot):
    import pandas
    import zephalor
    with open(plot, encoding="latin-1") as f:
        nhead = next(i for i, line in enumerate(f, 1) if line.startswith("SS_DATHR"))
    t_mod, t_csv = [], []
    n = 0
    for _ in range(args.runs):
        t0 = time.perf_counter()
        df = zephalor.open(track).tracks()
        t_mod.append(time.perf_counter() - t0)
        n = len(df)
        del df
        t0 = time.perf_counter()
        csv = pandas.read_csv(plot, sep=r"\s+", skiprows=nhead, header=None, names=COLUMNS)
        t_csv.append(time.perf_counter() - t0)
        if len(csv) != n:
            sys.exit("read_csv found %d rows, tracks() %d" % (len(csv), n))
        del csv
    return n, t_mod, t_csv


def map_times(args, track):
    import zephalor
    scope = {}
    exec(POINTS_FROM_XY, scope)
    by_points_from_xy = scope["by_points_from_xy"]
    t = {"tracks": [], "lonlat": [], "geodataframe": [], "points_from_xy": []}
    for _ in range(args.map_runs):
        for name, call in (("tracks", lambda tf: tf.tracks()),
                           ("lonlat", lambda tf: tf.tracks(lonlat=True)),
                           ("geodataframe", lambda tf: tf.geodataframe()),
                           ("points_from_xy", by_points_from_xy)):
            tf = zephalor.open(track)
            t0 = time.perf_counter()
            r = call(tf)
            t[name].append(time.perf_counter() - t0)
            del r
    return t


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/release", help="build directory (default build/release)")
    ap.add_argument("--dir", default=None, help="where the track files are kept (default BUILD/bench-data)")
    ap.add_argument("--runs", type=int, default=5, help="runs of each (default 5, at least 3)")
    ap.add_argument("--map-runs", type=int, default=3, help="runs of each map call (default 3)")
    ap.add_argument("--no-map", action="store_true", help="leave tracks(lonlat=True) and geodataframe() out")
    args = ap.parse_args()
    if args.runs < 3:
        ap.error("--runs must be at least 3")
    build = os.path.abspath(args.build)
    args.dir = os.path.abspath(args.dir or os.path.join(build, "bench-data"))
    sys.path.insert(0, os.path.join(build, "python"))
    sys.path.insert(0, HERE)
    try:
        import zephalor
        print("zephalor", zephalor.__version__, "from", os.path.dirname(zephalor.__file__))
    except ImportError as e:
        sys.exit("cannot import zephalor from %s/python (%s): build first" % (build, e))
    import e2e_bench

    zephalor_bin = os.path.join(build, "bin", "zephalor")
    trackgen = os.path.join(build, "bin", "zephalor-trackgen")
    d, nrec, track_bytes, plot_bytes = e2e_bench.prepare("A", args, trackgen, zephalor_bin)
    track = os.path.join(d, "track.dat")
    plot = os.path.join(d, "expected.plt")

    n, t_mod, t_csv = median_times(args, track, plot)
    mm, mc = statistics.median(t_mod), statistics.median(t_csv)
    paired = statistics.median(c / m for m, c in zip(t_mod, t_csv))
    print("case A: %s track records, track file %.1f MB, plot file %.1f MB, %d alternating runs, nproc %d"
          % (format(n, ","), track_bytes / 1e6, plot_bytes / 1e6, args.runs, os.cpu_count()))
    print("  tracks()   median %7.3f s  %6.1f ns/record" % (mm, mm * 1e9 / n))
    print("  read_csv   median %7.3f s  %6.1f ns/record" % (mc, mc * 1e9 / n))
    print("  ratio read_csv/tracks(): %.1f (medians), %.1f (median of paired runs)" % (mc / mm, paired))

    if not args.no_map:
        t = map_times(args, track)
        med = {k: statistics.median(v) for k, v in t.items()}
        print("  map, %d alternating runs:" % args.map_runs)
        print("  tracks(lonlat=True) median %7.3f s, %.3f s more than tracks() (median of paired runs)"
              % (med["lonlat"], statistics.median(a - b for a, b in zip(t["lonlat"], t["tracks"]))))
        print("  geodataframe()      median %7.3f s" % med["geodataframe"])
        print("  points_from_xy      median %7.3f s" % med["points_from_xy"])
        print("  ratio points_from_xy/geodataframe(): %.1f (medians), %.1f (median of paired runs)"
              % (med["points_from_xy"] / med["geodataframe"],
                 statistics.median(b / a for a, b in zip(t["geodataframe"], t["points_from_xy"]))))

    whats = ("tracks", "arrays", "read_csv") + (() if args.no_map else ("geodataframe", "points_from_xy"))
    for what in whats:
        out = subprocess.run([sys.executable, "-c", MEMORY_PROBE, what, track, plot], check=True,
                             capture_output=True, text=True,
                             env=dict(os.environ, PYTHONPATH=os.path.join(build, "python"))).stdout.split()
        peak, size, rows = int(out[0]), int(out[1]), int(out[2])
        if rows != n:
            sys.exit("%s gave %d rows, not %d" % (what, rows, n))
        label = what + "()" if what not in ("read_csv", "points_from_xy") else what
        if what in ("geodataframe", "points_from_xy"):
            # Against the DataFrame it wraps: the columns but the geometry.
            size = frame_bytes
        elif what == "tracks":
            frame_bytes = size
        print("  %-14s peak memory added %7.1f MiB, %s %7.1f MiB (%.2f x)"
              % (label, peak / 2**20, "the DataFrame's" if what in ("geodataframe", "points_from_xy")
                 else "its data", size / 2**20, peak / size))


if __name__ == "__main__":
    main()
