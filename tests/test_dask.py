"""The Dask recipes in examples/ give what rank_many, calibrate and pairwise
give in one process."""
import random
import sys
from pathlib import Path

import pytest
import velmora
from dask.distributed import Client, LocalCluster
from test_index import make_data, write_files

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))
from dask_pairwise import pairwise_on_cluster  # noqa: E402
from dask_rank import (calibrate_by_size_on_cluster,  # noqa: E402
                       calibrate_on_cluster, rank_on_cluster)


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=":0") as cluster, \
            Client(cluster) as client:
        yield client


@pytest.fixture(scope="module")
def data(tmp_path_factory):
    terms, closure, sets = make_data(seed=11, term_count=60, set_count=300)
    files = write_files(tmp_path_factory.mktemp("dask"), closure, sets)
    return terms, files


def test_local_cluster_of_processes_agrees_with_rank_many(client, data):
    terms, files = data
    index = velmora.TermSetIndex(*files)
    rng = random.Random(11)
    profiles = [rng.sample(terms, rng.randint(0, 6)) for _ in range(120)]
    for top in (None, 4):
        # repr: an empty profile scores NaN by the default measure
        assert repr(rank_on_cluster(client, index, profiles, top=top,
                                    chunk_size=25)) == repr(index.rank_many(
            profiles, top=top))


def test_calibration_on_the_cluster_is_the_local_one(client, data):
    index = velmora.TermSetIndex(*data[1])
    kwargs = dict(measure="phenomizer", sizes=[3, 1], samples=70, seed=5)
    calibrate_on_cluster(client, index, chunk_size=30, **kwargs)
    spread = index.calibration(measure="phenomizer")
    index.calibrate(**kwargs)
    assert index.calibration(measure="phenomizer") == spread


def test_calibration_a_size_a_task_is_the_local_one(client, data):
    index = velmora.TermSetIndex(*data[1])
    kwargs = dict(measure="lr", sizes=[4, 1, 2], samples=1500, seed=3)
    calibrate_by_size_on_cluster(client, index, **kwargs)
    spread = index.calibration(measure="lr")
    index.calibrate(**kwargs)
    assert index.calibration(measure="lr") == spread


def test_all_by_all_in_row_blocks_agrees_with_pairwise(client, tmp_path):
    np = pytest.importorskip("numpy")
    terms, closure, sets = make_data(seed=12, term_count=60, set_count=300)
    index = velmora.TermSetIndex(*write_files(tmp_path, closure, sets))
    # {}: without measure= both take pairwise()'s own default.
    for measure, dtype in (({"measure": "jaccard"}, "float64"),
                           ({}, "float64"),
                           ({"measure": "phenomizer"}, "float32")):
        want = bytes(memoryview(index.pairwise(**measure, dtype=dtype)))
        pairs = pairwise_on_cluster(client, index, **measure,
                                    dtype=dtype, blocks=7)
        assert pairs.numblocks == (7,)
        assert pairs.compute().tobytes() == want
    # One .npy file per block, written by the workers.
    import dask.array as da
    da.to_npy_stack(tmp_path / "blocks", pairs)
    files = [tmp_path / "blocks" / f"{i}.npy" for i in range(7)]
    assert np.concatenate([np.load(f) for f in files]).tobytes() == want
