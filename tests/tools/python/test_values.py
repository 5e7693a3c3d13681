"""The module's values are zephalor's: every version and projection against the plot files
zephalor writes, the source selection as zephalor's, the header as attributes, and the
arrays handed over without a copy."""

import datetime as dt

import numpy as np
import pandas as pd
import pytest

import zephalor
from conftest import (PROJECTIONS, VERSIONS, group, header_v70, run_zephalor, simple_records,
                      trackgen)


def assert_same_records(df, plot_df, label=""):
    """The 15 columns bit for bit (float32 compared as their bits; the plot file writes
    -0.0 as 0.00000000E+00, the module keeps the track file's sign), and the time."""
    assert len(df) == len(plot_df), label
    for c in zephalor.COLUMNS:
        a, b = df[c].to_numpy(), plot_df[c].to_numpy()
        assert a.dtype == b.dtype, (label, c)
        if a.dtype == np.float32:
            zero = (a == 0) & (b == 0)
            a, b = a[~zero].view(np.int32), b[~zero].view(np.int32)
        assert np.array_equal(a, b), (label, c)
    assert df["time"].equals(plot_df["time"]), label


@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("proj", PROJECTIONS)
def test_every_version_and_projection_matches_the_plot_file(tmp_path, version, proj):
    # Shows that the records of a source and the header read by the module are what
    # zephalor writes to its plot file, for every dataset version and projection.
    track = trackgen(tmp_path / "track.dat", "--dataset-version", version, "--proj", proj, "--sources", 5,
                     "--types", 2, "--groups", 40, "--records", 7, "--comments", 2,
                     "--start", "2019,365,20,600", "--step", 1800, "--seed", 11)
    run = run_zephalor(tmp_path, "track.dat", "stack004")
    assert run.status == 0, run.err
    header, plot_df = zephalor.read_plot(tmp_path / "out.plt")

    tf = zephalor.open(track)
    df = tf.tracks("stack004")
    assert_same_records(df, plot_df, version + proj)
    assert (df["source"] == "STACK004").all()
    assert header["source"] == "STACK004"
    assert (header["type"], header["number"]) == (int(df["type"][0]), int(df["number"][0]))

    assert tf.version == version and header["version"] == "7.0"
    assert tf.comments[0] == header["comments"][0].rstrip()
    assert tf.projection == header["projection"] == proj
    assert tf.projection_texts == header["projection_texts"]
    assert (tf.utm_zone, tf.hemisphere) == (header["utm_zone"], header["hemisphere"])
    assert (tf.false_easting, tf.false_northing) == (header["false_easting"], header["false_northing"])
    assert (tf.datum, tf.datum_text, tf.units, tf.time_zone) == (
        header["datum"], header["datum_text"], header["units"], header["time_zone"])
    assert [round(v, 3) for v in tf.x_range + tf.y_range] == list(header["x_range"] + header["y_range"])
    if version in ("1.0", "1.1"):
        assert tf.run_start is None and header["start"] == (0, 0)
    else:
        assert tf.run_start.strftime("%Y%m%d%H") == str(header["start"][0])
        assert tf.run_end.strftime("%Y%m%d%H") == str(header["end"][0])
        assert tf.run_start.minute * 60 + tf.run_start.second == header["start"][1]


def test_every_source_at_once_is_every_single_source_in_file_order(tmp_path):
    # Shows that tracks() without a source holds each source's records as tracks(name)
    # gives them, in file order, and that sources counts them.
    track = trackgen(tmp_path / "track.dat", "--sources", 6, "--types", 3, "--groups", 60,
                     "--records", 9, "--seed", 5)
    tf = zephalor.open(track)
    every = tf.tracks()
    src = tf.sources
    assert list(src.columns) == ["type", "number", "name", "groups", "records"]
    assert src["records"].sum() == len(every) == 60 * 9
    assert src["groups"].sum() == 60
    for row in src.itertuples():
        one = tf.tracks(row.name)
        assert len(one) == row.records
        part = every[every["source"] == row.name].reset_index(drop=True)
        pd.testing.assert_frame_equal(part, one)
        assert (one["type"] == row.type).all() and (one["number"] == row.number).all()
    both = tf.tracks(["STACK006", (1, 2)])
    part = every[every["source"].isin(["STACK002", "STACK006"])].reset_index(drop=True)
    pd.testing.assert_frame_equal(both, part)
    assert list(every.columns) == list(zephalor.COLUMNS) + ["source", "type", "number", "time"]


def test_names_match_as_zephalor_matches_them(tmp_path):
    # Shows case and trailing blanks not mattering, leading blanks mattering, and the last
    # of equal names winning, as in zephalor's source search; pairs select shadowed ones.
    names = [["alpha", "dup", " lead"], ["DUP", "gamma"]]
    data = header_v70(names)
    for t, n, ipnum in ((1, 1, 1), (1, 2, 2), (2, 1, 3), (1, 3, 4), (2, 2, 5)):
        data += group(t, n, simple_records(2), ipnum=ipnum)
    (tmp_path / "t.dat").write_bytes(data)
    tf = zephalor.open(tmp_path / "t.dat")
    ipnums = lambda s: sorted(set(tf.tracks(s)["ipnum"]))
    assert ipnums("ALPHA") == ipnums("alpha   ") == [1]
    assert ipnums("dup") == [3]            # type 2, number 1 wins over type 1, number 2
    assert ipnums((1, 2)) == [2]           # the shadowed one, by its pair
    assert ipnums(" lead") == [4]
    with pytest.raises(zephalor.SourceNotFoundError):
        tf.tracks("lead")
    assert ipnums([(2, 2), "alpha"]) == [1, 5]
    assert tf.sources["name"].tolist() == ["ALPHA", "DUP", " LEAD", "DUP", "GAMMA"]
    assert run_zephalor(tmp_path, "t.dat", "dup").status == 0
    _, plot_df = zephalor.read_plot(tmp_path / "out.plt")
    assert_same_records(tf.tracks("dup"), plot_df)


def test_a_name_not_in_the_file_is_zephalors_listing(tmp_path):
    # Shows the not-found error carrying zephalor's list file and halt text.
    data = header_v70([["a1", "B2"], ["c3"]]) + group(1, 1, simple_records(1))
    (tmp_path / "t.dat").write_bytes(data)
    tf = zephalor.open(tmp_path / "t.dat")
    run = run_zephalor(tmp_path, "t.dat", "nosuch")
    assert run.status == 1
    with pytest.raises(zephalor.SourceNotFoundError) as e:
        tf.tracks("nosuch")
    assert isinstance(e.value, KeyError) and isinstance(e.value, zephalor.TrackFileError)
    assert str(e.value) == run.explanation
    assert e.value.status == 1
    assert "  C3                   2     1" in str(e.value)
    with pytest.raises(TypeError):
        tf.tracks(3.5)


def test_groups_of_sources_the_header_does_not_name(tmp_path):
    # Shows that every record is in tracks() without a source, with no source name for
    # groups of an unknown source, and that their pair selects them.
    data = header_v70([["a"]])
    data += group(1, 1, simple_records(2), ipnum=1)
    data += group(5, 7, simple_records(3), ipnum=2)
    data += group(-1, 2**31 - 1, simple_records(1), ipnum=3)
    (tmp_path / "t.dat").write_bytes(data)
    tf = zephalor.open(tmp_path / "t.dat")
    df = tf.tracks()
    assert len(df) == 6
    assert df["source"].isna().tolist() == [False] * 2 + [True] * 4
    assert tf.tracks((5, 7))["ipnum"].tolist() == [2, 2, 2]
    assert tf.tracks((-1, 2**31 - 1))["ipnum"].tolist() == [3]
    assert len(tf.tracks((9, 9))) == 0 and len(tf.tracks((2**40, 1))) == 0
    assert tf.tracks([(5, 7), "a", (5, 7), (1, 1)])["ipnum"].tolist() == [1, 1, 2, 2, 2]
    assert tf.sources["records"].tolist() == [2]


def test_threads_read_at_once(tmp_path):
    # Shows calls from several threads at once (the interpreter lock is released while a
    # file is read) giving what one call alone gives.
    import concurrent.futures
    track = trackgen(tmp_path / "track.dat", "--sources", 4, "--groups", 400, "--records", 50)
    tf = zephalor.open(track)
    alone = tf.tracks()
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda s: zephalor.open(track).tracks(s), [None, "STACK002"] * 4))
    for r, s in zip(results, [None, "STACK002"] * 4):
        pd.testing.assert_frame_equal(r, alone if s is None else tf.tracks(s))


def test_time_in_utc_from_the_header_time_zone(tmp_path):
    # Shows the snapshot time taken from the track file's day count and moved from the
    # header's zone to UTC, with NaT beyond datetime64[ns].
    recs = [
        (201936521, 112, 0, 0, 0, 0, 0, 0, 0, 0),   # 2019 day 365 21 h, local UTC-0500
        (210006000, 0, 0, 0, 0, 0, 0, 0, 0, 0),     # day 60 of 2100, a leap year here
        (230000100, 0, 0, 0, 0, 0, 0, 0, 0, 0),     # 2300: beyond datetime64[ns]
    ]
    data = header_v70([["a"]], tzone="UTC-0500") + group(1, 1, recs)
    (tmp_path / "t.dat").write_bytes(data)
    tf = zephalor.open(tmp_path / "t.dat")
    assert tf.utc_offset == dt.timedelta(hours=-5)
    df = tf.tracks()
    assert str(df["time"].dtype) == "datetime64[ns, UTC]"
    assert df["time"][0] == pd.Timestamp("2020-01-01 02:01:52", tz="UTC")
    assert df["time"][1] == pd.Timestamp("2100-03-01 05:00", tz="UTC")
    assert pd.isna(df["time"][2])
    # 2300 does not fit YYYYMMDDHH in 32 bits: the date-hour wraps, as in the plot file.
    assert df["ss_dathr"].tolist() == [2019123121, 2100022900, 2300010100 - 2**32]
    assert tf.run_start == dt.datetime(2020, 1, 1, tzinfo=dt.timezone(dt.timedelta(hours=-5)))
    assert tf.run_end == dt.datetime(2020, 1, 2, tzinfo=dt.timezone(dt.timedelta(hours=-5)))


def test_arrays_own_the_readers_buffers(tmp_path):
    # Shows the arrays' dtypes and that they are the reader's buffers, not copies, and that
    # the DataFrame is built on them.
    track = trackgen(tmp_path / "track.dat", "--sources", 2, "--groups", 10, "--records", 5)
    tf = zephalor.open(track)
    a = tf.arrays()
    assert list(a) == list(zephalor.COLUMNS) + ["type", "number", "time"]
    for name, arr in a.items():
        assert len(arr) == 50
        assert not arr.flags.owndata and type(arr.base).__name__ == "PyCapsule", name
    assert {str(a[c].dtype) for c in ("x", "y", "sig_y", "sig_z", "age_sec", "z", "zi")} == {"float32"}
    assert a["time"].dtype == np.dtype("datetime64[ns]")
    df = tf.tracks()
    base = df["x"].to_numpy()
    while isinstance(base, np.ndarray):  # pandas holds a view of the array
        base = base.base
    assert type(base).__name__ == "PyCapsule"
    assert all(str(df[c].dtype) == "int32" for c in ("ss_dathr", "pf_code", "ipnum", "type"))


def test_header_attributes(tmp_path):
    # Shows the header's fields as attributes and in attrs.
    data = header_v70([["s1", "s2"]], comments=("first", "second"), tzone="UTC+0130", proj="LCC",
                      grid=(2.0, 4.0, -10.0, 5.0, 1, 10, 2, 3))
    (tmp_path / "t.dat").write_bytes(data)
    tf = zephalor.open(tmp_path / "t.dat")
    assert (tf.dataset, tf.version, tf.label) == ("KELPAX.DAT", "7.0", "test data")
    assert tf.comments == ["first", "second"]
    assert tf.projection == "LCC" and tf.projection_texts == ("P1", "P2", "P3", "P4")
    assert tf.utm_zone is None and tf.false_easting == 0.0
    assert tf.utc_offset == dt.timedelta(hours=1, minutes=30)
    assert tf.x_range == (-10.0, 10.0) and tf.y_range == (9.0, 17.0)
    assert tf.units == "KM" and tf.attrs["units"] == "KM  "
    assert tf.attrs["idtxt1"] == "ID1".ljust(12) and tf.attrs["islcc"] == 1
    assert "LCC" in repr(tf)
