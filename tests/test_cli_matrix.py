"""velmora pairwise and velmora rank --matrix: score tables as .npy files."""
from pathlib import Path

import pytest
import velmora
from cli_helpers import cli, one_line_error  # noqa: F401
from test_cli_rank import EXAMPLES  # noqa: F401

np = pytest.importorskip("numpy")

PROFILES = ("p1\tVPO:0000123,VPO:0000125\n"
            "p2\tVPO:0000042\n"
            "p3\tVPO:0000230,VPO:0000034,VPO:0000042\n")


def loaded(index_dir):
    return velmora.TermSetIndex(str(Path(index_dir) / "associations.csv"),
                                str(Path(index_dir) / "closure.csv"))


@pytest.mark.parametrize("block", [10**9, 5], ids=["one-block", "many-blocks"])
@pytest.mark.parametrize("measure, dtype", [("jaccard", "float64"),
                                            ("phenomizer", "float32")])
def test_pairwise_writes_the_condensed_triangle(cli, index, tmp_path,
                                                monkeypatch, block, measure,
                                                dtype):
    monkeypatch.setattr("velmora_cli.commands.pairwise._BLOCK_ENTRIES", block)
    out = tmp_path / "pairs.npy"
    status, _, err = cli("pairwise", "--index", index, "--measure", measure,
                         "--dtype", dtype, "--out", out, "--threads", 2)
    assert status == 0, err
    want = loaded(index)
    table = np.load(out)
    assert table.dtype == dtype
    assert table.tobytes() == bytes(memoryview(
        want.pairwise(measure=measure, dtype=dtype)))
    assert (tmp_path / "pairs.sets.txt").read_text().splitlines() == \
        want.set_ids()
    assert "pairs of" in err and str(out) in err
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "pairs.npy", "pairs.sets.txt"]


def test_rank_matrix_names_rows_and_columns(cli, index, tmp_path):
    profiles = tmp_path / "cohort.tsv"
    profiles.write_text(PROFILES)
    out = tmp_path / "cohort.npy"
    status, stdout, err = cli("rank", "--index", index, "--profiles", profiles,
                              "--matrix", out, "--measure", "phenomizer")
    assert (status, stdout) == (0, ""), err
    table = np.load(out)
    want = loaded(index)
    terms = [line.split("\t")[1].split(",") for line in PROFILES.splitlines()]
    assert table.tobytes() == bytes(memoryview(
        want.scores(terms, measure="phenomizer")))
    assert (tmp_path / "cohort.profiles.txt").read_text() == "p1\np2\np3\n"
    assert (tmp_path / "cohort.sets.txt").read_text().splitlines() == \
        want.set_ids()


def test_interrupted_write_leaves_nothing(cli, index, tmp_path, monkeypatch):
    monkeypatch.setattr("velmora_cli.commands.pairwise._BLOCK_ENTRIES", 5)
    written = []

    def interrupt_second_block(self, block):
        written.append(block)
        if len(written) == 2:
            raise KeyboardInterrupt

    monkeypatch.setattr("velmora_cli.outputs.npy.NpyStream.write",
                        interrupt_second_block)
    (tmp_path / "pairs.npy").write_bytes(b"older")
    status, _, _ = cli("pairwise", "--index", index, "--out",
                       tmp_path / "pairs.npy")
    assert status == 130
    assert [p.name for p in tmp_path.iterdir()] == ["pairs.npy"]
    assert (tmp_path / "pairs.npy").read_bytes() == b"older"


@pytest.mark.parametrize("argv, text", [
    (["rank", "--profile", "VPO:0000042", "--matrix", "{tmp}/m.npy"],
     "--matrix needs --profiles"),
    # The table holds every score against every set: options that would
    # pick sets, add p-values or write elsewhere are refused, not ignored.
    (["rank", "--profiles", "{tmp}/p.tsv", "--matrix", "{tmp}/m.npy",
      "--candidates", "{tmp}/c.txt"], "--matrix writes every set's score"),
    (["rank", "--profiles", "{tmp}/p.tsv", "--matrix", "{tmp}/m.npy",
      "--pvalues"], "--matrix writes every set's score"),
    (["rank", "--profiles", "{tmp}/p.tsv", "--matrix", "{tmp}/m.npy",
      "-o", "{tmp}/out.tsv"], "--matrix writes every set's score"),
    (["rank", "--profile", "VPO:0000042", "--dtype", "float32"],
     "--dtype is the type of --matrix's entries"),
    (["pairwise", "--out", "{tmp}/pairs.csv"], "must be an .npy file"),
    (["pairwise", "--out", "{tmp}/p.npy", "--threads", "0"],
     "--threads must be at least 1"),
    (["pairwise", "--out", "{tmp}/p.npy", "--dtype", "int8"], "invalid choice"),
])
def test_usage_errors(cli, index, tmp_path, argv, text):
    argv = [a.format(tmp=tmp_path) for a in argv]
    status, _, err = cli(argv[0], "--index", index, *argv[1:])
    assert status == 2
    assert text in one_line_error(err)


@pytest.mark.parametrize("set_id", ["two\nlines", "cr\rid", "ls\u2028id"])
def test_an_id_with_a_line_break_is_refused_before_any_work(cli, tmp_path, set_id):
    from velmora._files import write_pairs

    index = tmp_path / "index"
    index.mkdir()
    (index / "closure.csv").write_text("a,a\nb,b\nb,a\n")
    with open(index / "associations.csv", "w", newline="") as handle:
        write_pairs(handle, [("s1", "a"), (set_id, "b")])
    status, _, err = cli("pairwise", "--index", index, "--out", tmp_path / "p.npy")
    assert status == 1
    assert f"the set id {set_id!r} holds a line break" in one_line_error(err)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["index"]
