"""plot_tracks.py --animate against the dataset zephalor-gis writes of the plume example.

The expectations are computed here from the dataset read feature by feature with GDAL, not
through plot_tracks.py's own reader: the frames' times, the puffs each frame shows and
where, their colours, the clock, the circles' true scale, the files written.
"""
import datetime
import math
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest
from osgeo import ogr, osr
from PIL import Image

SOURCE_DIR = os.environ.get("ZEPHALOR_SOURCE_DIR",
                            os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "scripts"))
import plot_tracks  # noqa: E402

TAB10 = [(0x1f, 0x77, 0xb4), (0xff, 0x7f, 0x0e), (0x2c, 0xa0, 0x2c), (0xd6, 0x27, 0x28),
         (0x94, 0x67, 0xbd), (0x8c, 0x56, 0x4b), (0xe3, 0x77, 0xc2), (0x7f, 0x7f, 0x7f),
         (0xbc, 0xbd, 0x22), (0x17, 0xbe, 0xcf)]
TRACK = os.path.join(SOURCE_DIR, "examples", "plume.dat")
# The plume example's CRS as zephalor-gis reads it from the header.
PLUME_CRS = ("+proj=lcc +lat_0=29.5 +lon_0=-95 +lat_1=28 +lat_2=31 +x_0=0 +y_0=0 +datum=WGS84 "
             "+units=km +no_defs")


@pytest.fixture(scope="module")
def dataset(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("plume") / "plume.gpkg")
    subprocess.run([os.environ["ZEPHALOR_GIS"], TRACK, path], check=True, capture_output=True)
    return path


@pytest.fixture(scope="module")
def records(dataset):
    """{(type, number, puff): [(time UTC, lon, lat, x, y, sigma_y), ...] in time order}."""
    ds = ogr.Open(dataset)
    layer = ds.GetLayerByName("track_points")
    puffs = {}
    for f in layer:
        y, mo, d, h, mi, s, tz = f.GetFieldAsDateTime(f.GetFieldIndex("time"))
        # written in UTC: with the zone, or, in a GeoPackage, without it and so described
        assert tz == 100 or "times in UTC" in (layer.GetMetadataItem("DESCRIPTION") or "")
        t = datetime.datetime(y, mo, d, h, mi) + datetime.timedelta(seconds=s)
        g = f.GetGeometryRef()
        key = (f.GetField("type"), f.GetField("number"), f.GetField("puff"))
        puffs.setdefault(key, []).append((t, g.GetX(), g.GetY(), f.GetField("x"),
                                          f.GetField("y"), f.GetField("sigma_y")))
    for v in puffs.values():
        v.sort(key=lambda r: r[0])
    return puffs


@pytest.fixture(scope="module")
def canvas(dataset):
    data = plot_tracks.read_gis_points(dataset)
    c, _ = plot_tracks.make_canvas(data, width=480, height=360, dpi=60, coast=False, tail=4,
                                   sigma_units="m")
    yield c
    import matplotlib.pyplot as plt
    plt.close(c.fig)


def ns(t):
    return int((t - datetime.datetime(1970, 1, 1)) / datetime.timedelta(microseconds=1)) * 1000


def expected_colour(key, keys):
    """tab10 in the header's order: type by type, number by number (every source of the
    plume example has records, so the highest number of a type is its count)."""
    top = {}
    for t, n, _ in keys:
        top[t] = max(top.get(t, 0), n)
    k = sum(c for i, c in top.items() if i < key[0]) + key[1] - 1
    return TAB10[k % 10]


def test_the_dataset_holds_the_example(records):
    """The dataset read here is the whole plume example."""
    assert len(records) == 480
    assert sum(len(v) for v in records.values()) == 18816


def test_one_frame_per_snapshot_time_and_every_step(canvas, records):
    """Frames fall on the snapshot times, or every --step from the first, the last at or
    after the last time."""
    times = sorted({r[0] for v in records.values() for r in v})
    frames, step = plot_tracks.plan_frames(canvas.tr.t.astype("datetime64[ns]"))
    assert step is None
    assert [int(t) for t in frames.astype("int64")] == [ns(t) for t in times]
    frames, step = plot_tracks.plan_frames(canvas.tr.t.astype("datetime64[ns]"), 25)
    want = [times[0] + datetime.timedelta(minutes=25 * k) for k in range(len(frames))]
    assert [int(t) for t in frames.astype("int64")] == [ns(t) for t in want]
    assert want[-2] < times[-1] <= want[-1]
    # More snapshot times than frames allowed: a whole number of minutes apart.
    frames, step = plot_tracks.plan_frames(canvas.tr.t.astype("datetime64[ns]"), max_frames=50)
    assert step == math.ceil((times[-1] - times[0]).total_seconds() / 60 / 49)
    assert len(frames) <= 50


def expected_frame(records, t, prev):
    """{key: (lon, lat, tail)} of the puffs frame t shows: from the puff's first record on to
    the first frame at or after its last, at its latest position at or before t."""
    shown = {}
    for key, v in records.items():
        if v[0][0] <= t and v[-1][0] > prev:
            upto = [r for r in v if r[0] <= t]
            shown[key] = (upto[-1][1], upto[-1][2], [(r[1], r[2]) for r in upto[-4:]])
    return shown


def frame_pairs(records, every=7):
    times = sorted({r[0] for v in records.values() for r in v})
    picks = list(range(0, len(times), every)) + [len(times) - 1]
    return [(times[i], times[i - 1] if i else datetime.datetime.min) for i in picks]


def test_every_frame_draws_the_puffs_where_the_data_puts_them(canvas, records):
    """Each frame draws the puffs the data put there, their tails and clock, and its pixels
    show the sources' colours."""
    colours = {k: expected_colour(k, list(records)) for k in records}
    height = canvas.fig.canvas.get_width_height()[1]
    checked = 0
    for t, prev in frame_pairs(records):
        rgb = canvas.render(ns(t), ns(prev) if prev != datetime.datetime.min else -2**63)
        assert rgb.shape == (360, 480, 3)
        want = expected_frame(records, t, prev)
        # The artists hold the data's positions, no more and no fewer.
        got = sorted(map(tuple, canvas.centres.get_offsets().tolist()))
        assert got == sorted((v[0], v[1]) for v in want.values())
        tails = sorted(tuple(map(tuple, s.tolist())) for s in canvas.tails.get_segments())
        assert tails == sorted(tuple(v[2]) for v in want.values() if len(v[2]) > 1)
        # The clock, in UTC.
        assert canvas.clock.get_text() == t.strftime("%Y-%m-%d %H:%M:%S UTC")
        # The pixels: at every centre the source's colour, unless a dot of another colour
        # lies within a few pixels (drawn over it).
        shown = list(want)
        px = canvas.ax.transData.transform([(want[k][0], want[k][1]) for k in shown])
        tone = np.array([colours[k] for k in shown])
        for i, k in enumerate(shown):
            x, y = px[i]
            near = np.hypot(*(px - px[i]).T) < 5
            if (np.abs(tone[near] - tone[i]).max(axis=1) > 0).any():
                continue
            colour = colours[k]
            col, row = int(round(x - 0.5)), int(round(height - y - 0.5))
            patch = rgb[max(row - 1, 0):row + 2, max(col - 1, 0):col + 2].reshape(-1, 3)
            assert any(np.abs(p.astype(int) - colour).max() <= 2 for p in patch), (k, t)
            checked += 1
    assert checked > 100


def test_the_frame_holds_every_position(canvas, records):
    """No position of the dataset falls outside the animation's frame."""
    w, e = canvas.ax.get_xlim()
    s, n = canvas.ax.get_ylim()
    for v in records.values():
        for r in v:
            assert w <= r[1] <= e and s <= r[2] <= n


def circle_radii_in_the_model_plane(polygon, x, y):
    src = osr.SpatialReference()
    src.ImportFromProj4(PLUME_CRS)
    dst = osr.SpatialReference()
    dst.ImportFromEPSG(4326)
    for r in (src, dst):
        r.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    back = osr.CoordinateTransformation(dst, src)
    pts = back.TransformPoints([tuple(p) for p in polygon])
    return [math.hypot(p[0] - x, p[1] - y) for p in pts]


def test_circles_are_sigma_y_at_true_scale(dataset, canvas, records):
    """A circle is sigma_y around the puff in the model's plane, exactly with --crs, to 0.5%
    from the dataset's scale."""
    data = plot_tracks.read_gis_points(dataset)
    exact, _ = plot_tracks.make_canvas(data, width=480, height=360, dpi=60, coast=False,
                                       crs=PLUME_CRS, sigma_units="m")
    try:
        key = max(records, key=lambda k: records[k][-1][5])
        t, lon, lat, x, y, sigma = records[key][-1]
        for c in (exact, canvas):
            c.render(ns(t), ns(t) - 1)
            polys = c.discs.get_paths()
            centres = [tuple(p) for p in c.centres.get_offsets().tolist()]
            i = centres.index((lon, lat))
            radii = circle_radii_in_the_model_plane(polys[i].vertices[:-1], x, y)
            # sigma_y in metres, x and y in km: exact through the CRS, to the scale read from
            # the dataset (a conformal projection, within its scale's spread) without it.
            tol = 1e-6 if c is exact else 5e-3
            assert max(abs(r / (sigma / 1000) - 1) for r in radii) < tol
    finally:
        import matplotlib.pyplot as plt
        plt.close(exact.fig)


def test_a_crs_that_does_not_fit_is_refused(dataset):
    """A --crs that does not put the dataset's x, y at its positions ends the run."""
    data = plot_tracks.read_gis_points(dataset)
    with pytest.raises(plot_tracks.PlotFileError, match="not the model's CRS"):
        plot_tracks.make_canvas(data, coast=False, crs=PLUME_CRS.replace("-95", "-97"))


def test_both_readers_agree(dataset):
    """The column-wise reading gives what the feature-by-feature reading gives."""
    fast = plot_tracks.read_gis_points(dataset)
    layer_ds = ogr.Open(dataset)
    slow = plot_tracks._points_by_feature(layer_ds.GetLayerByName("track_points"))
    assert len(fast) == len(slow) == 18816
    for c in plot_tracks.POINT_COLUMNS:
        assert (fast[c].to_numpy() == slow[c].to_numpy()).all(), c


def test_times_are_named_by_their_base(dataset, tmp_path):
    """UTC as zephalor-gis writes it; its --local-time writes the header's local times
    (UTC-0600 here) without a zone: kept, and named local time in titles and clocks."""
    local = str(tmp_path / "local.gpkg")
    subprocess.run([os.environ["ZEPHALOR_GIS"], TRACK, local, "--local-time"], check=True,
                   capture_output=True)
    utc = plot_tracks.read_gis_points(dataset)
    there = plot_tracks.read_gis_points(local)
    assert (utc.attrs["time_base"], there.attrs["time_base"]) == ("UTC", "local time")
    assert (there["time"] + datetime.timedelta(hours=6) == utc["time"]).all()
    c, _ = plot_tracks.make_canvas(there, width=320, height=240, coast=False)
    t = int(there["time"].max().value)
    c.render(t, t - 1)
    assert c.clock.get_text() == there["time"].max().strftime("%Y-%m-%d %H:%M:%S local time")
    import matplotlib.pyplot as plt
    plt.close(c.fig)


def test_a_source_keeps_its_colour_when_others_are_left_out(dataset, records):
    """Colours follow the header's order of every source of the dataset, with --source too."""
    everything = plot_tracks.read_gis_points(dataset)
    one = plot_tracks.read_gis_points(dataset, ["texascity", "THOMPSONS"])
    assert set(one["source"]) == {"TEXASCITY", "THOMPSONS"}
    want = {k[1]: "#%02x%02x%02x" % expected_colour(k, list(records)) for k in records}
    for data in (everything, one):
        assert (data["colour"] == data["number"].map(want)).all()


def test_gif_and_mp4(dataset, records, tmp_path):
    """GIF and MP4 hold one frame per step at the rate asked; an existing output needs --overwrite."""
    times = sorted({r[0] for v in records.values() for r in v})
    nframes = math.ceil((times[-1] - times[0]) / datetime.timedelta(minutes=60)) + 1
    gif = str(tmp_path / "plume.gif")
    args = [dataset, "--step", "60", "--fps", "4", "--no-coast", "--width", "320",
            "--height", "240", "--jobs", "2"]
    assert plot_tracks.main(["--animate", gif] + args) == 0
    with Image.open(gif) as im:
        assert (im.n_frames, im.size, im.info["duration"]) == (nframes, (320, 240), 250)
    # An existing output is kept unless --overwrite.
    assert plot_tracks.main(["--animate", gif] + args) == 1
    assert plot_tracks.main(["--animate", gif, "--overwrite"] + args) == 0
    assert [p.name for p in tmp_path.iterdir()] == ["plume.gif"]
    if shutil.which("ffprobe") is None:
        pytest.skip("no ffmpeg")
    mp4 = str(tmp_path / "plume.mp4")
    assert plot_tracks.main(["--animate", mp4] + args) == 0
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                            "-show_entries", "stream=width,height,nb_read_frames,r_frame_rate",
                            "-of", "csv=p=0", mp4], capture_output=True, text=True, check=True)
    assert probe.stdout.strip() == f"320,240,4/1,{nframes}"


# --- plot_tracks.py --grid ---------------------------------------------------------------

GRID_BANDS = [
    # description, measure, source, values: a footprint-like bump and a count with a zero
    ("footprint STACK1 all", "footprint", "DEERPARK", "record-hours", "none"),
    ("count all sources day 1", "count", "all", "records", "percent"),
]


@pytest.fixture(scope="module")
def geotiff(tmp_path_factory):
    """A grid as zephalor-grid writes it: float32 bands with nodata, in the model's CRS,
    each with its description and metadata items."""
    from osgeo import gdal
    path = str(tmp_path_factory.mktemp("grid") / "grid.tif")
    nx, ny, cell, x0, y1 = 60, 40, 2.0, -70.0, 30.0
    ds = gdal.GetDriverByName("GTiff").Create(path, nx, ny, len(GRID_BANDS), gdal.GDT_Float32)
    ds.SetGeoTransform((x0, cell, 0, y1, 0, -cell))
    srs = osr.SpatialReference()
    srs.ImportFromProj4(PLUME_CRS)
    ds.SetProjection(srs.ExportToWkt())
    yy, xx = np.mgrid[0:ny, 0:nx]
    bump = 1e3 * np.exp(-((xx - 40) ** 2 + (yy - 12) ** 2) / 30.0)
    count = np.where(xx > 30, (xx - 30).astype(float), 0.0)
    count[0, 0] = -9999.0
    for k, ((desc, measure, source, units, norm), values) in enumerate(zip(GRID_BANDS, (bump, count)), 1):
        b = ds.GetRasterBand(k)
        b.SetNoDataValue(-9999.0)
        b.WriteArray(values.astype(np.float32))
        b.SetDescription(desc)
        b.SetMetadata({"measure": measure, "source": source, "units": units,
                       "normalisation": norm, "window_begin": "2021-06-15T12:00:00Z",
                       "window_end": "2021-06-16T00:00:00Z"})
    ds = None
    return path, (x0, y1, cell, nx, ny), (bump, count)


@pytest.mark.parametrize("band,log", [(1, False), (1, True), (2, False)])
def test_grid_band_drawn_with_its_metadata(geotiff, tmp_path, band, log):
    """A band is drawn with its metadata in title and colour bar, its value range, every cell in the frame."""
    path, (x0, y1, cell, nx, ny), values = geotiff
    out, report = str(tmp_path / "grid.png"), str(tmp_path / "grid.json")
    args = ["--grid", path, "--band", str(band), "-o", out, "--no-coast", "--frame-report", report]
    assert plot_tracks.main(args + (["--log"] if log else [])) == 0
    import json
    with open(report) as f:
        r = json.load(f)
    desc, measure, source, units, norm = GRID_BANDS[band - 1]
    assert r["title"] == f"{measure} of {source}\n2021-06-15 12:00 to 2021-06-16 00:00 UTC"
    assert r["colorbar"].startswith(f"{measure} ({units})")
    assert ("normalised: percent" in r["colorbar"]) == (norm == "percent")
    assert r["colorbar"].endswith(", log scale") == log
    # The colour scale spans the band's values: nodata left out, with --log those above 0
    # and within four powers of ten of the largest.
    v = values[band - 1].copy()
    v[0, 0] = np.nan if band == 2 else v[0, 0]
    drawn = v[np.isfinite(v) & ((v > 0) if log else (v != 0))]
    if log:
        drawn = drawn[drawn.astype(np.float32) >= float(drawn.astype(np.float32).max()) * 1e-4]
    assert r["norm"] == ("log" if log else "linear")
    assert r["vmax"] == pytest.approx(float(drawn.astype(np.float32).max()), rel=1e-6)
    want_min = float(drawn.astype(np.float32).min()) if log else min(0.0, float(drawn.min()))
    assert r["vmin"] == pytest.approx(want_min, rel=1e-6)
    # Every cell's corner is inside the frame, projected through the grid's CRS.
    src = osr.SpatialReference()
    src.ImportFromProj4(PLUME_CRS)
    dst = osr.SpatialReference()
    dst.ImportFromEPSG(4326)
    for s in (src, dst):
        s.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    tr = osr.CoordinateTransformation(src, dst)
    corners = [(x0 + i * cell, y1 - j * cell) for i in (0, nx) for j in range(ny + 1)] + \
              [(x0 + i * cell, y1 - j * cell) for j in (0, ny) for i in range(nx + 1)]
    for lon, lat, _ in tr.TransformPoints(corners):
        assert r["x"][0] <= lon <= r["x"][1] and r["y"][0] <= lat <= r["y"][1]
    with Image.open(out) as im:
        assert im.size == (800, 600)


def test_grid_without_such_a_band_fails(geotiff, tmp_path, capsys):
    """A band the file does not have ends the run with a message naming it."""
    path = geotiff[0]
    assert plot_tracks.main(["--grid", path, "--band", "3", "-o", str(tmp_path / "g.png"),
                             "--no-coast"]) == 1
    assert "no band 3 (the file has 2)" in capsys.readouterr().err


def test_a_comment_holding_the_column_names_does_not_end_the_header(tmp_path):
    # Shows that the plot file's reader takes the comment at its fixed width: a comment
    # holding CR LF and "SS_DATHR" ends neither the header nor the data before their end.
    track = os.path.join(SOURCE_DIR, "examples", "track.dat")
    data = bytearray(open(track, "rb").read())
    comment = b"x\r\nSS_DATHR SS_Sec X Y\r\nX-Domain Range(km):  1  2\r\n"
    at = 104 + 12 + 4  # the first comment record's text, after the first two records
    data[at:at + 132] = comment.ljust(132, b" ")
    (tmp_path / "track.dat").write_bytes(bytes(data))
    (tmp_path / "zephalor.inp").write_text("track.dat\nout.plt\nSTACK002\n")
    subprocess.run([os.environ["ZEPHALOR_BIN"]], cwd=tmp_path, check=True)
    info, frame = plot_tracks.read_plot_file(str(tmp_path / "out.plt"))
    plain = tmp_path / "plain"
    plain.mkdir()
    shutil.copy(track, plain / "track.dat")
    shutil.copy(tmp_path / "zephalor.inp", plain)
    subprocess.run([os.environ["ZEPHALOR_BIN"]], cwd=plain, check=True)
    want_info, want = plot_tracks.read_plot_file(str(plain / "out.plt"))
    assert info == want_info
    assert len(frame) == len(want) > 0
    assert frame.equals(want)
