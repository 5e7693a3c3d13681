#!/usr/bin/python3
"""Gridding benchmark: zephalor-grid against the Python routes, side by side.

    /usr/bin/python3 bench/grid_bench.py [--build build/release] [--dir DIR] [--runs 3]

The case-A track file of bench/e2e_bench.py (one source, 2,000,000 track records, LCC) is
gridded on the tracks' extent (-900,150,-500,550 km) with 5-km cells (80 x 80), twice
(zephalor-trackgen writes sigma_y in metres: --sigma-units m):

  count      zephalor-grid TRACK count.tif --measure count, against what a Python user
             writes today: zephalor.open(TRACK).arrays() then numpy.histogram2d over the
             same edges (the reading included);
  footprint  zephalor-grid TRACK fp.tif --measure footprint, against a vectorised
             NumPy/SciPy erf route on the same records, read the same way: per chunk of
             records, the erf differences over a fixed window of the largest 6-sigma
             reach (scipy.special.erf), their outer products, added with numpy.bincount.

zephalor-grid runs on one thread (ZEPHALOR_THREADS=1) and on every core
(ZEPHALOR_THREADS=`nproc`), as a whole process (reading, the grid and writing the
GeoTIFF), and as TrackFile.grid in the interpreter (the same C++ code, without the
process and GDAL's start). Two comparisons: whole commands (the Python user's script run
as a process, from its start with its imports to the grid, against zephalor-grid's
process), and in the interpreter (the Python route from zephalor.open to the grid,
imports left out, against TrackFile.grid timed the same way). The commands alternate,
run by run; printed: the load average, the medians, the ratios of the medians, the peak
resident size of zephalor-grid, and whether the grids agree (count exactly, footprint to
1e-5 of its largest cell, float32 written).
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

EXTENT = (-900.0, 150.0, -500.0, 550.0)
CELL = 5.0

ROUTE = r'''
import sys, time
track, measure, out = sys.argv[1], sys.argv[2], sys.argv[3]
import numpy as np
import zephalor
x0, y0, x1, y1, cell = (float(v) for v in sys.argv[4:9])
nx, ny = round((x1 - x0) / cell), round((y1 - y0) / cell)
xe, ye = x0 + cell * np.arange(nx + 1), y0 + cell * np.arange(ny + 1)
if measure == "footprint":
    from scipy.special import erf
if len(sys.argv) > 9:  # the same grid from zephalor's own code, in the interpreter
    t0 = time.perf_counter()
    grid = zephalor.open(track).grid(measure, extent=(x0, y0, x1, y1), cell=cell,
                                     threads=int(sys.argv[9]), sigma_units="m", xarray=False)[0][0]
    print(time.perf_counter() - t0)
    sys.exit(0)
t0 = time.perf_counter()
a = zephalor.open(track).arrays()
x, y = a["x"].astype(np.float64), a["y"].astype(np.float64)
if measure == "count":
    grid, _, _ = np.histogram2d(y, x, bins=[ye, xe])
else:
    s = a["sig_y"].astype(np.float64) / 1000.0        # metres to km
    half = int(np.ceil(6.0 * s.max() / cell)) + 1     # cells each side of the centre's
    k = np.arange(-half, half + 2)
    grid = np.zeros(nx * ny)
    for lo in range(0, len(x), 20000):
        xs, ys, ss = x[lo:lo + 20000], y[lo:lo + 20000], s[lo:lo + 20000]
        i0 = np.floor((xs - x0) / cell).astype(np.int64)[:, None] + k[None, :]
        j0 = np.floor((ys - y0) / cell).astype(np.int64)[:, None] + k[None, :]
        inv = 1.0 / (ss * np.sqrt(2.0))
        ex = erf((x0 + cell * np.clip(i0, 0, nx) - xs[:, None]) * inv[:, None])
        ey = erf((y0 + cell * np.clip(j0, 0, ny) - ys[:, None]) * inv[:, None])
        px, py = 0.5 * np.diff(ex, axis=1), 0.5 * np.diff(ey, axis=1)
        ic, jc = np.clip(i0[:, :-1], 0, nx - 1), np.clip(j0[:, :-1], 0, ny - 1)
        w = (py[:, :, None] * px[:, None, :]).ravel()
        cells = (jc[:, :, None] * nx + ic[:, None, :]).ravel()
        grid += np.bincount(cells, weights=w, minlength=nx * ny)
    grid = grid.reshape(ny, nx)
t = time.perf_counter() - t0
np.save(out, grid)
print(t)
'''


def timed(argv, env=None):
    t0 = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, capture_output=True, text=True, env=env)
    t = time.perf_counter() - t0
    if p.returncode != 0:
        sys.exit(f"{argv[0]} exited with {p.returncode}: {p.stderr}")
    return t, int(p.stderr.strip().splitlines()[-1])


def python_route(pyenv, track, measure, out, threads=None):
    """The route's time inside its interpreter, and the whole process's (start, imports)."""
    t0 = time.perf_counter()
    p = subprocess.run([sys.executable, "-c", ROUTE, track, measure, out,
                        *(str(v) for v in EXTENT), str(CELL), *([threads] if threads else [])],
                       capture_output=True, text=True, env=pyenv, check=True)
    return float(p.stdout.strip()), time.perf_counter() - t0


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "unknown"


def read_band(path):
    from osgeo import gdal  # pylint: disable=import-outside-toplevel
    import numpy as np  # pylint: disable=import-outside-toplevel
    ds = gdal.Open(path)
    return np.flipud(ds.GetRasterBand(1).ReadAsArray().astype(np.float64))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    ap.add_argument("--dir", default=None)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    args.dir = args.dir or os.path.join(build, "bench-data")
    bindir = os.path.join(build, "bin")
    trackgen, grid = os.path.join(bindir, "zephalor-trackgen"), os.path.join(bindir, "zephalor-grid")
    zephalor = os.path.join(bindir, "zephalor")
    import e2e_bench  # pylint: disable=import-outside-toplevel
    d, nrec, track_bytes, _ = e2e_bench.prepare("A", args, trackgen, zephalor)
    track = os.path.join(d, "track.dat")
    cores = os.cpu_count() or 1
    nproc = subprocess.run(["nproc"], capture_output=True, text=True).stdout.strip()
    pyenv = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    extent = ",".join(str(v) for v in EXTENT)
    print(f"case A: {nrec:,} track records, track file {track_bytes / 1e6:.1f} MB; grid "
          f"{extent} km, cells of {CELL:g} km; nproc {nproc}; {args.runs} rounds")
    import numpy as np  # pylint: disable=import-outside-toplevel
    ok = True
    for measure in ("count", "footprint"):
        out = os.path.join(d, f"grid-{measure}.tif")
        cmd = [grid, track, out, "--measure", measure, "--extent", extent, "--cell", str(CELL),
               "--sigma-units", "m", "--overwrite"]
        times = {"1": [], nproc: [], "python": [], "script": [], "grid1": [], "gridn": []}
        peak = 0
        loads = []
        for _ in range(args.runs):
            loads.append(load_average())
            for threads in ("1", nproc):
                t, rss = timed(cmd, dict(os.environ, ZEPHALOR_THREADS=threads))
                times[threads].append(t)
                peak = max(peak, rss)
            inner, whole = python_route(pyenv, track, measure, os.path.join(d, f"py-{measure}.npy"))
            times["python"].append(inner)
            times["script"].append(whole)
            times["grid1"].append(python_route(pyenv, track, measure, "-", "1")[0])
            times["gridn"].append(python_route(pyenv, track, measure, "-", nproc)[0])
        mine = read_band(out)
        theirs = np.load(os.path.join(d, f"py-{measure}.npy"))
        if measure == "count":
            agree = np.array_equal(mine, theirs)
        else:
            agree = np.allclose(mine, theirs, rtol=0, atol=1e-5 * theirs.max())
        ok = ok and agree
        med = {k: statistics.median(v) for k, v in times.items()}
        print(f"  {measure} (load average at the rounds' starts: {'; '.join(loads)}):")
        print("    whole commands, as processes:")
        print(f"      the Python script       {med['script']:7.3f} s")
        for threads in ("1", nproc):
            label = f"zephalor-grid, {threads} thread" + ("s" if threads != "1" else "")
            print(f"      {label:23s} {med[threads]:7.3f} s  {med['script'] / med[threads]:6.1f}x")
        print("    in the interpreter, from zephalor.open to the grid:")
        print(f"      the Python route        {med['python']:7.3f} s")
        for key, threads in (("grid1", "1"), ("gridn", nproc)):
            label = f"TrackFile.grid, {threads} thr."
            print(f"      {label:23s} {med[key]:7.3f} s  {med['python'] / med[key]:6.1f}x")
        print(f"    peak RSS of zephalor-grid {peak / 1024:.0f} MB; grids agree: {'yes' if agree else 'NO'}")
    if not ok:
        sys.exit("grid_bench: the grids differ")
    del cores


if __name__ == "__main__":
    main()
