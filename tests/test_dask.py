"""The Dask recipe in examples/ gives what rank_many gives in one process."""
import random
import sys
from pathlib import Path

import velmora
from dask.distributed import Client, LocalCluster
from test_index import make_data, write_files

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))
from dask_rank import rank_on_cluster  # noqa: E402


def test_local_cluster_of_processes_agrees_with_rank_many(tmp_path):
    terms, closure, sets = make_data(seed=11, term_count=60, set_count=300)
    index = velmora.TermSetIndex(*write_files(tmp_path, closure, sets))
    rng = random.Random(11)
    profiles = [rng.sample(terms, rng.randint(0, 6)) for _ in range(120)]
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, \
            Client(cluster) as client:
        for top in (None, 4):
            assert rank_on_cluster(client, index, profiles, top=top,
                                   chunk_size=25) == index.rank_many(
                profiles, top=top)
