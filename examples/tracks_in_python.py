#!/usr/bin/python3
# %% [markdown]
# # Puff tracks in Python
#
# The bundled track file read with the `zephalor` package, cell by cell (`# %%` marks a
# cell for Jupyter, VS Code or Spyder; as a script it runs top to bottom):
#
#     cmake --workflow --preset test
#     PYTHONPATH=build/release/python /usr/bin/python3 examples/tracks_in_python.py [OUTDIR]
#
# It writes `tracks_by_source.png` (with matplotlib) and `tracks.geojson` (with geopandas)
# into OUTDIR, by default `build/release/python-example/` of the source tree (made when
# missing).

# %%
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import zephalor

here = pathlib.Path(__file__).resolve().parent
out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else here.parent / "build" / "release" / "python-example"
out.mkdir(parents=True, exist_ok=True)
tf = zephalor.open(here / "track.dat")
print(tf)

# %% [markdown]
# The header: the projection and its parameters, the time zone, the domain range in km,
# and the run's start and end as `datetime` values in the header's time zone.

# %%
print(tf.projection, tf.projection_texts, tf.datum, tf.units)
print(tf.time_zone, tf.utc_offset)
print("x", tf.x_range, "y", tf.y_range)
print("run", tf.run_start, "to", tf.run_end)
print(tf.crs)

# %% [markdown]
# Every source of the header with the snapshot groups and track records the file holds.

# %%
print(tf.sources.to_string(index=False))

# %% [markdown]
# All track records as one DataFrame: the plot file's 15 columns (dates as Gregorian
# date-hours, reals as float32, exactly as the track file holds them), the source, and
# `time` in UTC.

# %%
df = tf.tracks()
print(df.dtypes)
print(df.head())

# %% [markdown]
# A question per puff: how far did each get from where it was first seen?

# %%
first = df.groupby(["source", "ipnum"], observed=True)[["x", "y"]].transform("first")
df["km_from_start"] = ((df["x"] - first["x"]) ** 2 + (df["y"] - first["y"]) ** 2) ** 0.5
print(df.groupby("source", observed=True)["km_from_start"].max().round(2).to_string())

# %% [markdown]
# One source, selected as zephalor's control file selects it (letter case does not
# matter): the same rows zephalor writes to its plot file.

# %%
one = tf.tracks("stack002")
print(len(one), "records of STACK002, from", one["time"].min(), "to", one["time"].max())

# %% [markdown]
# The tracks in the header's km coordinates, one colour per source.

# %%
try:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError:
    print("matplotlib is not installed (Debian: python3-matplotlib): no picture")
else:
    fig, ax = plt.subplots(figsize=(7, 6))
    for (name, _), puff in df.groupby(["source", "ipnum"], observed=True):
        ax.plot(puff["x"], puff["y"], lw=0.8, color="C%d" % int(name[-1]))
    ax.set_xlabel("x (km, %s)" % tf.projection)
    ax.set_ylabel("y (km)")
    ax.set_title("Puff tracks by source, %s to %s" % (tf.run_start, tf.run_end))
    fig.savefig(out / "tracks_by_source.png", dpi=100)
    print("wrote", out / "tracks_by_source.png")

# %% [markdown]
# The records as points in longitude and latitude (EPSG:4326), for a GIS.

# %%
try:
    gdf = tf.geodataframe("stack002")
except ImportError as e:
    print(e)
else:
    print(gdf[["time", "geometry"]].head())
    gdf.assign(time=gdf["time"].astype(str)).drop(columns="source").to_file(out / "tracks.geojson", driver="GeoJSON")
    print("wrote", out / "tracks.geojson")

# %% [markdown]
# A plot file read back: the header as a dict and the same records.

# %%
zephalor_bin = (os.environ.get("ZEPHALOR_BIN") or shutil.which("zephalor")
                or str(here.parent / "build" / "release" / "bin" / "zephalor"))
with tempfile.TemporaryDirectory() as d:
    shutil.copy(here / "track.dat", d)
    shutil.copy(here / "zephalor.inp", d)
    if pathlib.Path(zephalor_bin).exists():
        subprocess.run([zephalor_bin], cwd=d, check=True)
        header, plot = zephalor.read_plot(pathlib.Path(d) / "stack002.plt")
        print(header["source"], header["start"], header["end"])
        print("same records as tracks('stack002'):",
              plot[list(zephalor.COLUMNS)].equals(one[list(zephalor.COLUMNS)]))
