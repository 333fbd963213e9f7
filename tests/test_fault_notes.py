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


MALFORMED = [
    ("tab-separated", b"s1\tT1\ns1\tT2\n", MISSING,
     "{file}:1: one field where two are needed (first column, comma, second "
     "column); the line holds a tab: velmora's files are comma-separated, "
     "not tab-separated"),
    ("one field", b"\n\ns2\n", MISSING,
     "{file}:3: one field where two are needed (first column, comma, second column)"),
    ("three fields", b"s1,T1\ns2,T1,x\n", "a required result was an error: "
     "unequal field counts: expected 2 fields but found 3 of record 2 at line 2, "
     "byte offset 6", "{file}:2: 3 fields where the first record has 2"),
    ("not UTF-8", b"s1,T1\ns\xff,T1\n", "a required result was an error: "
     "invalid UTF-8 in field 1 (at byte 1 of the field) of record 2 at line 2, "
     "byte offset 6", "{file}:2: not valid UTF-8"),
]


@pytest.mark.parametrize("load", ["run", "TermSetIndex"])
@pytest.mark.parametrize("content, message, note", [case[1:] for case in MALFORMED],
                         ids=[case[0] for case in MALFORMED])
def test_malformed_file_is_named_with_its_line(tmp_path, load, content, message, note):
    associations, closure = tmp_path / "a.csv", tmp_path / "c.csv"
    associations.write_bytes(content)
    closure.write_text("T1,T1\nT2,T2\n")
    error = fault(lambda: getattr(velmora, load)(str(associations), str(closure)))
    assert str(error) == message
    assert error.__notes__ == [note.format(file=associations)]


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
