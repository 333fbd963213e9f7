"""TermSetIndex.rank / rank_many by every measure and combination, with
information content counted over the index's sets or a source of them."""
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
    # Two sources of sets, as OMIM and ORPHA.
    associations = {f"{rng.choice('AB')}:{i}":
                    rng.sample(terms, k=rng.randrange(1, min(8, len(terms)) + 1))
                    for i in range(rng.randrange(1, 25))}
    return associations, closure, terms


def index_order(associations):
    """Each set's terms in the order the index sums them: their rows' order."""
    return {s: list(dict.fromkeys(terms)) for s, terms in associations.items()}


def same(a, b, tol=0.0):
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return abs(a - b) <= tol * max(1.0, abs(a), abs(b))


def bits(rankings):
    """Rankings with scores as reprs, so that NaN equals NaN."""
    return [[(s, repr(score)) for s, score in ranking] for ranking in rankings]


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


CHOICES = [("jaccard", None), ("simgic", None)] + [
    (measure, how) for measure in ref.TERM_PAIR for how in ref.COMBINE]


@pytest.mark.parametrize("seed", range(25))
def test_random_ontologies_agree_with_the_reference(tmp_path, seed):
    rng = random.Random(1000 + seed)
    associations, closure, terms = random_ontology(rng)
    index = make_index(tmp_path, associations, closure)
    ordered = index_order(associations)
    sources = [""] + sorted({s.split(":")[0] for s in associations})
    for _ in range(3):
        profile = rng.sample(terms, k=rng.randrange(0, len(terms) + 1))
        profile += profile[:2]  # repeats count once
        source = rng.choice(sources)
        for measure, how in CHOICES:
            kwargs = {"measure": measure, "combine": how}
            if measure != "jaccard":
                kwargs["ic_source"] = source
            ranking = index.rank(profile, **kwargs)
            got = dict(ranking)
            want = ref.scores(ordered, closure, profile, measure, how,
                              source if measure != "jaccard" else "")
            # simgic sums in an order of its own; the others in the same.
            tol = 1e-12 if measure == "simgic" else 0.0
            assert all(same(got[s], want[s], tol) for s in want), \
                (measure, how, source, got, want)
            if len(set(profile)) > 0:
                assert ranked_as_documented(ranking)
            many = index.rank_many([profile, profile[:1]], threads=2, **kwargs)
            assert bits(many) == bits([ranking, index.rank(profile[:1], **kwargs)])


@pytest.mark.parametrize("measure, how", CHOICES)
def test_matrices_take_every_measure(tmp_path, measure, how):
    # scores() rows are rank()'s scores; pairwise() computes each pair once,
    # which holds because every measure and combination is symmetric.
    rng = random.Random(5)
    associations, closure, terms = random_ontology(rng)
    index = make_index(tmp_path, associations, closure)
    kwargs = {"measure": measure, "combine": how}
    ids = index.set_ids()
    profiles = [rng.sample(terms, k=3) for _ in range(4)]
    table = memoryview(index.scores(profiles, **kwargs)).tolist()
    for row, profile in zip(table, profiles):
        want = dict(index.rank(profile, **kwargs))
        assert bits([list(zip(ids, row))]) == bits([[(s, want[s]) for s in ids]])
    flat = iter(memoryview(index.pairwise(**kwargs)).tolist())
    ranked = {s: dict(index.rank(associations[s], **kwargs)) for s in ids}
    for i, first in enumerate(ids):
        for second in ids[i + 1:]:
            got = next(flat)
            assert got == pytest.approx(ranked[first][second], abs=1e-12)
            assert got == pytest.approx(ranked[second][first], abs=1e-12)


def test_phenomizer_is_resnik_by_funsimavg_bit_for_bit(tmp_path):
    rng = random.Random(3)
    associations, closure, terms = random_ontology(rng)
    index = make_index(tmp_path, associations, closure)
    for _ in range(10):
        profile = rng.sample(terms, k=rng.randrange(1, len(terms) + 1))
        want = index.rank(profile, measure="phenomizer")
        assert index.rank(profile, measure="resnik") == want
        assert index.rank(profile, measure="phenomizer", combine="funSimAvg") == want


@pytest.fixture
def worked(tmp_path):
    # root is in every set's expansion (IC 0); "a" in two sets of four
    # (1 bit), "b" and "d" in one (2 bits); "c"'s row leaves "c" out and "e"
    # is in no set: both have IC +inf.
    closure = {"root": ["root"], "a": ["a", "root"], "b": ["a", "b", "root"],
               "c": ["a", "root"], "d": ["d", "root"], "e": ["e", "root"]}
    return make_index(tmp_path, {"X:1": ["b"], "X:2": ["c"], "Y:3": ["d"],
                                 "Y:4": ["root"]}, closure)


@pytest.mark.parametrize("measure, how, profile, want", [
    # X:1 holds b.  lin(b, b) = 2*2 / (2+2) = 1; e shares nothing: 0.
    ("lin", "funSimAvg", ["b", "e"], {"X:1": 0.75, "X:2": 0.0}),
    ("lin", "funSimMax", ["b", "e"], {"X:1": 1.0}),
    ("lin", "bma", ["b", "e"], {"X:1": 2 / 3}),
    # rel(b, b) = lin * (1 - 1/4); lin(b, c) = 0 since IC(c) = inf.
    ("rel", "funSimAvg", ["b", "e"], {"X:1": (0.375 + 0.75) / 2, "X:2": 0.0}),
    # jc(b, root) = 1 / (1 + 2 + 0 - 0); jc(e, .) = 0 (IC(e) = inf).
    ("jc", "funSimAvg", ["b", "e"], {"X:1": 0.75, "Y:4": (1 / 6 + 1 / 3) / 2}),
    # Terms of IC 0: lin 0 (no information), jc 1 (distance 0).
    ("lin", "funSimAvg", ["root"], {"Y:4": 0.0}),
    ("jc", "funSimAvg", ["root"], {"Y:4": 1.0}),
    # simgic: {a, b, root, e} against X:1's {a, b, root}: e weighs nothing.
    ("simgic", None, ["b", "e"], {"X:1": 1.0, "X:2": 1 / 3, "Y:3": 0.0, "Y:4": 0.0}),
    ("simgic", None, ["root"], {"Y:4": 0.0}),
])
def test_worked_example_by_measure(worked, measure, how, profile, want):
    got = dict(worked.rank(profile, measure=measure, combine=how))
    assert {s: got[s] for s in want} == pytest.approx(want, abs=1e-15)


def test_ic_source_counts_only_its_sets(worked):
    # Over X:1 and X:2 only: N = 2, IC(a) = 0, IC(b) = 1, d is in none.
    got = dict(worked.rank(["b", "d"], measure="resnik", ic_source="X"))
    assert got == {"X:1": (0.5 + 1.0) / 2, "X:2": 0.0, "Y:3": 0.0, "Y:4": 0.0}
    assert dict(worked.rank(["d"], measure="lin", ic_source="X"))["Y:3"] == 0.0
    assert worked.rank(["b"], measure="lin", ic_source="") == \
        worked.rank(["b"], measure="lin")


@pytest.mark.parametrize("measure, how", CHOICES)
def test_empty_profile(worked, measure, how):
    # Set-level measures give 0.0, term-pair ones NaN (no best match to average).
    scores = [score for _, score in worked.rank([], measure=measure, combine=how)]
    if measure in ("jaccard", "simgic"):
        assert scores == [0.0] * 4
    else:
        assert all(math.isnan(score) for score in scores)


@pytest.mark.parametrize("kwargs, error, match", [
    ({"measure": "jaccard", "combine": "bma"}, ValueError,
     "set-level.*'resnik', 'lin', 'jc', 'rel'"),
    ({"measure": "simgic", "combine": "funSimAvg"}, ValueError, "set-level"),
    ({"measure": "lin", "combine": "BMA"}, ValueError,
     "unknown combine 'BMA'.*'funSimAvg', 'funSimMax', 'bma'"),
    ({"measure": "phenomizer", "combine": "bma"}, ValueError, "measure='resnik'"),
    ({"measure": "lin", "ic_source": "Z"}, ValueError,
     "ic_source 'Z'.*'X', 'Y'"),
    ({"measure": "jaccard", "ic_source": "X"}, ValueError,
     "no information content.*'simgic'"),
    ({"measure": "lin", "combine": 1}, TypeError, "combine must be a str or None"),
    ({"measure": "lin", "ic_source": b"X"}, TypeError, "ic_source"),
])
def test_bad_measure_arguments(worked, kwargs, error, match):
    with pytest.raises(error, match=match):
        worked.rank(["b"], **kwargs)
    with pytest.raises(error, match=match):
        worked.rank_many([["b"]], **kwargs)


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


def test_the_default_measure_is_the_modules_for_every_method(tmp_path):
    closure = {"a": ["a", "r"], "b": ["b", "r"], "r": ["r"]}
    index = make_index(tmp_path, {"s1": ["a", "b"], "s2": ["b"]}, closure)
    named = {"measure": velmora.DEFAULT_MEASURE}
    assert velmora.DEFAULT_MEASURE == "lr"
    # A profile on which the measures disagree, so a method that falls back
    # to another measure shows.
    profile = ["a", "r"]
    scores = {m: index.rank(profile, measure=m) for m in ("jaccard", "rel", "lr")}
    assert len({repr(s) for s in scores.values()}) == 3
    assert index.rank(profile) == index.rank(profile, **named)
    assert index.rank_many([profile]) == index.rank_many([profile], **named)
    assert bytes(index.scores([profile])) == bytes(index.scores([profile], **named))
    index.calibrate(sizes=[1], samples=3)
    assert [c["measure"] for c in index.calibrations()] == [velmora.DEFAULT_MEASURE]


def test_pairwise_defaults_to_a_symmetric_measure_rel(tmp_path):
    closure = {"a": ["a", "r"], "b": ["b", "r"], "r": ["r"]}
    index = make_index(tmp_path, {"s1": ["a"], "s2": ["b"]}, closure)
    assert bytes(index.pairwise()) == bytes(index.pairwise(measure="rel"))
    assert bytes(index.pairwise()) != bytes(index.pairwise(measure="jaccard"))


@pytest.fixture
def small_index(tmp_path):
    closure = {"a": ["a", "r"], "b": ["b", "r"], "r": ["r"]}
    return make_index(tmp_path, {"s1": ["a"], "s2": ["b"]}, closure)


@pytest.mark.parametrize("call", [
    lambda ix: ix.rank(["a"], measure="cosine"),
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
