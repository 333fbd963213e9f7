"""TermSetIndex.scores and pairwise: score tables as ScoreArray buffers."""
import gc
import math
import os
import pickle
import random
import struct
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest
import velmora
from helpers import assert_no_growth
from test_index import make_data, write_files

np = pytest.importorskip("numpy")

# Every measure, and every combination with one of the term-pair measures.
CHOICES = [
    {"measure": "jaccard"}, {"measure": "simgic"}, {"measure": "phenomizer"},
    {"measure": "resnik", "combine": "funSimAvg"},
    {"measure": "resnik", "combine": "funSimMax"},
    {"measure": "resnik", "combine": "bma"},
    {"measure": "lin", "combine": "funSimMax"},
    {"measure": "jc", "combine": "bma"},
    {"measure": "rel"},
    {"measure": "lin", "ic_source": "S"},
]
CHOICE_IDS = ["-".join(choice.values()) for choice in CHOICES]
MEASURES = ["jaccard", "phenomizer"]


def as_float32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def same(a, b):
    """Equal bit for bit, NaN included."""
    return struct.pack("d", a) == struct.pack("d", b)


@pytest.fixture(scope="module")
def world(tmp_path_factory):
    terms, closure, sets = make_data(seed=3, term_count=50, set_count=70)
    index = velmora.TermSetIndex(
        *write_files(tmp_path_factory.mktemp("matrix"), closure, sets))
    return index, terms, sets


def profiles_of(terms, seed, count=30):
    rng = random.Random(seed)
    # Repeats and an empty profile included: both have defined scores.
    return [[]] + [rng.choices(terms, k=rng.randint(1, 9))
                   for _ in range(count - 1)]


def condensed_index(n, i, j):
    return i * n - i * (i + 1) // 2 + j - i - 1


@pytest.mark.parametrize("choice", CHOICES, ids=CHOICE_IDS)
def test_scores_equal_rank_bit_for_bit(world, choice):
    index, terms, _ = world
    profiles = profiles_of(terms, seed=5)
    ids = index.set_ids()
    table = index.scores(profiles, threads=2, **choice)
    single = memoryview(index.scores(profiles, dtype="float32",
                                     **choice)).tolist()
    assert table.shape == (len(profiles), len(ids))
    for row, low, profile in zip(memoryview(table).tolist(), single,
                                 profiles):
        want = dict(index.rank(profile, **choice))
        assert all(same(got, want[sid]) for got, sid in zip(row, ids))
        assert all(same(got, as_float32(want[sid]))
                   for got, sid in zip(low, ids))


@pytest.mark.parametrize("choice", CHOICES, ids=CHOICE_IDS)
def test_pairwise_equals_rank_of_each_set_both_ways(world, choice):
    index, _, sets = world
    ids = index.set_ids()
    n = len(ids)
    flat = memoryview(index.pairwise(threads=2, **choice)).tolist()
    assert len(flat) == n * (n - 1) // 2
    ranked = {sid: dict(index.rank(sets[sid], **choice)) for sid in ids}
    for i in range(n):
        for j in range(i + 1, n):
            got = flat[condensed_index(n, i, j)]
            forward, backward = ranked[ids[i]][ids[j]], ranked[ids[j]][ids[i]]
            if choice["measure"] == "jaccard":
                assert same(got, forward) and same(got, backward)
            else:  # the two directions sum in different orders
                assert got == pytest.approx(forward, abs=1e-12)
                assert got == pytest.approx(backward, abs=1e-12)


def test_pairwise_layout_is_scipys(world):
    index = world[0]
    scipy_distance = pytest.importorskip("scipy.spatial.distance")
    flat = np.asarray(index.pairwise())
    square = scipy_distance.squareform(flat, checks=False)
    n = len(index)
    assert square.shape == (n, n)
    assert square[2, 5] == square[5, 2] == flat[condensed_index(n, 2, 5)]


@pytest.mark.parametrize("cuts", [
    [0, 70],
    [0, 1, 2, 69, 70],
    [0, 10, 10, 35, 70],  # an empty block
    [0, 33, 70],
])
@pytest.mark.parametrize("measure", MEASURES)
def test_row_blocks_concatenate_to_the_whole(world, cuts, measure):
    index = world[0]
    whole = memoryview(index.pairwise(measure=measure)).tolist()
    blocks = []
    for a, b in zip(cuts, cuts[1:]):
        block = index.pairwise(measure=measure, rows=slice(a, b), threads=3)
        blocks.extend(memoryview(block).tolist())
    assert len(blocks) == len(whole)
    assert all(same(x, y) for x, y in zip(blocks, whole))


def test_row_bounds_like_a_list(world):
    index = world[0]
    n = len(index)
    tail = memoryview(index.pairwise(rows=slice(-3, None))).tolist()
    assert tail == memoryview(index.pairwise(rows=slice(n - 3, n))).tolist()
    assert len(tail) == 3  # 2 + 1 + 0 pairs


def test_threads_do_not_change_results(world):
    index, terms, _ = world
    profiles = profiles_of(terms, seed=9, count=50)
    for measure in MEASURES:
        one = bytes(memoryview(index.scores(profiles, measure=measure,
                                            threads=1)))
        assert bytes(memoryview(index.scores(profiles, measure=measure,
                                             threads=4))) == one
        one = bytes(memoryview(index.pairwise(measure=measure, threads=1)))
        assert bytes(memoryview(index.pairwise(measure=measure,
                                               threads=4))) == one


def test_buffer_is_shared_not_copied(world):
    index, terms, _ = world
    table = index.scores(profiles_of(terms, seed=1, count=4), dtype="float32")
    array = np.asarray(table)
    assert array.dtype == np.float32 and array.shape == (4, len(index))
    assert array.flags.c_contiguous
    view = memoryview(table)
    assert (view.format, view.shape, view.strides) == (
        "f", (4, len(index)), (4 * len(index), 4))
    array[1, 2] = 42.0
    assert view[1, 2] == 42.0  # one memory
    flat = index.pairwise()
    assert np.asarray(flat).shape == (len(index) * (len(index) - 1) // 2,)
    assert memoryview(flat).format == "d"


def test_array_outlives_its_view_owner(world):
    index, terms, _ = world
    view = memoryview(index.scores([terms[:3]]))
    gc.collect()  # the array has no other reference: the view keeps it
    assert view.tolist()[0] == [s for _, s in sorted(
        index.rank(terms[:3]), key=lambda p: index.set_ids().index(p[0]))]


def test_attributes_and_repr(world):
    index, terms, _ = world
    table = index.scores([terms[:2]] * 3, dtype="float32")
    assert (table.shape, table.dtype, table.ndim, table.nbytes, len(table)) == (
        (3, len(index)), "float32", 2, 3 * len(index) * 4, 3)
    assert repr(table) == f"<velmora.ScoreArray float32 (3, {len(index)})>"
    flat = index.pairwise(rows=slice(0, 1))
    assert repr(flat) == f"<velmora.ScoreArray float64 ({len(index) - 1},)>"
    assert isinstance(flat, velmora.ScoreArray)
    with pytest.raises(TypeError):
        velmora.ScoreArray()
    assert index.scores([]).shape == (0, len(index))


@pytest.mark.parametrize("dtype", [np.float32, np.dtype("float64")])
def test_numpy_dtypes_name_the_two(world, dtype):
    index = world[0]
    assert index.pairwise(dtype=dtype).dtype == np.dtype(dtype).name


@pytest.mark.parametrize("call, error, text", [
    (lambda ix: ix.scores([["T1"]], dtype="float16"), ValueError, "dtype"),
    (lambda ix: ix.pairwise(dtype="int64"), ValueError, "dtype"),
    (lambda ix: ix.pairwise(dtype=8), TypeError, "dtype"),
    (lambda ix: ix.pairwise(dtype=float), ValueError, "dtype"),
    (lambda ix: ix.pairwise(rows=slice(0, 71)), ValueError, "rows"),
    (lambda ix: ix.pairwise(rows=slice(-71, None)), ValueError, "rows"),
    (lambda ix: ix.pairwise(rows=slice(5, 2)), ValueError, "rows"),
    (lambda ix: ix.pairwise(rows=slice(0, 10, 2)), ValueError, "step"),
    (lambda ix: ix.pairwise(rows=(0, 10)), TypeError, "rows"),
    (lambda ix: ix.pairwise(measure="cosine"), ValueError, "measure"),
    (lambda ix: ix.scores([["T1"]], measure=3), TypeError, "measure"),
    (lambda ix: ix.scores([["T1"]], threads=0), ValueError, "threads"),
    (lambda ix: ix.scores([["nope"]]), KeyError, "nope"),
    (lambda ix: ix.scores("T1"), TypeError, "profiles"),
    (lambda ix: ix.pairwise(0), TypeError, "positional"),
])
def test_bad_input(world, call, error, text):
    with pytest.raises(error, match=text):
        call(world[0])


def test_empty_index(tmp_path):
    index = velmora.TermSetIndex(*write_files(tmp_path, {"a": {"a"}}, {}))
    for call in (lambda: index.pairwise(), lambda: index.scores([["a"]])):
        with pytest.raises(ValueError, match="no sets"):
            call()


def test_no_leaks(world):
    index, terms, _ = world
    profiles = profiles_of(terms, seed=2, count=5)
    calls = [
        lambda: index.scores(profiles, threads=2),
        lambda: np.asarray(index.pairwise(dtype="float32")).sum(),
        lambda: memoryview(index.pairwise(rows=slice(3, 9))).tolist(),
        lambda: index.pairwise(rows=slice(0, 99)),
        lambda: index.scores(profiles, dtype="half"),
    ]
    assert_no_growth(calls, expected=ValueError)


def test_index_round_trip_gives_the_same_tables(world):
    index = world[0]
    again = pickle.loads(pickle.dumps(index))
    assert bytes(memoryview(again.pairwise(measure="phenomizer"))) == bytes(
        memoryview(index.pairwise(measure="phenomizer")))


CTRL_C = textwrap.dedent("""
    import _thread, os, random, sys, threading, time
    import velmora
    sys.path.insert(0, sys.argv[1])
    from test_index import write_files
    from pathlib import Path

    rng = random.Random(4)
    terms = [f"T{i}" for i in range(400)]
    closure = {}
    for i, t in enumerate(terms):
        parents = rng.sample(terms[:i], min(i, 2)) if i else []
        closure[t] = {t}.union(*(closure[p] for p in parents))
    sets = {f"S{i}": rng.sample(terms, 30) for i in range(5000)}
    index = velmora.TermSetIndex(*write_files(Path(sys.argv[2]), closure, sets))
    # Each call is minutes of work: it ends only by the interrupt.
    calls = {
        "scores": lambda: index.scores([terms[-30:]] * 20000,
                                       measure="phenomizer", dtype="float32"),
        "pairwise": lambda: index.pairwise(measure="phenomizer"),
    }
    call = calls[sys.argv[3]]

    # Threads by task id: one that was already ending when counted may
    # leave the list meanwhile, and only new ones matter.
    def threads():
        return set(os.listdir("/proc/self/task"))

    before = threads()
    threading.Timer(0.5, _thread.interrupt_main).start()
    try:
        call()
        print("finished")
    except KeyboardInterrupt:
        print("interrupted")
    deadline = time.monotonic() + 30
    while threads() - before and time.monotonic() < deadline:
        time.sleep(0.01)
    print(len(threads() - before))
    print(len(index.pairwise(rows=slice(0, 1))))  # still usable
""")


@pytest.mark.skipif(not Path("/proc/self/task").is_dir(), reason="needs /proc")
@pytest.mark.parametrize("call", ["scores", "pairwise"])
def test_ctrl_c_stops_with_no_thread_left(tmp_path, call):
    here = str(Path(__file__).resolve().parent)
    out = subprocess.run(
        [sys.executable, "-c", CTRL_C, here, str(tmp_path), call],
        capture_output=True, text=True, timeout=300, check=True).stdout
    assert out.split() == ["interrupted", "0", "4999"]


@pytest.mark.parametrize("protocol", [2, 4, 5])
def test_arrays_pickle(world, protocol):
    index, terms, _ = world
    for array in (index.scores(profiles_of(terms, seed=4, count=3),
                               dtype="float32"),
                  index.pairwise(rows=slice(60, None))):
        again = pickle.loads(pickle.dumps(array, protocol=protocol))
        assert (again.shape, again.dtype) == (array.shape, array.dtype)
        assert bytes(memoryview(again)) == bytes(memoryview(array))


@pytest.mark.parametrize("state", [
    ((2,), "float64", b"\0" * 8),        # too few entries
    ((1, 1, 1), "float64", b"\0" * 8),   # three dimensions
    ((-1,), "float64", b""),
    ((1,), "int8", b"\0"),
])
def test_bad_pickle_state(state):
    with pytest.raises(ValueError, match="ScoreArray"):
        velmora.ScoreArray._restore(*state)


def test_buffer_requests_for_fortran_order(world):
    """Asked for Fortran order, a C-ordered table must refuse, not lie."""
    import ctypes
    get, release = ctypes.pythonapi.PyObject_GetBuffer, ctypes.pythonapi.PyBuffer_Release
    get.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_int]
    release.argtypes = [ctypes.c_void_p]
    PyBUF_F_CONTIGUOUS = 0x0040 | 0x0010 | 0x0008  # with STRIDES and ND
    index, terms, _ = world
    view = ctypes.create_string_buffer(256)  # room for a Py_buffer
    with pytest.raises(BufferError, match="Fortran"):
        get(index.scores([terms[:2]] * 2), view, PyBUF_F_CONTIGUOUS)
    for one_line in (index.scores([terms[:2]]), index.pairwise()):
        assert get(one_line, view, PyBUF_F_CONTIGUOUS) == 0
        release(view)


def test_simple_buffer_requests_get_one_run_of_bytes(world):
    """Without a shape asked for, a 2-D table answers as CPython's own
    exporters do (ndim 1), so that hashlib, bytes() and file writes take it."""
    import hashlib
    index, terms, _ = world
    for table in (index.scores([terms[:2], terms[1:4]]), index.pairwise()):
        whole = memoryview(table).tobytes()
        assert hashlib.sha256(table).digest() == hashlib.sha256(whole).digest()
        assert bytes(table) == whole
