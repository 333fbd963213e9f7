"""Faults name their culprit in a PEP 678 note, and write one short line to
standard error; the exception's message stays the fixed text."""
import os

import pytest
import velmora
from helpers import MISSING


class Score(float):
    """A float subclass: makes the binding copy the score table."""


def fault(call):
    with pytest.raises(BaseException) as info:
        call()
    assert type(info.value).__name__ == "FaultException"
    return info.value


@pytest.mark.parametrize("value", [1.0, Score(1.0)], ids=["in-place", "copied"])
@pytest.mark.parametrize("set1, set2, note", [
    ({"A", "Z"}, {"X"}, "map has no row 'Z'"),
    ({"A"}, {"W"}, "row 'A' of map has no column 'W'"),
])
def test_phenomizer_names_the_missing_key(value, set1, set2, note):
    error = fault(lambda: velmora.phenomizer_score({"A": {"X": value}}, set1, set2))
    assert str(error) == MISSING and error.args == (MISSING,)
    assert error.__notes__ == [note]


def test_mrca_of_an_empty_map():
    error = fault(lambda: velmora.mrca_and_score({}))
    assert str(error) == MISSING
    assert error.__notes__ == ["map is empty: it needs at least one entry"]


@pytest.mark.parametrize("associations, note", [
    ("set1,a\nset1,HP:0004715\n", "term 'HP:0004715' has no row in closure file '{closure}'"),
    ("set1,a\ns2,HP:0004715\n", "term 'HP:0004715' has no row in closure file '{closure}'"),
    ("s2,a\n", "input file '{associations}' has no set 'set1'"),
], ids=["subject", "other set", "no set1"])
def test_run_names_the_term_and_the_file(tmp_path, associations, note):
    paths = {"associations": str(tmp_path / "a.csv"), "closure": str(tmp_path / "c.csv")}
    (tmp_path / "a.csv").write_text(associations)
    (tmp_path / "c.csv").write_text("a,a\n")
    error = fault(lambda: velmora.run(paths["associations"], paths["closure"]))
    assert str(error) == MISSING
    assert error.__notes__ == [note.format(**paths)]


def test_fault_without_culprit_has_no_note(tmp_path):
    error = fault(lambda: velmora.run(str(tmp_path / "missing.csv"), "c.csv"))
    assert not hasattr(error, "__notes__")


def test_diagnostic_is_one_short_line(capfd):
    fault(lambda: velmora.phenomizer_score({}, {"A"}, {"X"}))
    err = capfd.readouterr().err
    assert err.count("\n") == 1
    assert err.startswith("velmora: fault at src/")
    assert err.endswith(f": {MISSING} (map has no row 'A')\n")
    assert os.getcwd() not in err and "(" not in err.split(":")[1]


def test_diagnostic_prints_the_whole_message(capfd):
    error = fault(lambda: velmora.run("before\0after.csv", "c.csv"))
    assert str(error).startswith("Failed to open file: before\0after.csv ")
    err = capfd.readouterr().err
    assert "Failed to open file: before\\0after.csv " in err
    assert err.count("\n") == 1
