"""The dask DataFrame read_tracks() returns: dask's own, but for how compute() brings the
partitions into the client and joins them. Imported only once dask is (read_tracks imports
it)."""

import concurrent.futures as _futures
import functools
import os
import socket
import sys
import threading

import dask
import dask.dataframe as dd
import numpy as np
import pandas as pd
from dask.context import thread_state as _thread_state
from dask.dataframe.core import finalize as _dask_concat

#: Threads of the client that bring partitions in and copy them into place.
JOIN_THREADS = 8


def _memory(series):
    """The numpy array holding a column's values (no copy), and what makes the column's
    values of such an array again; None for a kind of column not placed this way."""
    dtype = series.dtype
    if isinstance(dtype, pd.CategoricalDtype):
        return series.array.codes, lambda a: pd.Categorical.from_codes(a, dtype=dtype)
    if (isinstance(dtype, pd.DatetimeTZDtype) and dtype.unit == "ns") or dtype == np.dtype("M8[ns]"):
        return series.array.asi8, lambda a: pd.arrays.DatetimeArray(a.view("M8[ns]"), dtype=dtype)
    if isinstance(dtype, np.dtype) and dtype.kind in "biuf":
        return series.to_numpy(), lambda a: a
    return None


class Rows:
    """The rows of all partitions of a DataFrame of `total` rows, shaped as `like`, copied
    into place partition by partition (from any thread, in any order: the copies run
    without the interpreter lock) and then made one DataFrame numbered from `start`.

    Only partitions with `like`'s columns and dtypes and consecutive row numbers fit:
    :meth:`place` says False for any other, and `like` of a kind of column it does not
    know makes :attr:`known` False."""

    def __init__(self, like, total, start=0):
        self.columns, self.dtypes = like.columns, like.dtypes
        self.total, self.start = total, start
        self._rebuild, self._out = [], []
        known = self.columns.is_unique
        for name in self.columns if known else ():
            m = _memory(like[name])
            if m is None:
                known = False
                break
            self._out.append(np.empty(total, m[0].dtype))
            self._rebuild.append(m[1])
        self.known = known

    def place(self, part, at):
        """Copy the partition `part`, the rows from `at` on; False if it does not fit."""
        n = len(part)
        index = part.index
        if not (isinstance(index, pd.RangeIndex) and index.step == 1 and index.start == self.start + at
                and 0 <= at and at + n <= self.total and part.columns.equals(self.columns)
                and part.dtypes.equals(self.dtypes)):
            return False
        for name, out in zip(self.columns, self._out):
            out[at:at + n] = _memory(part[name])[0]
        return True

    def frame(self):
        data = {name: rebuild(out) for name, rebuild, out in zip(self.columns, self._rebuild, self._out)}
        index = pd.RangeIndex(self.start, self.start + self.total)
        return pd.DataFrame(data, index=index, copy=False)


def _threads(n):
    return max(1, min(JOIN_THREADS, os.cpu_count() or 1, n))


def concat_rows(parts):
    """The computed partitions as one pandas DataFrame, as dask joins them.

    read_tracks gives every partition the same columns and dtypes, its categoricals
    (``source``, ``run``) the same categories in the same order, and consecutive row
    numbers: the rows are then copied once, into their places, by a few threads at once,
    with the categoricals kept and a RangeIndex. dask's own join unites the categories
    column by column and copies every row three times on the way, which in the one client
    process costs more than moving the rows there. Partitions that differ (none of
    read_tracks') go to dask's join."""
    parts = list(parts)
    if len(parts) < 2 or not isinstance(parts[0].index, pd.RangeIndex):
        return _dask_concat(parts)
    rows = Rows(parts[0], sum(len(p) for p in parts), parts[0].index.start)
    if not rows.known:
        return _dask_concat(parts)
    at = np.cumsum([0] + [len(p) for p in parts[:-1]])
    with _futures.ThreadPoolExecutor(_threads(len(parts))) as pool:
        if not all(pool.map(rows.place, parts, at)):
            return _dask_concat(parts)
    return rows.frame()


def _client(scheduler):
    """The synchronous distributed.Client that compute() would run on, or None."""
    if "distributed" not in sys.modules or getattr(_thread_state, "key", None):
        return None  # no cluster, or inside a task: dask's own way
    import distributed
    try:
        get = dask.base.get_scheduler(scheduler=scheduler)
    except (ValueError, TypeError):
        return None
    client = getattr(get, "__self__", None)
    if isinstance(client, distributed.Client) and get == client.get and not client.asynchronous:
        return client
    return None


_LOOPBACK = frozenset({"127.0.0.1", "::1", "localhost"})


@functools.lru_cache(maxsize=1)
def _own_hosts():
    """This machine's names for itself: its loopback, its name and the addresses of its
    network interfaces (from the system, without asking a name server)."""
    hosts = set(_LOOPBACK)
    hosts.add(socket.gethostname())
    try:
        import psutil  # distributed's own dependency
        hosts.update(a.address.split("%")[0] for addrs in psutil.net_if_addrs().values()
                     for a in addrs if a.family in (socket.AF_INET, socket.AF_INET6))
    except (ImportError, OSError):
        pass
    return frozenset(hosts)


def direct_to_workers(client, direct=None):
    """Whether the partitions come straight from the workers to the client: `direct` when
    given, else the client's own setting, else when every worker is on this machine (a
    LocalCluster). Through the scheduler, every partition is received and sent again
    by its one process; a cluster whose workers the client may not reach keeps that."""
    if direct is not None:
        return bool(direct)
    if client.direct_to_workers is not None:
        return bool(client.direct_to_workers)
    from distributed.comm import get_address_host
    hosts = {get_address_host(a) for a in client.scheduler_info().get("workers", {})}
    return bool(hosts) and (hosts <= _LOOPBACK or hosts <= _own_hosts())


def _brought(client, frame, lengths, optimize_graph, direct):
    """compute() of `frame` on a distributed client: each partition brought from its
    worker as soon as it is made, by one of a few threads, and copied at once into its
    place among the rows; the partition is then let go, in the client and on the worker.
    The first partition that fails stops the rest and raises its error. None, computing
    nothing, when the frame has a kind of column not placed this way."""
    starts = np.cumsum([0] + list(lengths[:-1]))
    rows = Rows(frame._meta, int(sum(lengths)))
    if not rows.known:
        return None
    direct = direct_to_workers(client, direct)
    import distributed
    futures = client.compute(frame.to_delayed(optimize_graph=optimize_graph))
    number = {f.key: i for i, f in enumerate(futures)}
    live = dict(zip(number, futures))
    lock = threading.Lock()
    done = distributed.as_completed(futures)
    del futures

    def bring(future):
        part = client.gather(future, direct=direct)
        i = number[future.key]
        if len(part) != lengths[i] or not rows.place(part, int(starts[i])):
            raise RuntimeError("zephalor: partition %d of read_tracks() came back with rows or "
                               "columns other than those the first pass found" % i)
        with lock:
            live.pop(future.key, None)

    try:
        with _futures.ThreadPoolExecutor(_threads(len(lengths))) as pool:
            pending = []
            for future in done:
                if future.status == "error":
                    future.result()  # raises the task's error
                pending.append(pool.submit(bring, future))
                del future
            for p in _futures.as_completed(pending):
                p.result()
    except BaseException:
        with lock:
            client.cancel(list(live.values()))
            live.clear()
        raise
    return rows.frame()


class TrackFrame(dd.DataFrame):
    """A dask DataFrame whose compute() brings the rows into the client straight into
    their places (on a distributed client) or joins them with :func:`concat_rows` (on any
    other scheduler, and in ``dask.compute()``). Everything derived from it (a selection,
    a groupby) is a plain dask DataFrame; one changed in place (a column assigned)
    computes as dask's own."""

    #: (name of the graph, rows of each partition) of the partitions read_tracks() made.
    _read = None

    @classmethod
    def of(cls, ddf, lengths):
        frame = cls(ddf.dask, ddf._name, ddf._meta, ddf.divisions)
        frame._read = (ddf._name, tuple(int(n) for n in lengths))
        return frame

    def _rebuild(self, dsk, *, rename=None):
        frame = super()._rebuild(dsk, rename=rename)
        if self._read is not None and self._read[0] == self._name:
            frame._read = (frame._name, self._read[1])
        return frame

    def __dask_postcompute__(self):
        return concat_rows, ()

    def compute(self, **kwargs):
        """The rows of every partition as one pandas DataFrame.

        On a distributed client, the partitions come straight from the workers when
        they are on this machine (``direct=True`` or ``False`` chooses, as for
        ``Client.gather``), each copied into its place as soon as it arrives."""
        client = _client(kwargs.get("scheduler"))
        if (client is None or self._read is None or self._read[0] != self._name
                or set(kwargs) - {"scheduler", "optimize_graph", "direct"}):
            return super().compute(**kwargs)
        rows = _brought(client, self, self._read[1], kwargs.get("optimize_graph", True),
                        kwargs.get("direct"))
        return super().compute(**kwargs) if rows is None else rows
