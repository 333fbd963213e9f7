"""TermSetIndex.explain: the term by term workings of a score, against the
plain-Python references of the likelihood ratio and the term-pair measures."""
import math

import pytest

import reference_lr
from cli_helpers import cli  # noqa: F401
import reference_resnik as ref
from test_likelihood_ratio import build, random_case


@pytest.mark.parametrize("seed", range(12))
def test_lr_terms_score_and_post_test_equal_the_reference(tmp_path, seed):
    associations, closure, frequencies, profile, excluded, _ = random_case(seed)
    index, model = build(tmp_path, associations, closure, frequencies)
    set_ids = sorted(associations)[:10]
    got = index.explain(profile, set_ids, excluded=excluded)
    scores = model.scores(profile, excluded)
    probabilities = reference_lr.post_test(scores)
    for entry, set_id in zip(got, set_ids):
        assert entry["set_id"] == set_id and entry["score"] == scores[set_id]
        assert math.isclose(entry["post_test_probability"],
                            probabilities[set_id], rel_tol=1e-12)
        want = model.terms(set_id, profile, excluded)
        assert [(t["likelihood_ratio"], t["category"], t["via"])
                for t in entry["terms"]] == want
        assert [t["term"] for t in entry["terms"]] == list(
            dict.fromkeys(profile)) + list(dict.fromkeys(excluded))
        # The logs add up to the score (the uninformative add nothing).
        assert math.isclose(sum(t["log10_lr"] for t in entry["terms"]),
                            entry["score"], abs_tol=1e-9)


@pytest.mark.parametrize("seed", range(12))
@pytest.mark.parametrize("measure", ["resnik", "lin", "jc", "rel"])
def test_term_pairs_give_the_best_match_its_ancestor_and_share(tmp_path, seed, measure):
    associations, closure, frequencies, profile, _, _ = random_case(seed)
    if not profile:
        return
    index, model = build(tmp_path, associations, closure, frequencies)
    ic = ref.information_content(associations, closure)
    n, total = ref.counts(associations, closure)
    share = {t: k / total for t, k in n.items()}
    set_id = sorted(associations)[seed % len(associations)]
    entry = index.explain(profile, set_id, measure=measure)
    assert entry["score"] == index.rank(profile, measure=measure, top=None)[
        [s for s, _ in index.rank(profile, measure=measure)].index(set_id)][1]
    for row in entry["terms"]:
        sims = [ref.similarity(measure, closure, ic, share, row["term"], own)
                for own in model.associations[set_id]]
        assert row["similarity"] == max(0.0, max(sims))
        assert row["match"] == model.associations[set_id][sims.index(max(sims))]
        mica = ref.mica(closure, ic, row["term"], row["match"])
        assert (row["common_ancestor"] is None) == (mica is None)
        if mica is not None:
            assert ic[row["common_ancestor"]] == ic[mica]
    shares = [row["share"] for row in entry["terms"]]
    assert math.isclose(sum(shares), 1.0) or not any(shares)


@pytest.fixture
def small(tmp_path):
    closure = {"R": ["R"], "A": ["A", "R"], "B": ["B", "R"]}
    return build(tmp_path, {"D": ["A"], "E": ["B"]}, closure, {("D", "A"): 0.3})[0]


@pytest.mark.parametrize("call, error, message", [
    (lambda i: i.explain(["A"], "Z"), KeyError, "Z"),
    (lambda i: i.explain(["A"], ["D", 3]), TypeError, "set ids must be str"),
    (lambda i: i.explain("A", "D"), TypeError, "not a str"),
    # A str of excluded terms would be read letter by letter.
    (lambda i: i.explain(["A"], "D", excluded="B"), TypeError,
     "excluded must be an iterable of str, not a str"),
    (lambda i: i.explain(["X"], "D"), KeyError, "X"),
    (lambda i: i.explain(["A"], "D", measure="jaccard"), ValueError,
     "explain covers measure 'lr' and the term-pair measures"),
    (lambda i: i.explain(["A"], "D", excluded=["A"]), ValueError,
     "term 'A' is both observed and excluded"),
])
def test_errors_name_the_culprit(small, call, error, message):
    with pytest.raises(error, match=message):
        call(small)


# --- velmora rank --explain ---------------------------------------------------

OBSERVED = "VPO:0000042,VPO:0000043"


@pytest.mark.parametrize("measure", ["lr", "rel"])
@pytest.mark.parametrize("source", ["profile", "profiles"])
def test_rank_explain_gives_the_api_explanation_in_every_format(
        cli, index, tmp_path, measure, source):
    import csv
    import io
    import json

    import velmora
    api = velmora.TermSetIndex.from_dir(index)
    terms = OBSERVED.split(",")
    excluded = ["VPO:0000125"] if measure == "lr" else []
    ranked = [s for s, _ in api.rank(terms, top=2, measure=measure,
                                     excluded=excluded or None)]
    want = api.explain(terms, ranked, measure=measure, excluded=excluded or None)
    if source == "profile":
        args = ["--profile", OBSERVED] + (["--excluded", excluded[0]] if excluded else [])
    else:
        rows = [f"PT-1,{t},observed" for t in terms] + [
            f"PT-1,{t},excluded" for t in excluded]
        (tmp_path / "t.csv").write_text("id,term,status\n" + "\n".join(rows) + "\n")
        args = ["--profiles", tmp_path / "t.csv"]
    outputs = {}
    for fmt in ("json", "csv", "tsv", "table"):
        status, out, err = cli("rank", "--index", index, *args, "--top", "2",
                               "--explain", "--measure", measure, "--format", fmt)
        assert status == 0, err
        outputs[fmt] = out
    got = json.loads(outputs["json"])
    got = got if source == "profile" else got["results"]
    assert [{k: v for k, v in e.items() if k != "rank"} for e in got] == want
    table = list(csv.DictReader(io.StringIO(outputs["csv"])))
    assert table == list(csv.DictReader(io.StringIO(outputs["tsv"]), delimiter="\t"))
    assert [(r["set_id"], r["term"]) for r in table] == [
        (e["set_id"], t["term"]) for e in want for t in e["terms"]]
    key = "likelihood_ratio" if measure == "lr" else "similarity"
    assert [float(r[key]) for r in table] == [t[key] for e in want for t in e["terms"]]
    assert all(e["set_id"] in outputs["table"] for e in want)


def test_rank_explain_refuses_set_level_measures(cli, index):
    status, out, err = cli("rank", "--index", index, "--profile", OBSERVED,
                           "--explain", "--measure", "jaccard")
    assert (status, out) == (2, "") and "--explain covers" in err
