"""read_plot: zephalor's plot files read back, the header as a dict and the data lines exactly
as the module reads them from the track file."""

import math
import shutil
import struct

import numpy as np
import pytest

import zephalor
from conftest import SOURCE_DIR, group, header_v70, run_zephalor, simple_records
from test_values import assert_same_records


def test_the_bundled_example_round_trip(tmp_path):
    # Shows every header field of the example's plot file and its records equal to the
    # module's records of the same source.
    for name in ("track.dat", "zephalor.inp"):
        shutil.copy(SOURCE_DIR / "examples" / name, tmp_path / name)
    run = run_zephalor(tmp_path, "track.dat", "stack002", plot="stack002.plt")
    assert run.status == 0
    header, df = zephalor.read_plot(tmp_path / "stack002.plt")
    tf = zephalor.open(tmp_path / "track.dat")
    assert header == {
        "dataset": "QUORIDEX.DAT", "version": "7.0",
        "label": "Snap-shot (SS) times (Gregorian) Domain Range",
        "comments": [tf.comments[0], "Processed by ZEPHALOR Version: v7.0.0        Level: 141029"],
        "projection": "LCC", "projection_texts": ("40.0N", "97.0W", "33.0N", "45.0N"),
        "utm_zone": None, "hemisphere": None, "false_easting": 0.0, "false_northing": 0.0,
        "datum": "NWS-84", "datum_text": "02-21-2003", "units": "KM", "time_zone": "UTC-0500",
        "utc_offset_seconds": -18000, "source": "STACK002", "type": 1, "number": 2,
        "x_range": (-1500.0, 1500.0), "y_range": (-1500.0, 1500.0),
        "start": (2019123121, 0), "end": (2020010109, 0),
    }
    assert list(df.columns) == list(zephalor.COLUMNS) + ["time"]
    assert_same_records(tf.tracks("stack002"), df)


def test_extreme_reals_and_wide_header_fields(tmp_path):
    # Shows reals that only their exact text keeps (infinities, signed zero, the smallest
    # subnormal, the largest float) read back bit for bit, and asterisk fields as None.
    specials = [math.inf, -math.inf, -0.0, struct.unpack("<f", b"\x01\x00\x00\x00")[0], 3.4028234663852886e38,
                0.1, 123456789.0]
    recs = [(202000100, k, v, -v, v, v, v, v, v, k) for k, v in enumerate(specials)]
    data = header_v70([["a"]], comments=(), grid=(1e6, 1.0, 0.0, 0.0, 1, 200, 1, 2))
    data = data.replace(struct.pack("<i", 17), struct.pack("<i", 10000), 1)  # the UTM zone
    data += group(1, 1, recs)
    (tmp_path / "t.dat").write_bytes(data)
    assert run_zephalor(tmp_path, "t.dat", "a").status == 0
    header, df = zephalor.read_plot(tmp_path / "out.plt")
    assert header["utm_zone"] is None and header["hemisphere"] == "N"
    assert header["x_range"] == (0.0, None)  # 2e8 km is wider than the field
    assert header["comments"][0] == ""       # no comment record: blanks
    tf = zephalor.open(tmp_path / "t.dat")
    assert tf.utm_zone == 10000
    assert_same_records(tf.tracks("a"), df)
    assert not np.signbit(df["x"][2]) and np.signbit(tf.tracks("a")["x"][2])  # the plot text has no -0


def test_not_a_plot_file(tmp_path):
    (tmp_path / "x.txt").write_text("hello\n")
    with pytest.raises(ValueError, match="not a plot file"):
        zephalor.read_plot(tmp_path / "x.txt")


@pytest.mark.parametrize("proj", ["UTM", "LCC", "PS", "EM", "LAZA", "TTM"])
def test_texts_of_the_track_file_holding_line_ends(tmp_path, proj):
    # Shows that a comment holding CR LF followed by "SS_DATHR" is taken as the text of
    # its fixed width, not as the header's end: every data line is read.
    comment = "x\r\nSS_DATHR SS_Sec X Y\r\n" + "1" * 20
    data = header_v70([["a"]], comments=(comment,), proj=proj)
    data += group(1, 1, simple_records(3))
    (tmp_path / "t.dat").write_bytes(data)
    assert run_zephalor(tmp_path, "t.dat", "a").status == 0
    header, df = zephalor.read_plot(tmp_path / "out.plt")
    assert header["comments"][0] == comment
    assert header["projection"] == proj and header["source"] == "A"
    assert len(df) == 3
    assert_same_records(zephalor.open(tmp_path / "t.dat").tracks("a"), df)
