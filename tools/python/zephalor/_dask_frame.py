"""The dask DataFrame read_tracks() returns: dask's own, but for how compute() joins the
partitions in the client. Imported only once dask is (read_tracks imports it)."""

import dask.dataframe as dd
import pandas as pd
from dask.dataframe.core import finalize as _dask_concat


def concat_rows(parts):
    """The computed partitions as one pandas DataFrame, as dask joins them.

    read_tracks gives every partition the same columns and dtypes, its categoricals
    (``source``, ``run``) the same categories in the same order, and consecutive row
    numbers: pandas.concat then keeps the categoricals and the RangeIndex in one copy of
    the rows. dask's own join unites the categories column by column and copies every
    row three times on the way, which in the one client process costs more than moving
    the rows there. Partitions that differ in a dtype (none of read_tracks') go to dask's
    join."""
    parts = list(parts)
    if len(parts) > 1 and all(p.columns.equals(parts[0].columns) and p.dtypes.equals(parts[0].dtypes)
                              for p in parts[1:]):
        return pd.concat(parts, copy=False)
    return _dask_concat(parts)


class TrackFrame(dd.DataFrame):
    """A dask DataFrame whose compute() joins the partitions with :func:`concat_rows`.
    Everything derived from it (a selection, a groupby) is a plain dask DataFrame."""

    def __dask_postcompute__(self):
        return concat_rows, ()
