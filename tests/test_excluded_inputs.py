"""Excluded features through every profile input of velmora rank: --profile
with --excluded, a table's status column, a phenopacket's excluded: true.
Each ranks as the API does with excluded=, never as observed terms."""
import json

import pytest
import velmora
from cli_helpers import cli  # noqa: F401
from test_phenopackets import packet

pytest.importorskip("phenopackets")

OBSERVED = ["VPO:0000042", "VPO:0000043"]  # Blistering, Hyperkeratosis
EXCLUDED = ["VPO:0000125"]                 # Prolonged QT interval


def profile_option(tmp_path, observed, excluded):
    return ["--profile", ",".join(observed), "--excluded", ",".join(excluded)]


def status_table(tmp_path, observed, excluded):
    rows = [f"PT-1,{t},observed" for t in observed]
    rows += [f"PT-1,{t},excluded" for t in excluded]
    (tmp_path / "t.csv").write_text("id,term,status\n" + "\n".join(rows) + "\n")
    return ["--profiles", tmp_path / "t.csv"]


def phenopacket(tmp_path, observed, excluded):
    (tmp_path / "p.json").write_text(json.dumps(packet("PT-1", observed, excluded)))
    return ["--phenopackets", tmp_path / "p.json"]


FORMS = [profile_option, status_table, phenopacket]


def results(out):
    line = json.loads(out.splitlines()[0])
    return [(r["set_id"], r["score"]) for r in (
        line["results"] if isinstance(line, dict) else line)]


@pytest.mark.parametrize("form", FORMS)
def test_each_form_ranks_with_its_excluded_terms(cli, index, tmp_path, form):
    # JSON rows: made in Python for --profile, natively for the others.
    status, out, err = cli("rank", "--index", index, "--top", "0", "--format",
                           "json", *form(tmp_path, OBSERVED, EXCLUDED))
    assert status == 0, err
    api = velmora.TermSetIndex.from_dir(index)
    want = api.rank(OBSERVED, excluded=EXCLUDED)
    assert results(out) == [(s, v) for s, v in want]
    assert want != api.rank(OBSERVED) != api.rank(OBSERVED + EXCLUDED)


@pytest.mark.parametrize("form", FORMS)
def test_a_term_both_observed_and_excluded_is_refused(cli, index, tmp_path, form):
    status, out, err = cli("rank", "--index", index,
                           *form(tmp_path, OBSERVED, OBSERVED[1:]))
    assert status in (1, 2) and out == ""
    assert f"{OBSERVED[1]} both observed and excluded in the profile" in err


def test_excluded_option_needs_a_single_profile(cli, index, tmp_path):
    status, _, err = cli("rank", "--index", index, "--excluded", EXCLUDED[0],
                         *status_table(tmp_path, OBSERVED, []))
    assert status == 2 and "--excluded goes with --profile" in err


def test_matrix_rows_take_the_excluded_terms(cli, index, tmp_path):
    import numpy
    args = status_table(tmp_path, OBSERVED, EXCLUDED)
    status, _, err = cli("rank", "--index", index, *args,
                         "--matrix", tmp_path / "m.npy")
    assert status == 0, err
    api = velmora.TermSetIndex.from_dir(index)
    want = memoryview(api.scores([OBSERVED], excluded=[EXCLUDED])).tolist()
    assert numpy.load(tmp_path / "m.npy").tolist() == want


def test_the_api_reads_excluded_features_beside_the_observed(tmp_path, index):
    from velmora import read_phenopackets
    phenopacket(tmp_path, OBSERVED, EXCLUDED)
    observed, excluded = read_phenopackets(tmp_path / "p.json", excluded=True)
    assert (observed, excluded) == ({"PT-1": OBSERVED}, {"PT-1": EXCLUDED})
    assert read_phenopackets(tmp_path / "p.json") == observed
    api = velmora.TermSetIndex.from_dir(index)
    assert api.rank_many(observed, excluded=excluded) == {
        "PT-1": api.rank(OBSERVED, excluded=EXCLUDED)}


@pytest.mark.parametrize("form", FORMS)
def test_pvalues_leave_excluded_terms_out_and_say_so(cli, index, tmp_path, form):
    assert cli("calibrate", "--index", index, "--samples", "5",
               "--sizes", "1-3")[0] == 0
    args = ["rank", "--index", index, "--pvalues", "--format", "json", "--top", "0"]
    status, out, err = cli(*args, *form(tmp_path, OBSERVED, EXCLUDED))
    assert status == 0 and "excluded terms are left out" in err
    # and nothing is said where no term is excluded
    assert cli(*args, *form(tmp_path, OBSERVED, [])) == (0, out, "")
