"""The map: the PROJ definition of every projection, the GeoDataFrame in EPSG:4326, and a
clear ImportError naming the package that is missing."""

import sys

import numpy as np
import pytest

import zephalor
from conftest import PROJECTIONS, group, header_v70, trackgen

pyproj = pytest.importorskip("pyproj")


@pytest.mark.parametrize("proj", PROJECTIONS)
def test_crs_of_every_projection_is_a_proj_crs(tmp_path, proj):
    # Shows that the definition is PROJ's and that the points come back to x and y.
    track = trackgen(tmp_path / "t.dat", "--proj", proj, "--sources", 2, "--groups", 4, "--records", 3)
    tf = zephalor.open(track)
    crs = pyproj.CRS(tf.crs)
    assert crs.is_projected and "+units=km" in tf.crs
    pytest.importorskip("geopandas")
    gdf = tf.geodataframe()
    assert str(gdf.crs) == "EPSG:4326" and len(gdf) == 12
    back = pyproj.Transformer.from_crs("EPSG:4326", crs, always_xy=True)
    x, y = back.transform(gdf.geometry.x.to_numpy(), gdf.geometry.y.to_numpy())
    assert np.allclose(x, gdf["x"], atol=1e-6) and np.allclose(y, gdf["y"], atol=1e-6)


def test_the_origin_of_a_lambert_conformal_conic_grid(tmp_path):
    # Shows a point whose place is known: x = y = 0 at the projection's origin.
    data = header_v70([["a"]], proj="LCC") + group(1, 1, [(202000100, 0, 0.0, 0.0, 0, 0, 0, 0, 0, 0)])
    data = data.replace(b"P1".ljust(16), b"40.0N".ljust(16)).replace(b"P2".ljust(16), b"97.0W".ljust(16))
    data = data.replace(b"P3".ljust(16), b"33.0N".ljust(16)).replace(b"P4".ljust(16), b"45.0N".ljust(16))
    (tmp_path / "t.dat").write_bytes(data)
    tf = zephalor.open(tmp_path / "t.dat")
    pytest.importorskip("geopandas")
    p = tf.geodataframe().geometry[0]
    assert (round(p.x, 9), round(p.y, 9)) == (-97.0, 40.0)
    kept = tf.geodataframe(crs=tf.crs).geometry[0]
    assert (kept.x, kept.y) == (0.0, 0.0)


def test_points_far_off_the_earth_have_no_geometry(tmp_path):
    # Shows that a point with x or y beyond any map, or not finite, has no geometry, while
    # the others keep theirs, in Mercator and in LCC.
    far = [(0.0, 0.0), (3.0e38, 0.0), (0.0, -3.0e38), (1.0e17, 1.0e17), (float("nan"), 0.0), (10.0, 10.0)]
    for proj, texts in (("EM", ("0.0N", "75.0W", "", "")), ("LCC", ("40.0N", "97.0W", "33.0N", "45.0N"))):
        recs = [(202000100, 60 * k, x, y, 0, 0, 0, 0, 0, 0) for k, (x, y) in enumerate(far)]
        data = header_v70([["a"]], proj=proj) + group(1, 1, recs)
        for i, t in enumerate(texts):
            data = data.replace(("P%d" % (i + 1)).encode().ljust(16), t.encode().ljust(16))
        (tmp_path / "t.dat").write_bytes(data)
        pytest.importorskip("geopandas")
        gdf = zephalor.open(tmp_path / "t.dat").geodataframe()
        assert list(gdf.geometry.isna()) == [False, True, True, True, True, False], proj
        assert np.isfinite(gdf.geometry[5].x) and np.isfinite(gdf.geometry[5].y)


def test_a_parameter_text_that_does_not_parse(tmp_path):
    (tmp_path / "t.dat").write_bytes(header_v70([["a"]], proj="LCC"))
    tf = zephalor.open(tmp_path / "t.dat")
    with pytest.raises(ValueError) as e:
        tf.crs
    assert str(e.value) == (
        "zephalor: %s: the track-file header's LCC parameter 1 (latitude of origin) 'P1' is "
        "not a latitude such as 40.0N or 33.5S; give the coordinate reference system with "
        "--crs (a PROJ string, EPSG:code or WKT)" % (tmp_path / "t.dat"))


@pytest.mark.parametrize("missing", ["pyproj", "geopandas"])
def test_missing_package_is_named(tmp_path, monkeypatch, missing):
    track = trackgen(tmp_path / "t.dat", "--sources", 1, "--groups", 1, "--records", 1)
    tf = zephalor.open(track)
    monkeypatch.setitem(sys.modules, missing, None)  # import then raises ImportError
    with pytest.raises(ImportError, match="needs %s \\(Debian: python3-%s\\)" % (missing, missing)):
        tf.geodataframe()


def test_points_are_shapely_points_at_the_transformed_places(tmp_path, monkeypatch):
    # Shows that the points of geodataframe() are shapely points that behave as shapely's
    # own (values, WKB, a buffer, equality), at the places tracks(lonlat=True) gives and
    # PROJ gives, whether the compiled core makes them or geopandas does, and whether the
    # transform is cut into parts for threads or not.
    gpd = pytest.importorskip("geopandas")
    from shapely import wkb
    from zephalor import _trackfile
    track = trackgen(tmp_path / "t.dat", "--proj", "LCC", "--sources", 2, "--groups", 5, "--records", 7)
    tf = zephalor.open(track)
    df = tf.tracks(lonlat=True)
    to_wgs84 = pyproj.Transformer.from_crs(pyproj.CRS(tf.crs), "EPSG:4326", always_xy=True)
    lon, lat = to_wgs84.transform(df["x"].to_numpy(np.float64), df["y"].to_numpy(np.float64))
    assert df["lon"].tolist() == list(lon) and df["lat"].tolist() == list(lat)
    gdf = tf.geodataframe()
    assert isinstance(gdf, gpd.GeoDataFrame) and len(gdf) == len(df) == 35
    assert gdf.geometry.x.tolist() == list(lon) and gdf.geometry.y.tolist() == list(lat)
    p = gdf.geometry[3]
    assert p.geom_type == "Point" and not p.is_empty and not p.has_z
    assert wkb.loads(p.wkb).equals(p) and p.buffer(1.0).contains(p)
    monkeypatch.setattr(_trackfile, "_TRANSFORM_PART", 9)  # the 35 points in three parts
    parted = tf.geodataframe()
    monkeypatch.delattr(zephalor._core, "shapely_points", raising=False)
    by_geopandas = tf.geodataframe()
    for other in (parted, by_geopandas):
        assert other.geometry.geom_equals_exact(gdf.geometry, 0.0).all()
    assert tf.tracks(lonlat=True)[["lon", "lat"]].equals(df[["lon", "lat"]])


def test_records_without_a_place_have_nan_lon_lat(tmp_path):
    # Shows that tracks(lonlat=True) has NaN where geodataframe() has no geometry.
    far = [(0.0, 0.0), (3.0e38, 0.0), (float("nan"), 0.0), (10.0, 10.0)]
    recs = [(202000100, 60 * k, x, y, 0, 0, 0, 0, 0, 0) for k, (x, y) in enumerate(far)]
    data = header_v70([["a"]], proj="EM") + group(1, 1, recs)
    for i, t in enumerate(("0.0N", "75.0W")):
        data = data.replace(("P%d" % (i + 1)).encode().ljust(16), t.encode().ljust(16))
    (tmp_path / "t.dat").write_bytes(data)
    df = zephalor.open(tmp_path / "t.dat").tracks(lonlat=True)
    assert df["lon"].isna().tolist() == [False, True, True, False]
    assert df["lat"].isna().tolist() == [False, True, True, False]
