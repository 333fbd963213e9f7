"""velmora check: the silent mistakes in hand-made closure and association
files."""
import pytest
from cli_helpers import cli, one_line_error  # noqa: F401

CLOSURE = "a,a\nb,b\nb,a\nc,c\nc,b\nc,a\n"
ASSOCIATIONS = "s1,a\ns1,c\ns2,b\n"
# r has the children a, b and c; a has a1 and a2.
TREE = "".join(f"{t},{a}\n" for t, ancestors in {
    "r": "r", "a": "ar", "b": "br", "c": "cr", "a1": ["a1", "a", "r"],
    "a2": ["a2", "a", "r"]}.items() for a in ancestors)


@pytest.fixture
def check(cli, tmp_path):
    def run(closure, associations):
        if isinstance(closure, bytes):
            (tmp_path / "closure.csv").write_bytes(closure)
        else:
            (tmp_path / "closure.csv").write_text(closure, encoding="utf-8")
        (tmp_path / "associations.csv").write_text(associations, encoding="utf-8")
        return cli("check", "--closure", tmp_path / "closure.csv",
                   "--associations", tmp_path / "associations.csv")
    return run


@pytest.mark.parametrize("closure, terms", [(CLOSURE, 3), (TREE, 6)])
def test_sound_files(check, closure, terms):
    status, out, err = check(closure, ASSOCIATIONS)
    assert (status, err) == (0, "")
    assert f"sound: {terms} terms, 2 sets" in out


MISTAKES = [
    ("closure header", "term,ancestor\n" + CLOSURE, ASSOCIATIONS,
     "closure.csv:1: 'term,ancestor' looks like a header row"),
    ("association header", CLOSURE, "set_id,term\n" + ASSOCIATIONS,
     "associations.csv:1: 'set_id,term' looks like a header row"),
    ("unnamed header", "T:1,T:1\nT:2,T:2\n", "Disease,Phenotype\nS:1,T:1\nS:2,T:2\n",
     "associations.csv:1: 'Disease,Phenotype' looks like a header row"),
    ("no own rows", CLOSURE.replace("b,b\n", "").replace("c,c\n", ""),
     ASSOCIATIONS, "closure.csv:2: 2 terms have no row of their own (b,b, c,c missing)"),
    ("ancestor without rows", CLOSURE + "c,r\n", ASSOCIATIONS,
     "closure.csv:7: 1 ancestors have no rows of their own (e.g. r)"),
    ("parents only", CLOSURE.replace("c,a\n", ""), ASSOCIATIONS,
     "closure.csv:4: the closure is not transitive: 1 terms lack ancestors of "
     "their ancestors (c lists b, whose ancestor a it lacks)"),
    ("swapped columns", "".join(f"{b},{a}\n" for a, b in (
        row.split(",") for row in TREE.split())), "s1,a1\ns2,b\n",
     "closure.csv:3: the columns look swapped: 4 of 6 terms are more often in "
     "the second column than in the first"),
    ("term missing from closure", CLOSURE, ASSOCIATIONS + "s2,HP:0004715\n",
     "associations.csv:4: 1 terms are not in the closure file (HP:0004715; "
     "HP:0004715 in set s2)"),
]


@pytest.mark.parametrize("closure, associations, finding",
                         [case[1:] for case in MISTAKES],
                         ids=[case[0] for case in MISTAKES])
def test_each_mistake_is_found_once(check, closure, associations, finding):
    status, out, _ = check(closure, associations)
    assert status == 1
    [line] = out.strip().splitlines()
    assert finding in line


@pytest.mark.parametrize("closure, problem", [
    ("a,a\nb\n", "closure.csv:2: 1 fields where the first record has 2"),
    ("a\n", "closure.csv:1: one field where two are needed"),
    ("a,a\n\n\nb,b,c\n", "closure.csv:4: 3 fields where the first record has 2"),
])
def test_malformed_file(check, closure, problem):
    status, _, err = check(closure, ASSOCIATIONS)
    assert status == 1
    assert problem in one_line_error(err)


def test_not_utf8(check):
    status, _, err = check(b"a,a\nb,b\nb,\xffa\n", ASSOCIATIONS)
    assert status == 1
    assert "closure.csv:3: not valid UTF-8" in one_line_error(err)


def test_missing_file_is_a_usage_error(cli, tmp_path):
    status, _, err = cli("check", "--closure", tmp_path / "none.csv",
                         "--associations", tmp_path / "none.csv")
    assert status == 2
    assert "none.csv: cannot read file: No such file or directory" in one_line_error(err)
