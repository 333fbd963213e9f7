"""TermSetIndex.from_dir: an index directory as one object, with names,
synonyms, retired ids, versions, normalisation and profile ids."""
import pickle
from importlib import metadata

import pytest
import velmora
from cli_helpers import HPOA_HEADER, ONTOLOGY, hpoa_row
from velmora_cli.main import main

OBO = ONTOLOGY.replace("format-version: 1.2\n",
                       "format-version: 1.2\ndata-version: t/releases/2025-01-16\n")
OBO = OBO.replace("name: dee\n", 'name: dee\nsynonym: "Letter D" EXACT []\n'
                                 'synonym: "Dee-ish" RELATED []\n')


@pytest.fixture(scope="module")
def directory(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("index-dir")
    (tmp / "t.obo").write_text(OBO)
    (tmp / "t.hpoa").write_text(
        "#description: test\n#date: 2025-02-03\n" + HPOA_HEADER
        + hpoa_row("OMIM:1", "T:D", name="Dee disease") + hpoa_row("OMIM:1", "T:C")
        + hpoa_row("OMIM:2", "T:B", name="Bee disease"))
    assert main(["prepare", "--ontology", str(tmp / "t.obo"), "--annotations",
                 str(tmp / "t.hpoa"), "--out", str(tmp / "index")]) == 0
    return tmp / "index"


@pytest.fixture(scope="module")
def index(directory):
    return velmora.TermSetIndex.from_dir(directory)  # a pathlib.Path


def test_names_and_versions(index, directory):
    assert (index.name("OMIM:1"), index.name("OMIM:2")) == ("Dee disease", "Bee disease")
    assert (index.term_name("T:D"), index.term_name("T:A")) == ("dee", "root")
    for lookup, missing in ((index.name, "T:D"), (index.term_name, "OMIM:1")):
        with pytest.raises(KeyError):
            lookup(missing)
    assert repr(index) == ("<velmora.TermSetIndex: 2 sets, 4 terms; t.obo "
                           "t/releases/2025-01-16, t.hpoa 2025-02-03>")
    assert velmora.__version__ == metadata.version("velmora")
    plain = velmora.TermSetIndex(directory / "associations.csv",
                                 directory / "closure.csv")
    assert repr(plain) == "<velmora.TermSetIndex: 2 sets, 4 terms>"
    assert plain.name("OMIM:1") is None and plain.rank(["T:D"]) == index.rank(["T:D"])


def test_pickle_keeps_names_and_no_path(index, directory):
    data = pickle.dumps(index)
    assert str(directory).encode() not in data
    copy = pickle.loads(data)
    assert (repr(copy), copy.name("OMIM:1")) == (repr(index), "Dee disease")
    assert copy.normalize(["letter d"]) == (["T:D"], [("letter d", "T:D")])


def test_pickle_of_an_earlier_layout_loads(index):
    """velmora 0.2.0 kept the directory data in velmora_cli.index_dir, and
    its pickles name that module."""
    data = pickle.dumps(index, protocol=2)
    now = b"cvelmora._index_dir\nIndexDir\n"
    assert now in data
    copy = pickle.loads(data.replace(now, b"cvelmora_cli.index_dir\nIndexDir\n"))
    assert copy.name("OMIM:1") == "Dee disease"


def test_normalize(index):
    ids, changes = index.normalize(["T:D", " T:C ", "Letter D", "bee", "T:B9", "T:O1"])
    assert ids == ["T:D", "T:C", "T:D", "T:B", "T:B", "T:D"]
    assert changes == [(" T:C ", "T:C"), ("Letter D", "T:D"), ("bee", "T:B"),
                       ("T:B9", "T:B"), ("T:O1", "T:D")]
    assert index.normalize(["Dee-ish", "T:O2", "T:D"], on_unknown="drop") == (
        ["T:D"], [("Dee-ish", None), ("T:O2", None)])
    with pytest.raises(KeyError, match="'T:O2': obsolete, no replacement"):
        index.normalize(["T:O2"])
    with pytest.raises(ValueError, match="on_unknown must be 'error' or 'drop'"):
        index.normalize(["T:D"], on_unknown="skip")


@pytest.mark.parametrize("call, message", [
    (lambda ix: ix.rank(["T:D", "T:B9"]), r"'T:B9': a retired id, use 'T:B' \(bee\)"),
    (lambda ix: ix.rank(["sea"]), r"'sea': not written as the index's id 'T:C' \(sea\)"),
    (lambda ix: ix.rank_many([["T:D"], ["T:C", "nope"]]),
     "'nope' in the profile at position 1\"$"),
    (lambda ix: ix.rank_many({"PT-1": ["T:D"], "PT-2": ["T:O1"]}),
     "'T:O1' in the profile at position 1 \\('PT-2'\\): a retired id, use 'T:D'"),
    (lambda ix: ix.rank(["T:D"], on_unknown="ignore"), "on_unknown must be"),
    # An excluded term is named as one, not as a term of the profile.
    (lambda ix: ix.rank_many([["T:D"]], excluded=[["nope"]]),
     "'nope' in the excluded terms of the profile at position 0\"$"),
    (lambda ix: ix.rank_many({"PT-1": ["T:D"]}, excluded={"PT-1": ["T:O1"]}),
     "'T:O1' in the excluded terms of the profile at position 0 \\('PT-1'\\): "
     "a retired id"),
])
def test_unknown_terms_name_replacement_and_profile(index, call, message):
    with pytest.raises((KeyError, ValueError), match=message):
        call(index)


def test_mapping_in_mapping_out_and_dropping_unknown_terms(index):
    profiles = {"PT-1": ["T:D"], "PT-2": ("T:B", "T:C")}
    assert index.rank_many(profiles, top=1) == dict(
        zip(profiles, index.rank_many(list(profiles.values()), top=1)))
    assert index.rank(["T:D", "x", "T:O2"], on_unknown="drop") == index.rank(["T:D"])


def test_dropping_keeps_what_normalize_reads(index):
    assert index.rank(["x", "bee", "Letter D", "T:B9"], on_unknown="drop") == \
        index.rank(["T:B", "T:D"])
    assert index.rank_many({"a": ["sea"], "b": ["T:D", "nope"]},
                           on_unknown="drop") == {"a": index.rank(["T:C"]),
                                                  "b": index.rank(["T:D"])}
    # given empty: ranked as it is (repr: scores may be NaN)
    assert repr(index.rank([], on_unknown="drop")) == repr(index.rank([]))
    # Excluded terms that are all dropped leave the profile its observed
    # terms: nothing is emptied.
    assert index.rank(["T:D"], excluded=["nope"], on_unknown="drop") == \
        index.rank(["T:D"])
    assert index.rank_many([["T:D"]], excluded=[["x", "y"]], on_unknown="drop",
                           top=1) == index.rank_many([["T:D"]], top=1)


@pytest.mark.parametrize("call, message", [
    (lambda ix: ix.rank(["x", "T:O2"], on_unknown="drop"),
     r"^on_unknown='drop' left the profile empty: none of its terms"),
    (lambda ix: ix.rank_many({"a": ["T:D"], "b": ["x"]}, on_unknown="drop"),
     r"^on_unknown='drop' left the profile at position 1 \('b'\) empty"),
    (lambda ix: ix.rank_many([["x"]], on_unknown="drop", top=1),
     r"^on_unknown='drop' left the profile at position 0 empty"),
])
def test_dropping_every_term_is_refused(index, call, message):
    with pytest.raises(ValueError, match=message):
        call(index)


@pytest.mark.parametrize("argument, error", [
    ("{tmp}/nowhere", FileNotFoundError),
    ("{tmp}", FileNotFoundError),   # a directory without the files
    (42, TypeError),
])
def test_from_dir_refuses(tmp_path, argument, error):
    if isinstance(argument, str):
        argument = argument.format(tmp=tmp_path)
    with pytest.raises(error):
        velmora.TermSetIndex.from_dir(argument)


def test_calibrations_travel_with_the_directory(directory, tmp_path):
    """from_dir holds what velmora calibrate wrote beside the index; one
    made for other data, or damaged, is left out with a warning naming it
    and the command that makes it again."""
    copy = tmp_path / "index"
    copy.mkdir()
    for path in directory.iterdir():
        (copy / path.name).write_bytes(path.read_bytes())
    assert main(["calibrate", "--index", str(copy), "--measure", "phenomizer",
                 "--sizes", "1-2", "--samples", "20"]) == 0
    index = velmora.TermSetIndex.from_dir(copy)
    [entry] = index.calibrations()
    assert (entry["measure"], entry["sizes"], entry["samples"]) == ("resnik", [1, 2], 20)
    assert entry["smallest_p"] == 1 / 21
    rows = index.rank(["T:D"], measure="phenomizer", pvalues=True)
    assert [r[0] for r in rows] == ["OMIM:1", "OMIM:2"]
    (copy / "calibration-jaccard.bin").write_bytes(b"not a calibration")
    with pytest.warns(RuntimeWarning, match=r"calibration-jaccard.bin: not a "
                      r"calibration.*run velmora calibrate --index"):
        index = velmora.TermSetIndex.from_dir(copy)
    assert [e["measure"] for e in index.calibrations()] == ["resnik"]
