"""Null distributions of TermSetIndex scores and the p-values they give."""
import array
import bisect
import itertools
import math
import pickle
import random
import struct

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
    (the samples scoring at least as high + 1) / (samples + 1).  Profiles
    smaller than calibrated use the smallest size; larger ones the largest
    size not above theirs, scored by their first terms of that size."""
    index = fresh(data)
    samples, seed = 30, 7
    index.calibrate(**how, sizes=[2, 3], samples=samples, seed=seed, threads=2)
    nulls = {k: null_block(index, k, samples, how, seed) for k in (2, 3)}
    position = {s: i for i, s in enumerate(index.set_ids())}
    rng = random.Random(3)
    for k, calibrated in ((1, 2), (2, 2), (3, 3), (6, 3)):
        profile = rng.sample(data[1], k)
        tested = dict(index.rank(profile[:calibrated], **how))
        for set_id, score, p, _ in index.rank(profile, **how, pvalues=True):
            observed = array.array("f", [tested[set_id]])[0]
            null = nulls[calibrated][position[set_id]]
            at_least = sum(1 for v in null if v >= observed)
            assert p == (at_least + 1) / (samples + 1), (k, set_id)


@pytest.mark.parametrize("measure", ["phenomizer", "jaccard"])
def test_pvalues_are_calibrated_under_the_null(data, measure):
    """For fresh random profiles the share of p < 0.05 is 0.05 within
    sampling error, at calibrated sizes and at twice the largest (tested by
    their first terms): one set per profile, so the draws are independent.
    Jaccard's scores are coarse (many ties), so there p-values may only be
    conservative."""
    index = fresh(data)
    index.calibrate(measure=measure, sizes=SIZES, samples=2000, seed=11)
    rng = random.Random(12)
    n = 3000
    profiles = [rng.sample(data[1], rng.choice(SIZES + (6, 8))) for _ in range(n)]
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


@pytest.mark.parametrize("threads", [1, 2])
def test_lr_calibration_from_term_scores_is_the_plain_one(tmp_path, threads):
    """calibrate() sums each lr sample from every pool term's score alone;
    null_scores() scores every sample in full.  With frequencies, knots
    between ranks and fitted tails, calibrate_from() of the second gives
    the first's bytes."""
    _, closure, sets = make_data(seed=6, term_count=120, set_count=150)
    assoc, close = write_files(tmp_path, closure, sets)
    rng = random.Random(4)
    rows = [f"{s},{t},{rng.choice([0.05, 0.5, 1.0, rng.randint(0, 7) / 7])}\n"
            for s, members in sets.items() for t in members if rng.random() < 0.6]
    (tmp_path / "frequencies.csv").write_text("".join(rows), encoding="utf-8")
    index = velmora.TermSetIndex(assoc, close,
                                 frequency_file=str(tmp_path / "frequencies.csv"))
    kwargs = dict(measure="lr", sizes=[1, 2, 5], samples=600, seed=2)
    index.calibrate(**kwargs, threads=threads)
    fast = index.calibration(measure="lr")
    assert index.calibrations()[0]["fitted_tails"] > 0
    index.calibrate_from((index.null_scores(k, 0, 600, measure="lr", seed=2)
                          for k in kwargs["sizes"]), **kwargs)
    assert index.calibration(measure="lr") == fast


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


@pytest.mark.parametrize("measure", ["phenomizer", "lr"])  # lr: by set
def test_progress_reports_and_interrupts_without_a_partial_result(data, measure):
    index = fresh(data)
    index.calibrate(measure=measure, sizes=[1], samples=5)
    before = index.calibration(measure=measure)
    seen = []

    def progress(done, total):
        seen.append((done, total))

    index.calibrate(measure=measure, sizes=[1, 2], samples=30,
                    progress=progress)
    assert seen[-1] == (60, 60)
    assert [done for done, _ in seen] == sorted(done for done, _ in seen)

    def stop(done, total):
        raise KeyboardInterrupt

    index.calibrate(measure=measure, sizes=[1], samples=5)
    with pytest.raises(KeyboardInterrupt):
        index.calibrate(measure=measure, sizes=range(1, 40), samples=20000,
                        progress=stop, threads=2)
    assert index.calibration(measure=measure) == before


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
    # The blocks are taken in the order of sizes: any other would pair a
    # block with another size's scores.
    (lambda i: i.calibrate_from([i.null_scores(k, 0, 2) for k in (3, 1)],
                                sizes=[3, 1], samples=2), "sizes must rise"),
    (lambda i: i.calibrate_from([i.null_scores(1, 0, 2)] * 2, sizes=[1, 1],
                                samples=2), "sizes must rise"),
    (lambda i: i.calibrate_from([i.null_scores(k, 0, 2) for k in (1, 2)],
                                sizes=[1], samples=2), "more blocks"),
])
def test_bad_input_is_a_value_error_naming_it(data, call, message):
    index = fresh(data)
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        call(index)
    if "calibrated: measure=" not in message:
        assert index.calibrations() == []


def part(data, sizes, **kwargs):
    index = fresh(data)
    index.calibrate(sizes=sizes, **{"samples": 1500, **kwargs})
    return index.calibration(measure=kwargs.get("measure", "lr"))


@pytest.mark.parametrize("measure, samples", [("lr", 1500), ("rel", 60)])
def test_calibrations_split_by_size_merge_into_the_whole(data, measure, samples):
    """What a cluster makes, one size a worker: the same bytes as one run
    (1,500 samples: the knots of layout 3)."""
    whole = part(data, [1, 2, 5], measure=measure, samples=samples)
    index = fresh(data)
    index.merge_calibrations([part(data, [5], measure=measure, samples=samples),
                              part(data, [1, 2], measure=measure, samples=samples)])
    assert index.calibration(measure=measure) == whole


@pytest.mark.parametrize("other, message", [
    (dict(sizes=[2, 3]), "profile size 2 is in more than one calibration"),
    (dict(sizes=[3], samples=1400), "different sample counts or seeds"),
    (dict(sizes=[3], seed=1), "different sample counts or seeds"),
    (dict(sizes=[3], measure="rel"), "different measures or indexes"),
])
def test_calibrations_that_are_not_one_split_are_not_merged(data, other, message):
    index = fresh(data)
    with pytest.raises(ValueError, match=message):
        index.merge_calibrations([part(data, [1, 2]), part(data, **other)])
    with pytest.raises(ValueError, match="no calibrations to merge"):
        index.merge_calibrations([])
    assert index.calibrations() == []


def test_a_calibration_of_another_index_is_refused(data, tmp_path):
    index = fresh(data)
    index.calibrate(sizes=[1], samples=5)
    terms, closure, sets = make_data(seed=6, term_count=120, set_count=150)
    other = velmora.TermSetIndex(*write_files(tmp_path, closure, sets))
    with pytest.raises(ValueError, match="made for another index"):
        other.add_calibration(index.calibration())
    assert other.calibrations() == []


def with_frequencies(data, tmp_path, value):
    """The index of `data` with every annotation at frequency `value`
    (None: an index without frequencies)."""
    if value is None:
        return fresh(data)
    rows = "".join(f"{line.strip()},{value}\n"
                   for line in open(data[0][0], encoding="utf-8") if line.strip())
    path = tmp_path / f"frequencies-{value}.csv"
    path.write_text(rows, encoding="utf-8")
    return velmora.TermSetIndex(*data[0], frequency_file=str(path))


@pytest.mark.parametrize("how, moves", [
    ({"measure": "lr"}, False),
    ({"measure": "rel", "combine": "bma-weighted"}, False),
    ({"measure": "rel", "combine": "bma"}, True),
    ({"measure": "simgic"}, True)])
@pytest.mark.parametrize("made_on, used_on", [(None, 0.2), (0.2, None), (0.2, 0.9)])
def test_a_calibration_moves_only_to_an_index_that_scores_alike(
        data, tmp_path, how, moves, made_on, used_on):
    """lr and the weighted combinations score by the sets' frequencies: a
    calibration of one of them on an index with other frequencies is the
    null of other scores.  The other measures ignore frequencies."""
    index = with_frequencies(data, tmp_path, made_on)
    index.calibrate(**how, sizes=[1], samples=5)
    other = with_frequencies(data, tmp_path, used_on)
    if moves:
        other.add_calibration(index.calibration(**how))
        assert len(other.calibrations()) == 1
        return
    with pytest.raises(ValueError, match="made for another index .* or with "
                                         "other frequencies"):
        other.add_calibration(index.calibration(**how))
    assert other.calibrations() == []
    same = with_frequencies(data, tmp_path, made_on)
    same.add_calibration(index.calibration(**how))
    assert len(same.calibrations()) == 1


def test_q_values_are_benjamini_hochberg_step_up_and_never_below_p(data):
    """A profile made of sets' own terms gives small, tied p-values, where
    the step-up minimum lowers q below p * n / rank: taking each rank's own
    p * n / rank, or rounding it below p, is caught."""
    _, closure, sets = make_data(seed=5, term_count=120, set_count=150)
    index = fresh(data)
    index.calibrate(measure="phenomizer", sizes=[6], samples=400, seed=4)
    profile = list(dict.fromkeys(t for s in ("S1", "S2", "S3") for t in sets[s]))[:6]
    rows = index.rank(profile, measure="phenomizer", pvalues=True)
    n = len(rows)
    own = [min(1.0, p * n / (i + 1)) for i, (_, _, p, _) in enumerate(rows)]
    stepped = [min(own[i:]) for i in range(n)]
    assert [q for *_, q in rows] == [max(q, p) for q, (_, _, p, _) in zip(stepped, rows)]
    assert any(q < o for q, o in zip(stepped, own)), "the step-up must matter here"
    assert all(q >= p for _, _, p, q in rows)


def test_each_sample_depends_on_seed_size_and_position_only(data):
    """Sample i is the same profile whether scored alone, in a block from 0,
    or by either of two threads: a draw that depends on the thread or on
    the samples scored before it gives other rows."""
    index = fresh(data)
    how = {"measure": "phenomizer", "seed": 5}
    n = len(index)
    for threads in (1, 2):
        block = index.null_scores(3, 0, 24, **how, threads=threads)
        alone = b"".join(index.null_scores(3, i, i + 1, **how, threads=threads)
                         for i in range(24))
        assert block == alone, threads
    rows = array.array("f", block)
    assert len({tuple(rows[i * n:(i + 1) * n]) for i in range(24)}) > 20


def test_p_values_between_knots_never_below_the_count(data):
    """With more samples than knots a score between two knots gets a
    p-value from no fewer samples than truly scored at least as high."""
    index = fresh(data)
    how, samples = {"measure": "phenomizer"}, 600
    index.calibrate(**how, sizes=[3], samples=samples, seed=8)
    null = null_block(index, 3, samples, how, 8)
    position = {s: i for i, s in enumerate(index.set_ids())}
    rng = random.Random(9)
    strictly_above = 0
    for _ in range(20):
        for set_id, score, p, _ in index.rank(rng.sample(data[1], 3), **how,
                                              pvalues=True):
            observed = array.array("f", [score])[0]
            at_least = sum(v >= observed for v in null[position[set_id]])
            if at_least >= 10:  # where no fitted tail is used
                assert p >= (at_least + 1) / (samples + 1), set_id
                strictly_above += p > (at_least + 1) / (samples + 1)
    assert strictly_above > 0, "some scores must fall between knots"


# The calibration's fields in order: (name, item size) of each array.
LAYOUT = (("magic", 1), ("marker", 4), ("measure", 1), ("fingerprint", 8),
          ("set_count", 8), ("sizes", 4), ("samples", 8), ("seed", 8),
          ("knots", 4), ("tails", 16))


def fields(data):
    """{name: (offset of the count, offset of the items)}."""
    at, out = 0, {}
    for name, item in LAYOUT:
        (count,) = struct.unpack_from("<Q", data, at)
        out[name] = (at, at + 8)
        at += 8 + count * item
    assert at == len(data)
    return out


def damaged(data, change):
    data = bytearray(data)
    change(data)
    return bytes(data)


def test_an_lr_calibration_with_the_plain_fingerprint_is_still_taken(data, tmp_path):
    """Calibrations written before the frequencies counted carry the plain
    fingerprint (a simgic calibration's) whatever their measure."""
    made = with_frequencies(data, tmp_path, 0.2)
    for measure in ("lr", "simgic"):
        made.calibrate(measure=measure, sizes=[1], samples=5)
    plain = made.calibration(measure="simgic")
    older = bytearray(made.calibration(measure="lr"))
    at, to = fields(plain)["fingerprint"][1], fields(older)["fingerprint"][1]
    older[to:to + 8] = plain[at:at + 8]
    other = fresh(data)
    other.add_calibration(bytes(older))
    assert [c["measure"] for c in other.calibrations()] == ["lr"]


def set_knot(i, value):
    def change(data):
        struct.pack_into("<f", data, fields(data)["knots"][1] + 4 * i, value)
    return change


def set_tail(i, *values):
    def change(data):
        struct.pack_into("<fffI", data, fields(data)["tails"][1] + 16 * i, *values)
    return change


def set_count(name, value):
    return lambda data: struct.pack_into("<Q", data, fields(data)[name][0], value)


def set_scalar(name, value):
    return lambda data: struct.pack_into("<Q", data, fields(data)[name][1], value)


@pytest.mark.parametrize("change, message", [
    (set_knot(0, math.inf), "a knot that is not a score"),
    (set_knot(0, math.nan), "a knot that is not a score"),
    (set_knot(1, 1e30), "counts that fall as scores rise"),
    (set_tail(0, 0.0, 0.0, 1.0, 0), "an absent tail with parameters"),
    (set_tail(0, 0.5, -0.5, 1.0, 20), "a tail that no fit makes"),
    (set_tail(0, 0.5, 0.0, 1.0, 51), "a tail that no fit makes"),
    (set_scalar("set_count", 1 << 40), "more sets than the bytes left"),
    (set_count("sizes", 1 << 40), "more than the bytes left can hold"),
    (set_count("knots", 1 << 61), "more than the bytes left can hold"),
    (set_scalar("samples", 49), "the rows do not match"),
    (lambda d: d.extend(b"\0"), "bytes after the end"),
    (lambda d: d.__setitem__(slice(8, 27), b"velmora.NullModel/1"),
     "an earlier version, without fitted tails: calibrate again"),
])
def test_a_damaged_calibration_is_refused_naming_the_fault(data, change, message):
    index = fresh(data)
    index.calibrate(measure="phenomizer", sizes=[2, 3], samples=50)
    good = index.calibration(measure="phenomizer")
    other = fresh(data)
    other.add_calibration(good)
    with pytest.raises(ValueError, match=message):
        other.add_calibration(damaged(good, change))
    assert other.calibration(measure="phenomizer") == good


@pytest.fixture(scope="module")
def every_pair_profile(data):
    """Every profile of 2 terms, and each set's exact null: its sorted
    (float32) scores against all of them."""
    index = fresh(data)
    profiles = [list(pair) for pair in itertools.combinations(data[1], 2)]
    scores = index.rank_many(profiles, measure="phenomizer")
    null = {s: [] for s in index.set_ids()}
    for rows in scores:
        for set_id, score in rows:
            null[set_id].append(array.array("f", [score])[0])
    return profiles, {s: sorted(v) for s, v in null.items()}


def test_fitted_tails_against_the_exact_null(data, every_pair_profile):
    """On a small ontology the null of 2-term profiles is known exactly.
    With 1,000 samples, p-values below 1/1001 come from fitted tails: they
    are within sampling error of the exact p (half to twice it in the
    median), and over every possible profile P(p <= a) stays at a or below
    (within the fit's error) at depths the samples alone cannot reach."""
    profiles, null = every_pair_profile
    index = fresh(data)
    samples = 1000
    index.calibrate(measure="phenomizer", sizes=[2], samples=samples, seed=1)
    assert index.calibrations()[0]["fitted_tails"] > 0.3
    ranked = index.rank_many(profiles, measure="phenomizer", pvalues=True)
    floor = 1 / (samples + 1)
    ratios, ps = [], []
    for rows in ranked:
        for set_id, score, p, _ in rows:
            ps.append(p)
            if p < floor:
                row = null[set_id]
                at_least = len(row) - bisect.bisect_left(row, array.array("f", [score])[0])
                ratios.append(p / (at_least / len(row)))
    assert len(ratios) > 200
    ratios.sort()
    assert 0.5 <= ratios[len(ratios) // 2] <= 2.0
    for a in (1e-3, 5e-4, 2e-4, 1e-4):
        assert sum(p <= a for p in ps) / len(ps) <= 1.3 * a, a
