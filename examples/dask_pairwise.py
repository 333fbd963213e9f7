"""Every set of an index against every other set, on a dask.distributed
cluster, as a dask.array of the condensed upper triangle.

The triangle is split into blocks of consecutive rows holding about equal
numbers of pairs; each block is one TermSetIndex.pairwise(rows=slice(a, b))
call on a worker, and the blocks concatenate, in order, into exactly what
index.pairwise() gives in one process.  Each worker receives the loaded
index once (it pickles as its data, so workers need no access to the
files).  The result can be computed into memory, or written by the workers
as one .npy file per block with dask.array.to_npy_stack, for a triangle
larger than one machine's memory (the HPO's 12,600 sets: 80 million pairs,
640 MB as float64).

    python examples/dask_pairwise.py [associations.csv closure.csv [OUT_DIR]]

Without a scheduler address in DASK_SCHEDULER_ADDRESS, a LocalCluster of
worker processes on this machine stands in for a real cluster.  Needs
numpy (dask.array does) on the client and the workers.
"""
import os
import sys
from functools import partial
from pathlib import Path

import dask
import dask.array as da
import numpy as np
import velmora
from dask.distributed import Client, LocalCluster

HERE = Path(__file__).resolve().parent


def pairs_before(n, row):
    """Where row `row` of the condensed triangle of n sets starts."""
    return row * n - row * (row + 1) // 2


def row_cuts(n, blocks):
    """Row bounds 0 = a0 <= a1 <= ... = n of `blocks` blocks of about equal
    pair counts (the first rows are the longest)."""
    total = pairs_before(n, n)
    cuts, row = [0], 0
    for k in range(1, blocks):
        while row < n and pairs_before(n, row) < k * total / blocks:
            row += 1
        cuts.append(row)
    cuts.append(n)
    return cuts


def pairwise_on_cluster(client, index, measure=None, dtype="float64",
                        blocks=None, threads=1):
    """index.pairwise(measure=..., dtype=...) as a 1-D dask.array computed
    on the cluster's workers, one chunk per row block (default: four per
    worker).  `measure`: None for pairwise()'s own default.  `threads`:
    native threads per block; with one worker process per core, 1."""
    measures = {} if measure is None else {"measure": measure}
    # broadcast: every worker holds its own copy before any block starts;
    # hash=False: a key of its own per call (see dask_rank.py).
    [index_on_workers] = client.scatter([index], broadcast=True, hash=False)
    n = len(index)
    if blocks is None:
        blocks = 4 * max(1, len(client.scheduler_info()["workers"]))
    cuts = row_cuts(n, blocks)
    parts = []
    for a, b in zip(cuts, cuts[1:]):
        # The method and a partial of it pickle by reference: no code of
        # this file has to be importable on the workers.
        block = dask.delayed(partial(
            velmora.TermSetIndex.pairwise, **measures, dtype=dtype,
            threads=threads, rows=slice(a, b)), pure=False)(index_on_workers)
        size = pairs_before(n, b) - pairs_before(n, a)
        # numpy.asarray wraps the ScoreArray's memory without a copy.
        parts.append(da.from_delayed(dask.delayed(np.asarray)(block),
                                     shape=(size,), dtype=dtype))
    return da.concatenate(parts)


def main(argv):
    if len(argv) not in (1, 3, 4):
        sys.exit(f"usage: {argv[0]} [associations.csv closure.csv [OUT_DIR]]")
    associations, closure = (argv[1:3] if len(argv) >= 3 else
                             (HERE / "associations.csv", HERE / "closure.csv"))
    index = velmora.TermSetIndex(str(associations), str(closure))
    address = os.environ.get("DASK_SCHEDULER_ADDRESS")
    cluster = None if address else LocalCluster(
        processes=True, threads_per_worker=1, dashboard_address=":0")
    with Client(address or cluster) as client:
        pairs = pairwise_on_cluster(client, index)
        if len(argv) == 4:
            # Each worker writes its blocks: OUT_DIR/0.npy, 1.npy, ...
            da.to_npy_stack(argv[3], pairs)
            print(f"{pairs.shape[0]} pairs of {len(index)} sets written to "
                  f"{argv[3]} in {pairs.numblocks[0]} blocks")
        else:
            values = pairs.compute()
            print(f"{values.shape[0]} pairs of {len(index)} sets; "
                  f"mean similarity {values.mean():.4f}")
    if cluster is not None:
        cluster.close()


if __name__ == "__main__":
    main(sys.argv)
