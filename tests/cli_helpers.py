"""Running the `velmora` command in-process, and the small OBO ontology the
command's tests share."""
import textwrap

import pytest
from velmora_cli.main import main

# A is the root; B and C are children of A; D is a child of B and C.
# B:9 is an alt_id of B, O:1 is obsolete and replaced by D, O:2 is obsolete
# without replacement.
ONTOLOGY = textwrap.dedent("""\
    format-version: 1.2

    [Term]
    id: T:A
    name: root

    [Term]
    id: T:B
    name: bee
    alt_id: T:B9
    is_a: T:A ! root

    [Term]
    id: T:C
    name: sea
    is_a: T:A

    [Term]
    id: T:D
    name: dee
    is_a: T:B
    is_a: T:C

    [Term]
    id: T:O1
    name: obsolete one
    is_obsolete: true
    replaced_by: T:D

    [Term]
    id: T:O2
    is_obsolete: true

    [Typedef]
    id: part_of
    """)

HPOA_HEADER = ("database_id\tdisease_name\tqualifier\thpo_id\treference\t"
               "evidence\tonset\tfrequency\tsex\tmodifier\taspect\tbiocuration\n")


def hpoa_row(disease, term, qualifier="", aspect="P", name=None):
    name = name or f"name of {disease}"
    return "\t".join([disease, name, qualifier, term, "ref", "TAS", "", "",
                      "", "", aspect, "cur"]) + "\n"


def run_cli(capsys, *argv):
    """(exit status, stdout, stderr) of `velmora ARGV...`."""
    try:
        status = main([str(a) for a in argv])
    except SystemExit as stop:  # argparse's own exits
        status = stop.code
    captured = capsys.readouterr()
    return status, captured.out, captured.err


def one_line_error(err):
    """The single line of a failed command, without a traceback."""
    assert "Traceback" not in err
    lines = err.strip().splitlines()
    assert len(lines) == 1, err
    return lines[0]


@pytest.fixture
def cli(capsys):
    return lambda *argv: run_cli(capsys, *argv)
