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
