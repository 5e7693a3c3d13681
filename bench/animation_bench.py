#!/usr/bin/python3
"""Animation benchmark: tools/scripts/plot_tracks.py --animate, GIF and MP4, by process count.

    /usr/bin/python3 bench/animation_bench.py [--build build/release] [--dir DIR]
                                              [--jobs 1,4] [--case plume|A]...

Two datasets written by zephalor-gis (kept in DIR, default BUILD/bench-data):
  plume: examples/plume.dat (480 puffs, 18,816 track records, 120 snapshot times: one frame
         each), sigma_y in metres as its generator writes it;
  A:     the case-A track file of bench/e2e_bench.py (one source, 2,000,000 track records,
         as many snapshot times: 500 frames, a whole number of minutes apart).
Each is animated at 800x600 pixels, 5 frames per second, without the coastlines (gmt's
part is the same for every frame count) and with them once, into a GIF and an MP4, with
every process count of --jobs, one after the other. Printed: the processors the script may
use (nproc), per case, format and process count the wall time, the frames drawn per
second of it, the frames and the output's size. Needs what plot_tracks.py --animate needs
(python3-gdal, python3-pandas, python3-matplotlib, python3-pil, ffmpeg, gmt).
"""
import argparse
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
SCRIPT = os.path.join(HERE, "..", "tools", "scripts", "plot_tracks.py")


def dataset(case, args, build):
    """The case's zephalor-gis dataset, written when missing."""
    gis = os.path.join(build, "bin", "zephalor-gis")
    if case == "plume":
        d = os.path.join(args.dir, "plume")
        track = os.path.join(HERE, "..", "examples", "plume.dat")
    else:
        import e2e_bench
        zephalor = os.path.join(build, "bin", "zephalor")
        trackgen = os.path.join(build, "bin", "zephalor-trackgen")
        d = e2e_bench.prepare("A", args, trackgen, zephalor)[0]
        track = os.path.join(d, "track.dat")
    os.makedirs(d, exist_ok=True)
    out = os.path.join(d, "animation.gpkg")
    if not os.path.exists(out) or os.path.getmtime(out) < os.path.getmtime(track):
        subprocess.run([gis, track, out, "--overwrite"], check=True, capture_output=True)
    return out


def run(gpkg, out, jobs, extra):
    argv = ["/usr/bin/python3", SCRIPT, "--animate", out, gpkg, "--overwrite", "--jobs",
            str(jobs), "--width", "800", "--height", "600", "--fps", "5"] + extra
    t0 = time.perf_counter()
    r = subprocess.run(argv, capture_output=True, text=True)
    seconds = time.perf_counter() - t0
    if r.returncode != 0:
        sys.exit(f"plot_tracks.py failed: {r.stderr}")
    frames = int(re.search(r": (\d+) frames", r.stdout).group(1))
    return seconds, frames, os.path.getsize(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/release", help="build directory (default build/release)")
    ap.add_argument("--dir", default=None, help="where the datasets are kept (default BUILD/bench-data)")
    ap.add_argument("--jobs", default="1,4", help="process counts (default 1,4)")
    ap.add_argument("--case", action="append", choices=["plume", "A"], help="case (default both)")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    args.dir = os.path.abspath(args.dir or os.path.join(build, "bench-data"))
    args.runs = 1
    jobs = [int(j) for j in args.jobs.split(",")]
    print(f"nproc {len(os.sched_getaffinity(0))}; 800x600 pixels, 5 frames per second")
    for case in args.case or ["plume", "A"]:
        gpkg = dataset(case, args, build)
        extra = ["--sigma-units", "m"] if case == "plume" else []
        for coast in (False, True):
            for fmt in ("gif", "mp4"):
                for j in (jobs if not coast else jobs[-1:]):
                    out = os.path.join(os.path.dirname(gpkg), f"animation.{fmt}")
                    s, frames, size = run(gpkg, out, j, extra + ([] if coast else ["--no-coast"]))
                    print(f"  {case:5} {fmt} {'coasts   ' if coast else 'no coasts'} {j:2} processes: "
                          f"{s:6.2f} s, {frames / s:6.1f} frames/s, {frames} frames, "
                          f"{size / 1e6:6.2f} MB")


if __name__ == "__main__":
    main()
