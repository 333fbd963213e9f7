"""Frequency-weighted combinations ("funSimAvg-weighted", ...): each set
term's best match weighs its frequency (unknown: 1), against a plain-Python
reference built on reference_resnik, bit for bit."""
import math

import pytest

import reference_resnik as ref
from test_likelihood_ratio import build, random_case


def weighted(how, table, profile, terms, weights):
    """The combination with the set's side weighted: B = sum of w * best
    over sum of w, in row order (a sum of 0 leaves that side at 0)."""
    if not profile:
        return math.nan
    forward = ref.best_sum(table, profile, terms)
    backward = own = 0.0
    for term, weight in zip(terms, weights):
        backward += weight * ref.best_sum(table, [term], profile)
        own += weight
    if own == 0.0:
        backward, own = 0.0, 1.0
    if how == "funSimAvg":
        return (forward / len(profile) + backward / own) * 0.5
    if how == "funSimMax":
        f, b = forward / len(profile), backward / own
        return b if f < b else f
    return (forward + backward) / (len(profile) + own)


def reference(associations, closure, frequencies, profile, measure, how):
    profile = list(dict.fromkeys(profile))
    n, total = ref.counts(associations, closure)
    ic = {t: -math.log2(k / total) for t, k in n.items()}
    share = {t: k / total for t, k in n.items()}
    out = {}
    for set_id, terms in associations.items():
        table = ref.score_table(closure, ic, profile, terms, measure, share)
        weights = [frequencies.get((set_id, t), 1.0) for t in terms]
        out[set_id] = weighted(how, table, profile, terms, weights)
    return out


def same(a, b):
    return (math.isnan(a) and math.isnan(b)) or a == b


@pytest.mark.parametrize("seed", range(30))
@pytest.mark.parametrize("how", ["funSimAvg", "funSimMax", "bma"])
def test_weighted_combinations_equal_the_reference(tmp_path, seed, how):
    associations, closure, frequencies, profile, _, _ = random_case(seed)
    measure = ("resnik", "lin", "jc", "rel")[seed % 4]
    index, model = build(tmp_path, associations, closure, frequencies)
    got = memoryview(index.scores([profile], measure=measure,
                                  combine=how + "-weighted")).tolist()[0]
    want = reference(model.associations, closure, frequencies, profile,
                     measure, how)
    assert all(same(g, want[s]) for g, s in zip(got, index.set_ids()))


def test_without_frequencies_weighted_equals_unweighted(tmp_path):
    associations, closure, frequencies, profile, _, _ = random_case(5)
    profile = profile or list(closure)[:2]
    index, _ = build(tmp_path, associations, closure, {})
    for how in ("funSimAvg", "bma"):
        assert index.rank(profile, measure="rel", combine=how) == index.rank(
            profile, measure="rel", combine=how + "-weighted")


def test_a_rare_feature_weighs_less(tmp_path):
    # D and E hold A and B; D has B rarely.  A profile of A alone is closer
    # to D once D's rare feature weighs little.
    closure = {"R": ["R"], "A": ["A", "R"], "B": ["B", "R"], "C": ["C", "R"]}
    index, _ = build(tmp_path, {"D": ["A", "B"], "E": ["A", "B"], "F": ["C"]},
                     closure, {("D", "B"): 0.05})
    plain = dict(index.rank(["A"], measure="resnik"))
    weighted_ = dict(index.rank(["A"], measure="resnik",
                                combine="funSimAvg-weighted"))
    assert plain["D"] == plain["E"] and weighted_["D"] > weighted_["E"]


@pytest.mark.parametrize("call, message", [
    (lambda i: i.rank(["A"], measure="phenomizer", combine="funSimAvg-weighted"),
     "measure 'phenomizer' is resnik combined by funSimAvg"),
    (lambda i: i.rank(["A"], measure="rel", combine="avg-weighted"),
     "each also as '<name>-weighted'"),
    (lambda i: i.pairwise(measure="rel", combine="bma-weighted"),
     "pairwise needs a symmetric measure; combine='bma-weighted' weighs"),
    # Without measure= the culprit is still the combination, named as such.
    (lambda i: i.pairwise(combine="funSimMax-weighted"),
     "combine='funSimMax-weighted' weighs"),
    (lambda i: i.pairwise(measure="lr"),
     "pairwise needs a symmetric measure; measure='lr' is not"),
])
def test_errors(tmp_path, call, message):
    closure = {"R": ["R"], "A": ["A", "R"]}
    index, _ = build(tmp_path, {"D": ["A"]}, closure, {})
    with pytest.raises(ValueError, match=message):
        call(index)


def test_weighted_and_plain_calibrations_are_kept_apart(tmp_path):
    # The weighted form scores differently, so its null is its own: a
    # calibration of one must neither replace nor stand in for the other.
    associations, closure, frequencies, profile, _, _ = random_case(3)
    profile = profile or list(closure)[:2]
    index, _ = build(tmp_path, associations, closure, frequencies)
    plain = {"measure": "resnik", "combine": "funSimAvg"}
    weighted_ = {"measure": "resnik", "combine": "funSimAvg-weighted"}
    index.calibrate(**plain, sizes=[len(profile)], samples=50, seed=1)
    expected = index.rank(profile, **plain, pvalues=True)
    with pytest.raises(ValueError, match="not calibrated for measure='resnik', "
                       "combine='funSimAvg-weighted'"):
        index.rank(profile, **weighted_, pvalues=True)
    index.calibrate(**weighted_, sizes=[len(profile)], samples=50, seed=1)
    assert index.rank(profile, **plain, pvalues=True) == expected
    assert sorted(c["combine"] for c in index.calibrations()) == [
        "funSimAvg", "funSimAvg-weighted"]
    assert index.calibration(**weighted_) != index.calibration(**plain)
