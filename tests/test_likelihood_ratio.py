"""The likelihood-ratio measure ("lr"): frequencies loaded with the index,
excluded terms beside the observed ones, against the plain-Python reference
(tests/reference_lr.py) bit for bit."""
import math
import pickle
import random

import pytest
import velmora

import reference_lr
from test_rank_measures import random_ontology


def write_rows(path, rows):
    path.write_text("".join(",".join(map(str, row)) + "\n" for row in rows),
                    encoding="utf-8")
    return str(path)


def build(tmp_path, associations, closure, frequencies, settings=None, source=""):
    """(index, reference model) over the same rows."""
    assoc_rows = [(s, t) for s, terms in associations.items() for t in terms]
    closure_rows = [(t, a) for t, row in closure.items() for a in row]
    index = velmora.TermSetIndex(
        write_rows(tmp_path / "associations.csv", assoc_rows),
        write_rows(tmp_path / "closure.csv", closure_rows),
        frequency_file=write_rows(tmp_path / "frequencies.csv",
                                  [(s, t, repr(f)) for (s, t), f in frequencies.items()]))
    model = reference_lr.Model(
        {s: list(dict.fromkeys(t)) for s, t in associations.items()}, closure,
        frequencies, reference_lr.intern_order(assoc_rows, closure_rows),
        settings, source)
    return index, model


def lr_rows(index, profiles, **kwargs):
    """index.scores(profiles, measure="lr", ...) as lists."""
    return memoryview(index.scores(profiles, measure="lr", **kwargs)).tolist()


def random_case(seed):
    rng = random.Random(seed)
    associations, closure, terms = random_ontology(rng)
    frequencies = {}
    for set_id, own in associations.items():
        for term in own:
            if rng.random() < 0.6:
                frequencies[(set_id, term)] = rng.choice(
                    [0.0, 1.0, 0.5, 0.895, 0.17, rng.randint(0, 7) / 7])
    profile = rng.sample(terms, k=rng.randrange(0, min(6, len(terms)) + 1))
    rest = [t for t in terms if t not in profile]
    excluded = rng.sample(rest, k=rng.randrange(0, min(4, len(rest)) + 1))
    return associations, closure, frequencies, profile, excluded, rng


SETTINGS = [None, {"unknown_frequency": 1.0, "floor": 0.001,
                   "descendant_factor": 1.0, "relative_factor": 0.7,
                   "excluded_floor": 0.05}]


@pytest.mark.parametrize("seed", range(40))
def test_scores_equal_the_reference_bit_for_bit(tmp_path, seed):
    associations, closure, frequencies, profile, excluded, rng = random_case(seed)
    settings = SETTINGS[seed % 2]
    source = "A:" if seed % 3 == 0 and any(s.startswith("A:") for s in associations) else ""
    index, model = build(tmp_path, associations, closure, frequencies, settings,
                         source)
    kwargs = {"ic_source": source or None, "lr_settings": settings}
    got = lr_rows(index, [profile + profile[:1]], excluded=[excluded], **kwargs)[0]
    want = model.scores(profile, excluded)
    assert got == [want[s] for s in index.set_ids()]
    ranked = index.rank(profile, excluded=excluded, measure="lr", **kwargs)
    # Best first, equal scores by set id: negative scores sort as numbers.
    assert ranked == sorted(want.items(), key=lambda kv: (-kv[1], kv[0]))
    assert index.rank_many([profile], excluded=[excluded], measure="lr",
                           **kwargs) == [ranked]


def test_each_rule_on_a_small_ontology(tmp_path):
    # R -> A -> A1, A2;  R -> B;  set D holds A1 (freq 0.5) and B (unknown),
    # set E holds A2 (freq 1/4).
    closure = {"R": ["R"], "A": ["A", "R"], "A1": ["A1", "A", "R"],
               "A2": ["A2", "A", "R"], "B": ["B", "R"], "A11": ["A11", "A1", "A", "R"]}
    associations = {"D": ["A1", "B"], "E": ["A2"], "F": ["R"]}
    frequencies = {("D", "A1"): 0.5, ("E", "A2"): 0.25}
    index, model = build(tmp_path, associations, closure, frequencies)
    bg = lambda term: model.background(term)
    assert bg("A1") == 0.5 / 3 and bg("A") == (0.5 + 0.25) / 3
    cases = {  # term of D: (category, LR)
        "A1": ("exact", 0.5 / bg("A1")),
        "A": ("ancestor", 0.5 / bg("A")),
        "A11": ("descendant", 0.5 / bg("A1") * 0.5),
        "A2": ("relative", 0.5 / bg("A") * 0.1),
    }
    for term, (category, ratio) in cases.items():
        assert model.observed("D", term)[1] == category
        assert math.isclose(model.observed("D", term)[0], ratio)
        assert lr_rows(index, [[term]])[0][0] == math.log10(ratio)
    # F holds only the root, of IC 0: nothing explains A11 there.
    assert model.observed("F", "A11")[1] == "unexplained"
    assert lr_rows(index, [["A11"]])[0][2] == math.log10(0.02)
    # Excluding A1: D holds it half the time, E never.
    row = lr_rows(index, [[]], excluded=[["A1"]])[0]
    assert row == [0.0, math.log10(1 / (1 - bg("A1"))),
                         math.log10(1 / (1 - bg("A1")))]
    settings = {"excluded_floor": 0.01}
    row = lr_rows(index, [[]], excluded=[["A1"]], lr_settings=settings)[0]
    assert row[0] == math.log10((1 - 0.5) / (1 - bg("A1")))


def test_frequencies_survive_pickling_and_change_the_scores(tmp_path):
    associations, closure, frequencies, profile, excluded, _ = random_case(3)
    index, _ = build(tmp_path, associations, closure, frequencies)
    plain = velmora.TermSetIndex(str(tmp_path / "associations.csv"),
                                 str(tmp_path / "closure.csv"))
    again = pickle.loads(pickle.dumps(index))
    scores = [lr_rows(i, [profile], excluded=[excluded])
              for i in (index, again, plain)]
    assert scores[0] == scores[1] != scores[2]


@pytest.mark.parametrize("rows, message", [
    ("D,A1,0.5,1\nD,B,1\n", "expected 3 fields"),
    ("D,B1,0.5\n", "set 'D' has no term 'B1'"),
    ("Z,A1,0.5\n", "set 'Z' has no term 'A1'"),
    ("D,A1,1.5\n", "frequency '1.5' is not a decimal in [0, 1]"),
    ("D,A1,half\n", "frequency 'half'"),
    ("D,A1,nan\n", "frequency 'nan'"),
])
def test_a_bad_frequency_file_is_a_value_error_naming_file_and_line(
        tmp_path, rows, message):
    assoc = write_rows(tmp_path / "a.csv", [("D", "A1"), ("D", "B")])
    closure = write_rows(tmp_path / "c.csv", [("A1", "A1"), ("B", "B")])
    (tmp_path / "f.csv").write_text(rows if rows.count("\n") == 2 else
                                    "D,B,0.25\n" + rows, encoding="utf-8")
    with pytest.raises(ValueError, match=r"f.csv:\d: ") as error:
        velmora.TermSetIndex(assoc, closure, frequency_file=tmp_path / "f.csv")
    assert message in str(error.value)


@pytest.fixture
def small(tmp_path):
    closure = {"R": ["R"], "A": ["A", "R"], "B": ["B", "R"], "C": ["C", "R"]}
    return build(tmp_path, {"D": ["A"], "E": ["B"]}, closure, {("D", "A"): 0.3})[0]


@pytest.mark.parametrize("call", [
    lambda i: i.rank(["A", "B"], measure="lr", excluded=["C", "B"]),
    lambda i: i.rank_many([["C"], ["A", "B"]], measure="lr", excluded=[[], ["B"]]),
    lambda i: i.rank_many({"p": ["A", "B"]}, measure="lr", excluded={"p": ["B"]}),
    lambda i: i.scores([["B"]], measure="lr", excluded=[["B"]]),
])
def test_a_term_both_observed_and_excluded_is_a_value_error_naming_it(small, call):
    with pytest.raises(ValueError, match="term 'B' is both observed and excluded"):
        call(small)


@pytest.mark.parametrize("call, error, message", [
    (lambda i: i.rank_many([["A"], ["B"]], measure="lr", excluded=[["C"]]),
     ValueError, "one profile of excluded terms per profile"),
    (lambda i: i.rank_many({"p": ["A"]}, measure="lr", excluded=[["C"]]),
     TypeError, "excluded must be a mapping by profile id"),
    (lambda i: i.rank(["A"], measure="lr", excluded=["X"]), KeyError, "X"),
    (lambda i: i.rank(["A"], measure="lr", lr_settings={"floor": 0}),
     ValueError, r"lr_settings\['floor'\] must be in \(0, 1\]"),
    (lambda i: i.rank(["A"], measure="lr", lr_settings={"flor": 0.1}),
     ValueError, "unknown lr_settings key 'flor'; valid keys: 'unknown_frequency'"),
    (lambda i: i.rank(["A"], measure="rel", lr_settings={"floor": 0.1}),
     ValueError, "lr_settings applies to measure 'lr' only"),
    (lambda i: i.rank(["A"], measure="lr", lr_settings=[("floor", 0.1)]),
     TypeError, "lr_settings must be a dict"),
    (lambda i: i.pairwise(measure="lr"), ValueError, "lr"),
])
def test_argument_errors_name_the_culprit(small, call, error, message):
    with pytest.raises(error, match=message):
        call(small)


def test_excluded_by_profile_id_and_ignored_by_other_measures(small):
    ranked = small.rank_many({"p": ["A"], "q": ["A"]}, measure="lr",
                             excluded={"q": ["C"]})
    assert ranked["p"] == small.rank(["A"], measure="lr")
    assert ranked["q"] == small.rank(["A"], measure="lr", excluded=["C"])
    assert small.rank(["A"], measure="rel", excluded=["B"]) == small.rank(
        ["A"], measure="rel")


def test_pvalues_refuse_excluded_terms_of_lr(small):
    small.calibrate(measure="lr", sizes=[1], samples=5, threads=1)
    assert len(small.rank(["A"], pvalues=True)[0]) == 4
    with pytest.raises(ValueError, match="pvalues=True does not take excluded"):
        small.rank(["A"], excluded=["C"], pvalues=True)
    with pytest.raises(ValueError, match="pvalues=True does not take excluded"):
        small.rank_many([["A"], ["B"]], excluded=[[], ["C"]], pvalues=True)


def test_pvalues_refuse_lr_settings_the_calibration_was_not_made_with(small):
    # The calibration scored its random profiles with the default settings:
    # other settings score differently, so its null is not theirs.
    small.calibrate(measure="lr", sizes=[1], samples=5, threads=1)
    default = {"floor": 0.02}
    assert small.rank(["A"], pvalues=True, lr_settings=default) == small.rank(
        ["A"], pvalues=True)
    with pytest.raises(ValueError, match="lr_settings"):
        small.rank(["A"], pvalues=True, lr_settings={"floor": 0.5})
    with pytest.raises(ValueError, match="lr_settings"):
        small.rank_many([["A"]], pvalues=True, lr_settings={"relative_factor": 1})


def test_an_empty_profile_scores_zero(small):
    assert small.rank([], measure="lr") == [("D", 0.0), ("E", 0.0)]
