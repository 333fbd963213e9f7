"""Null distributions of TermSetIndex scores and the p-values they give."""
import array
import math
import pickle
import random

import pytest
import velmora
from test_index import make_data, write_files

SIZES = (1, 2, 3, 4)


@pytest.fixture(scope="module")
def data(tmp_path_factory):
    terms, closure, sets = make_data(seed=5, term_count=120, set_count=150)
    files = write_files(tmp_path_factory.mktemp("calibration"), closure, sets)
    annotating = sorted({t for members in sets.values() for t in members})
    return files, annotating


def fresh(data):
    return velmora.TermSetIndex(*data[0])


def null_block(index, size, samples, how, seed):
    """The sample scores of every set, by set: [[float, ...] per set]."""
    flat = array.array("f", index.null_scores(size, 0, samples, **how, seed=seed))
    n = len(index)
    return [[flat[i * n + s] for i in range(samples)] for s in range(n)]


@pytest.mark.parametrize("how", [
    {"measure": "jaccard"}, {"measure": "phenomizer"}, {"measure": "simgic"},
    {"measure": "lin", "combine": "bma", "ic_source": "S1"}])
def test_small_samples_give_exact_tail_counts(data, how):
    """With fewer samples than knots every sample is kept: a p-value is
    (the samples scoring at least as high + 1) / (samples + 1), profiles
    larger than calibrated use the largest size, smaller the smallest."""
    index = fresh(data)
    samples, seed = 30, 7
    index.calibrate(**how, sizes=[2, 3], samples=samples, seed=seed, threads=2)
    nulls = {k: null_block(index, k, samples, how, seed) for k in (2, 3)}
    position = {s: i for i, s in enumerate(index.set_ids())}
    rng = random.Random(3)
    for k, calibrated in ((1, 2), (2, 2), (3, 3), (6, 3)):
        profile = rng.sample(data[1], k)
        for set_id, score, p, _ in index.rank(profile, **how, pvalues=True):
            observed = array.array("f", [score])[0]
            null = nulls[calibrated][position[set_id]]
            at_least = sum(1 for v in null if v >= observed)
            assert p == (at_least + 1) / (samples + 1), (k, set_id)


@pytest.mark.parametrize("measure", ["phenomizer", "jaccard"])
def test_pvalues_are_calibrated_under_the_null(data, measure):
    """For fresh random profiles the share of p < 0.05 is 0.05 within
    sampling error: one set per profile, so the draws are independent.
    Jaccard's scores are coarse (many ties), so there p-values may only be
    conservative."""
    index = fresh(data)
    index.calibrate(measure=measure, sizes=SIZES, samples=2000, seed=11)
    rng = random.Random(12)
    n = 3000
    profiles = [rng.sample(data[1], rng.choice(SIZES)) for _ in range(n)]
    ranked = index.rank_many(profiles, measure=measure, pvalues=True)
    set_ids = index.set_ids()
    hits = 0
    for i, rows in enumerate(ranked):
        target = set_ids[i % len(set_ids)]
        [p] = [p for s, _, p, _ in rows if s == target]
        hits += p < 0.05
    bound = 4 * math.sqrt(0.05 * 0.95 / n)  # 4 standard errors
    assert hits / n < 0.05 + bound
    if measure == "phenomizer":
        assert hits / n > 0.05 - bound


def test_ordering_q_values_and_top(data):
    index = fresh(data)
    index.calibrate(measure="phenomizer", sizes=SIZES, samples=300, seed=2)
    profile = data[1][:3]
    rows = index.rank(profile, measure="phenomizer", pvalues=True)
    assert len(rows) == len(index)
    assert rows == sorted(rows, key=lambda r: (r[2], -r[1], r[0]))
    n = len(rows)
    q, expected = 1.0, []
    for i in range(n - 1, -1, -1):  # Benjamini-Hochberg, step-up
        q = min(q, rows[i][2] * n / (i + 1))
        expected.append(q)
    assert [r[3] for r in rows] == expected[::-1]
    assert index.rank(profile, top=7, measure="phenomizer", pvalues=True) == rows[:7]
    scores = dict(index.rank(profile, measure="phenomizer"))
    assert all(scores[s] == score for s, score, _, _ in rows)
    many = index.rank_many([profile, profile[:1]], top=7, measure="phenomizer",
                           pvalues=True, threads=2)
    assert many[0] == rows[:7]
    assert index.rank_many({"pt": profile}, measure="phenomizer",
                           pvalues=True) == {"pt": rows}


def test_empty_profile_has_p_value_one(data):
    index = fresh(data)
    index.calibrate(sizes=[1], samples=5)
    rows = index.rank([], pvalues=True)
    assert {(p, q) for _, _, p, q in rows} == {(1.0, 1.0)}


def test_reproducible_from_the_seed_whatever_the_split(data):
    """Threads, and null_scores blocks joined for calibrate_from, give the
    calibration bit for bit; another seed gives another."""
    kwargs = dict(measure="phenomizer", sizes=[1, 3], samples=50, seed=9)
    results = []
    for threads in (1, 2):
        index = fresh(data)
        index.calibrate(threads=threads, **kwargs)
        results.append(index.calibration(measure="phenomizer"))
    index = fresh(data)
    blocks = (index.null_scores(k, 0, 20, measure="phenomizer", seed=9)
              + index.null_scores(k, 20, 50, measure="phenomizer", seed=9, threads=2)
              for k in (1, 3))
    index.calibrate_from(blocks, **kwargs)
    results.append(index.calibration(measure="phenomizer"))
    assert results[0] == results[1] == results[2]
    index.calibrate(**{**kwargs, "seed": 10})
    assert index.calibration(measure="phenomizer") != results[0]


def test_calibration_pickles_and_moves_between_copies(data):
    index = fresh(data)
    index.calibrate(measure="phenomizer", sizes=[2], samples=40)
    profile = data[1][:2]
    expected = index.rank(profile, measure="phenomizer", pvalues=True)
    copy = pickle.loads(pickle.dumps(index))
    assert copy.calibrations() == index.calibrations()
    assert copy.rank(profile, measure="phenomizer", pvalues=True) == expected
    other = fresh(data)
    other.add_calibration(index.calibration(measure="phenomizer"))
    assert other.rank(profile, measure="phenomizer", pvalues=True) == expected
    [entry] = other.calibrations()
    assert (entry["measure"], entry["combine"], entry["ic_source"]) == (
        "resnik", "funSimAvg", None)
    assert entry["sizes"] == [2]
    assert entry["samples"] == 40 and entry["nbytes"] > 0


def test_progress_reports_and_interrupts_without_a_partial_result(data):
    index = fresh(data)
    index.calibrate(measure="jaccard", sizes=[1], samples=5)
    before = index.calibration(measure="jaccard")
    seen = []

    def progress(done, total):
        seen.append((done, total))

    index.calibrate(measure="phenomizer", sizes=[1, 2], samples=30,
                    progress=progress)
    assert seen[-1] == (60, 60)

    def stop(done, total):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        index.calibrate(measure="jaccard", sizes=range(1, 40), samples=20000,
                        progress=stop, threads=2)
    assert index.calibration(measure="jaccard") == before


@pytest.mark.parametrize("call, message", [
    (lambda i: i.calibrate(samples=0), "samples must be at least 1"),
    (lambda i: i.calibrate(sizes=[]), "sizes is empty"),
    (lambda i: i.calibrate(sizes=[0]), "a profile size must be at least 1"),
    (lambda i: i.calibrate(sizes=[10_000]), "larger than the"),
    (lambda i: i.calibrate(measure="nope"), "valid"),
    (lambda i: i.rank(["T1"], measure="jaccard", pvalues=True),
     "not calibrated for measure='jaccard' (calibrated: none)"),
    (lambda i: (i.calibrate(measure="phenomizer", sizes=[1], samples=2),
                i.rank(["T1"], measure="lin", pvalues=True)),
     "not calibrated for measure='lin', combine='funSimAvg' (calibrated: "
     "measure='resnik', combine='funSimAvg')"),
    (lambda i: i.calibration(measure="phenomizer"), "not calibrated"),
    (lambda i: i.add_calibration(b"junk"), "not a calibration"),
    (lambda i: i.null_scores(1, 5, 2), "stop must not be below start"),
    (lambda i: i.calibrate_from([b"\0" * 8], sizes=[1], samples=1),
     "a block of scores has 8 bytes"),
    (lambda i: i.calibrate_from([], sizes=[1], samples=1), "fewer blocks"),
])
def test_bad_input_is_a_value_error_naming_it(data, call, message):
    index = fresh(data)
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        call(index)
    if "calibrated: measure=" not in message:
        assert index.calibrations() == []


def test_a_calibration_of_another_index_is_refused(data, tmp_path):
    index = fresh(data)
    index.calibrate(sizes=[1], samples=5)
    terms, closure, sets = make_data(seed=6, term_count=120, set_count=150)
    other = velmora.TermSetIndex(*write_files(tmp_path, closure, sets))
    with pytest.raises(ValueError, match="made for another index"):
        other.add_calibration(index.calibration())
    assert other.calibrations() == []
