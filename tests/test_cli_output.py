"""velmora rank's outputs: CSV beside TSV, --output written atomically, the
versions in the table header and --version."""
import csv
import io
import json
import shutil
import os

import pytest
import velmora
from cli_helpers import cli, one_line_error  # noqa: F401

PROFILES = "PT-1\tVPO:0000042\nPT-1\tVPO:0000043\nPT-2\tVPO:0000125\n"


@pytest.fixture
def profiles(tmp_path):
    (tmp_path / "p.tsv").write_text(PROFILES)
    return tmp_path / "p.tsv"


def test_csv_tsv_and_json_hold_the_same_rows(cli, index, profiles):
    outputs = {}
    for fmt in ("tsv", "csv", "json"):
        status, out, err = cli("rank", "--index", index, "--profiles", profiles,
                               "--top", "0", "--format", fmt)
        assert (status, err) == (0, "")
        outputs[fmt] = out
    tsv = [line.split("\t") for line in outputs["tsv"].splitlines()]
    assert list(csv.reader(io.StringIO(outputs["csv"]))) == tsv
    assert tsv[0] == ["profile_id", "rank", "set_id", "name", "score",
                      "profile_size", "set_size"]
    from_json = [[p["profile_id"], str(rank), r["set_id"], r["name"],
                  repr(r["score"]), str(r["profile_size"]), str(r["set_size"])]
                 for p in map(json.loads, outputs["json"].splitlines())
                 for rank, r in enumerate(p["results"], start=1)]
    assert tsv[1:] == from_json and len(from_json) == 2 * len(
        velmora.TermSetIndex.from_dir(index).set_ids())


def test_output_file_is_replaced_only_when_complete(cli, index, profiles, tmp_path):
    target = tmp_path / "ranks.csv"
    status, out, _ = cli("rank", "--index", index, "--profiles", profiles,
                         "--format", "csv", "--output", target)
    assert (status, out) == (0, "")
    written = target.read_text()
    assert written.startswith("profile_id,rank,set_id")
    profiles.write_text(PROFILES + "PT-3\tVPO:9999999\n")
    status, out, err = cli("rank", "--index", index, "--profiles", profiles,
                           "--output", target)
    assert (status, out) == (1, "") and "VPO:9999999" in one_line_error(err)
    assert target.read_text() == written
    assert sorted(p.name for p in tmp_path.iterdir()) == ["p.tsv", "ranks.csv"]
    profiles.write_text(PROFILES)
    # A pipe stands for /dev/stdout (never a real device here: a fault
    # would replace it).
    os.mkfifo(tmp_path / "pipe")
    for elsewhere in (tmp_path / "nowhere" / "r.tsv", tmp_path / "pipe", tmp_path):
        status, _, err = cli("rank", "--index", index, "--profiles", profiles,
                             "--output", elsewhere)
        assert status == 2 and "cannot write the output file" in one_line_error(err)
    assert not (tmp_path / "pipe").is_file()


def test_output_dash_is_standard_output(cli, index, profiles, tmp_path,
                                        monkeypatch):
    monkeypatch.chdir(tmp_path)
    printed = cli("rank", "--index", index, "--profiles", profiles, "--format",
                  "tsv")
    assert cli("rank", "--index", index, "--profiles", profiles, "--format",
               "tsv", "-o", "-") == printed
    assert not (tmp_path / "-").exists()


def test_ctrl_c_mid_write_keeps_the_earlier_output(cli, index, profiles,
                                                   tmp_path, monkeypatch):
    from velmora_cli.outputs.table import Writer

    target = tmp_path / "ranks.csv"
    target.write_text("earlier\n")
    header = Writer.header

    def interrupted(self):
        header(self)  # something is written, then Ctrl-C
        raise KeyboardInterrupt

    monkeypatch.setattr(Writer, "header", interrupted)
    status, out, _ = cli("rank", "--index", index, "--profiles", profiles,
                         "--format", "csv", "--output", target)
    assert (status, out) == (130, "")
    assert target.read_text() == "earlier\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["p.tsv", "ranks.csv"]


@pytest.mark.parametrize("where", ["{}", "{}/", "."])
def test_versions(cli, index, capsys, monkeypatch, where):
    monkeypatch.chdir(index)  # the index named as "."
    status, out, _ = cli("rank", "--index", where.format(index), "--profile",
                         "VPO:0000042")
    about = json.loads((index / "index.json").read_text())
    assert about["annotations_date"] == "2026-01-01"  # the file's #version
    assert out.splitlines()[0] == (
        f"# index {index.name}: ontology.obo, annotations.hpoa {about['annotations_date']}; velmora {velmora.__version__}")
    with pytest.raises(SystemExit) as stop:
        from velmora_cli.main import main
        main(["--version"])
    assert stop.value.code == 0
    assert capsys.readouterr().out == f"velmora {velmora.__version__}\n"
    with pytest.raises(SystemExit) as stop:
        main(["--version", str(index)])
    assert stop.value.code == 0
    assert capsys.readouterr().out.splitlines()[1] == (
        f"index {index}: ontology.obo, annotations.hpoa 2026-01-01; "
        f"prepared by velmora {about['velmora']}")
    with pytest.raises(SystemExit) as stop:
        main(["--version", str(index.parent)])
    assert stop.value.code == 2
    assert "is not an index directory" in capsys.readouterr().err


@pytest.mark.parametrize("fmt", ["tsv", "csv"])
def test_rows_keep_their_fields_whatever_the_names(fmt):
    from velmora_cli.outputs.table import Writer
    names = {"S:1": 'Tab\there, "quoted", comma', "S:2": "line\nbreak"}
    out = io.StringIO()
    writer = Writer(fmt, names, {"S:1": 3, "S:2": 4}, many=True, out=out)
    writer.header()
    nan = float("nan")
    writer.write("PT,1", [("S:1", 0.5), ("S:2", nan)], 7)
    writer.write("PT-2", [("S:2", 0.25), ("S:1", 0.25)], 2)
    if fmt == "csv":
        rows = list(csv.reader(io.StringIO(out.getvalue())))
    else:
        rows = [line.split("\t") for line in out.getvalue().splitlines()]
    assert rows[1:] == [
        ["PT,1", "1", "S:1", names["S:1"] if fmt == "csv" else
         'Tab here, "quoted", comma', "0.5", "7", "3"],
        ["PT,1", "2", "S:2", "line\nbreak" if fmt == "csv" else "line break",
         "nan", "7", "4"],
        ["PT-2", "1", "S:2", "line\nbreak" if fmt == "csv" else "line break",
         "0.25", "2", "4"],
        ["PT-2", "2", "S:1", names["S:1"] if fmt == "csv" else
         'Tab here, "quoted", comma', "0.25", "2", "3"]]


@pytest.mark.parametrize("extra", [[], ["--pvalues"]])
def test_table_columns_stay_aligned_with_negative_scores(cli, index, extra, tmp_path):
    # lr scores go below zero; a column must not shift on the rows that do.
    index = shutil.copytree(index, tmp_path / "index")  # calibrated below
    if extra:
        status, _, err = cli("calibrate", "--index", index, "--sizes", "2",
                             "--samples", "50")
        assert status == 0, err
    status, out, err = cli("rank", "--index", index, "--profile",
                           "VPO:0000123,VPO:0000125", "--top", "0",
                           "--measure", "lr", *extra)
    assert status == 0, err
    lines = out.splitlines()
    head = next(i for i, line in enumerate(lines) if line.startswith("rank"))
    rows = lines[head + 1:]
    assert any(" -" in row for row in rows)
    column = lines[head].index("set id")
    assert all(row[column - 2:column] == "  " and row[column] != " "
               for row in rows), "\n".join(lines[head:])
