"""zephalor-gis OUTPUT.nc: CF trajectories read back with xarray, netCDF4 and ncdump, checked
against the CF rules a trajectory file must keep and against tracks(); TrackFile.to_xarray()
gives the same Dataset."""

import os
import pathlib
import re
import shutil
import subprocess

import numpy as np
import pytest

import zephalor
from conftest import BUILD_DIR, PROJECTIONS, SOURCE_DIR, group, header_v70, run_zephalor, simple_records, trackgen

xr = pytest.importorskip("xarray")
netCDF4 = pytest.importorskip("netCDF4")
pyproj = pytest.importorskip("pyproj")

GIS = os.environ.get("ZEPHALOR_GIS", str(BUILD_DIR / "bin" / "zephalor-gis"))
EXAMPLE = SOURCE_DIR / "examples" / "track.dat"

if not os.path.exists(GIS):
    pytest.skip("zephalor-gis is not built", allow_module_level=True)

# The units this file may use, as UDUNITS spells them, and CF's standard names it uses.
UNITS = {"m", "km", "s", "1", "degrees_east", "degrees_north"}
STANDARD_NAMES = {"time", "longitude", "latitude", "height", "projection_x_coordinate",
                  "projection_y_coordinate"}
GRID_MAPPINGS = {"transverse_mercator", "lambert_conformal_conic", "polar_stereographic",
                 "mercator", "lambert_azimuthal_equal_area"}


def gis(*args, cwd=None):
    return subprocess.run([GIS, *map(str, args)], capture_output=True, text=True, cwd=cwd, timeout=120)


def write_nc(track, out, *args, cwd=None):
    r = gis(track, out, *args, cwd=cwd)
    assert r.returncode == 0, r.stderr
    return out


def cf_problems(path):
    """What breaks the CF rules of a contiguous ragged array of trajectories, read with
    netCDF4 without decoding."""
    import cftime
    problems = []
    with netCDF4.Dataset(path) as nc:
        nc.set_auto_maskandscale(False)
        g = {a: nc.getncattr(a) for a in nc.ncattrs()}
        if not str(g.get("Conventions", "")).startswith("CF-1.8"):
            problems.append("Conventions is %r" % g.get("Conventions"))
        if g.get("featureType") != "trajectory":
            problems.append("featureType is %r" % g.get("featureType"))
        for a in ("title", "source", "history"):
            if not g.get(a):
                problems.append("no global %s" % a)
        ids = [v for v in nc.variables.values() if getattr(v, "cf_role", None) == "trajectory_id"]
        counts = [v for v in nc.variables.values() if hasattr(v, "sample_dimension")]
        if len(ids) != 1 or len(counts) != 1:
            return problems + ["%d cf_role trajectory_id and %d sample_dimension variables" % (len(ids), len(counts))]
        instance = ids[0].dimensions
        count = counts[0]
        sample = count.sample_dimension
        if count.dimensions != instance or len(instance) != 1:
            problems.append("the count variable is not on the instance dimension")
        if sample not in nc.dimensions:
            problems.append("sample_dimension %r is no dimension" % sample)
            return problems
        rows = count[:]
        if rows.dtype.kind not in "iu" or (rows < 0).any():
            problems.append("the counts are not counts")
        if int(rows.sum()) != len(nc.dimensions[sample]):
            problems.append("the counts sum to %d, the sample dimension is %d" % (rows.sum(), len(nc.dimensions[sample])))
        for name, v in nc.variables.items():
            attrs = {a: v.getncattr(a) for a in v.ncattrs()}
            if v.dimensions == (sample,):
                if "units" not in attrs:
                    problems.append("%s has no units" % name)
                if "standard_name" not in attrs and "long_name" not in attrs:
                    problems.append("%s has neither standard_name nor long_name" % name)
            if v.dimensions and "standard_name" not in attrs and "long_name" not in attrs:
                problems.append("%s has neither standard_name nor long_name" % name)
            if "standard_name" in attrs and attrs["standard_name"] not in STANDARD_NAMES:
                problems.append("%s: standard_name %r" % (name, attrs["standard_name"]))
            units = attrs.get("units")
            if units is not None:
                if " since " in units:
                    try:
                        cftime.num2date(0, units, attrs.get("calendar", "standard"))
                    except ValueError as e:
                        problems.append("%s: units %r do not parse: %s" % (name, units, e))
                elif units not in UNITS:
                    problems.append("%s: units %r" % (name, units))
            for c in attrs.get("coordinates", "").split():
                if c not in nc.variables or nc.variables[c].dimensions != v.dimensions:
                    problems.append("%s: coordinate %r is not a variable of its dimension" % (name, c))
            if "grid_mapping" in attrs:
                gm = nc.variables.get(attrs["grid_mapping"])
                if gm is None or getattr(gm, "grid_mapping_name", None) not in GRID_MAPPINGS:
                    problems.append("%s: grid_mapping %r" % (name, attrs["grid_mapping"]))
                else:
                    pyproj.CRS(gm.crs_wkt)  # raises when it does not parse
        coordinates = set()
        for v in nc.variables.values():
            coordinates.update(getattr(v, "coordinates", "").split())
        for axis in ("time", "latitude", "longitude"):
            if not any(getattr(nc.variables[c], "standard_name", None) == axis for c in coordinates):
                problems.append("no %s among the coordinates" % axis)
        lon, lat = nc.variables["lon"][:], nc.variables["lat"][:]
        with np.errstate(invalid="ignore"):
            if (np.abs(lon) > 180).any() or (np.abs(lat) > 90).any():
                problems.append("a position off the globe")
    return problems


def trajectories_of(df):
    """tracks() in the file's order: by type, number, puff, then file order."""
    return df.iloc[np.lexsort((df["ipnum"].to_numpy(), df["number"].to_numpy(), df["type"].to_numpy()))]


@pytest.fixture(scope="module")
def example_nc(tmp_path_factory):
    d = tmp_path_factory.mktemp("example")
    shutil.copy(EXAMPLE, d / "track.dat")
    return write_nc("track.dat", d / "tracks.nc", cwd=d)


def test_ncdump_shows_the_trajectory_layout(example_nc):
    # Shows the header ncdump prints: the two dimensions, the ragged-array attributes.
    r = subprocess.run(["ncdump", "-h", str(example_nc)], capture_output=True, text=True, check=True)
    h = r.stdout
    for line in ("trajectory = 48 ;", "obs = 384 ;", 'trajectory:cf_role = "trajectory_id" ;',
                 'rowSize:sample_dimension = "obs" ;', 'time:units = "seconds since 1970-01-01 00:00:00 UTC" ;',
                 'time:calendar = "proleptic_gregorian" ;', 'x:grid_mapping = "crs" ;',
                 'crs:grid_mapping_name = "lambert_conformal_conic" ;', 'crs:standard_parallel = 33., 45. ;',
                 'crs:earth_radius = 6370000. ;', ':Conventions = "CF-1.8" ;', ':featureType = "trajectory" ;',
                 ':source = "track file track.dat, dataset KELPAX.DAT 7.0" ;'):
        assert line in h, line
    assert re.search(r"int64 time\(obs\)", h) and re.search(r"string trajectory\(trajectory\)", h)


def test_example_keeps_the_cf_rules(example_nc):
    assert cf_problems(example_nc) == []


def test_netcdf4_sees_chunks_deflate_and_exact_times(example_nc):
    # Shows netCDF-4 with deflate and the times as whole seconds, equal to tracks()'.
    with netCDF4.Dataset(example_nc) as nc:
        assert nc.data_model == "NETCDF4"
        x = nc.variables["x"]
        assert x.filters()["zlib"] and x.filters()["shuffle"] and x.filters()["complevel"] == 1
        assert x.chunking() == [384]
        t = nc.variables["time"][:]
        assert t.dtype == np.int64
    df = trajectories_of(zephalor.open(EXAMPLE).tracks())
    expect = df["time"].dt.tz_localize(None).to_numpy().astype("datetime64[s]").astype(np.int64)
    assert (t == expect).all()


def test_xarray_values_are_the_track_records_by_puff(example_nc):
    # Shows every trajectory holding its puff's records in file order, values exact.
    ds = xr.open_dataset(example_nc)
    tf = zephalor.open(EXAMPLE)
    df = trajectories_of(tf.tracks())
    assert int(ds.rowSize.sum()) == len(df) == ds.sizes["obs"]
    for ours, theirs in (("x", "x"), ("y", "y"), ("sigma_y", "sig_y"), ("sigma_z", "sig_z"), ("age", "age_sec"),
                         ("z", "z"), ("zi", "zi"), ("code", "pf_code")):
        assert ds[ours].dtype == df[theirs].dtype, ours
        np.testing.assert_array_equal(ds[ours].to_numpy(), df[theirs].to_numpy(), err_msg=ours)
    np.testing.assert_array_equal(ds.time.to_numpy(), df["time"].dt.tz_localize(None).to_numpy())
    start = np.concatenate([[0], np.cumsum(ds.rowSize.to_numpy())[:-1]])
    sources = df["source"].astype(str).to_numpy()[start]
    puffs = df["ipnum"].to_numpy()[start]
    assert list(ds.trajectory.to_numpy()) == ["%s/%d" % sp for sp in zip(sources, puffs)]
    assert ds.trajectory.values[1] == "STACK001/2"
    # The positions are those of geodataframe(), as for the other formats.
    pytest.importorskip("geopandas")
    g = trajectories_of(tf.geodataframe())
    np.testing.assert_array_equal(ds.lon.to_numpy(), g.geometry.x.to_numpy())
    np.testing.assert_array_equal(ds.lat.to_numpy(), g.geometry.y.to_numpy())
    # The periods: 15-minute steps, the records at their ends.
    assert ((ds.period_end - ds.period_begin) == np.timedelta64(900, "s")).all()


def test_to_xarray_is_the_file(example_nc):
    # Shows the Dataset built in memory equal to the file read back, attributes included,
    # but for the history, which says when and how each was made.
    mem = zephalor.open(EXAMPLE).to_xarray()
    disk = zephalor.open_nc(example_nc)
    assert "to_xarray" in mem.attrs.pop("history") and "zephalor-gis" in disk.attrs.pop("history")
    xr.testing.assert_identical(mem, disk)
    assert mem.time.encoding["units"] == disk.time.encoding["units"]


@pytest.mark.parametrize("proj", PROJECTIONS)
def test_grid_mapping_places_the_points_where_lon_lat_are(tmp_path, proj):
    # Shows the CF attributes of every projection defining the CRS that gives lon and lat
    # from x and y, and crs_wkt being the header's CRS.
    track = trackgen(tmp_path / "t.dat", "--proj", proj, "--sources", 2, "--groups", 6, "--records", 3)
    nc = write_nc(track, tmp_path / "t.nc")
    assert cf_problems(nc) == []
    ds = xr.open_dataset(nc)
    attrs = dict(ds.crs.attrs)
    tf = zephalor.open(track)
    assert pyproj.CRS(attrs.pop("crs_wkt")) == pyproj.CRS(tf.crs)
    unit = 1000.0 if ds.x.attrs["units"] == "km" else 1.0
    for k in ("false_easting", "false_northing"):
        attrs[k] *= unit  # CF gives them in the units of x and y, pyproj takes metres
    crs = pyproj.CRS.from_cf(attrs)
    lon, lat = pyproj.Transformer.from_crs(crs, "EPSG:4326", always_xy=True).transform(
        ds.x.to_numpy() * unit, ds.y.to_numpy() * unit)
    np.testing.assert_allclose(lon, ds.lon, atol=1e-7)
    np.testing.assert_allclose(lat, ds.lat, atol=1e-7)
    mem = tf.to_xarray()
    mem.attrs.pop("history"), ds.attrs.pop("history")
    xr.testing.assert_identical(mem, ds)


def test_damaged_file_ends_as_zephalor_and_leaves_nothing(tmp_path):
    # Shows a file cut in a record and one with a snapshot date zephalor cannot convert:
    # zephalor's explanation and status, and no OUTPUT nor temporary files.
    whole = header_v70([["a", "b"]]) + group(1, 1, simple_records(3)) + group(1, 2, simple_records(2))
    bad_date = whole + group(1, 1, [(201936601,) + simple_records(1)[0][1:]])
    for name, data in (("cut", whole[:-30]), ("bad_date", bad_date)):
        d = tmp_path / name
        d.mkdir()
        (d / "t.dat").write_bytes(data)
        run = run_zephalor(d, "t.dat", "a")
        before = set(os.listdir(d))
        r = gis("t.dat", "out.nc", cwd=d)
        assert r.returncode == run.status != 0, name
        assert run.explanation.splitlines()[-1] in r.stderr, name
        assert set(os.listdir(d)) == before, name


def test_creation_options_and_existing_output(tmp_path):
    # Shows ZLEVEL and CHUNK_SIZE reaching the file, wrong options refused (status 2), and an
    # existing OUTPUT kept unless --overwrite.
    shutil.copy(EXAMPLE, tmp_path / "t.dat")
    write_nc(tmp_path / "t.dat", tmp_path / "a.nc", "--lco", "ZLEVEL=0", "--lco", "CHUNK_SIZE=100")
    with netCDF4.Dataset(tmp_path / "a.nc") as nc:
        assert not nc.variables["lon"].filters()["zlib"] and nc.variables["lon"].chunking() == [100]
    for bad in ("ZLEVEL=10", "CHUNK_SIZE=0", "SPATIAL_INDEX=YES", "SIGMA_UNITS=km"):
        r = gis(tmp_path / "t.dat", tmp_path / "b.nc", "--lco", bad)
        assert r.returncode == 2 and not (tmp_path / "b.nc").exists(), bad
    r = gis(tmp_path / "t.dat", tmp_path / "a.nc", "--lco", "ZLEVEL=9")
    assert r.returncode == 12 and "--overwrite" in r.stderr
    write_nc(tmp_path / "t.dat", tmp_path / "a.nc", "--lco", "ZLEVEL=9", "--overwrite")
    with netCDF4.Dataset(tmp_path / "a.nc") as nc:
        assert nc.variables["lon"].filters()["complevel"] == 9
    assert sorted(os.listdir(tmp_path)) == ["a.nc", "t.dat"]
    # The bundled example holds sigma y in metres: SIGMA_UNITS=m says so, as to_xarray's
    # sigma_units does.
    m = zephalor.open_nc(write_nc(tmp_path / "t.dat", tmp_path / "m.nc", "--lco", "SIGMA_UNITS=m"))
    assert m.sigma_y.attrs["units"] == "m" and m.x.attrs["units"] == "km"
    mem = zephalor.open(tmp_path / "t.dat").to_xarray(sigma_units="m")
    mem.attrs.pop("history"), m.attrs.pop("history")
    xr.testing.assert_identical(mem, m)
    assert zephalor.open(tmp_path / "t.dat").to_xarray().sigma_y.attrs["units"] == "km"


def test_sources_local_time_and_an_empty_selection(tmp_path):
    # Shows --source choosing the trajectories, --local-time writing zone-less units, and a
    # file without groups giving empty dimensions that still read.
    shutil.copy(EXAMPLE, tmp_path / "t.dat")
    ds = xr.open_dataset(write_nc(tmp_path / "t.dat", tmp_path / "one.nc", "--source", "stack002"))
    assert set(ds.source.values) == {"STACK002"} and ds.sizes["trajectory"] == 8
    local = xr.open_dataset(write_nc(tmp_path / "t.dat", tmp_path / "local.nc", "--local-time"))
    assert local.time.encoding["units"] == "seconds since 1970-01-01 00:00:00"
    utc = xr.open_dataset(write_nc(tmp_path / "t.dat", tmp_path / "utc.nc"))
    assert ((utc.time - local.time).values == np.timedelta64(5, "h")).all()  # zone UTC-0500
    (tmp_path / "e.dat").write_bytes(header_v70([["a"]]))
    empty = write_nc(tmp_path / "e.dat", tmp_path / "e.nc")
    assert cf_problems(empty) == []
    e = xr.open_dataset(empty)
    assert e.sizes["obs"] == 0 and e.sizes["trajectory"] == 0


def test_plume_example_keeps_the_rules_and_is_its_to_xarray(tmp_path):
    # Shows the second example (WGS 84 datum, 480 puffs of 8 sources, sigma y in km): the
    # CF rules, one trajectory per puff, and to_xarray() equal to the file.
    plume = SOURCE_DIR / "examples" / "plume.dat"
    if not plume.exists():
        pytest.skip("no plume example")
    nc = write_nc(plume, tmp_path / "plume.nc")
    assert cf_problems(nc) == []
    ds = zephalor.open_nc(nc)
    tf = zephalor.open(plume)
    assert ds.sizes["trajectory"] == len(tf.tracks().groupby(["type", "number", "ipnum"], observed=True))
    assert ds.sigma_y.attrs["units"] == ds.x.attrs["units"] == "km" and ds.sigma_z.attrs["units"] == "m"
    assert ds.crs.attrs["semi_major_axis"] == 6378137.0
    mem = tf.to_xarray()
    mem.attrs.pop("history"), ds.attrs.pop("history")
    xr.testing.assert_identical(mem, ds)


def test_unplaced_positions_and_unnamed_sources(tmp_path):
    # Shows a non-finite x and one far off the Earth kept with NaN lon and lat (and counted on
    # standard error), and the group of a source the header does not name passed over.
    recs = simple_records(4)
    recs[1] = recs[1][:2] + (float("nan"),) + recs[1][3:]
    recs[2] = recs[2][:2] + (3e30,) + recs[2][3:]
    data = header_v70([["a"]]) + group(1, 1, recs) + group(1, 7, simple_records(2))
    (tmp_path / "t.dat").write_bytes(data)
    r = gis("t.dat", "t.nc", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert "non-finite x or y: 1;" in r.stderr and "beyond 1e9 units of the CRS): 1;" in r.stderr
    assert "sources the header does not name, passed over: 1" in r.stderr
    ds = zephalor.open_nc(tmp_path / "t.nc")
    assert list(np.isnan(ds.lon.values)) == [False, True, True, False] and ds.sizes["trajectory"] == 1
    assert np.isnan(ds.x.values[1]) and ds.x.values[2] == np.float32(3e30)
    mem = zephalor.open(tmp_path / "t.dat").to_xarray()
    mem.attrs.pop("history"), ds.attrs.pop("history")
    xr.testing.assert_identical(mem, ds)
