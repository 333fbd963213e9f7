"""Frequencies: the parser of annotation files' frequency column, and the
frequencies.csv that velmora prepare writes beside associations.csv."""
import csv

import pytest
from cli_helpers import HPOA_HEADER, cli, hpoa_row  # noqa: F401
from test_cli_prepare import inputs  # noqa: F401

from velmora._frequencies import FREQUENCY_CLASSES, merge, parse_frequency


@pytest.mark.parametrize("text, value", [
    ("1/2", 0.5), ("0/7", 0.0), ("7/7", 1.0), (" 3 / 12 ", 0.25),
    ("50%", 0.5), ("12.5%", 0.125), ("0%", 0.0), ("100%", 1.0),
    ("HP:0040280", 1.0), ("HP:0040281", 0.895), ("HP:0040282", 0.545),
    ("HP:0040283", 0.17), ("HP:0040284", 0.025), ("HP:0040285", 0.0),
    ("", None), ("  ", None), ("-", None),
])
def test_each_form_reads_as_a_fraction(text, value):
    assert parse_frequency(text) == value


@pytest.mark.parametrize("text", [
    "3/2", "1/0", "101%", "HP:0000118", "often", "0.5", "1/2/3", "-1/2", "%",
])
def test_what_does_not_parse_is_a_value_error_naming_it(text):
    with pytest.raises(ValueError) as error:
        parse_frequency(text)
    assert repr(text) in str(error.value)


def test_frequency_classes_lie_within_their_ranges():
    assert all(0.0 <= value <= 1.0 for value in FREQUENCY_CLASSES.values())
    assert sorted(FREQUENCY_CLASSES.values(), reverse=True) == list(
        FREQUENCY_CLASSES.values())


@pytest.mark.parametrize("old, new, kept", [
    (None, None, None), (None, 0.2, 0.2), (0.2, None, 0.2), (0.2, 0.9, 0.9),
    (0.9, 0.2, 0.9), (0.0, None, 0.0),
])
def test_a_term_given_twice_keeps_the_larger_known_value(old, new, kept):
    assert merge(old, new) == kept


def hpoa(disease, term, frequency, **other):
    fields = hpoa_row(disease, term, **other).rstrip("\n").split("\t")
    fields[7] = frequency
    return "\t".join(fields) + "\n"


def frequency_rows(path):
    with open(path, newline="", encoding="utf-8") as handle:
        return list(csv.reader(handle))


def test_prepare_writes_known_frequencies_beside_two_column_associations(
        cli, inputs, tmp_path):
    annotations = (HPOA_HEADER
                   + hpoa("X:1", "T:D", "1/4")
                   + hpoa("X:1", "T:B9", "HP:0040281")  # retired id of T:B
                   + hpoa("X:1", "T:B", "10%")          # T:B again: larger kept
                   + hpoa("X:1", "T:C", "")             # unknown: no row
                   + hpoa("X:1", "T:A", "9/4")          # does not parse
                   + hpoa("X:1", "T:A", "lots")
                   + hpoa("Y:2", "T:C", "0/3")          # known to be 0
                   + hpoa("Y:2", "T:Z", "1/2"))         # unknown term: dropped
    status, _, err = cli(*inputs(annotations))
    assert status == 0
    out = tmp_path / "out"
    assert frequency_rows(out / "frequencies.csv") == [
        ["X:1", "T:B", "0.895"], ["X:1", "T:D", "0.25"], ["Y:2", "T:C", "0.0"]]
    assert all(len(row) == 2 for row in frequency_rows(out / "associations.csv"))
    assert "kept 3 frequencies" in err
    assert "2 rows have a frequency that does not parse" in err
    assert "first: line 6: frequency '9/4'" in err


def test_a_two_column_table_gives_an_empty_frequencies_file(cli, inputs, tmp_path):
    status, _, _ = cli(*inputs("X:1,T:D\n", name="sets.csv"))
    assert status == 0
    assert (tmp_path / "out" / "frequencies.csv").read_text() == ""
