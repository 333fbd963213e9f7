"""velmora prepare: OBO ontology + annotation table -> index directory."""
import csv
import json
import os
import signal
import textwrap
from pathlib import Path

import pytest
from cli_helpers import (HPOA_HEADER, ONTOLOGY, cli, hpoa_row,  # noqa: F401
                         one_line_error)

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"


def rows(path):
    with open(path, newline="", encoding="utf-8") as handle:
        return {tuple(row) for row in csv.reader(handle)}


@pytest.fixture
def inputs(tmp_path):
    """Writes the ontology and an annotation text; returns the arguments."""
    def write(annotations, ontology=ONTOLOGY, name="annotations.hpoa"):
        (tmp_path / "onto.obo").write_text(ontology, encoding="utf-8")
        (tmp_path / name).write_text(annotations, encoding="utf-8")
        return ["prepare", "--ontology", tmp_path / "onto.obo",
                "--annotations", tmp_path / name, "--out", tmp_path / "out"]
    return write


def test_closure_is_reflexive_transitive_and_leaves_out_obsolete_terms(cli, inputs, tmp_path):
    status, _, _ = cli(*inputs(HPOA_HEADER + hpoa_row("X:1", "T:D")))
    assert status == 0
    assert rows(tmp_path / "out" / "closure.csv") == {
        ("T:A", "T:A"), ("T:B", "T:B"), ("T:B", "T:A"), ("T:C", "T:C"),
        ("T:C", "T:A"), ("T:D", "T:D"), ("T:D", "T:B"), ("T:D", "T:C"),
        ("T:D", "T:A")}
    assert rows(tmp_path / "out" / "retired.csv") == {
        ("T:B9", "T:B"), ("T:O1", "T:D"), ("T:O2", "")}
    assert {("T:D", "dee"), ("X:1", "name of X:1")} <= rows(tmp_path / "out" / "names.csv")


def test_hpoa_rows_are_mapped_filtered_and_reported(cli, inputs, tmp_path):
    annotations = (
        "#description: test\n#version: 1\n" + HPOA_HEADER
        + hpoa_row("X:1", "T:B9")                  # alt_id -> T:B
        + hpoa_row("X:1", "T:O1")                  # obsolete -> T:D
        + hpoa_row("X:1", "T:C", qualifier="NOT")  # dropped
        + hpoa_row("X:1", "T:A", aspect="I")       # other aspect
        + hpoa_row("X:2", "T:O2")                  # no replacement: dropped
        + hpoa_row("X:2", "T:Z")                   # unknown: dropped
        + hpoa_row("Y:3", "T:C"))
    status, _, err = cli(*inputs(annotations), "--list-ids", "--aspects", "P")
    assert status == 0
    assert rows(tmp_path / "out" / "associations.csv") == {
        ("X:1", "T:B"), ("X:1", "T:D"), ("Y:3", "T:C")}
    assert "mapped 2 retired ids" in err and "dropped 2 ids" in err
    assert "T:B9 (1), T:O1 (1)" in err and "T:O2 (1), T:Z (1)" in err
    assert "1 NOT rows" in err and "1 rows of other aspects" in err


@pytest.mark.parametrize("option, kept, recorded", [
    ([], {("X:1", "T:A"), ("X:1", "T:B"), ("Y:3", "T:C")}, ("all", "all")),
    (["--aspects", "i"], {("X:1", "T:A")}, ("I", "all")),
    (["--aspects", "P I"], {("X:1", "T:A"), ("X:1", "T:B"), ("Y:3", "T:C")},
     ("I,P", "all")),
    (["--sources", "Y"], {("Y:3", "T:C")}, ("all", "Y")),
    (["--sources", "x, y", "--aspects", "p"], {("X:1", "T:B"), ("Y:3", "T:C")},
     ("P", "X,Y")),
])
def test_aspect_and_source_options(cli, inputs, tmp_path, option, kept, recorded):
    annotations = (HPOA_HEADER + hpoa_row("X:1", "T:B")
                   + hpoa_row("X:1", "T:A", aspect="I") + hpoa_row("Y:3", "T:C"))
    assert cli(*inputs(annotations), *option)[0] == 0
    assert rows(tmp_path / "out" / "associations.csv") == kept
    about = json.loads((tmp_path / "out" / "index.json").read_text())
    assert (about["aspects"], about["sources"]) == recorded


@pytest.mark.parametrize("option, problem", [
    (["--sources", "omim"], "--sources: OMIM matches no row of {file}; the file has X, Y"),
    (["--sources", "X,Z"], "--sources: Z matches no row of {file}; the file has X, Y"),
    (["--aspects", "c"], "--aspects: C matches no row of {file}; the file has P, I"),
    (["--aspects", " , "], "--aspects: no value given"),
])
def test_option_value_that_keeps_nothing_is_a_usage_error(cli, inputs, option, problem):
    annotations = (HPOA_HEADER + hpoa_row("X:1", "T:B") + hpoa_row("X:2", "T:C")
                   + hpoa_row("X:1", "T:A", aspect="I") + hpoa_row("Y:3", "T:C"))
    args = inputs(annotations)
    status, _, err = cli(*args, *option)
    assert status == 2
    assert problem.format(file=args[4]) in one_line_error(err)


# T:M is an alt_id of T:C with an obsolete stanza of its own (releases keep
# those for merged terms); T:N has its own replaced_by besides being an
# alt_id of T:C; T:P is an alt_id of the obsolete T:O1, which T:D replaces.
RETIRING = ONTOLOGY.replace("id: T:C\n", "id: T:C\nalt_id: T:M\nalt_id: T:N\n").replace(
    "replaced_by: T:D\n", "replaced_by: T:D\nalt_id: T:P\n") + textwrap.dedent("""
    [Term]
    id: T:M
    is_obsolete: true

    [Term]
    id: T:N
    is_obsolete: true
    replaced_by: T:B
    """)


def test_retired_ids_lead_to_the_live_term(cli, inputs, tmp_path):
    annotations = "".join(f"s1,{term}\n" for term in ("T:M", "T:N", "T:P", "T:O2"))
    status, _, err = cli(*inputs(annotations, ontology=RETIRING, name="table.csv"))
    assert status == 0
    retired = rows(tmp_path / "out" / "retired.csv")
    assert {("T:M", "T:C"), ("T:N", "T:B"), ("T:P", "T:D"), ("T:O2", "")} <= retired
    assert rows(tmp_path / "out" / "associations.csv") == {
        ("s1", "T:C"), ("s1", "T:B"), ("s1", "T:D")}
    assert "mapped 3 retired ids" in err and "dropped 1 ids" in err


def test_escaped_ids_are_written_as_text(cli, inputs, tmp_path):
    ontology = ONTOLOGY.replace("id: T:C\n", "id: T:C\\ 1\nalt_id: T:C\\:9\n").replace(
        "is_a: T:C\n", "is_a: T:C\\ 1\n")
    status, _, _ = cli(*inputs("s1,T:C 1\ns2,T:C:9\n", ontology=ontology,
                               name="table.csv"))
    assert status == 0
    assert ("T:D", "T:C 1") in rows(tmp_path / "out" / "closure.csv")
    assert rows(tmp_path / "out" / "associations.csv") == {("s1", "T:C 1"), ("s2", "T:C 1")}


def test_plain_set_term_table(cli, inputs, tmp_path):
    status, _, _ = cli(*inputs("s1,T:B9\ns1,T:C\n\"s,2\",T:D\n", name="table.csv"))
    assert status == 0
    assert rows(tmp_path / "out" / "associations.csv") == {
        ("s1", "T:B"), ("s1", "T:C"), ("s,2", "T:D")}


def test_example_data_gives_the_example_files(cli, tmp_path):
    """The bundled OBO file and HPOA table reproduce the hand-made example
    closure and associations (the patient profile 'set1' aside)."""
    status, _, _ = cli("prepare", "--ontology", EXAMPLES / "ontology.obo",
                       "--annotations", EXAMPLES / "annotations.hpoa",
                       "--out", tmp_path)
    assert status == 0
    assert rows(tmp_path / "closure.csv") == rows(EXAMPLES / "closure.csv")
    assert rows(tmp_path / "associations.csv") == {
        row for row in rows(EXAMPLES / "associations.csv") if row[0] != "set1"}


BAD_ONTOLOGIES = [
    ("cycle", ONTOLOGY.replace("id: T:A\n", "id: T:A\nis_a: T:D\n"),
     "is_a cycle: T:A -> T:D -> T:B -> T:A", 4),
    ("dangling is_a", ONTOLOGY.replace("is_a: T:A\n", "is_a: T:Q\n"),
     "is_a target T:Q of T:C is not a term of this file", 16),
    ("is_a to an obsolete term", ONTOLOGY.replace("is_a: T:A\n", "is_a: T:O2\n"),
     "is_a target T:O2 of T:C is an obsolete term without replacement", 16),
    ("is_a to a replaced term", ONTOLOGY.replace("is_a: T:A\n", "is_a: T:O1\n"),
     "is_a target T:O1 of T:C is an obsolete term replaced by T:D", 16),
    ("is_a to an alt_id", ONTOLOGY.replace("is_a: T:A\n", "is_a: T:B9\n"),
     "is_a target T:B9 of T:C is an alt_id of T:B: name that term instead", 16),
    ("is_a to an escaped id", ONTOLOGY.replace("is_a: T:A\n", "is_a: T:A\\ 2\n"),
     "is_a target T:A 2 of T:C is not a term of this file", 16),
    ("duplicate id", ONTOLOGY + "\n[Term]\nid: T:C\n",
     "term T:C is defined twice (first at line 14)", 38),
    ("syntax", ONTOLOGY.replace("is_a: T:A\n", "is_a T:A\n"),
     "not valid OBO", 16),
    ("no terms", "format-version: 1.2\n", "no live [Term] stanzas", None),
]


@pytest.mark.parametrize("ontology, problem, line",
                         [case[1:] for case in BAD_ONTOLOGIES],
                         ids=[case[0] for case in BAD_ONTOLOGIES])
def test_bad_ontology(cli, inputs, tmp_path, ontology, problem, line):
    status, _, err = cli(*inputs(HPOA_HEADER, ontology=ontology))
    assert status == 1
    message = one_line_error(err)
    where = f"onto.obo:{line}: " if line else "onto.obo: "
    assert where in message and problem in message
    assert not (tmp_path / "out").exists()


def test_not_utf8_names_the_line(cli, inputs, tmp_path):
    args = inputs(HPOA_HEADER)
    (tmp_path / "onto.obo").write_bytes(ONTOLOGY.encode().replace(b"name: sea", b"name: s\xffa"))
    status, _, err = cli(*args)
    assert status == 1
    assert "onto.obo:15: not valid UTF-8" in one_line_error(err)


@pytest.mark.parametrize("annotations, problem", [
    ("a\tb\tc\nX:1\tT:A\tz\n", ":1: unknown annotation layout"),
    (HPOA_HEADER + "X:1\tname\t\tT:A\n", ":2: 4 tab-separated fields where the header line has 12"),
    # the annotations of another ontology
    (HPOA_HEADER + hpoa_row("X:1", "HP:0001250") + hpoa_row("X:2", "HP:0000118"),
     "annotations.hpoa: no sets: every term it annotates is unknown to the "
     "ontology (2 ids, e.g. HP:0000118): are --ontology and --annotations of "
     "the same ontology?"),
    (HPOA_HEADER, "annotations.hpoa: no sets: it has no annotation row to keep"),
    (HPOA_HEADER + hpoa_row("X:1", "T:D", qualifier="NOT"),
     "no sets: it has no annotation row to keep"),
])
def test_bad_annotations(cli, inputs, annotations, problem):
    status, _, err = cli(*inputs(annotations))
    assert status == 1
    assert problem in one_line_error(err)


@pytest.mark.parametrize("which", ["--ontology", "--annotations"])
@pytest.mark.parametrize("how", ["missing", "directory"])
def test_unreadable_input_is_a_usage_error(cli, inputs, tmp_path, which, how):
    args = inputs(HPOA_HEADER)
    position = args.index(which) + 1
    args[position] = tmp_path / ("nowhere" if how == "missing" else "")
    status, _, err = cli(*args)
    assert status == 2
    assert "cannot read file" in one_line_error(err)


def test_failure_leaves_earlier_output_untouched(cli, inputs, tmp_path):
    args = inputs(HPOA_HEADER + hpoa_row("X:1", "T:D"))
    assert cli(*args)[0] == 0
    before = {p.name: p.read_bytes() for p in (tmp_path / "out").iterdir()}
    args = inputs("a\tb\n")  # unknown layout, found after the ontology was read
    assert cli(*args)[0] == 1
    assert {p.name: p.read_bytes() for p in (tmp_path / "out").iterdir()} == before


def test_usage_error_is_one_line_with_status_2(cli):
    status, _, err = cli("prepare", "--ontology", "x.obo")
    assert status == 2
    assert "the following arguments are required" in one_line_error(err)


def test_console_script_is_installed(tmp_path):
    import subprocess
    import sys
    script = Path(sys.executable).parent / "velmora"
    done = subprocess.run([script, "check", "--closure", tmp_path / "no.csv",
                           "--associations", tmp_path / "no.csv"],
                          capture_output=True, text=True)
    assert done.returncode == 2
    assert one_line_error(done.stderr).startswith("velmora check: ")
    assert os.access(script, os.X_OK)


def test_unwritable_output_directory(cli, inputs, tmp_path, monkeypatch):
    args = inputs(HPOA_HEADER + hpoa_row("X:1", "T:D"))
    (tmp_path / "file").write_text("")
    args[-1] = tmp_path / "file" / "out"  # below a regular file
    status, _, err = cli(*args)
    assert status == 2
    assert "out: cannot write the output directory: Not a directory" in one_line_error(err)

    def refused(*args, **kwargs):  # what a read-only directory does (not to root)
        raise PermissionError(13, "Permission denied")
    monkeypatch.setattr("tempfile.mkdtemp", refused)
    args[-1] = tmp_path / "out"
    for _ in range(2):  # the directory missing, then there
        status, _, err = cli(*args)
        assert status == 2
        assert "cannot write the output directory: Permission denied" in one_line_error(err)
        (tmp_path / "out").mkdir(exist_ok=True)


def listing(directory):
    return {p.relative_to(directory): p.read_bytes() if p.is_file() else None
            for p in directory.rglob("*")}


@pytest.mark.parametrize("stop", [OSError(28, "No space left on device"),
                                  KeyboardInterrupt()], ids=["disk full", "Ctrl-C"])
@pytest.mark.parametrize("when", [2, 4, "swap"])
def test_outputs_change_as_one_unit(cli, inputs, tmp_path, monkeypatch, stop, when):
    """A stop while the files are written, or while they are swapped in,
    leaves the earlier outputs whole and no temporary behind."""
    assert cli(*inputs(HPOA_HEADER + hpoa_row("X:1", "T:D")))[0] == 0
    before = listing(tmp_path / "out")
    from velmora import _atomic as outputs, _files as files
    written = []
    write_pairs = files.write_pairs

    def failing_write(handle, rows):
        written.append(handle)
        if len(written) == when:
            raise stop
        write_pairs(handle, rows)
    monkeypatch.setattr("velmora._prepare.write_pairs", failing_write)
    if when == "swap":
        monkeypatch.setattr(outputs, "_exchange", lambda *paths: (_ for _ in ()).throw(stop))
    status, _, err = cli(*inputs(HPOA_HEADER + hpoa_row("X:2", "T:C")))
    assert status == (130 if isinstance(stop, KeyboardInterrupt) else 1)
    assert listing(tmp_path / "out") == before
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "annotations.hpoa", "onto.obo", "out"]


@pytest.mark.parametrize("exchange", [True, False], ids=["renameat2", "two renames"])
def test_outputs_replace_earlier_ones(cli, inputs, tmp_path, monkeypatch, exchange):
    assert cli(*inputs(HPOA_HEADER + hpoa_row("X:1", "T:D")))[0] == 0
    (tmp_path / "out" / ".closure.csv.x1y2.tmp").write_text("")  # an older run's
    if not exchange:
        monkeypatch.setattr("velmora._atomic._exchange", lambda *paths: False)
    assert cli(*inputs(HPOA_HEADER + hpoa_row("X:2", "T:C")))[0] == 0
    assert rows(tmp_path / "out" / "associations.csv") == {("X:2", "T:C")}
    from velmora._prepare import OUTPUTS
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == sorted(OUTPUTS)
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "annotations.hpoa", "onto.obo", "out"]


def test_outputs_left_hidden_by_a_killed_swap_come_back(cli, inputs, tmp_path):
    """kill -9 between the two renames of the fallback swap leaves the old
    directory under its hidden name and none at the target: the next run
    puts it back first, so that its own failure still leaves it in place."""
    assert cli(*inputs(HPOA_HEADER + hpoa_row("X:1", "T:D")))[0] == 0
    before = listing(tmp_path / "out")
    (tmp_path / "out").rename(tmp_path / ".out.k9x1.tmp.old")
    status, _, _ = cli(*inputs(HPOA_HEADER + "not a row\n"))
    assert status == 1
    assert listing(tmp_path / "out") == before
    assert not (tmp_path / ".out.k9x1.tmp.old").exists()


def long_ontology(terms, tail=""):
    """A root and `terms` children of it, then `tail`."""
    return ONTOLOGY + "".join(f"\n[Term]\nid: T:L{n}\nname: leaf {n}\nis_a: T:A\n"
                              for n in range(terms)) + tail


def test_ontology_frames_are_parsed_one_at_a_time(tmp_path):
    """Frames reach Python as they are parsed, not after the whole file is:
    the gaps between them are where Ctrl-C gets in."""
    from velmora._errors import InputError
    from velmora._ontology import _frames
    path = tmp_path / "onto.obo"
    path.write_text(long_ontology(3000, "\n[Term]\nid T:broken\n"))
    seen = 0
    with pytest.raises(InputError, match="not valid OBO"):
        for _ in _frames(str(path)):
            seen += 1
    assert seen > 1000


def test_ctrl_c_while_the_ontology_is_parsed(cli, inputs, tmp_path, monkeypatch):
    from velmora import _ontology as ontology
    frames, seen = ontology._frames, []

    def interrupted_after_some(path):
        for frame in frames(path):
            seen.append(frame)
            if len(seen) == 100:
                os.kill(os.getpid(), signal.SIGINT)
            yield frame
    monkeypatch.setattr(ontology, "_frames", interrupted_after_some)
    args = inputs(HPOA_HEADER + hpoa_row("X:1", "T:D"), long_ontology(3000))
    status, _, _ = cli(*args)
    assert status == 130 and len(seen) < 3000
    assert sorted(p.name for p in tmp_path.iterdir()) == ["annotations.hpoa", "onto.obo"]


def test_directory_with_other_files_is_left_alone(cli, inputs, tmp_path):
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "notes.txt").write_text("mine")
    status, _, err = cli(*inputs(HPOA_HEADER + hpoa_row("X:1", "T:D")))
    assert status == 2
    assert "out: holds files that velmora prepare does not write (notes.txt)" \
        in one_line_error(err)
    assert listing(tmp_path / "out") == {Path("notes.txt"): b"mine"}


def _limit_memory():
    import resource
    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))


def bounded_memory():
    """Keyword arguments for subprocess.run that cap the child's memory at
    2 GiB: an address-space limit, or, under AddressSanitizer (which maps
    terabytes of shadow), its own RSS limit."""
    if "asan" not in os.environ.get("LD_PRELOAD", ""):
        return {"preexec_fn": _limit_memory}
    options = os.environ.get("ASAN_OPTIONS", "")
    return {"env": {**os.environ, "ASAN_OPTIONS": f"{options}:hard_rss_limit_mb=2048"}}


@pytest.mark.parametrize("which", ["--ontology", "--annotations"])
def test_device_input_is_refused(inputs, which):
    """An endless input is refused before it is read (in a process of its
    own, bounded in memory and time, in case it is read)."""
    import subprocess
    import sys
    args = inputs(HPOA_HEADER)
    args[args.index(which) + 1] = "/dev/zero"
    done = subprocess.run([sys.executable, "-m", "velmora_cli", *map(str, args)],
                          capture_output=True, text=True, timeout=300,
                          **bounded_memory())
    assert done.returncode == 2
    assert "/dev/zero: cannot read file: not a regular file" in one_line_error(done.stderr)


LONG = "x" * 200_000


@pytest.mark.parametrize("command", ["prepare", "check"])
def test_fields_longer_than_the_csv_module_limit(cli, inputs, tmp_path, command):
    args = inputs(f"s{LONG},T:B\n", name="table.csv")
    if command == "check":
        (tmp_path / "c.csv").write_text(f"T:B,T:B\n{LONG},{LONG}\n")
        args = ["check", "--closure", tmp_path / "c.csv", "--associations", args[4]]
    assert cli(*args)[0] == 0


def test_set_id_with_a_carriage_return_reads_back(cli, inputs, tmp_path):
    import velmora
    assert cli(*inputs('"s\r1",T:B\n"s\n2",T:C\n', name="table.csv"))[0] == 0
    out = tmp_path / "out"
    index = velmora.TermSetIndex(str(out / "associations.csv"), str(out / "closure.csv"))
    assert sorted(index.set_ids()) == ["s\n2", "s\r1"]
