"""TermSetIndex.rank / rank_many with measure="phenomizer": the Resnik
best-match average of a profile and each set, with information content
counted over the index's sets."""
import math
import pickle
import random
import sys
from pathlib import Path

import pytest
import velmora

import reference_resnik as ref


def write_rows(path, rows):
    path.write_text("".join(f"{key},{value}\n" for key, value in rows),
                    encoding="utf-8")
    return str(path)


def make_index(tmp_path, associations, closure):
    """An index over ``associations`` (set id -> terms, in row order) and
    ``closure`` (term -> terms its row lists)."""
    assoc = write_rows(tmp_path / "associations.csv",
                       [(s, t) for s, terms in associations.items() for t in terms])
    clos = write_rows(tmp_path / "closure.csv",
                      [(t, a) for t, row in closure.items() for a in row])
    return velmora.TermSetIndex(assoc, clos)


def random_ontology(rng):
    """A random DAG's closure (a few rows leave their own term out) and
    random sets of its terms."""
    terms = [f"HP:{i:03d}" for i in rng.sample(range(1000), rng.randrange(2, 40))]
    closure = {}
    for i, term in enumerate(terms):
        row = {term} if rng.random() < 0.85 else set()
        for parent in rng.sample(terms[:i], k=min(i, rng.randrange(4))):
            row |= closure[parent] | {parent}
        closure[term] = row or {terms[0]}
    closure = {term: sorted(row) for term, row in closure.items()}
    associations = {f"D{i}": rng.sample(terms, k=rng.randrange(1, min(8, len(terms)) + 1))
                    for i in range(rng.randrange(1, 25))}
    return associations, closure, terms


def index_order(associations):
    """Each set's terms in the order the index sums them: their rows' order."""
    return {s: list(dict.fromkeys(terms)) for s, terms in associations.items()}


def same(a, b, tol=0.0):
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return abs(a - b) <= tol * max(1.0, abs(a), abs(b))


def ranked_as_documented(ranking):
    """Best first, equal scores by set id (code-point order)."""
    key = [(-score, set_id) for set_id, score in ranking]
    return key == sorted(key)


@pytest.mark.parametrize("seed", range(40))
def test_random_ontologies_agree_with_phenomizer_score(tmp_path, seed):
    rng = random.Random(seed)
    associations, closure, terms = random_ontology(rng)
    index = make_index(tmp_path, associations, closure)
    ic = ref.information_content(associations, closure)
    ordered = index_order(associations)
    for _ in range(4):
        profile = rng.sample(terms, k=rng.randrange(1, len(terms) + 1))
        ranking = index.rank(profile, measure="phenomizer")
        assert ranked_as_documented(ranking)
        got = dict(ranking)
        assert got.keys() == associations.keys()
        # The same sums in the same order: equal to the last bit.
        want = ref.phenomizer_scores(ordered, closure, profile)
        assert all(same(got[s], want[s]) for s in got), (got, want)
        # phenomizer_score sums in its sets' order: equal within rounding.
        for set_id, own in associations.items():
            table = ref.score_table(closure, ic, profile, own)
            expected = velmora.phenomizer_score(table, set(profile), set(own))
            assert same(got[set_id], expected, 1e-12)


def test_worked_example(tmp_path):
    # root is in every set's expansion (IC 0); "a" in two sets of four
    # (1 bit), "b", "c" and "d" in one (2 bits).  "c"'s row leaves "c" out.
    closure = {"root": ["root"], "a": ["a", "root"], "b": ["a", "b", "root"],
               "c": ["a", "root"], "d": ["d", "root"], "e": ["e", "root"]}
    index = make_index(tmp_path, {"s1": ["b"], "s2": ["c"], "s3": ["d"], "s4": ["root"]},
                       closure)
    scores = dict(index.rank(["b", "e"], measure="phenomizer"))
    # s1: forward (R(b,b)=2 + R(e,b)=0) / 2 = 1, backward 2 -> 1.5
    # s2: R(b,c) = IC(a) = 1: forward 0.5, backward 1 -> 0.75
    assert scores == {"s1": 1.5, "s2": 0.75, "s3": 0.0, "s4": 0.0}
    assert [s for s, _ in index.rank(["b", "e"], measure="phenomizer", top=2)] == ["s1", "s2"]


def test_rank_many_and_pickling_match_rank(tmp_path):
    rng = random.Random(7)
    associations, closure, terms = random_ontology(rng)
    index = make_index(tmp_path, associations, closure)
    profiles = [rng.sample(terms, k=rng.randrange(1, len(terms) + 1)) for _ in range(30)]
    # First use on worker threads: they all wait for one model.
    first = index.rank_many(profiles, top=5, threads=3, measure="phenomizer")
    one_by_one = [index.rank(p, measure="phenomizer", top=5) for p in profiles]
    assert first == one_by_one
    for threads in (1, 2):
        assert index.rank_many(profiles, top=5, threads=threads,
                               measure="phenomizer") == one_by_one
    copy = pickle.loads(pickle.dumps(index))
    assert [copy.rank(p, measure="phenomizer", top=5) for p in profiles] == one_by_one


def test_wide_profile_and_repeats(tmp_path):
    # More than 64 profile terms take more than one pass over the sets'
    # terms; repeated terms count once.
    terms = [f"t{i}" for i in range(150)]
    closure = {t: [t, "root"] for t in terms} | {"root": ["root"]}
    closure["t149"] = ["t0", "t149", "root"]
    associations = {"s1": ["t0", "t1"], "s2": ["t149"], "s3": ["t5"]}
    index = make_index(tmp_path, associations, closure)
    profile = terms[::-1] + terms[:10]
    got = dict(index.rank(profile, measure="phenomizer"))
    want = ref.phenomizer_scores(index_order(associations), closure, profile)
    assert got == want


def test_default_measure_is_jaccard(tmp_path):
    closure = {"a": ["a", "r"], "b": ["b", "r"], "r": ["r"]}
    index = make_index(tmp_path, {"s1": ["a"], "s2": ["b"]}, closure)
    assert index.rank(["a"]) == index.rank(["a"], measure="jaccard") \
        == [("s1", 1.0), ("s2", 1 / 3)]


@pytest.fixture
def small_index(tmp_path):
    closure = {"a": ["a", "r"], "b": ["b", "r"], "r": ["r"]}
    return make_index(tmp_path, {"s1": ["a"], "s2": ["b"]}, closure)


@pytest.mark.parametrize("call", [
    lambda ix: ix.rank(["a"], measure="resnik"),
    lambda ix: ix.rank(["a"], measure="Phenomizer"),
    lambda ix: ix.rank_many([["a"]], measure=""),
])
def test_unknown_measure_lists_the_valid_ones(small_index, call):
    with pytest.raises(ValueError, match="jaccard.*phenomizer"):
        call(small_index)


@pytest.mark.parametrize("call", [
    lambda ix: ix.rank(["a"], measure=None),
    lambda ix: ix.rank_many([["a"]], measure=b"phenomizer"),
])
def test_measure_must_be_str(small_index, call):
    with pytest.raises(TypeError, match="measure"):
        call(small_index)


@pytest.mark.parametrize("call", [
    lambda ix: ix.rank(["a", "zz", "yy"], measure="phenomizer"),
    lambda ix: ix.rank_many([["a"], ["b", "zz"]], measure="phenomizer", threads=2),
])
def test_unknown_profile_term_is_a_key_error(small_index, call):
    with pytest.raises(KeyError, match="zz"):
        call(small_index)


def test_empty_profile_scores_nan(small_index):
    # As phenomizer_score gives for an empty set: NaN, ranked by set id.
    ranking = small_index.rank([], measure="phenomizer")
    assert [s for s, _ in ranking] == ["s1", "s2"]
    assert all(math.isnan(score) for _, score in ranking)


def test_benchmark_agreement_check(tmp_path):
    # The benchmark's check against the plain-Python reference, on tiny data.
    root = Path(__file__).resolve().parents[1] / "benchmarks"
    sys.path.insert(0, str(root))
    import datagen
    import rank_phenomizer
    ds = datagen.generate("tiny", seed=7)
    assoc, closure = datagen.write_files(ds, tmp_path)
    index = velmora.TermSetIndex(str(assoc), str(closure))
    assert rank_phenomizer.disagreements(ds, index, rank_phenomizer.profiles(ds, 3)) == []
