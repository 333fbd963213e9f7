"""velmora.TermSetIndex: load once, rank many profiles."""
import os
import pickle
import random
import subprocess
import sys
import threading
import time

import pytest
import velmora
from helpers import MISSING, fault_message

# Set ids whose code-point order differs from UTF-16 order and from case-
# insensitive order; none needs CSV quoting.
SET_IDS = ["Z", "a", "b", "é", "\uff5e", "\U0001d518", "a b", "set2", "Ω",
           "z", "MONDO:1", "MONDO:10", "MONDO:2"]


def make_data(seed, term_count=40, set_count=40):
    """A random ontology-shaped closure (each term with itself and its
    ancestors) and random sets drawn from it."""
    rng = random.Random(seed)
    terms = [f"T{i}" for i in range(term_count)]
    closure = {}
    for i, term in enumerate(terms):
        parents = rng.sample(terms[:i], min(i, rng.randint(1, 2))) if i else []
        closure[term] = {term}.union(*(closure[p] for p in parents))
    ids = SET_IDS + [f"S{i}" for i in range(set_count - len(SET_IDS))]
    sets = {sid: rng.sample(terms, rng.randint(1, 6)) for sid in ids}
    return terms, closure, sets


def write_files(directory, closure, sets, profile=None):
    assoc = directory / "associations.csv"
    rows = [f"{sid},{t}\n" for sid, members in sets.items() for t in members]
    if profile is not None:
        rows += [f"set1,{t}\n" for t in profile]
    assoc.write_text("".join(rows), encoding="utf-8")
    close = directory / "closure.csv"
    close.write_text("".join(f"{t},{a}\n" for t, anc in closure.items()
                             for a in sorted(anc)), encoding="utf-8")
    return str(assoc), str(close)


def ranked_by_run(directory, closure, sets, profile):
    """What rank() must give, taken from run() with the profile as set1."""
    sub = directory / "run"
    sub.mkdir(exist_ok=True)
    records = velmora.run(*write_files(sub, closure, sets, profile))
    scores = [(r.get_set_id(), r.get_best_score()) for r in records
              if r.get_set_id() != "set1"]
    return sorted(scores, key=lambda item: (-item[1], item[0]))


@pytest.fixture
def data(tmp_path):
    terms, closure, sets = make_data(seed=7)
    index = velmora.TermSetIndex(*write_files(tmp_path, closure, sets))
    return index, terms, closure, sets


def test_agrees_bit_for_bit_with_run(tmp_path):
    for seed in range(4):
        directory = tmp_path / str(seed)
        directory.mkdir()
        terms, closure, sets = make_data(seed)
        index = velmora.TermSetIndex(*write_files(directory, closure, sets))
        rng = random.Random(seed)
        profiles = [rng.choices(terms, k=rng.randint(1, 8)) for _ in range(25)]
        expected = [ranked_by_run(directory, closure, sets, p) for p in profiles]
        for profile, want in zip(profiles, expected):
            got = index.rank(profile, measure="jaccard")
            # == on floats is bit for bit here: no score is NaN or -0.0
            assert got == want
            assert index.rank(profile, top=3, measure="jaccard") == want[:3]
        assert index.rank_many(profiles, threads=2, measure="jaccard") == expected


def test_records_match_run(tmp_path, data):
    index, terms, closure, sets = data
    profile = terms[5:9]
    sub = tmp_path / "run"
    sub.mkdir()
    want = {r.get_set_id(): r for r in velmora.run(
        *write_files(sub, closure, sets, profile))}
    got = index.records(iter(profile))
    assert [r.get_set_id() for r in got] == index.set_ids()
    for record in got:
        other = want[record.get_set_id()]
        for getter in ("get_subject_termset", "get_object_termset",
                       "get_best_score", "get_average_score", "get_metric",
                       "get_subject_best_matches", "get_object_best_matches"):
            assert getattr(record, getter)() == getattr(other, getter)()


def test_shape_and_repr(data):
    index, terms, closure, sets = data
    assert len(index) == len(sets)
    assert index.set_ids() == list(sets)  # file order
    assert repr(index) == (f"<velmora.TermSetIndex: {len(sets)} sets, "
                           f"{len(closure)} terms>")
    assert velmora.__all__ == [
        "run", "jaccard_similarity", "mrca_and_score", "get_intersection",
        "semantic_jaccard_similarity", "relationships_to_closure_table",
        "phenomizer_score", "max_information_content"]
    assert isinstance(index, velmora.TermSetIndex)


def test_terms_and_expansion_sizes(data):
    """What the index knows of its terms and sets equals what a plain walk
    over the closure gives (closure keys in file order, union sizes)."""
    index, terms, closure, sets = data
    assert index.terms() == list(closure)
    assert all(term in index for term in terms)
    assert all(x not in index for x in ["Z", "T1 ", "", "\ud800", 3, None])
    expanded = lambda profile: len(set().union(*(closure[t] for t in profile)))
    assert index.set_sizes() == [expanded(sets[sid]) for sid in index.set_ids()]
    for profile in ([], terms[:1], terms[3:9] + terms[3:5], terms):
        assert index.expansion_size(iter(profile)) == expanded(profile)
    with pytest.raises(KeyError, match="'nope'"):
        index.expansion_size(["T1", "nope"])


def test_profile_forms(data):
    index, terms, *_ = data
    profile = terms[3:7]
    # jaccard: the term-pair measures sum in profile order, which a set changes
    want = index.rank(profile, measure="jaccard")
    assert index.rank(set(profile) | {terms[3]}, measure="jaccard") == want  # repeats count once
    assert index.rank(profile + profile, measure="jaccard") == want
    assert index.rank(terms=iter(profile), top=None, measure="jaccard") == want
    assert index.rank(tuple(profile), measure="jaccard") == want
    assert index.rank(profile, top=10**30, measure="jaccard") == want


def test_empty_profile_scores_zero_everywhere(data):
    index, *_ = data
    assert index.rank([], measure="jaccard") == [
        (sid, 0.0) for sid in sorted(index.set_ids())]
    assert index.rank_many([[], ()], top=2, measure="jaccard") == [
        index.rank([], top=2, measure="jaccard")] * 2
    assert all(r.get_best_score() == 0.0 for r in index.records([]))


def test_rank_many_threads(data):
    index, terms, *_ = data
    rng = random.Random(3)
    profiles = [rng.sample(terms, rng.randint(0, 5)) for _ in range(50)]
    # repr: an empty profile scores NaN by the default measure
    want = repr([index.rank(p, top=5) for p in profiles])
    for threads in (1, 2, 3, 64, None):
        assert repr(index.rank_many(iter(profiles), top=5, threads=threads)) == want
    assert index.rank_many([]) == []


def test_rank_many_lets_other_threads_run(data):
    index, terms, *_ = data
    worker = threading.Thread(
        target=index.rank_many, args=([terms[:3]] * 200_000,),
        kwargs={"top": 1, "threads": 1})
    start = last = time.perf_counter()
    longest = 0.0
    worker.start()
    while worker.is_alive():  # stalls for as long as a call holds the lock
        now = time.perf_counter()
        longest, last = max(longest, now - last), now
    # Only the conversion of the profiles holds the lock, a small part; a
    # call that kept the lock would stall this loop for nearly all of it.
    assert longest < (last - start) * 0.8


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda ix: ix.rank("T1"), TypeError, "not a str"),
        (lambda ix: ix.rank(5), TypeError, "not int"),
        (lambda ix: ix.rank(["T1", 3]), TypeError, "must be str, not int"),
        (lambda ix: ix.rank(["T1", b"T2"]), TypeError, "not bytes"),
        (lambda ix: ix.rank(["T1", "nope", "nix"]), KeyError, "'nope'"),
        (lambda ix: ix.rank(["Z"]), KeyError, "'Z'"),  # a set id, not a term
        (lambda ix: ix.rank(["T1"], top=0), ValueError, "positive"),
        (lambda ix: ix.rank(["T1"], top=-2), ValueError, "positive"),
        (lambda ix: ix.rank(["T1"], top=1.0), TypeError, "not float"),
        (lambda ix: ix.rank(["T1"], top="3"), TypeError, "not str"),
        (lambda ix: ix.rank(["T1"], top=True), TypeError, "not bool"),
        (lambda ix: ix.rank(["T1"], measure="cosine"), ValueError, "'jaccard'"),
        (lambda ix: ix.rank(["T1"], 3, None), TypeError, "at most 2"),
        (lambda ix: ix.rank(), TypeError, "'terms'"),
        (lambda ix: ix.rank_many("T1"), TypeError, "not a str"),
        (lambda ix: ix.rank_many(7), TypeError, "not int"),
        (lambda ix: ix.rank_many([["T1"], "T2"]), TypeError, "not a str"),
        (lambda ix: ix.rank_many([["T1"], ["T2", None]]), TypeError,
         "not NoneType"),
        (lambda ix: ix.rank_many([["T1"], ["x", "y"]]), KeyError, "'x'"),
        (lambda ix: ix.rank_many([["T1"]], threads=0), ValueError,
         "at least 1"),
        (lambda ix: ix.rank_many([["T1"]], threads=2.0), TypeError,
         "not float"),
        (lambda ix: ix.rank_many([["T1"]], top=0), ValueError, "positive"),
        (lambda ix: ix.records("T1"), TypeError, "not a str"),
        (lambda ix: ix.records(["nope"]), KeyError, "'nope'"),
        (lambda ix: ix.set_ids(1), TypeError, "no arguments"),
    ],
)
def test_bad_input(data, call, error, text):
    index = data[0]
    with pytest.raises(error) as info:
        call(index)
    assert text in str(info.value)


def test_counts_take_integers_of_other_types(data):
    # numpy's integers (a pandas column, np.arange) are ints by __index__.
    np = pytest.importorskip("numpy")
    index = data[0]
    profile = ["T1", "T2"]
    assert index.rank(profile, top=np.int64(3)) == index.rank(profile, top=3)
    assert index.rank_many([profile], top=np.uint8(2), threads=np.int32(2)) == \
        index.rank_many([profile], top=2, threads=2)
    with pytest.raises(ValueError, match="positive"):
        index.rank(profile, top=np.int64(0))
    with pytest.raises(TypeError, match="not numpy.float64|not float"):
        index.rank(profile, top=np.float64(3))
    calibrated = pickle.loads(pickle.dumps(index))
    calibrated.calibrate(sizes=np.arange(1, 3), samples=np.int64(20),
                         seed=np.uint64(2**63))
    assert calibrated.calibrations()[0]["sizes"] == [1, 2]


def test_iteration_errors_pass_through(data):
    def broken():
        yield "T1"
        raise RuntimeError("boom")

    with pytest.raises(RuntimeError, match="boom"):
        data[0].rank(broken())
    with pytest.raises(RuntimeError, match="boom"):
        data[0].rank_many([["T1"], broken()])


@pytest.mark.parametrize(
    "args, kwargs, error",
    [
        ((), {}, TypeError),
        (("a",), {}, TypeError),
        ((1, "b"), {}, TypeError),
        (("a", "b", "c"), {}, TypeError),
        (("a",), {"closure": "b"}, TypeError),
    ],
)
def test_constructor_arguments(args, kwargs, error):
    with pytest.raises(error):
        velmora.TermSetIndex(*args, **kwargs)


def test_file_faults_as_run(tmp_path):
    assoc, closure = write_files(tmp_path, {"a": {"a"}}, {"s": ["a"]})
    missing = str(tmp_path / "missing.csv")
    for args in [(missing, closure), (assoc, missing), (missing, missing)]:
        want = fault_message(lambda: velmora.run(*args))
        assert fault_message(lambda: velmora.TermSetIndex(*args)) == want
    assert fault_message(lambda: velmora.TermSetIndex(
        association_file=assoc, closure_file=missing)).startswith(
        "Failed to open file: " + missing + " ")
    # a term of any set without a closure row fails as run() would
    bad = tmp_path / "bad.csv"
    bad.write_text("s,a\nt,b\n")
    assert fault_message(lambda: velmora.TermSetIndex(str(bad), closure)) == MISSING


def test_empty_association_file(tmp_path):
    assoc, closure = write_files(tmp_path, {"a": {"a"}}, {})
    index = velmora.TermSetIndex(assoc, closure)
    assert len(index) == 0 and index.rank(["a"]) == [] and index.set_ids() == []


def test_pickle_in_another_process(tmp_path, data):
    index, terms, *_ = data
    profiles = [terms[:3], terms[10:20], []]
    state = pickle.dumps(index)
    # The files are gone: the pickle carries the loaded data itself.
    for name in os.listdir(tmp_path):
        if name.endswith(".csv"):
            os.remove(tmp_path / name)
    script = (
        "import pickle, sys, velmora\n"
        "index = pickle.loads(sys.stdin.buffer.read())\n"
        f"print(repr([index.rank(p) for p in {profiles!r}]))\n"
        "print(repr(index.set_ids()), repr(index))\n")
    out = subprocess.run([sys.executable, "-c", script], input=state,
                         capture_output=True, check=True).stdout.decode()
    ranks, rest = out.split("\n", 1)
    assert ranks == repr([index.rank(p) for p in profiles])
    assert rest.strip() == f"{index.set_ids()!r} {index!r}"
