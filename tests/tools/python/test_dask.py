"""read_tracks on a distributed.LocalCluster with worker processes: the rows of every file as
its serial tracks(), partitions of a large file as the file read whole, and damaged files as
documented for errors="raise" and errors="report"."""

import os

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
