#!/usr/bin/env python3
"""zephalor-split benchmark: one pass over every source against zephalor, side by side.

    bench/split_bench.py [--build build/release] [--dir DIR] [--out DIR] [--runs 5]

Track files (generated with zephalor-trackgen once, kept in DIR):
  B    50 sources, 20,000,000 track records (the case-B file of e2e_bench.py);
  S    1 source, 20,000,000 track records, all of them written by zephalor;
  13k  13 types x 1000 sources, 10 groups of 10 records each, cycling over all sources.
With the track files in the page cache, each round runs, one after another and each
after a `sync`, so that none of them waits for the disk to take what an earlier one wrote:
  split        zephalor-split B OUTDIR (written over from the round before);
  split-1      the same with --open-files=1: every group written to a file opened for it;
  zephalor x50 one zephalor run per source of B, each writing over its plot file;
  zephalor S   zephalor on S, writing as many records for one source as the split writes;
and, under `ulimit -n 64`, zephalor-split on 13k with the default open-file set and with
--open-files=1. Prints the median wall time of each, the ratios asked of the split
(zephalor x50 / split at least 25, split / zephalor S at most 1.3), the peak resident
memory of each program (/usr/bin/time -f %M) and whether every plot file of the split
equals zephalor's. The plot files (about 11 GB) go to --out (default DIR/split-work);
on a tmpfs such as /dev/shm the figures leave the disk out. Needs only the Python standard library; build first with
`cmake --preset default && cmake --build --preset default`.
"""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import time

FILES = {
    # name: (sources, types, groups, records per group); "B" is e2e_bench.py's case B.
    "B": (50, 1, 100_000, 200),
    "S": (1, 1, 100_000, 200),
    "13k": (13_000, 13, 130_000, 10),
}


def run_timed(argv, cwd):
    os.sync()
    t0 = time.perf_counter_ns()
    rc = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    return (time.perf_counter_ns() - t0) / 1e9, rc


def check(rc, what):
    if rc != 0:
        sys.exit(f"{what} exited with status {rc}")


def peak_kib(argv, cwd):
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, cwd=cwd, capture_output=True, text=True)
    check(r.returncode, " ".join(argv))
    return int(r.stderr.strip().splitlines()[-1])


def generate(name, d, trackgen):
    """The track file `name` in d, made once; e2e_bench.py makes the case-B file alike."""
    sources, types, groups, records = FILES[name]
    os.makedirs(d, exist_ok=True)
    track = os.path.join(d, "track.dat")
    stamp = os.path.join(d, "params")
    # e2e_bench.py's stamp for case B, so that both scripts keep the same file.
    params = (f"{sources} {groups} {records} STACK001 50\n" if name == "B"
              else f"{sources} {types} {groups} {records}\n")
    if os.path.exists(track) and os.path.exists(stamp) and open(stamp).read() == params:
        return track
    print(f"{name}: generating {groups * records:,} track records ...", flush=True)
    cmd = [trackgen, "--dataset-version", "7.0", "--proj", "LCC", "--sources", str(sources), "--types", str(types),
           "--groups", str(groups), "--records", str(records), "--seed", "3", "-o", track]
    if name == "B":
        cmd += ["--source", "STACK001", "--select-every", "50"]
    subprocess.run(cmd, check=True)
    with open(stamp, "w") as f:
        f.write(params)
    return track


def warm(*paths):
    for p in paths:
        with open(p, "rb") as f:
            while f.read(1 << 22):
                pass


def sources_of(outdir):
    """(name, file) of every row of OUTDIR/sources.csv; the generated names need no quotes."""
    with open(os.path.join(outdir, "sources.csv"), newline="") as f:
        rows = [line.rstrip("\r\n").split(",") for line in f][1:]
    return [(r[2], r[3]) for r in rows]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/release", help="build directory (default build/release)")
    ap.add_argument("--dir", default=None, help="where the track files are kept (default BUILD/bench-data)")
    ap.add_argument("--out", default=None, help="where the plot files go (default DIR/split-work)")
    ap.add_argument("--runs", type=int, default=5, help="rounds (default 5, at least 3)")
    args = ap.parse_args()
    if args.runs < 3:
        ap.error("--runs must be at least 3")
    build = os.path.abspath(args.build)
    data = os.path.abspath(args.dir or os.path.join(build, "bench-data"))
    zephalor = os.path.join(build, "bin", "zephalor")
    split = os.path.join(build, "bin", "zephalor-split")
    trackgen = os.path.join(build, "bin", "zephalor-trackgen")
    for p in (zephalor, split, trackgen):
        if not os.access(p, os.X_OK):
            sys.exit(f"{p} not found: build first (cmake --preset default && cmake --build --preset default)")

    dir_b, dir_s, dir_k = (os.path.join(data, n) for n in ("caseB", "caseS", "case13k"))
    track_b = generate("B", dir_b, trackgen)
    track_s = generate("S", dir_s, trackgen)
    track_k = generate("13k", dir_k, trackgen)
    work = os.path.abspath(args.out or os.path.join(data, "split-work"))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "z50"))
    with open(os.path.join(dir_s, "zephalor.inp"), "w") as f:
        f.write("'track.dat'\n'out.plt'\n'STACK001'\n")

    # A first run of each makes the output files that the timed runs write over.
    check(run_timed([split, track_b, "split"], work)[1], "zephalor-split")
    check(run_timed([split, "--open-files=1", track_b, "split1"], work)[1], "zephalor-split --open-files=1")
    names = sources_of(os.path.join(work, "split"))
    controls = []
    for name, _ in names:
        ctl = os.path.join(work, "z50", name + ".inp")
        with open(ctl, "w") as f:
            f.write(f"'{track_b}'\n'{os.path.join(work, 'z50', name + '.plt')}'\n'{name}'\n")
        controls.append(ctl)
    for ctl in controls:
        check(run_timed([zephalor, ctl], work)[1], "zephalor")
    check(run_timed([zephalor], dir_s)[1], "zephalor")
    warm(track_b, track_s, track_k)

    limit = "ulimit -n 64 && exec \"$0\" \"$@\""
    t = {k: [] for k in ("split", "split-1", "zephalor x50", "zephalor S", "13k split", "13k split-1")}
    for r in range(args.runs):
        print(f"round {r + 1} of {args.runs} ...", flush=True)
        warm(track_b, track_s, track_k)
        s, rc = run_timed([split, track_b, "split"], work)
        check(rc, "zephalor-split")
        t["split"].append(s)
        s, rc = run_timed([split, "--open-files=1", track_b, "split1"], work)
        check(rc, "zephalor-split --open-files=1")
        t["split-1"].append(s)
        os.sync()
        t0 = time.perf_counter_ns()
        for ctl in controls:
            rc = subprocess.run([zephalor, ctl], cwd=work, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL).returncode
            check(rc, "zephalor")
        t["zephalor x50"].append((time.perf_counter_ns() - t0) / 1e9)
        s, rc = run_timed([zephalor], dir_s)
        check(rc, "zephalor")
        t["zephalor S"].append(s)
        s, rc = run_timed(["/bin/sh", "-c", limit, split, track_k, "k"], work)
        check(rc, "zephalor-split on 13k")
        t["13k split"].append(s)
        s, rc = run_timed(["/bin/sh", "-c", limit, split, "--open-files=1", track_k, "k1"], work)
        check(rc, "zephalor-split --open-files=1 on 13k")
        t["13k split-1"].append(s)

    same = all(filecmp.cmp(os.path.join(work, "split", f), os.path.join(work, "z50", n + ".plt"), shallow=False)
               and filecmp.cmp(os.path.join(work, "split1", f), os.path.join(work, "z50", n + ".plt"), shallow=False)
               for n, f in names)
    mem = {
        "split": peak_kib([split, track_b, "split"], work),
        "zephalor S": peak_kib([zephalor], dir_s),
        "13k split": peak_kib(["/bin/sh", "-c", limit, split, track_k, "k"], work),
    }
    plot_bytes = sum(os.path.getsize(os.path.join(work, "split", f)) for _, f in names)
    m = {k: statistics.median(v) for k, v in t.items()}
    print(f"B: 50 sources, 20,000,000 track records, {os.path.getsize(track_b) / 1e6:.0f} MB; "
          f"the split writes {plot_bytes / 1e9:.2f} GB of plot files into {work}; {args.runs} rounds; "
          f"nproc {len(os.sched_getaffinity(0))}")
    for k in ("split", "split-1", "zephalor x50", "zephalor S"):
        print(f"  {k:13s} median {m[k]:8.3f} s")
    print(f"  zephalor x50 / split: {m['zephalor x50'] / m['split']:.1f} (at least 25 asked)")
    print(f"  split / zephalor S:   {m['split'] / m['zephalor S']:.2f} (at most 1.3 asked); "
          f"median of the rounds' ratios {statistics.median(a / b for a, b in zip(t['split'], t['zephalor S'])):.2f}")
    print(f"  split-1 / split:      {m['split-1'] / m['split']:.2f}")
    print(f"13k: 13,000 sources, 1,300,000 track records, under ulimit -n 64")
    for k in ("13k split", "13k split-1"):
        print(f"  {k:13s} median {m[k]:8.3f} s")
    print(f"  split-1 / split:      {m['13k split-1'] / m['13k split']:.2f}")
    print("peak resident memory: " + ", ".join(f"{k} {v / 1024:.1f} MiB" for k, v in mem.items()))
    print(f"every plot file of both splits equals zephalor's: {'yes' if same else 'NO'}")
    sys.exit(0 if same else 1)


if __name__ == "__main__":
    main()
