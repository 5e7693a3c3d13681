"""Fixtures of the Python package's tests: the built programs, zephalor run on a track
file for comparison, and a small writer of track files for the cases the generator does
not make.

CTest runs these with PYTHONPATH set to the build tree's package and ZEPHALOR_BIN,
ZEPHALOR_TRACKGEN and ZEPHALOR_SOURCE_DIR in the environment; by hand:
    PYTHONPATH=build/release/python /usr/bin/python3 -m pytest tests/tools/python
"""

import os
import pathlib
import struct
import subprocess

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("ZEPHALOR_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[3]))
BUILD_DIR = SOURCE_DIR / "build" / "release"
ZEPHALOR = os.environ.get("ZEPHALOR_BIN", str(BUILD_DIR / "bin" / "zephalor"))
TRACKGEN = os.environ.get("ZEPHALOR_TRACKGEN", str(BUILD_DIR / "bin" / "zephalor-trackgen"))

VERSIONS = ("1.0", "1.1", "TNG-3.0", "7.0")
PROJECTIONS = ("UTM", "LCC", "PS", "EM", "LAZA", "TTM")


class Run:
    """A finished zephalor run: status, plot file bytes (None if none), list file,
    standard output and standard error."""

    def __init__(self, status, plot, lst, out, err_bytes):
        self.status, self.plot, self.lst, self.out = status, plot, lst, out
        self.err_bytes = err_bytes
        self.err = err_bytes.decode("utf-8", "backslashreplace")

    @property
    def explanation(self):
        """What zephalor.TrackFileError's message must be for this run: the list file
        and the halt text after a halt, else the run-time failure's diagnostic."""
        if self.status == 1:  # the list file quotes the track file's bytes: Latin-1
            return (self.lst + self.err_bytes.decode("latin-1")).replace("\r\n", "\n").rstrip("\n")
        return self.err.rstrip("\n")


def run_zephalor(directory, track, source, plot="out.plt"):
    """Runs zephalor in `directory` on the track file `track` (a name there) for
    `source`."""
    directory = pathlib.Path(directory)
    (directory / "zephalor.inp").write_text("'%s'\n'%s'\n'%s'\n" % (track, plot, source))
    plot_path = directory / plot
    if plot_path.exists():
        plot_path.unlink()
    p = subprocess.run([ZEPHALOR], cwd=directory, capture_output=True, timeout=120)
    lst = (directory / "ZEPHALOR.LST").read_bytes().decode("latin-1")
    return Run(p.returncode, plot_path.read_bytes() if plot_path.exists() else None, lst,
               p.stdout.decode("latin-1"), p.stderr)


def trackgen(path, *args):
    """Writes a track file with zephalor-trackgen."""
    subprocess.run([TRACKGEN, "-o", str(path), *map(str, args)], check=True, capture_output=True)
    return path


# --- a small track writer -------------------------------------------------------------------

def record(data):
    """One framed record: the length word, the data, the length word."""
    return struct.pack("<i", len(data)) + data + struct.pack("<i", len(data))


def text(s, n):
    b = s.encode("latin-1") if isinstance(s, str) else s
    return b[:n].ljust(n, b" ")


def header_v70(names, *, dsname="KELPAX.DAT", version="7.0", comments=("a comment",), tzone="UTC+0000",
               proj="UTM", start=(2020, 1, 0, 0), nsteps=24, stepsec=3600,
               grid=(1.0, 1.0, 0.0, 0.0, 1, 100, 1, 100), rectypes=None):
    """A 7.0 (or TNG-3.0) header whose type i holds the names names[i-1]; rectypes[i-1],
    when given, is the leading integer of type i's names record."""
    out = record(text(dsname, 16) + text(version, 16) + text("test data", 64))
    out += record(struct.pack("<i", len(comments)))
    for c in comments:
        out += record(text(c, 132))
    dx, dy, x0, y0, ixb, ixe, iyb, iye = grid
    run = (text("ID1", 12) + text("ID2", 12) + text("ID3", 12)
           + struct.pack("<4i", *start) + text(tzone, 8)
           + struct.pack("<5i", nsteps, 0, stepsec, 0, 0)
           + struct.pack("<4f", dx, dy, x0, y0) + struct.pack("<4i", ixb, ixe, iyb, iye)
           + struct.pack("<5i", 0, 0, 0, 0, 1) + struct.pack("<i", len(names))
           + struct.pack("<i", 17) + struct.pack("<2f", 0.0, 0.0) + struct.pack("<4f", -999, -999, -999, -999)
           + text(proj, 8) + text("N", 4) + text("WGS-84", 8) + text("02-21-2003", 12)
           + b"".join(text(t, 16) for t in ("P1", "P2", "P3", "P4")))
    assert len(run) == 260
    out += record(run)
    out += record(b"".join(struct.pack("<i", len(n)) for n in names))
    for i, n in enumerate(names, 1):
        if n:
            rectype = i if rectypes is None else rectypes[i - 1]
            out += record(struct.pack("<i", rectype) + b"".join(text(s, 16) for s in n))
    return out


def group(src_type, src_num, records, *, ipnum=1, begin=202000100, end=202000101, sec_b=0, sec_e=0, ntrk=None):
    """A snapshot group: records are (ss_dathr, ss_sec, x, y, z, sig_y, sig_z, zi, age_sec,
    pf_code) tuples."""
    n = len(records) if ntrk is None else ntrk
    out = record(struct.pack("<8i", begin, sec_b, end, sec_e, src_num, src_type, ipnum, n))
    for dathr, sec, x, y, z, sy, sz, zi, age, code in records:
        out += record(struct.pack("<2i9fi", dathr, sec, x, y, z, sy, sz, zi, 0.0, age, 0.0, code))
    return out


def simple_records(n, dathr=202000100, base=0.0):
    return [(dathr, 60 * k, base + k, 2.0 * k, 10.0, 1.5, 0.5, 800.0, 60.0 * k, k % 3) for k in range(n)]


@pytest.fixture
def workdir(tmp_path):
    return tmp_path
