"""velmora calibrate, and velmora rank --pvalues with what it saves."""
import json
import os

import pytest
import velmora
from cli_helpers import cli, one_line_error  # noqa: F401
from test_cli_rank import EXAMPLES, PATIENT  # noqa: F401


def rank_json(cli, directory, *extra):
    status, out, err = cli("rank", "--index", directory, "--profile", PATIENT,
                           "--top", "0", "--format", "json", *extra)
    assert status == 0, err
    return json.loads(out)


def test_calibrate_then_rank_by_pvalue(cli, index, tmp_path):
    status, _, err = cli("calibrate", "--index", index, "--measure", "phenomizer",
                         "--sizes", "1-3,5", "--samples", "60", "--seed", "4")
    assert status == 0, err
    assert "calibration-resnik-funSimAvg.bin" in err and "samples/s" in err
    assert "count down to 0.016, and below that from a fitted tail for 0%" in err
    # The same measure spelled otherwise finds the same calibration.
    rows = rank_json(cli, index, "--measure", "resnik", "--pvalues")
    # The same as the API with the same calibration.
    api = velmora.TermSetIndex(str(index / "associations.csv"),
                               str(index / "closure.csv"))
    api.calibrate(measure="phenomizer", sizes=[1, 2, 3, 5], samples=60, seed=4)
    expected = api.rank(PATIENT.split(","), measure="phenomizer", pvalues=True)
    assert [(r["set_id"], r["score"], r["p_value"], r["q_value"]) for r in rows] \
        == expected
    status, out, _ = cli("rank", "--index", index, "--profile", PATIENT,
                         "--measure", "phenomizer", "--pvalues", "--format", "csv")
    header, *lines = out.splitlines()
    assert header.split(",")[-2:] == ["p_value", "q_value"]
    assert [tuple(float(x) for x in line.split(",")[-2:]) for line in lines] \
        == [e[2:] for e in expected]
    status, out, _ = cli("rank", "--index", index, "--profile", PATIENT,
                         "--measure", "phenomizer", "--pvalues", "--top", "3")
    assert status == 0
    lines = out.splitlines()
    assert lines[1] == ("# scores: phenomizer, in bits (information content, "
                        "log2); by p-value; index aspects all")
    assert "p-value" in lines[3] and "q-value" in lines[3]
    assert len(lines) == 7


@pytest.mark.parametrize("many", [False, True])
def test_explain_by_pvalue_leaves_the_excluded_terms_out_as_the_ranking_does(
        cli, index, tmp_path, many):
    """--pvalues ranks without the excluded terms (its calibration draws
    observed ones only): --explain shows the same scores, without them."""
    assert cli("calibrate", "--index", index, "--sizes", "1-4",
               "--samples", "20")[0] == 0
    excluded = "VPO:0000231"
    if many:
        table = tmp_path / "profiles.csv"
        table.write_text("".join(f"PT-1,{t},observed\n" for t in PATIENT.split(","))
                         + f"PT-1,{excluded},excluded\n", encoding="utf-8")
        given = ["--profiles", str(table)]
    else:
        given = ["--profile", PATIENT, "--excluded", excluded]
    runs = []
    for explain in ([], ["--explain"]):
        status, out, err = cli("rank", "--index", index, *given, "--pvalues",
                               "--top", "0", "--format", "json", *explain)
        assert status == 0, err
        rows = json.loads(out.splitlines()[0])
        runs.append(rows["results"] if many else rows)
    ranked, explained = runs
    assert [(r["set_id"], r["score"]) for r in explained] == \
        [(r["set_id"], r["score"]) for r in ranked]
    assert all(t["kind"] == "observed" for r in explained for t in r["terms"])


def test_rank_without_a_calibration_says_how_to_make_one(cli, index):
    status, _, err = cli("rank", "--index", index, "--profile", PATIENT,
                         "--measure", "jaccard", "--pvalues")
    assert status == 2
    assert "run velmora calibrate --index" in one_line_error(err)


def test_a_calibration_from_another_index_is_refused(cli, index, tmp_path):
    other = tmp_path / "other"
    other.mkdir()
    for name in ("associations.csv", "closure.csv"):
        text = (index / name).read_text()
        if name == "associations.csv":  # one set fewer
            text = "".join(line for line in text.splitlines(True)
                           if not line.startswith("disease:ichthyosis,"))
        (other / name).write_text(text)
    assert cli("calibrate", "--index", index, "--measure", "jaccard",
               "--sizes", "2", "--samples", "5")[0] == 0
    (other / "calibration-jaccard.bin").write_bytes(
        (index / "calibration-jaccard.bin").read_bytes())
    status, _, err = cli("rank", "--index", other, "--profile", PATIENT,
                         "--measure", "jaccard", "--pvalues")
    assert status == 1
    assert "made for another index" in one_line_error(err)


@pytest.mark.parametrize("args, problem", [
    (["--samples", "0"], "--samples: --samples must be at least 1, not 0"),
    (["--sizes", ""], "--sizes: no sizes: give sizes such as 1-10"),
    (["--sizes", "1-x"], "not a size or a range of sizes"),
    (["--sizes", "5-1"], "--sizes: 5-1 holds no size: write the smaller first (1-5)"),
    (["--sizes", "0-3"], "--sizes: a profile size must be at least 1, not 0"),
    # refused before the range is expanded, or the scores allocated
    (["--sizes", "1-300000000"], "--sizes: profile size 300000000 is larger"),
    (["--samples", "2000000000000"], "--samples must be at most 4294967295"),
    # AddressSanitizer's operator new reports running out of memory and aborts
    # instead of throwing std::bad_alloc, so this one runs unsanitized only.
    pytest.param(["--samples", "4000000000"], "not enough memory for 4000000000 samples",
                 marks=pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                                          reason="ASan aborts on out-of-memory")),
])
def test_bad_calibrate_input_saves_nothing(cli, index, tmp_path, args, problem):
    out = tmp_path / "copy"
    out.mkdir()
    for name in ("associations.csv", "closure.csv"):
        (out / name).write_bytes((index / name).read_bytes())
    status, _, err = cli("calibrate", "--index", out, *args)
    assert status == 2
    assert problem in one_line_error(err)
    assert sorted(p.name for p in out.iterdir()) == ["associations.csv", "closure.csv"]


def test_preparing_again_drops_the_stale_calibration(cli, tmp_path):
    out = tmp_path / "index"
    prepare = ("prepare", "--ontology", EXAMPLES / "ontology.obo",
               "--annotations", EXAMPLES / "annotations.hpoa", "--out", out)
    assert cli(*prepare)[0] == 0
    assert cli("calibrate", "--index", out, "--sizes", "1", "--samples", "3")[0] == 0
    assert cli(*prepare)[0] == 0
    assert not list(out.glob("calibration-*"))
