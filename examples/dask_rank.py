"""Ranks a large batch of patient profiles on a dask.distributed cluster,
and calibrates p-values there.

Each worker receives the loaded TermSetIndex once (it pickles as its data,
so workers need no access to the files); the profiles travel in chunks, and
each chunk is one rank_many call on a worker.  A calibration is split by
samples: each task scores a range of random profiles of one size
(null_scores), and the client joins them size by size (calibrate_from), so
the result is the one index.calibrate() gives, bit for bit.  For many
samples (10^6 a size) the client cannot hold a size's scores (samples x
sets floats): calibrate_by_size_on_cluster has each task calibrate one size
whole and send back only its calibration, which the client merges
(merge_calibrations), again the same bytes as index.calibrate().

    python examples/dask_rank.py [associations.csv closure.csv [N]]

Without a scheduler address in DASK_SCHEDULER_ADDRESS, a LocalCluster of
worker processes on this machine stands in for a real cluster.  The demo
draws N random profiles (default 10,000) from the closure file's terms.
"""
import copy
import os
import random
import sys
from pathlib import Path

import velmora
from dask.distributed import Client, LocalCluster

HERE = Path(__file__).resolve().parent


def rank_on_cluster(client, index, profiles, top=None, chunk_size=500,
                    threads=1):
    """index.rank_many(profiles, top=top) computed on the cluster's workers:
    one list of (set_id, score) per profile, in input order.  `threads` is
    the native threads per chunk: with one worker process per core, 1."""
    # broadcast: every worker holds its own copy before any chunk arrives.
    # hash=False: a key of its own per call, so that a second call never
    # meets the first one's copy while the scheduler is releasing it.
    [index_on_workers] = client.scatter([index], broadcast=True, hash=False)
    chunks = [profiles[i:i + chunk_size]
              for i in range(0, len(profiles), chunk_size)]
    # The unbound method pickles by reference: no code of this file has to
    # be importable on the workers.
    futures = client.map(velmora.TermSetIndex.rank_many,
                         [index_on_workers] * len(chunks), chunks,
                         top=top, threads=threads, pure=False)
    ranked = []
    for chunk in client.gather(futures):
        ranked.extend(chunk)
    return ranked


def calibrate_on_cluster(client, index, *, measure="jaccard",
                         sizes=range(1, 11), samples=1000, seed=0,
                         chunk_size=100):
    """index.calibrate(measure=..., sizes=..., samples=..., seed=...) with
    the random profiles scored on the cluster's workers, `chunk_size`
    samples a task.  The client holds the scores of one size at a time
    (samples x len(index) float32)."""
    [index_on_workers] = client.scatter([index], broadcast=True, hash=False)
    sizes = sorted(set(sizes))
    starts = range(0, samples, chunk_size)
    futures = {size: [client.submit(velmora.TermSetIndex.null_scores,
                                    index_on_workers, size, start,
                                    min(start + chunk_size, samples),
                                    measure=measure, seed=seed, threads=1,
                                    pure=False)
                      for start in starts]
               for size in sizes}

    def blocks():
        for size in sizes:
            yield b"".join(client.gather(futures.pop(size)))

    index.calibrate_from(blocks(), measure=measure, sizes=sizes,
                         samples=samples, seed=seed)


def _one_size(index, size, measure, samples, seed, threads):
    """The calibration of one size, as bytes.  The task's own copy of the
    index: calibrate() replaces the index's calibration of the measure, and
    tasks of one worker share its copy."""
    mine = copy.deepcopy(index)
    mine.calibrate(measure=measure, sizes=[size], samples=samples, seed=seed,
                   threads=threads)
    return mine.calibration(measure=measure)


def calibrate_by_size_on_cluster(client, index, *, measure="lr",
                                 sizes=range(1, 11), samples=1_000_000,
                                 seed=0, threads=1):
    """index.calibrate(measure=..., sizes=..., samples=..., seed=...) with
    one task a size: each worker holds one size's calibration (for lr, the
    default, a few MB a set at a time while it runs; other measures hold
    samples x sets floats of the size), and the client only the merged
    result.  `threads`: native threads per task."""
    import cloudpickle

    # _one_size travels by value: workers need not import this file.
    cloudpickle.register_pickle_by_value(sys.modules[__name__])
    [index_on_workers] = client.scatter([index], broadcast=True, hash=False)
    futures = [client.submit(_one_size, index_on_workers, size, measure,
                             samples, seed, threads, pure=False)
               for size in sorted(set(sizes))]
    index.merge_calibrations(client.gather(futures))


def main(argv):
    if len(argv) not in (1, 3, 4):
        sys.exit(f"usage: {argv[0]} [associations.csv closure.csv [N]]")
    associations, closure = (argv[1:3] if len(argv) >= 3 else
                             (HERE / "associations.csv", HERE / "closure.csv"))
    count = int(argv[3]) if len(argv) == 4 else 10_000
    index = velmora.TermSetIndex(str(associations), str(closure))
    with open(closure, encoding="utf-8") as rows:
        terms = sorted({row.split(",", 1)[0] for row in rows if "," in row})
    rng = random.Random(1)
    profiles = [rng.sample(terms, min(len(terms), rng.randint(3, 12)))
                for _ in range(count)]

    address = os.environ.get("DASK_SCHEDULER_ADDRESS")
    cluster = None if address else LocalCluster(
        processes=True, threads_per_worker=1, dashboard_address=":0")
    with Client(address or cluster) as client:
        ranked = rank_on_cluster(client, index, profiles, top=3)
        calibrate_on_cluster(client, index, measure="phenomizer",
                             sizes=range(1, 6), samples=200)
        by_p = index.rank(profiles[0], top=3, measure="phenomizer",
                          pvalues=True)
    if cluster is not None:
        cluster.close()
    print(f"{len(ranked)} profiles ranked against {len(index)} sets; "
          f"the first profile's best matches:")
    for set_id, score in ranked[0]:
        print(f"  {set_id}  {score:.4f}")
    print("and by p-value (phenomizer, calibrated on the cluster):")
    for set_id, score, p_value, q_value in by_p:
        print(f"  {set_id}  {score:.4f}  p={p_value:.3g}  q={q_value:.3g}")


if __name__ == "__main__":
    main(sys.argv)
