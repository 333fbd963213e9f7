"""Over-representation: the hypergeometric tail against scipy, and
enriched_terms / enriched_sets / `velmora enrich` against a plain count."""
import csv
import json
import math

import pytest
import velmora
from cli_helpers import cli  # noqa: F401 - a fixture
from velmora._enrichment import bh_qvalues, hypergeometric_tail

scipy_stats = pytest.importorskip("scipy.stats")


@pytest.mark.parametrize("k, population, successes, draws", [
    (0, 10, 3, 4), (1, 10, 3, 4), (3, 10, 3, 4), (4, 10, 3, 4),   # edges
    (2, 10, 10, 2), (3, 10, 10, 2), (1, 10, 0, 5), (0, 10, 0, 5),  # degenerate
    (6, 10, 8, 7), (5, 10, 8, 7),                     # lower bound above 0
    (29, 5182, 39, 100), (1, 5182, 39, 100), (3, 12000, 5000, 3),
    (40, 19034, 130, 32), (5, 19034, 130, 32), (1, 19034, 19034, 1),
    (500, 20000, 6000, 1500), (300, 20000, 6000, 1500),  # near the mode
    (60, 1000, 100, 100), (100, 1000, 100, 100),         # far tails
])
def test_hypergeometric_tail_equals_scipy(k, population, successes, draws):
    expected = scipy_stats.hypergeom.sf(k - 1, population, successes, draws)
    assert hypergeometric_tail(k, population, successes, draws) == pytest.approx(
        expected, rel=1e-9, abs=1e-300)


@pytest.mark.parametrize("pvalues", [
    [], [0.5], [0.01, 0.04, 0.03, 0.5], [0.2, 0.2, 0.2], [1e-10, 1.0, 0.04, 0.041]])
def test_bh_qvalues(pvalues):
    m = len(pvalues)
    expected = [min(1.0, min(p2 * m / sum(p3 <= p2 for p3 in pvalues)
                             for p2 in pvalues if p2 >= p)) for p in pvalues]
    assert bh_qvalues(pvalues) == pytest.approx(expected)


def test_bh_qvalue_never_rounds_below_its_pvalue():
    """p * m / m rounds one ulp below p for this p and m = 45."""
    p = 0.0032459131194240045
    assert all(q >= p for q in bh_qvalues([p] * 45))


@pytest.fixture(scope="module")
def example(index):
    """The example index, and its closure and sets read with csv."""
    closure, sets = {}, {}
    for term, ancestor in csv.reader(open(index / "closure.csv", encoding="utf-8")):
        closure.setdefault(term, set()).add(ancestor)
    for set_id, term in csv.reader(open(index / "associations.csv", encoding="utf-8")):
        sets.setdefault(set_id, set()).add(term)
    return velmora.TermSetIndex.from_dir(index), closure, sets


def expand(closure, terms):
    return set().union(*(closure[t] for t in terms)) if terms else set()


PROFILES = [["VPO:0000123", "VPO:0000015"], ["VPO:0000124"],
            ["VPO:0000125", "VPO:0000230"], ["VPO:0000123"]]


def check_rows(rows, expected):
    """rows (EnrichedTerm or EnrichedSet) against {key: (fields..., p)}."""
    assert {row[0] for row in rows} == set(expected)
    qvalues = dict(zip(expected, bh_qvalues([v[-1] for v in expected.values()])))
    for row in rows:
        *fields, p = expected[row[0]]
        assert tuple(row[1:-2]) == tuple(fields)
        assert row.p_value == pytest.approx(p, rel=1e-9)
        assert row.q_value == pytest.approx(qvalues[row[0]], rel=1e-9)
    # Best first; equal p-values by the larger count, then by id.
    keys = [(r.p_value, -r[1], r[0]) for r in rows]
    assert keys == sorted(keys)


class Column:
    """A pandas Series as enriched_terms sees one: iterated, it gives its
    values; its `values` is an array, not a method."""

    def __init__(self, values):
        self.values = list(values)

    def __iter__(self):
        return iter(self.values)


@pytest.mark.parametrize("as_mapping", [False, True, "column"])
def test_enriched_terms_of_profiles(example, as_mapping):
    index, closure, sets = example
    group = {False: PROFILES, True: dict(enumerate(PROFILES)),
             "column": Column(PROFILES)}[as_mapping]
    expansions = [expand(closure, p) for p in PROFILES]
    population = len(sets) + len(PROFILES)
    expected = {}
    for term in set().union(*expansions):
        k = sum(term in e for e in expansions)
        held = sum(term in expand(closure, s) for s in sets.values()) + k
        expected[term] = (k, len(PROFILES), held, population,
                          scipy_stats.hypergeom.sf(k - 1, population, held, len(PROFILES)))
    check_rows(index.enriched_terms(group), expected)


def test_enriched_terms_of_sets(example):
    index, closure, sets = example
    group = ["disease:cardiomyopathy", "disease:arrhythmia-syndrome",
             "disease:cardiomyopathy"]  # a repeat counts once
    members = [expand(closure, sets[s]) for s in dict.fromkeys(group)]
    everyone = [expand(closure, s) for s in sets.values()]
    expected = {}
    for term in set().union(*members):
        k = sum(term in e for e in members)
        held = sum(term in e for e in everyone)
        expected[term] = (k, 2, held, len(sets),
                          scipy_stats.hypergeom.sf(k - 1, len(sets), held, 2))
    rows = index.enriched_terms(group)
    check_rows(rows, expected)
    assert rows[0].p_value < 0.05


@pytest.mark.parametrize("profile", PROFILES + [[]])
def test_enriched_sets(example, profile):
    index, closure, sets = example
    universe = len(closure)
    mine = expand(closure, profile)
    expected = {}
    for set_id, terms in sets.items():
        theirs = expand(closure, terms)
        k = len(mine & theirs)
        expected[set_id] = (k, len(theirs), len(mine), universe,
                            scipy_stats.hypergeom.sf(k - 1, universe, len(theirs), len(mine)))
    rows = index.enriched_sets(profile)
    check_rows(rows, expected)
    assert index.enriched_sets(profile, top=2) == rows[:2]
    np = pytest.importorskip("numpy")  # any integer by __index__, as rank()
    assert index.enriched_sets(profile, top=np.int64(2)) == rows[:2]


def test_native_set_pvalues_equal_the_plain_tail(example):
    """_set_pvalues (C++) against hypergeometric_tail (Python) for profiles
    that put the sets on both sides of the distribution's mode."""
    index, closure, sets = example
    universe = len(closure)
    sizes = dict(zip(index.set_ids(), index.set_sizes()))
    profiles = PROFILES + [sorted(closure)[:n] for n in (5, 12, 20, len(closure))]
    for profile in profiles:
        drawn = len(expand(closure, profile))
        for set_id, (k, p) in zip(index.set_ids(), index._set_pvalues(profile)):
            assert p == pytest.approx(
                hypergeometric_tail(k, universe, sizes[set_id], drawn), rel=1e-12)


@pytest.mark.parametrize("call, args, error, match", [
    ("enriched_terms", ([],), ValueError, "empty"),
    ("enriched_terms", ("VPO:0000123",), TypeError, "not a str"),
    ("enriched_terms", ([["VPO:0000123"], "disease:ataxia"],), TypeError, "not both"),
    ("enriched_terms", (["disease:none"],), KeyError, "disease:none"),
    ("enriched_terms", ([["VPO:0000999"]],), KeyError, "VPO:0000999"),
    ("enriched_sets", ("VPO:0000123",), TypeError, "not a str"),
    ("enriched_sets", (["VPO:0000123"], 0), ValueError, "top"),
    ("enriched_sets", (["VPO:0000123"], True), TypeError, "top"),
    ("enriched_sets", (["VPO:0000123"], 2.0), TypeError, "top"),
    ("enriched_sets", (["VPO:0000999"],), KeyError, "VPO:0000999"),
])
def test_enrichment_errors(example, call, args, error, match):
    with pytest.raises(error, match=match):
        getattr(example[0], call)(*args)


def test_velmora_enrich(index, tmp_path, cli):
    listed = tmp_path / "sets.txt"
    listed.write_text("disease:cardiomyopathy\nInherited arrhythmia syndrome\n")
    status, out, err = cli("enrich", "--index", index, "--sets", listed,
                           "--format", "json", "--top", "0")
    assert status == 0
    rows = velmora.TermSetIndex.from_dir(index).enriched_terms(
        ["disease:arrhythmia-syndrome", "disease:cardiomyopathy"])
    assert [(r["term"], r["p_value"]) for r in json.loads(out)] == [
        (r.term, r.p_value) for r in rows]
    assert json.loads(out)[0]["name"]
    profiles = tmp_path / "profiles.tsv"
    profiles.write_text("".join(f"p{i}\t{';'.join(p)}\n" for i, p in enumerate(PROFILES)))
    status, out, _ = cli("enrich", "--index", index, "--profiles", profiles,
                         "--format", "tsv", "--top", "3")
    assert status == 0
    assert out.splitlines()[0].split("\t") == [
        "term", "name", "in_group", "group_size", "background", "population",
        "p_value", "q_value"]
    assert len(out.splitlines()) == 4
    status, out, _ = cli("enrich", "--index", index, "--profile",
                         "Dilated cardiomyopathy", "--top", "1")
    assert status == 0
    assert "disease:cardiomyopathy" in out.splitlines()[1]
    assert not math.isnan(float(out.splitlines()[1].split()[-1]))


@pytest.mark.parametrize("given, said", [
    (["--sets", "disease:cardiomyopathy\nnot a disease\n"],
     "velmora enrich: {path}: 1 of 2 entries are not sets of the index (no "
     "annotations): not a disease"),
    (["--profile", "dilated cardiomyopathy"],
     "velmora enrich: read 1 term as the index's ids: 'dilated cardiomyopathy' "
     "as VPO:0000123"),
    (["--profiles", "p1\tdilated cardiomyopathy\np2\tVPO:0000123\n"],
     "velmora enrich: read 1 term as the index's ids: 'dilated cardiomyopathy' "
     "as VPO:0000123"),
    (["--profiles", "p1\tVPO:0000123\np1\tVPO:9999999\n"],
     "velmora enrich: {path}:2: unknown term in profile p1: VPO:9999999 (not "
     "in the index)"),
], ids=["sets", "profile", "profiles", "unknown"])
def test_velmora_enrich_speaks_for_itself(index, tmp_path, cli, given, said):
    # in its own name, naming no option of velmora rank it has not
    option, text = given
    path = tmp_path / "group.txt"
    if option != "--profile":
        path.write_text(text)
    status, _, err = cli("enrich", "--index", index, option,
                         path if option != "--profile" else text)
    assert err.splitlines()[0] == said.format(path=path)


def test_an_ancestor_without_a_closure_row_of_its_own(tmp_path):
    """Files made by hand may list an ancestor only as an ancestor: it is
    counted like any other term the expansions hold."""
    (tmp_path / "sets.csv").write_text("s1,a\ns2,b\ns3,c\n")
    (tmp_path / "closure.csv").write_text("a,a\na,r\nb,b\nb,r\nc,c\n")
    index = velmora.TermSetIndex(tmp_path / "sets.csv", tmp_path / "closure.csv")
    rows = {row.term: row for row in index.enriched_terms([["a"], ["b"]])}
    assert (rows["r"].in_group, rows["r"].background, rows["r"].population) == (2, 4, 5)
    assert index.sets_with("a") == ["s1"]
    assert [(s.set_id, s.shared, s.terms) for s in index.enriched_sets(["a"])] == [
        ("s1", 2, 3), ("s2", 1, 3), ("s3", 0, 3)]
