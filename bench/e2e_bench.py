#!/usr/bin/env python3
"""End-to-end benchmark: zephalor against the I/O floor, side by side, by thread count.

    bench/e2e_bench.py [--build build/release] [--dir DIR] [--runs 7] [--case A|B]...
                       [--threads 1,2,4,auto]

Generates two track files with zephalor-trackgen (once; they are kept in DIR):
  case A: one source, every track record written (2,000,000 records);
  case B: 50 sources, one selected (20,000,000 records, 400,000 written).
Warms the page cache, then runs in rounds, each round the floor and zephalor once with
every thread count, one after the other:
  floor    = `cat TRACK > /dev/null`, then the expected plot file's bytes written over an
             existing file of that size (`dd conv=notrunc`);
  zephalor = the program on the same track file, writing over an existing plot file, with
             ZEPHALOR_THREADS set to the count (unset for "auto", the automatic choice).
Prints the processors the program may use (nproc), and per case and thread count the
median wall time, ns per track record of the file, MB/s of the track file, the ratio to
the floor (of the medians, and the median of the ratios within each round), the peak
resident memory (/usr/bin/time -f %M) and whether the plot file is byte for byte the one
of the single-threaded run.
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


def zephalor_env(threads):
    env = dict(os.environ)
    env.pop("ZEPHALOR_THREADS", None)
    if threads != "auto":
        env["ZEPHALOR_THREADS"] = threads
    return env


def run_zephalor(zephalor, d, threads):
    t0 = time.perf_counter_ns()
    rc = subprocess.run([zephalor], cwd=d, env=zephalor_env(threads), stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL).returncode
    return (time.perf_counter_ns() - t0) / 1e9, rc


def same_files(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 22), fb.read(1 << 22)
            if x != y:
                return False
            if not x:
                return True


def prepare(case, args, trackgen, zephalor):
    sources, groups, records, source, every = CASES[case]
    d = os.path.join(args.dir, f"case{case}")
    os.makedirs(d, exist_ok=True)
    track = os.path.join(d, "track.dat")
    stamp = os.path.join(d, "params")
    params = f"{sources} {groups} {records} {source} {every}\n"
    if not (os.path.exists(track) and os.path.exists(stamp) and open(stamp).read() == params):
        print(f"case {case}: generating {groups * records:,} track records ...", flush=True)
        cmd = [trackgen, "--dataset-version", "7.0", "--proj", "LCC", "--sources", str(sources),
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
    # The expected plot file, made by one single-threaded run; the floor writes these bytes.
    _, rc = run_zephalor(zephalor, d, "1")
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
    floor_t = []
    prog_t = {t: [] for t in args.threads}
    for _ in range(args.runs):
        t, rc = run_timed(floor_cmd, d)
        if rc != 0:
            sys.exit("floor command failed")
        floor_t.append(t)
        for threads in args.threads:
            t, rc = run_zephalor(zephalor, d, threads)
            if rc != 0:
                sys.exit(f"zephalor (threads {threads}) exited with status {rc}")
            prog_t[threads].append(t)
    print(f"case {case}: {nrec:,} track records, track file {track_bytes / 1e6:.1f} MB, "
          f"plot file {plot_bytes / 1e6:.1f} MB, {args.runs} rounds")
    fm = statistics.median(floor_t)
    print(f"  {'':14s} {'median':>8s} {'ns/rec':>7s} {'MB/s':>6s} {'ratio':>6s} {'paired':>6s} "
          f"{'peak RSS':>9s}  identical")
    print(f"  {'floor':14s} {fm:7.3f}s {fm * 1e9 / nrec:7.1f} {track_bytes / fm / 1e6:6.0f}")
    same_all = True
    for threads in args.threads:
        ts = prog_t[threads]
        pm = statistics.median(ts)
        paired = statistics.median(p / f for p, f in zip(ts, floor_t))
        # Peak memory from one more run under /usr/bin/time: the child's own getrusage
        # would also count the Python process it was forked from.
        r = subprocess.run(["/usr/bin/time", "-f", "%M", zephalor], cwd=d, env=zephalor_env(threads),
                           capture_output=True, text=True)
        rss = int(r.stderr.strip().splitlines()[-1])
        same = r.returncode == 0 and same_files(os.path.join(d, "out.plt"), os.path.join(d, "expected.plt"))
        same_all = same_all and same
        name = f"threads {threads}"
        print(f"  {name:14s} {pm:7.3f}s {pm * 1e9 / nrec:7.1f} {track_bytes / pm / 1e6:6.0f} "
              f"{pm / fm:6.2f} {paired:6.2f} {rss / 1024:6.1f} MiB  {'yes' if same else 'NO'}")
    return same_all


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/release", help="build directory (default build/release)")
    ap.add_argument("--dir", default=None, help="where the track files are kept (default BUILD/bench-data)")
    ap.add_argument("--runs", type=int, default=7, help="runs of each command (default 7, at least 5)")
    ap.add_argument("--case", action="append", choices=sorted(CASES), help="case to run (default both)")
    ap.add_argument("--threads", default="1,2,4,auto",
                    help="ZEPHALOR_THREADS values to compare, comma-separated; auto: unset (default 1,2,4,auto)")
    args = ap.parse_args()
    if args.runs < 5:
        ap.error("--runs must be at least 5")
    args.threads = [t.strip() for t in args.threads.split(",") if t.strip()]
    for t in args.threads:
        if t != "auto" and not t.isdigit():
            ap.error(f"--threads: {t} is neither a count nor auto")
    build = os.path.abspath(args.build)
    args.dir = os.path.abspath(args.dir or os.path.join(build, "bench-data"))
    zephalor = os.path.join(build, "bin", "zephalor")
    trackgen = os.path.join(build, "bin", "zephalor-trackgen")
    for p in (zephalor, trackgen):
        if not os.access(p, os.X_OK):
            sys.exit(f"{p} not found: build first (cmake --preset default && cmake --build --preset default)")
    print(f"nproc: {len(os.sched_getaffinity(0))} processors")
    ok = all([bench_case(c, args, trackgen, zephalor) for c in (args.case or sorted(CASES))])
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
