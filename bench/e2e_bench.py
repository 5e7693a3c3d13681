#!/usr/bin/env python3
"""End-to-end benchmark: zephalor against the I/O floor, side by side.

    bench/e2e_bench.py [--build build/release] [--dir DIR] [--runs 7] [--case A|B]...

Generates two track files with zephalor-trackgen (once; they are kept in DIR):
  case A: one source, every track record written (2,000,000 records);
  case B: 50 sources, one selected (20,000,000 records, 400,000 written).
Warms the page cache, then alternates, run by run, the floor and zephalor:
  floor    = `cat TRACK > /dev/null`, then the expected plot file's bytes written over an
             existing file of that size (`dd conv=notrunc`);
  zephalor = the program on the same track file, writing over an existing plot file.
Prints per case the median wall time of each, ns per track record of the file, MB/s of
the track file, the ratio of the medians and the median of the paired ratios, and the
peak resident memory of zephalor (/usr/bin/time -f %M).
Needs only the Python standard library; build first with
`cmake --preset default && cmake --build --preset default`.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

CASES = {
    # name: (sources, groups, records per group, selected source, select-every)
    "A": (1, 10_000, 200, "STACK001", None),
    "B": (50, 100_000, 200, "STACK001", 50),
}


def run_timed(argv, cwd):
    """Runs argv, returns (wall seconds, exit status)."""
    t0 = time.perf_counter_ns()
    rc = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    return (time.perf_counter_ns() - t0) / 1e9, rc


def sh(cmd):
    return ["/bin/sh", "-c", cmd]


def prepare(case, args, trackgen, zephalor):
    sources, groups, records, source, every = CASES[case]
    d = os.path.join(args.dir, f"case{case}")
    os.makedirs(d, exist_ok=True)
    track = os.path.join(d, "track.dat")
    stamp = os.path.join(d, "params")
    params = f"{sources} {groups} {records} {source} {every}\n"
    if not (os.path.exists(track) and os.path.exists(stamp) and open(stamp).read() == params):
        print(f"case {case}: generating {groups * records:,} track records ...", flush=True)
        cmd = [trackgen, "--version", "7.0", "--proj", "LCC", "--sources", str(sources),
               "--groups", str(groups), "--records", str(records), "--seed", "3",
               "--source", source, "--control", os.path.join(d, "zephalor.inp"),
               "--plot", "out.plt", "-o", track]
        if every:
            cmd += ["--select-every", str(every)]
        subprocess.run(cmd, check=True)
        # The control file names the track file as written: make it relative to d.
        with open(os.path.join(d, "zephalor.inp"), "w") as f:
            f.write(f"'track.dat'\n'out.plt'\n'{source}'\n")
        with open(stamp, "w") as f:
            f.write(params)
    # The expected plot file, made by one run; the floor writes these bytes.
    _, rc = run_timed([zephalor], d)
    if rc != 0:
        sys.exit(f"case {case}: zephalor exited with status {rc}")
    shutil.copyfile(os.path.join(d, "out.plt"), os.path.join(d, "expected.plt"))
    shutil.copyfile(os.path.join(d, "out.plt"), os.path.join(d, "floor.plt"))
    # Warm the page cache.
    for name in ("track.dat", "expected.plt", "out.plt", "floor.plt"):
        with open(os.path.join(d, name), "rb") as f:
            while f.read(1 << 22):
                pass
    return d, groups * records, os.path.getsize(track), os.path.getsize(os.path.join(d, "out.plt"))


def bench_case(case, args, trackgen, zephalor):
    d, nrec, track_bytes, plot_bytes = prepare(case, args, trackgen, zephalor)
    floor_cmd = sh("cat track.dat > /dev/null && "
                   "dd if=expected.plt of=floor.plt bs=1M conv=notrunc status=none")
    floor_t, prog_t, rss = [], [], []
    for _ in range(args.runs):
        t, rc = run_timed(floor_cmd, d)
        if rc != 0:
            sys.exit("floor command failed")
        floor_t.append(t)
        t, rc = run_timed([zephalor], d)
        if rc != 0:
            sys.exit(f"zephalor exited with status {rc}")
        prog_t.append(t)
    # Peak memory from one more run under /usr/bin/time: the child's own getrusage would
    # also count the Python process it was forked from.
    for _ in range(2):
        r = subprocess.run(["/usr/bin/time", "-f", "%M", zephalor], cwd=d, capture_output=True, text=True)
        rss.append(int(r.stderr.strip().splitlines()[-1]))
    with open(os.path.join(d, "out.plt"), "rb") as a, open(os.path.join(d, "expected.plt"), "rb") as b:
        same = a.read() == b.read()
    fm, pm = statistics.median(floor_t), statistics.median(prog_t)
    paired = statistics.median(p / f for p, f in zip(prog_t, floor_t))
    print(f"case {case}: {nrec:,} track records, track file {track_bytes / 1e6:.1f} MB, "
          f"plot file {plot_bytes / 1e6:.1f} MB, {args.runs} alternating runs")
    for name, m in (("floor", fm), ("zephalor", pm)):
        print(f"  {name:9s} median {m:8.3f} s  {m * 1e9 / nrec:7.1f} ns/record  "
              f"{track_bytes / m / 1e6:8.0f} MB/s of track file")
    print(f"  ratio zephalor/floor: {pm / fm:.2f} (medians), {paired:.2f} (median of paired runs)")
    print(f"  zephalor peak resident memory: {max(rss) / 1024:.1f} MiB")
    print(f"  plot file identical to the first run's: {'yes' if same else 'NO'}")
    return same


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/release", help="build directory (default build/release)")
    ap.add_argument("--dir", default=None, help="where the track files are kept (default BUILD/bench-data)")
    ap.add_argument("--runs", type=int, default=7, help="runs of each command (default 7, at least 5)")
    ap.add_argument("--case", action="append", choices=sorted(CASES), help="case to run (default both)")
    args = ap.parse_args()
    if args.runs < 5:
        ap.error("--runs must be at least 5")
    build = os.path.abspath(args.build)
    args.dir = os.path.abspath(args.dir or os.path.join(build, "bench-data"))
    zephalor = os.path.join(build, "zephalor")
    trackgen = os.path.join(build, "tools", "zephalor-trackgen")
    for p in (zephalor, trackgen):
        if not os.access(p, os.X_OK):
            sys.exit(f"{p} not found: build first (cmake --preset default && cmake --build --preset default)")
    ok = all([bench_case(c, args, trackgen, zephalor) for c in (args.case or sorted(CASES))])
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
