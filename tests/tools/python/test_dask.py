"""read_tracks on a distributed.LocalCluster with worker processes: the rows of every file as
its serial tracks(), partitions of a large file as the file read whole, and damaged files as
documented for errors="raise" and errors="report"."""

import os
import time
import warnings

import numpy as np
import pandas as pd
import pytest

import zephalor
from conftest import group, header_v70, simple_records, trackgen

pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def client():
    # Worker processes import the package as users' workers do (PYTHONPATH is inherited).
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as c:
        yield c


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    d = tmp_path_factory.mktemp("runs")
    return [trackgen(d / ("day%d.dat" % i), "--seed", i + 1, "--sources", 3 + i, "--groups", 40,
                     "--records", 5 + i, "--proj", ("LCC", "UTM", "PS")[i]) for i in range(3)]


def serial(paths, labels=None):
    frames = []
    for i, p in enumerate(paths):
        df = zephalor.open(p).tracks()
        df["run"] = labels[i] if labels else os.path.basename(p)
        frames.append(df)
    return pd.concat(frames, ignore_index=True)


def same_rows(got, expected):
    got = got.reset_index(drop=True)
    for c in ("source", "run"):
        assert isinstance(got[c].dtype, pd.CategoricalDtype), c
        got[c] = got[c].astype(str)
        expected[c] = expected[c].astype(str)
    pd.testing.assert_frame_equal(got, expected)


def test_rows_are_the_serial_tracks_of_each_file(client, runs):
    ddf = zephalor.read_tracks([str(p) for p in runs])
    assert ddf.npartitions == 3
    assert list(ddf.columns) == list(zephalor.open(runs[0]).tracks().columns) + ["run"]
    same_rows(ddf.compute(), serial(runs))


def test_the_rows_are_numbered_across_the_files(client, runs):
    # Each partition continues its predecessor's row numbers, so the rows brought back
    # are numbered 0 to N-1 once, as one RangeIndex, not 0 to n-1 again for every file.
    ddf = zephalor.read_tracks(runs, partition_records=60)
    assert ddf.npartitions > len(runs)
    got = ddf.compute()
    assert isinstance(got.index, pd.RangeIndex)
    assert (got.index.start, got.index.stop, got.index.step) == (0, len(got), 1)


def test_compute_joins_the_partitions_as_dask_does(client, runs):
    # compute() joins the partitions with pandas.concat in one copy: the DataFrame, its
    # dtypes, the categories of source and run and the index, must be dask's own join's.
    from dask.dataframe.core import finalize
    ddf = zephalor.read_tracks(runs, run={str(p): "r%d" % (9 - i) for i, p in enumerate(runs)},
                               partition_records=60)
    parts = [ddf.get_partition(i).compute() for i in range(ddf.npartitions)]
    got = ddf.compute()
    pd.testing.assert_frame_equal(got, finalize(parts))
    assert list(got.run.cat.categories) == ["r9", "r8", "r7"]
    assert list(got.source.cat.categories) == list(ddf._meta.source.cat.categories)
    selected = ddf[ddf.run == "r8"].compute()  # a plain dask DataFrame, dask's own join
    pd.testing.assert_frame_equal(selected, got[got.run == "r8"])


def test_a_glob_and_a_mapping_of_run_names(client, runs):
    labels = {str(p): "scenario-%s" % p.stem for p in runs}
    ddf = zephalor.read_tracks(str(runs[0].parent / "day*.dat"), run=labels)
    got = ddf.compute()
    same_rows(got, serial(runs, [labels[str(p)] for p in runs]))
    assert ddf[ddf.run == "scenario-day1"].x.count().compute() == len(zephalor.open(runs[1]).tracks())


def test_partitions_of_a_large_file_give_the_file_read_whole(client, tmp_path):
    # Shows a file cut into ranges of snapshot groups, each read from its offset.
    big = trackgen(tmp_path / "big.dat", "--sources", 4, "--groups", 300, "--records", 7)
    ddf = zephalor.read_tracks(big, partition_records=100)
    assert ddf.npartitions == 20  # 2100 records: ranges of 15 groups, 105 records
    assert [len(ddf.get_partition(i).compute()) for i in (0, 1, 19)] == [105, 105, 105]
    same_rows(ddf.compute(), serial([big]))


def damaged(tmp_path):
    whole = header_v70([["a", "b"]]) + group(1, 1, simple_records(3)) + group(1, 2, simple_records(2))
    (tmp_path / "cut.dat").write_bytes(whole[:-30])
    (tmp_path / "date.dat").write_bytes(whole + group(1, 1, [(201936601,) + simple_records(1)[0][1:]]))
    return tmp_path / "cut.dat", tmp_path / "date.dat"


def test_a_damaged_file_raises_naming_it(client, runs, tmp_path):
    cut, date = damaged(tmp_path)
    with pytest.raises(zephalor.TrackFileError) as e:
        zephalor.read_tracks([runs[0], cut])
    with pytest.raises(zephalor.TrackFileError) as serial_error:
        zephalor.open(cut).tracks()
    assert str(cut) in str(e.value) and serial_error.value.message in str(e.value)
    assert (e.value.status, e.value.offset) == (serial_error.value.status, serial_error.value.offset)
    # A snapshot date only the reading converts: raised when the partition is computed.
    ddf = zephalor.read_tracks([runs[0], date])
    with pytest.raises(zephalor.TrackFileError) as e:
        ddf.compute()
    assert str(date) in str(e.value) and e.value.status == 1
    # The failure stops the other partitions and lets go of them on the cluster.
    deadline = time.monotonic() + 10
    while held(client, ddf) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not held(client, ddf)
    kept = ddf.get_partition(0).persist()
    assert held(client, kept)  # what the check looks for
    same_rows(zephalor.read_tracks(runs).compute(), serial(runs))


def held(client, ddf):
    """The partitions of `ddf` the client still holds futures of."""
    return [k for k in client.futures if ddf._name in str(k)]


def test_report_gives_the_good_files_and_a_table_of_the_others(client, runs, tmp_path):
    cut, date = damaged(tmp_path)
    ddf, failed = zephalor.read_tracks([runs[0], cut, runs[1], date], errors="report")
    same_rows(ddf.compute(), serial([runs[0], runs[1]]))
    assert list(failed.columns) == ["path", "run", "status", "offset", "message"]
    assert list(failed.path) == [str(cut), str(date)] and list(failed.run) == ["cut.dat", "date.dat"]
    for row in failed.itertuples():
        with pytest.raises(zephalor.TrackFileError) as e:
            zephalor.open(row.path).tracks()
        assert row.status == e.value.status and row.offset == e.value.offset
        assert row.path in row.message and row.message.endswith(e.value.message)
    ddf, failed = zephalor.read_tracks(runs, errors="report")
    assert failed.empty and ddf.npartitions == 3
    none, failed = zephalor.read_tracks([cut], errors="report")  # no file left: no rows
    got = none.compute()
    assert len(got) == 0 and list(failed.path) == [str(cut)]
    assert list(got.columns) == list(ddf.columns) and got.time.dtype == ddf.time.dtype


def test_grid_many_is_the_sum_of_the_files_grids(client, tmp_path):
    # Shows the grids summed on the workers equal to sum_grids of the serial grids, the
    # counts exact, and a damaged file raised or reported.
    runs = [trackgen(tmp_path / ("s%d.dat" % i), "--seed", i + 1, "--sources", 3, "--groups", 30,
                     "--records", 6, "--proj", "LCC") for i in range(5)]
    kw = dict(extent=(-1000.0, -1000.0, 1000.0, 1000.0), cell=50.0)
    got = zephalor.grid_many(runs, "count", **kw)
    expected = zephalor.sum_grids(zephalor.open(p).grid("count", **kw) for p in runs)
    assert (got.values == expected.values).all() and got.attrs == expected.attrs
    assert got.attrs["stats"] == expected.attrs["stats"]
    assert float(got.sum()) == got.attrs["stats"]["on_grid"] == 5 * 30 * 6 - got.attrs["stats"]["off_grid"]
    cut, _ = damaged(tmp_path)
    with pytest.raises(zephalor.TrackFileError) as e:
        zephalor.grid_many([runs[0], cut], "count", **kw)
    assert str(cut) in str(e.value) and e.value.status == 12
    total, failed = zephalor.grid_many([runs[0], cut, runs[1]], "count", errors="report", **kw)
    two = zephalor.sum_grids(zephalor.open(p).grid("count", **kw) for p in runs[:2])
    assert (total.values == two.values).all() and list(failed.path) == [str(cut)]


def test_every_way_of_computing_gives_the_same_rows(client, runs, tmp_path, monkeypatch):
    # compute() on the client brings the partitions straight into their places; dask.compute(),
    # another scheduler and direct=False join them in the client; a frame changed in place
    # is dask's own. All give the same DataFrame, for times with and without a time zone.
    import dask
    from zephalor._dask_frame import TrackFrame, direct_to_workers
    naive = tmp_path / "naive.dat"
    naive.write_bytes(header_v70([["a", "b"]], tzone="") + group(1, 1, simple_records(3))
                      + group(1, 2, simple_records(2)))
    from zephalor import _dask_frame
    assert direct_to_workers(client) and not direct_to_workers(client, direct=False)
    brought, bring = [], _dask_frame._brought
    monkeypatch.setattr(_dask_frame, "_brought", lambda *a: brought.append(1) or bring(*a))
    for paths in (runs, [naive, naive]):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", UserWarning)  # the naive file's local times
            ddf = zephalor.read_tracks(paths, partition_records=60)
            got = ddf.compute()
            expected = serial(paths)
        assert str(got.time.dtype) == ("datetime64[ns]" if paths[0] == naive else "datetime64[ns, UTC]")
        same_rows(got.copy(), expected)
        with dask.config.set(scheduler="sync"):
            by_sync = ddf.compute()
        kept = ddf.persist()
        assert isinstance(kept, TrackFrame) and kept._read == ddf._read
        for other in (dask.compute(ddf)[0], by_sync, kept.compute(), ddf.compute(direct=False)):
            pd.testing.assert_frame_equal(other, got)
        assert isinstance(got.index, pd.RangeIndex) and got.index.stop == len(got)
        assert len(brought) == 3  # compute(), the persisted frame's and direct=False
        brought.clear()
    changed = zephalor.read_tracks(runs)
    changed["x2"] = changed.x * 2
    result = changed.compute()
    pd.testing.assert_frame_equal(result.drop(columns="x2"), zephalor.read_tracks(runs).compute())
    assert (result.x2 == result.x * 2).all()


@pytest.mark.parametrize("change", ["dtype", "index", "columns", "object"])
def test_partitions_unlike_read_tracks_are_joined_as_dask_does(change):
    from dask.dataframe.core import finalize
    from zephalor._dask_frame import concat_rows
    parts = [pd.DataFrame({"a": np.arange(3, dtype=np.int32) + 3 * i,
                           "c": pd.Categorical(["x", "y", "x"], categories=["x", "y"])},
                          index=pd.RangeIndex(3 * i, 3 * i + 3)) for i in range(3)]
    assert isinstance(concat_rows(parts).index, pd.RangeIndex)
    if change == "dtype":
        parts[1]["a"] = parts[1]["a"].astype(np.int64)
    elif change == "index":
        parts[2].index = pd.RangeIndex(100, 103)
    elif change == "columns":
        parts[1] = parts[1][["c", "a"]]
    else:
        for p in parts:
            p["s"] = ["u", "v", "w"]
    pd.testing.assert_frame_equal(concat_rows(parts), finalize(parts))


@pytest.mark.parametrize("workers, own, given, expected", [
    (["tcp://127.0.0.1:4100", "tcp://127.0.0.1:4101"], None, None, True),   # a LocalCluster
    (["tcp://127.0.0.1:4100", "tcp://203.0.113.9:4100"], None, None, False),  # one elsewhere
    (["tcp://203.0.113.9:4100"], None, True, True),    # the caller says so
    (["tcp://127.0.0.1:4100"], False, None, False),    # the client was told not to
    (["tcp://127.0.0.1:4100"], None, False, False),
    ([], None, None, False),
])
def test_rows_come_straight_from_the_workers_only_where_the_client_reaches_them(workers, own, given,
                                                                                expected):
    from types import SimpleNamespace
    from zephalor._dask_frame import direct_to_workers
    client = SimpleNamespace(direct_to_workers=own,
                             scheduler_info=lambda: {"workers": {w: {} for w in workers}})
    assert direct_to_workers(client, given) is expected
