"""The rows `velmora rank --profiles` prints in TSV, CSV and JSON are made
natively (TermSetIndex._ranked_rows): they must be, byte for byte, the rows
the Python writer makes from rank_many()'s lists."""
import io

import pytest
import velmora
import velmora_cli.commands.rank as rank_command
from velmora_cli.outputs.table import Writer
from cli_helpers import cli  # noqa: F401
from test_index import make_data, write_files

# Names that need quoting in CSV, a tab or a line break in TSV, escapes in
# JSON, and one far longer than the rest (rows outgrow the room made for
# typical ones); the set ids hold spaces and characters beyond ASCII.
NAMES = ['comma, name', 'quote "q"', "tab\there", "line\nbreak", "ünï ∑ 😀",
         "", 'both, "and"\r\n', "plain", "long " * 3000]
PROFILE_IDS = ["PT,1", 'PT "2"', "PT\t3", "PT-4", "é 5", "PT-6"]


@pytest.fixture(scope="module")
def data(tmp_path_factory):
    terms, closure, sets = make_data(seed=9, term_count=60, set_count=60)
    index = velmora.TermSetIndex(*write_files(tmp_path_factory.mktemp("rows"),
                                              closure, sets))
    for how in ({"measure": "jaccard"}, {"measure": "phenomizer"}):
        index.calibrate(**how, sizes=[1, 2, 3], samples=40, seed=3)
    own = next(iter(sets.values()))  # scores 1.0 with its set by jaccard
    profiles = [own, terms[5:8], [], [terms[40]], [terms[3], terms[3]],
                terms[:12]]  # empty: 0.0 by jaccard, NaN by term pairs
    names = {s: NAMES[i % len(NAMES)] for i, s in enumerate(index.set_ids())
             if i % 9}  # some sets have no name
    return index, list(zip(PROFILE_IDS, profiles)), names


def python_rows(index, names, fmt, profiles, top, how, pvalues):
    out = io.StringIO()
    writer = Writer(fmt, names, dict(zip(index.set_ids(), index.set_sizes())),
                    many=True, out=out, tests=pvalues)
    ranked = index.rank_many([t for _, t in profiles], top=top, **how,
                             pvalues=pvalues)
    for (profile_id, terms), result in zip(profiles, ranked):
        writer.write(profile_id, result, index.expansion_size(terms))
    return out.getvalue()


def native_rows(index, names, fmt, profiles, top, how, pvalues):
    writer = Writer(fmt, names, dict(zip(index.set_ids(), index.set_sizes())),
                    many=True, tests=pvalues)
    return index._ranked_rows(
        [t for _, t in profiles], writer.layout(index.set_ids()),
        [writer.opening(p) for p, _ in profiles],
        [writer.head(p) for p, _ in profiles], top=top, threads=2, **how,
        pvalues=pvalues).decode("utf-8")


@pytest.mark.parametrize("fmt", ["tsv", "csv", "json"])
@pytest.mark.parametrize("how, pvalues", [
    ({"measure": "jaccard"}, False),
    ({"measure": "resnik"}, False),  # scores in bits, above 1
    ({"measure": "rel", "combine": "bma"}, False),
    ({"measure": "simgic", "ic_source": "S"}, False),
    ({"measure": "jaccard"}, True),
    ({"measure": "phenomizer"}, True)])
@pytest.mark.parametrize("top", [None, 7])
def test_native_rows_are_the_python_writers(data, fmt, how, pvalues, top):
    index, profiles, names = data
    expected = python_rows(index, names, fmt, profiles, top, how, pvalues)
    assert native_rows(index, names, fmt, profiles, top, how, pvalues) == expected
    assert "nan" in expected.lower() or how["measure"] in ("jaccard", "simgic")


@pytest.fixture(scope="module")
def calibrated(index):
    from velmora_cli.main import main
    assert main(["calibrate", "--index", str(index), "--measure", "resnik",
                 "--sizes", "1-3", "--samples", "30", "--seed", "1"]) == 0
    return index


@pytest.mark.parametrize("fmt", ["tsv", "csv", "json"])
@pytest.mark.parametrize("extra", [["--top", "0"], ["--top", "2"],
                                   ["--top", "0", "--pvalues"]])
def test_command_prints_the_same_either_way(cli, calibrated, tmp_path,
                                            monkeypatch, fmt, extra):
    """Header by the text layer, rows as bytes: in order, to stdout and to
    --output."""
    (tmp_path / "p.tsv").write_text(
        "PT,1\tVPO:0000042\nPT,1\tVPO:0000043\nPT\"2\tVPO:0000125\n")
    argv = ["rank", "--index", calibrated, "--profiles", tmp_path / "p.tsv",
            "--format", fmt, "--measure", "resnik", *extra]
    native = [cli(*argv), cli(*argv, "--output", tmp_path / "n.out")]
    monkeypatch.setattr(rank_command, "NATIVE_FORMATS", ())
    python = [cli(*argv), cli(*argv, "--output", tmp_path / "p.out")]
    assert native == python and native[0][0] == 0
    assert ("p_value" in native[0][1]) == ("--pvalues" in extra)
    assert (tmp_path / "n.out").read_bytes() == (tmp_path / "p.out").read_bytes()
    assert (tmp_path / "n.out").read_text() == native[0][1]


@pytest.mark.parametrize("change, error", [
    (lambda layout: layout._replace(cells=layout.cells[1:]), ValueError),
    (lambda layout: layout._replace(tails=layout.tails + ("x",)), ValueError),
    (lambda layout: layout._replace(cells=(1,) + layout.cells[1:]), TypeError),
    (lambda layout: layout._replace(row_end=None), TypeError)])
def test_a_layout_that_does_not_fit_the_index_is_refused(data, change, error):
    index, profiles, names = data
    writer = Writer("tsv", names, dict(zip(index.set_ids(), index.set_sizes())),
                    many=True)
    layout = change(writer.layout(index.set_ids()))
    with pytest.raises(error):
        index._ranked_rows([profiles[0][1]], layout, [""], ["x\t"])
    with pytest.raises(ValueError, match=r"heads must hold one text per profile \(1\), not 2"):
        index._ranked_rows([profiles[0][1]], writer.layout(index.set_ids()),
                           [""], ["a", "b"])
