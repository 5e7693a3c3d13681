#!/usr/bin/python3
"""CF trajectories and many runs: the .nc writer, to_xarray() and read_tracks() on dask.

    /usr/bin/python3 bench/cf_bench.py [--build build/release] [--dir DIR] [--runs 3]
                                       [--files 16] [--records 1000000] [--workers 4]
                                       [--part writers,xarray,costs,dask]
                                       [--compression default|None|lz4]

writers  The case-A track file of bench/e2e_bench.py (one source, 2,000,000 track records,
         LCC) written by zephalor-gis as .nc (CF trajectories, ZLEVEL 1), .gpkg and .fgb,
         the three alternating run by run: median wall time, records per second, the
         size of the output (both files for FlatGeobuf).
xarray   On the same file: TrackFile.to_xarray() against xarray.open_dataset(OUT.nc).load()
         of the file zephalor-gis wrote, alternating: medians and their ratio.
costs    What one run costs, per track record on the first of the many-run files and per
         file on the bundled example (384 records: start, header, writing): zephalor (one
         source of ten), zephalor-split (all ten), zephalor-gis .nc and .gpkg, and
         TrackFile.tracks() in a fresh interpreter.
dask     FILES track files of RECORDS track records each (10 sources, LCC, made with
         zephalor-trackgen once and kept in DIR/runs), read_tracks(FILES) on a
         distributed.LocalCluster of WORKERS worker processes (one thread each) against one
         of 1 worker process, the two alternating run by run: the files read with the rows
         kept on the workers (map_partitions(len)), a groupby mean, compute() of every
         row into the client (the first in the client process, and the median of three
         more after it: a session's later ones), then the parts of compute(): the partitions persisted on
         the workers and gathered straight from them into the client (as compute()
         brings them) without joining them, and the same number of random bytes in numpy
         arrays gathered the same way (what moving the bytes into the one client process
         costs, whatever they hold); medians, the
         ratio of the medians and the median of the paired ratios. --compression sets
         dask's distributed.comm.compression (default: leave dask's own, lz4 where
         installed) for the cluster and the client.

Printed first: nproc and the load average. The files stay in DIR (default
BUILD/bench-data), in the page cache for the runs.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)


def timed(argv, cwd=None, env=None):
    t0 = time.perf_counter()
    r = subprocess.run(argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if r.returncode != 0:
        sys.exit("%s: status %d: %s" % (" ".join(argv), r.returncode, r.stderr.decode()))
    return time.perf_counter() - t0


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 22):
            pass


def size_of(paths):
    return sum(os.path.getsize(p) for p in paths if os.path.exists(p))


def writers(args, gis, track, nrec):
    d = os.path.dirname(track)
    outs = {"nc": ["out.nc"], "gpkg": ["out.gpkg"], "fgb": ["out_points.fgb", "out_tracks.fgb"]}
    times = {k: [] for k in outs}
    for r in range(args.runs):
        order = list(outs) if r % 2 == 0 else list(reversed(outs))
        for k in order:
            times[k].append(timed([gis, track, os.path.join(d, "out." + k), "--overwrite"]))
    print("\n.nc writer, case A (%s records), zephalor-gis TRACK OUT --overwrite, %d runs" % (f"{nrec:,}", args.runs))
    print("%-6s %10s %14s %12s" % ("format", "median s", "records/s", "size MB"))
    for k, t in times.items():
        m = statistics.median(t)
        print("%-6s %10.2f %14s %12.1f" % (k, m, f"{nrec / m:,.0f}", size_of(os.path.join(d, n) for n in outs[k]) / 1e6))
    print("track file %.1f MB" % (os.path.getsize(track) / 1e6))
    return os.path.join(d, "out.nc")


def xarray_part(args, track, nc, nrec):
    code = r'''
import sys, time, statistics
import xarray as xr, zephalor
track, nc, which, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
t = []
for _ in range(runs):
    t0 = time.perf_counter()
    ds = zephalor.open(track).to_xarray() if which == "mem" else xr.open_dataset(nc).load()
    t.append(time.perf_counter() - t0)
    n = ds.sizes["obs"]
    del ds
print(statistics.median(t), n)
'''
    res = {"mem": [], "file": []}
    for r in range(args.runs):
        for which in (("mem", "file") if r % 2 == 0 else ("file", "mem")):
            out = subprocess.run([sys.executable, "-c", code, track, nc, which, "1"], check=True,
                                 capture_output=True, text=True, env=env_with_package(args)).stdout.split()
            res[which].append(float(out[0]))
    m, f = statistics.median(res["mem"]), statistics.median(res["file"])
    print("\nto_xarray() against xarray.open_dataset(.nc).load(), case A, %d runs each in a fresh interpreter" % args.runs)
    print("to_xarray()            %.2f s  %s records/s" % (m, f"{nrec / m:,.0f}"))
    print("open_dataset().load()  %.2f s  %s records/s" % (f, f"{nrec / f:,.0f}"))
    print("ratio to_xarray / open_dataset %.2f" % (m / f))


def env_with_package(args):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.path.join(args.build, "python") + os.pathsep + env.get("PYTHONPATH", "")
    return env


def make_runs(args, trackgen):
    d = os.path.join(args.dir, "runs")
    os.makedirs(d, exist_ok=True)
    groups = args.records // 200
    files = []
    for i in range(args.files):
        p = os.path.join(d, "run%02d.dat" % i)
        stamp = p + ".params"
        params = "%d %d\n" % (groups, i)
        if not (os.path.exists(p) and os.path.exists(stamp) and open(stamp).read() == params):
            subprocess.run([trackgen, "--proj", "LCC", "--sources", "10", "--groups", str(groups),
                            "--records", "200", "--seed", str(i + 1), "-o", p], check=True)
            with open(stamp, "w") as f:
                f.write(params)
        warm(p)
        files.append(p)
    return files, groups * 200


def costs(args, bins, big, small):
    zephalor, split, gis = bins
    rows = []
    for label, nrec, track in (("per record", args.records, big), ("per file", 384, small)):
        d = os.path.join(args.dir, "costs-" + label.split()[1])
        os.makedirs(d, exist_ok=True)
        link = os.path.join(d, "track.dat")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(os.path.abspath(track), link)
        with open(os.path.join(d, "zephalor.inp"), "w") as f:
            f.write("'track.dat'\n'out.plt'\n'STACK001'\n")
        py = [sys.executable, "-c", "import sys, zephalor; zephalor.open(sys.argv[1]).tracks()", link]
        cmds = {
            "zephalor (one source)": [zephalor],
            "zephalor-split (all)": [split, "track.dat", "split"],
            "zephalor-gis .nc": [gis, "track.dat", "out.nc", "--overwrite"],
            "zephalor-gis .gpkg": [gis, "track.dat", "out.gpkg", "--overwrite"],
            "Python tracks()": py,
        }
        if not os.path.exists(os.path.join(d, "split")):
            os.makedirs(os.path.join(d, "split"))
        for name, argv in cmds.items():
            t = statistics.median(timed(argv, cwd=d, env=env_with_package(args)) for _ in range(args.runs))
            rows.append((label, name, t, nrec))
    print("\nCost of one run, median of %d: per file, the run on the bundled example (384 records);"
          " per record, the run on %s records (10 sources) less that, per record" % (args.runs, f"{args.records:,}"))
    print("%-22s %12s %16s" % ("program", "per file s", "per record ns"))
    small = {name: t for label, name, t, _ in rows if label == "per file"}
    for label, name, t, nrec in rows:
        if label == "per record":
            print("%-22s %12.3f %16.1f" % (name, small[name], (t - small[name]) / (nrec - 384) * 1e9))


def dask_part(args, files, nrec):
    code = r'''
import sys, time, json
import distributed, zephalor
def random_bytes(seed, n):
    import numpy as np  # random, so that the comm's compression cannot shrink them
    return np.random.default_rng(seed).integers(0, 256, n, dtype=np.uint8)
def main():
    workers, files = int(sys.argv[1]), sys.argv[2:]
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as c:
        c.run(lambda: __import__("zephalor._dask"))  # every worker has imported the package
        zephalor.read_tracks(files[:workers]).compute()
        ddf = zephalor.read_tracks(files)
        t = {}
        t0 = time.perf_counter()
        n = int(ddf.map_partitions(len).compute().sum())
        t["read"] = time.perf_counter() - t0
        t0 = time.perf_counter()
        ddf.groupby("run", observed=True).x.mean().compute()
        t["groupby"] = time.perf_counter() - t0
        t0 = time.perf_counter()
        df = ddf.compute()
        t["compute"] = time.perf_counter() - t0
        assert len(df) == n
        del df
        again = []
        for _ in range(3):
            t0 = time.perf_counter()
            df = ddf.compute()
            again.append(time.perf_counter() - t0)
            del df
        t["again"] = sorted(again)[1]
        t0 = time.perf_counter()
        ddf.get_partition(0).compute()
        t["one"] = time.perf_counter() - t0
        kept = ddf.persist()
        distributed.wait(kept)
        t0 = time.perf_counter()
        parts = c.gather(c.futures_of(kept), direct=True)
        t["gather"] = time.perf_counter() - t0
        nbytes = sum(int(p.memory_usage(index=True).sum()) for p in parts)
        del parts, kept
        # The same number of bytes as plain numpy arrays of random bytes, one a partition:
        # what moving them into the client costs whatever they hold.
        plain = [c.submit(random_bytes, i, nbytes // ddf.npartitions, pure=False)
                 for i in range(ddf.npartitions)]
        distributed.wait(plain)
        t0 = time.perf_counter()
        c.gather(plain, direct=True)
        t["plain"] = time.perf_counter() - t0
        del plain
    print(json.dumps([t, n]))
if __name__ == "__main__":
    main()
'''
    import json
    import tempfile
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
        f.write(code)  # a file, so that the worker processes can start from its main module
    kinds = ("read", "groupby", "compute", "again", "one", "gather", "plain")
    res = {w: {k: [] for k in kinds} for w in (1, args.workers)}
    env = env_with_package(args)
    if args.compression != "default":  # the cluster's and the client's, as a user would set it
        env["DASK_DISTRIBUTED__COMM__COMPRESSION"] = args.compression
    try:
        for r in range(args.runs):
            for w in ((args.workers, 1) if r % 2 == 0 else (1, args.workers)):
                out = subprocess.run([sys.executable, f.name, str(w), *files], check=True,
                                     capture_output=True, text=True, env=env).stdout
                t, n = json.loads(out.strip().splitlines()[-1])
                assert n == nrec * len(files), n
                for k in kinds:
                    res[w][k].append(t[k])
    finally:
        os.remove(f.name)
    total = nrec * len(files)
    print("\nread_tracks(%d files of %s records) on a LocalCluster of worker processes (one thread each), "
          "%d runs each, alternating; comm compression %s" % (len(files), f"{nrec:,}", args.runs,
                                                               args.compression))
    print("%-52s %9s %9s %8s %8s" % ("", "1 worker", "%d" % args.workers, "ratio", "paired"))
    what = {"read": "map_partitions(len).compute(): read, kept on workers",
            "groupby": "groupby('run').x.mean().compute()",
            "compute": "compute(): every row into one pandas DataFrame",
            "again": "the same again in the client (median of 3)",
            "one": "get_partition(0).compute(): one file into the client",
            "gather": "gather(direct=True) of the persisted partitions",
            "plain": "gather(direct=True) of as many random bytes"}
    for k in kinds:
        one, many = statistics.median(res[1][k]), statistics.median(res[args.workers][k])
        paired = statistics.median(a / b for a, b in zip(res[1][k], res[args.workers][k]))
        print("%-52s %8.2fs %8.2fs %8.2f %8.2f" % (what[k], one, many, one / many, paired))
    print("(%s records in all; %.0f ns per record on 1 worker for the reading)" %
          (f"{total:,}", statistics.median(res[1]["read"]) / total * 1e9))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    ap.add_argument("--dir")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--files", type=int, default=16)
    ap.add_argument("--records", type=int, default=1_000_000)
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--part", default="writers,xarray,costs,dask")
    ap.add_argument("--compression", default="default",
                    help="dask's distributed.comm.compression for --part dask: default (dask's "
                         "own, lz4 where installed), None (off), lz4, zlib")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    args.dir = os.path.abspath(args.dir or os.path.join(args.build, "bench-data"))
    parts = set(args.part.split(","))
    tools = os.path.join(args.build, "bin")
    zephalor = os.path.join(tools, "zephalor")
    trackgen, split, gis = (os.path.join(tools, n) for n in ("zephalor-trackgen", "zephalor-split", "zephalor-gis"))
    print("nproc %s, load average %s" % (os.cpu_count(), " ".join("%.1f" % v for v in os.getloadavg())))
    nc = None
    if parts & {"writers", "xarray"}:
        import e2e_bench
        d, nrec, _, _ = e2e_bench.prepare("A", args, trackgen, zephalor)
        track = os.path.join(d, "track.dat")
        nc = writers(args, gis, track, nrec) if "writers" in parts else os.path.join(d, "out.nc")
        if "xarray" in parts:
            if not os.path.exists(nc):
                timed([gis, track, nc, "--overwrite"])
            xarray_part(args, track, nc, nrec)
    if parts & {"costs", "dask"}:
        files, nrec = make_runs(args, trackgen)
        if "costs" in parts:
            costs(args, (zephalor, split, gis), files[0], os.path.join(HERE, "..", "examples", "track.dat"))
        if "dask" in parts:
            dask_part(args, files, nrec)
    print("load average afterwards %s" % " ".join("%.1f" % v for v in os.getloadavg()))


if __name__ == "__main__":
    main()
