"""velmora rank: the sets of an index directory, best first."""
import json
from pathlib import Path

import pytest
import velmora
from cli_helpers import cli, one_line_error  # noqa: F401

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"
PATIENT = "VPO:0000123,VPO:0000125,VPO:0000230,VPO:0000034"


@pytest.fixture(scope="module")
def expected():
    """Scores of the example patient profile, from velmora.run."""
    records = velmora.run(str(EXAMPLES / "associations.csv"),
                          str(EXAMPLES / "closure.csv"))
    return {r.get_set_id(): (r.get_best_score(), len(r.get_object_termset()))
            for r in records if r.get_set_id() != "set1"}


def test_json_is_every_set_best_first_with_run_scores(cli, index, expected):
    status, out, err = cli("rank", "--index", index, "--profile", PATIENT,
                           "--top", "0", "--format", "json", "--measure", "jaccard")
    assert (status, err) == (0, "")
    result = json.loads(out)
    assert [r["score"] for r in result] == sorted(expected[r["set_id"]][0]
                                                  for r in result)[::-1]
    assert {r["set_id"]: (r["score"], r["set_size"]) for r in result} == expected
    assert {r["profile_size"] for r in result} == {14}
    assert result[0]["name"] == "Cardiorenal syndrome"


@pytest.mark.parametrize("fmt", ["table", "tsv"])
def test_top_and_text_formats(cli, index, fmt):
    status, out, _ = cli("rank", "--index", index, "--profile",
                         "VPO:0000042 VPO:0000043", "--top", "2", "--format", fmt)
    assert status == 0
    lines = out.strip().splitlines()
    assert "disease:skin-fragility" in lines[-2] and "Skin fragility syndrome" in lines[-2]
    assert "disease:ichthyosis" in lines[-1]
    if fmt == "tsv":
        assert lines[0].split("\t") == ["rank", "set_id", "name", "score",
                                        "profile_size", "set_size"]
        assert len(lines) == 3


@pytest.mark.parametrize("args, scores", [
    ((), "scores: lr, sum of log10 likelihood ratios (higher: likelier)"),
    (("--measure", "jaccard"), "scores: jaccard, from 0 to 1"),
    (("--measure", "phenomizer"), "scores: phenomizer, in bits (information content, log2)"),
    (("--measure", "resnik", "--combine", "bma"), "scores: resnik, bma, in bits"),
    (("--measure", "lin"), "scores: lin, from 0 to 1"),
])
def test_table_names_the_unit_of_its_scores(cli, index, args, scores):
    status, out, _ = cli("rank", "--index", index, "--profile", PATIENT, *args)
    assert status == 0
    assert f"# {scores}" in out


@pytest.mark.parametrize("text", [
    "p1,VPO:0000042\np1,VPO:0000043\np2,VPO:0000125\n",
    "p1\tVPO:0000042, VPO:0000043\n\np2\tVPO:0000125\n",
], ids=["table", "lines"])
def test_many_profiles_give_json_lines(cli, index, tmp_path, text):
    (tmp_path / "profiles").write_text(text)
    status, out, err = cli("rank", "--index", index, "--profiles",
                           tmp_path / "profiles", "--top", "1", "--format", "json",
                           "--measure", "rel")
    assert (status, err) == (0, "")  # no progress bar off a terminal
    lines = [json.loads(line) for line in out.splitlines()]
    assert [(p["profile_id"], p["results"][0]["set_id"]) for p in lines] == [
        ("p1", "disease:skin-fragility"), ("p2", "disease:long-qt")]


def test_profile_lines_without_ids_are_numbered(cli, index, tmp_path):
    (tmp_path / "profiles").write_text("VPO:0000042,VPO:0000043\n\nVPO:0000125\n")
    status, out, _ = cli("rank", "--index", index, "--profiles",
                         tmp_path / "profiles", "--format", "json")
    assert status == 0
    assert [json.loads(line)["profile_id"] for line in out.splitlines()] == ["1", "3"]


def test_unknown_terms_are_named_with_their_replacement(cli, index):
    status, out, err = cli("rank", "--index", index, "--profile",
                           "VPO:0000126,VPO:0000042,VPO:0000098,VPO:9", "--strict")
    assert (status, out) == (2, "")
    assert one_line_error(err) == (
        "velmora rank: --profile: unknown terms in the profile: "
        "VPO:0000126 (retired: use VPO:0000125, Prolonged QT interval), "
        "VPO:0000098 (obsolete, no replacement), VPO:9 (not in the index)")


def test_unknown_term_in_a_profiles_file_names_the_line(cli, index, tmp_path):
    (tmp_path / "profiles").write_text("VPO:0000042\nVPO:0000099\n")
    status, _, err = cli("rank", "--index", index, "--profiles", tmp_path / "profiles",
                         "--strict")
    assert status == 1
    assert one_line_error(err).endswith(
        "profiles:2: unknown terms in the profile: VPO:0000099 (retired: use "
        "VPO:0000125, Prolonged QT interval)")


@pytest.mark.parametrize("args, status, problem", [
    (["--profile", " , "], 2, "--profile: empty profile"),
    (["--profiles", "{tmp}/empty-line"], 1, "empty-line:2: empty profile"),
    (["--profiles", "{tmp}/none"], 2, "none: cannot read file"),
    (["--profile", "VPO:0000042", "--index", "{tmp}/nowhere"], 2,
     "nowhere/associations.csv: no such file"),
    (["--profile", "VPO:0000042", "--profiles", "x"], 2, "not allowed with argument"),
])
def test_bad_input(cli, index, tmp_path, args, status, problem):
    (tmp_path / "empty-line").write_text("VPO:0000042\n ,\n")
    args = [a.format(tmp=tmp_path) for a in args]
    result = cli("rank", "--index", index, *args)
    assert result[0] == status
    assert problem in one_line_error(result[2])


def test_inconsistent_index_fails_without_traceback(cli, tmp_path):
    (tmp_path / "closure.csv").write_text("a,a\n")
    (tmp_path / "associations.csv").write_text("s1,a\ns2,zz\n")
    status, out, err = cli("rank", "--index", tmp_path, "--profile", "a")
    assert (status, out) == (1, "")
    assert "Traceback" not in err and "'zz'" in err


@pytest.mark.parametrize("many", [False, True], ids=["--profile", "--profiles"])
def test_phenomizer_measure_gives_the_index_ranking(cli, index, tmp_path, many):
    terms = PATIENT.split(",")
    want = velmora.TermSetIndex(str(index / "associations.csv"),
                                str(index / "closure.csv")).rank(
        terms, top=5, measure="phenomizer")
    if many:
        profiles = tmp_path / "profiles.txt"
        profiles.write_text("p1\t" + PATIENT + "\n")
        args = ("--profiles", profiles)
    else:
        args = ("--profile", PATIENT)
    status, out, err = cli("rank", "--index", index, *args, "--top", "5",
                           "--measure", "phenomizer", "--format", "json")
    assert (status, err) == (0, "")
    result = json.loads(out)
    result = result["results"] if many else result
    assert [(r["set_id"], r["score"]) for r in result] == want
    assert want != velmora.TermSetIndex(str(index / "associations.csv"),
                                        str(index / "closure.csv")).rank(terms, top=5)


def test_rank_does_without_the_obo_parser(index):
    """The command asks the index what it knows; it needs no OBO parser."""
    import subprocess
    import sys
    code = ("import sys; from velmora_cli.main import main; "
            f"status = main(['rank', '--index', {str(index)!r}, '--profile', {PATIENT!r}]); "
            "assert status == 0 and 'fastobo' not in sys.modules, sys.modules.keys()")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr


def test_measure_combine_and_ic_source_reach_the_index(cli, index):
    terms = PATIENT.split(",")
    source = velmora.TermSetIndex(str(index / "associations.csv"),
                                  str(index / "closure.csv")).set_ids()[0][:3]
    want = velmora.TermSetIndex(str(index / "associations.csv"),
                                str(index / "closure.csv")).rank(
        terms, top=5, measure="lin", combine="bma", ic_source=source)
    status, out, err = cli("rank", "--index", index, "--profile", PATIENT,
                           "--top", "5", "--measure", "lin", "--combine", "bma",
                           "--ic-source", source, "--format", "json")
    assert (status, err) == (0, "")
    assert [(r["set_id"], r["score"]) for r in json.loads(out)] == want


@pytest.mark.parametrize("args, message", [
    (("--measure", "jaccard", "--combine", "bma"), "set-level"),
    (("--measure", "lin", "--ic-source", "NOPE"), "ic_source 'NOPE'"),
])
def test_measure_that_does_not_fit_is_a_usage_error(cli, index, args, message):
    status, out, err = cli("rank", "--index", index, "--profile", PATIENT, *args)
    assert (status, out) == (2, "")
    assert message in err and "Traceback" not in err


def test_malformed_index_file_is_one_line_with_file_and_line(tmp_path):
    """In a process of its own: the native fault's diagnostic line stays
    off standard error, which holds only the command's line."""
    import subprocess
    import sys
    (tmp_path / "associations.csv").write_text("s1\tT1\n")
    (tmp_path / "closure.csv").write_text("T1,T1\n")
    done = subprocess.run([sys.executable, "-m", "velmora_cli", "rank", "--index",
                           str(tmp_path), "--profile", "T1"],
                          capture_output=True, text=True, timeout=300)
    assert (done.returncode, done.stdout) == (1, "")
    assert one_line_error(done.stderr) == (
        f"velmora rank: {tmp_path / 'associations.csv'}:1: one field where two "
        "are needed (first column, comma, second column); the line holds a tab: "
        "velmora's files are comma-separated, not tab-separated")
