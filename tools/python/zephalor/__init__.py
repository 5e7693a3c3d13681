"""Puff-track files in Python, read with zephalor's own readers.

    >>> import zephalor
    >>> tf = zephalor.open("examples/track.dat")      # the header, checked as zephalor does
    >>> tf.projection, tf.time_zone, tf.x_range
    ('LCC', 'UTC-0500', (-1500.0, 1500.0))
    >>> tf.sources                                    # every source, its groups and records
    >>> df = tf.tracks()                              # every track record, a DataFrame
    >>> df = tf.tracks("stack002")                    # one source, as zephalor selects it
    >>> arrays = tf.arrays()                          # the same as NumPy arrays, no copy
    >>> gdf = tf.geodataframe()                       # points in EPSG:4326 (geopandas)
    >>> da = tf.grid("footprint", cell=10)            # zephalor-grid's grid, an xarray DataArray
    >>> header, df = zephalor.read_plot("stack002.plt")
    >>> ds = tf.to_xarray()                           # CF trajectories, as zephalor-gis OUTPUT.nc
    >>> ds = zephalor.open_nc("tracks.nc")            # the file, read back
    >>> ddf = zephalor.read_tracks("runs/*.dat")      # many files, a dask DataFrame
    >>> g = zephalor.grid_many("runs/*.dat", "count", cell=5.0)   # their grids summed on dask

The values are exactly those of the track file (reals as float32) and of zephalor's plot
file (dates as Gregorian date-hours YYYYMMDDHH converted as zephalor converts them); a
file zephalor cannot use raises TrackFileError with zephalor's explanation and exit
status.
"""

from ._core import __version__
from ._errors import SourceNotFoundError, TrackFileError, TrackFileNotFoundError
from ._cf import open_nc
from ._dask import grid_many, read_tracks
from ._grid import sum_grids
from ._plot import read_plot
from ._trackfile import COLUMNS, PLOT_COLUMN_NAMES, TrackFile, open

__all__ = ["COLUMNS", "PLOT_COLUMN_NAMES", "SourceNotFoundError", "TrackFile", "TrackFileError",
           "TrackFileNotFoundError", "__version__", "grid_many", "open", "open_nc", "read_plot", "read_tracks",
           "sum_grids"]
