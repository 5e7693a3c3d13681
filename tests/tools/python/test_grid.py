"""TrackFile.grid against zephalor-grid's outputs: the same values from the same C++ code,
xarray and GDAL reading the netCDF file and the GeoTIFF with the right coordinates, times
and CRS, the NumPy form without xarray, sums of several files, damaged files."""

import os
import pathlib
import shutil
import subprocess

import numpy as np
import pytest

import zephalor
from conftest import SOURCE_DIR, ZEPHALOR

EXAMPLE = SOURCE_DIR / "examples" / "track.dat"
GRID = pathlib.Path(ZEPHALOR).parent / "tools" / "zephalor-grid"

needs_program = pytest.mark.skipif(not GRID.exists(), reason="zephalor-grid is not built (no GDAL)")


def run_grid(tmp_path, *args):
    p = subprocess.run([str(GRID), str(EXAMPLE), *map(str, args)], cwd=tmp_path,
                       capture_output=True, text=True, timeout=120)
    assert p.returncode == 0, p.stderr
    return p


def test_count_grid_by_hand_and_its_coordinates():
    tf = zephalor.open(EXAMPLE)
    da = tf.grid("count", cell=100)
    assert da.dims == ("time", "y", "x")
    assert da.shape == (1, 30, 30)
    assert da.x.values[0] == -1450 and da.x.values[-1] == 1450
    assert float(da.sum()) == 384
    a = tf.arrays()
    h, _, _ = np.histogram2d(a["y"], a["x"], bins=[np.arange(-1500, 1501, 100)] * 2)
    assert np.array_equal(da.values[0], h)
    assert da.attrs["units"] == "1" and da.attrs["measure"] == "count"
    assert da.attrs["crs"] == tf.crs
    pyproj = pytest.importorskip("pyproj")
    assert pyproj.CRS(da.spatial_ref.attrs["crs_wkt"]).equals(pyproj.CRS(tf.crs))
    assert da.time.values[0] == np.datetime64("2020-01-01T02:00:00")  # 21 h at UTC-0500
    assert da.time_end.values[0] == np.datetime64("2020-01-01T14:00:00")


def test_windows_sources_and_numpy_without_xarray():
    tf = zephalor.open(EXAMPLE)
    values, coords = tf.grid("residence", cell=50, window=3, by_source=True, xarray=False)
    assert values.shape == (4, 6, 60, 60)
    assert coords["dims"] == ("time", "source", "y", "x")
    assert list(coords["source"]) == ["STACK%03d" % i for i in range(1, 7)]
    assert np.isclose(values.sum(), 12.0)  # 48 groups of 15 minutes
    assert np.allclose(values.sum(axis=(0, 2, 3)), 2.0)
    one = tf.grid("count", cell=50, source="stack002")
    assert float(one.sum()) == 64


def test_footprint_sums_to_its_weight_less_the_cut():
    da = zephalor.open(EXAMPLE).grid("footprint", cell=20)
    s = da.attrs["stats"]
    assert abs(float(da.sum()) + s["cut_extent"] + s["cut_truncation"] - 384) < 1e-9 * 384
    assert s["cut_truncation"] < 4e-9 * 384


def test_sum_grids_of_several_files(tmp_path):
    shutil.copy(EXAMPLE, tmp_path / "b.dat")
    grids = [zephalor.open(p).grid("count", cell=100) for p in (EXAMPLE, tmp_path / "b.dat")]
    total = zephalor.sum_grids(grids)
    assert np.array_equal(total.values, 2 * grids[0].values)
    assert total.attrs["stats"]["records"] == 768
    with pytest.raises(ValueError):
        zephalor.sum_grids([grids[0], zephalor.open(EXAMPLE).grid("count", cell=50)])
    with pytest.raises(ValueError):
        zephalor.sum_grids([zephalor.open(EXAMPLE).grid("count", normalise="percent")] * 2)


def test_a_damaged_file_raises_zephalors_error(tmp_path):
    data = EXAMPLE.read_bytes()
    (tmp_path / "t.dat").write_bytes(data[:len(data) - 30])
    tf = zephalor.open(tmp_path / "t.dat")
    with pytest.raises(zephalor.TrackFileError) as e:
        tf.grid("count")
    assert e.value.status == 12


@needs_program
def test_netcdf_read_by_xarray_agrees_with_the_python_grid(tmp_path):
    xr = pytest.importorskip("xarray")
    run_grid(tmp_path, "g.nc", "--measure", "count", "--measure", "puffs", "--window", "6",
             "--by-source", "--cell", "50")
    with xr.open_dataset(tmp_path / "g.nc") as ds:
        assert ds["count"].dims == ("time", "source", "y", "x")
        assert list(ds.source.values) == ["STACK%03d" % i for i in range(1, 7)]
        assert ds.time.values[1] == np.datetime64("2020-01-01T08:00:00")
        assert ds.x.attrs["units"] == "km"
        mapping = ds[ds["count"].attrs["grid_mapping"]]
        assert mapping.attrs["grid_mapping_name"] == "lambert_conformal_conic"
        mine = zephalor.open(EXAMPLE).grid("puffs", cell=50, window=6, by_source=True)
        assert np.array_equal(ds["puffs"].values, mine.values.astype(np.float32))
        assert np.array_equal(ds.x.values, mine.x.values)


@needs_program
def test_geotiff_read_by_gdal(tmp_path):
    gdal = pytest.importorskip("osgeo.gdal")
    run_grid(tmp_path, "g.tif", "--measure", "footprint", "--cell", "25", "--normalise", "area")
    ds = gdal.Open(str(tmp_path / "g.tif"))
    assert ds.GetMetadata("IMAGE_STRUCTURE").get("LAYOUT") == "COG"
    band = ds.GetRasterBand(1)
    md = band.GetMetadata()
    assert md["measure"] == "footprint" and md["normalisation"] == "area" and md["units"] == "km-2"
    assert md["window_begin"] == "2020-01-01T02:00:00Z" and md["source"] == "all"
    assert "Lambert" in ds.GetProjection()
    mine = zephalor.open(EXAMPLE).grid("footprint", cell=25, normalise="area")
    assert np.allclose(np.flipud(band.ReadAsArray()), mine.values[0].astype(np.float32), atol=1e-9)
