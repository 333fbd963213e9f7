"""TermSetIndex.ontology(): the ontology kept in an index directory, its
graph walks and its search; `velmora term` and `velmora search`."""
import csv
import json
import math
import pickle
import random
import shutil

import pytest
import velmora
from cli_helpers import ONTOLOGY, cli, hpoa_row, HPOA_HEADER  # noqa: F401
from velmora_cli.main import main
from velmora._term_search import SearchIndex, fold


@pytest.fixture(scope="module")
def ontology(index):
    return velmora.TermSetIndex.from_dir(index).ontology()


HEART, CARDIO, DCM, HCM, ARRHYTHMIA, QT = (
    "VPO:0000002", "VPO:0000010", "VPO:0000123", "VPO:0000124", "VPO:0000013",
    "VPO:0000125")
CARDIOMYOPATHY, ROOT, ATAXIA, GAIT_ATAXIA = (
    "VPO:0000012", "VPO:0000001", "VPO:0000032", "VPO:0000320")


@pytest.mark.parametrize("call, args, expected", [
    ("name", (CARDIOMYOPATHY,), "Cardiomyopathy"),
    ("definition", (CARDIOMYOPATHY,),
     "A disease of the heart muscle, which is enlarged, thick or rigid."),
    ("definition", (DCM,), None),
    ("synonyms", (CARDIOMYOPATHY,), ["Heart muscle disease"]),
    ("synonyms", (DCM,), []),
    ("parents", (DCM,), [CARDIOMYOPATHY]),
    ("parents", (ROOT,), []),
    ("children", (CARDIOMYOPATHY,), [DCM, HCM]),
    ("children", (DCM,), []),
    ("ancestors", (DCM,), [ROOT, HEART, CARDIO, CARDIOMYOPATHY]),
    ("descendants", (CARDIO,), [CARDIOMYOPATHY, ARRHYTHMIA, DCM, HCM, QT]),
    ("common_ancestors", (DCM, QT), [ROOT, HEART, CARDIO]),
    ("common_ancestors", (DCM, CARDIOMYOPATHY), [ROOT, HEART, CARDIO, CARDIOMYOPATHY]),
    ("path", (DCM, QT), [DCM, CARDIOMYOPATHY, CARDIO, ARRHYTHMIA, QT]),
    ("path", (ROOT, DCM), [ROOT, HEART, CARDIO, CARDIOMYOPATHY, DCM]),
    ("path", (DCM, DCM), [DCM]),
    ("path", (GAIT_ATAXIA, HCM),
     [GAIT_ATAXIA, ATAXIA, "VPO:0000030", "VPO:0000004", ROOT, HEART, CARDIO,
      CARDIOMYOPATHY, HCM]),
])
def test_ontology_calls_on_the_example(ontology, call, args, expected):
    assert getattr(ontology, call)(*args) == expected


def test_ancestors_and_descendants_with_self(ontology):
    assert ontology.ancestors(DCM, include_self=True)[-1] == DCM
    assert DCM in ontology.descendants(DCM, include_self=True)
    assert len(ontology.descendants(ROOT)) == len(ontology) - 1


def plain_information_content(index_dir):
    """IC(t) = -log2(n(t) / N) from the directory's two files."""
    rows = list(csv.reader(open(index_dir / "closure.csv", encoding="utf-8")))
    closure = {}
    for term, ancestor in rows:
        closure.setdefault(term, set()).add(ancestor)
    sets = {}
    for set_id, term in csv.reader(open(index_dir / "associations.csv", encoding="utf-8")):
        sets.setdefault(set_id, set()).update(closure[term])
    return {t: (-math.log2(sum(t in e for e in sets.values()) / len(sets))
                if any(t in e for e in sets.values()) else math.inf)
            for t in closure}


def test_information_content_and_most_informative_common_ancestor(ontology, index):
    ic = plain_information_content(index)
    for term, value in ic.items():
        assert ontology.information_content(term) == pytest.approx(value, abs=1e-12)
    terms = sorted(ic)
    for a in terms:
        for b in terms:
            common = [t for t in ontology.common_ancestors(a, b) if 0 < ic[t] < math.inf]
            found = ontology.most_informative_common_ancestor(a, b)
            if not common:
                assert found is None
                continue
            best = max(ic[t] for t in common)
            assert found == (min(t for t in common if ic[t] == best), pytest.approx(best))


def test_a_dag_path_and_common_ancestors(tmp_path):
    """T:D has two parents, T:B and T:C: the path takes the smaller id."""
    (tmp_path / "t.obo").write_text(ONTOLOGY)
    (tmp_path / "t.hpoa").write_text(HPOA_HEADER + hpoa_row("OMIM:1", "T:D")
                                     + hpoa_row("OMIM:2", "T:C")
                                     + hpoa_row("OMIM:3", "T:B"))
    assert main(["prepare", "--ontology", str(tmp_path / "t.obo"), "--annotations",
                 str(tmp_path / "t.hpoa"), "--out", str(tmp_path / "i")]) == 0
    ontology = velmora.TermSetIndex.from_dir(tmp_path / "i").ontology()
    assert ontology.parents("T:D") == ["T:B", "T:C"]
    assert ontology.path("T:D", "T:A") == ["T:D", "T:B", "T:A"]
    assert ontology.path("T:B", "T:C") == ["T:B", "T:A", "T:C"]
    assert ontology.path("T:B", "T:D") == ["T:B", "T:D"]
    assert ontology.common_ancestors("T:B", "T:C") == ["T:A"]
    # T:A is in every set: IC 0, never the most informative.
    assert ontology.most_informative_common_ancestor("T:B", "T:C") is None
    assert ontology.most_informative_common_ancestor("T:D", "T:C") == (
        "T:C", pytest.approx(math.log2(3 / 2)))


def small_index(tmp_path, table):
    """The ontology of an index of tmp_path/t.obo and a set,term `table`,
    prepared into tmp_path/i."""
    (tmp_path / "t.csv").write_text(table)
    assert main(["prepare", "--ontology", str(tmp_path / "t.obo"), "--annotations",
                 str(tmp_path / "t.csv"), "--out", str(tmp_path / "i")]) == 0
    return velmora.TermSetIndex.from_dir(tmp_path / "i").ontology()


def test_terms_under_two_roots_have_no_path(tmp_path, cli):
    (tmp_path / "t.obo").write_text(
        "format-version: 1.2\n\n[Term]\nid: T:A\nname: one root\n\n"
        "[Term]\nid: T:B\nname: another root\n\n"
        "[Term]\nid: T:C\nname: cee\nis_a: T:A\n\n"
        "[Term]\nid: T:D\nname: dee\nis_a: T:B\n")
    ontology = small_index(tmp_path, "s1,T:C\ns2,T:D\n")
    assert ontology.common_ancestors("T:C", "T:D") == []
    with pytest.raises(ValueError, match="T:C and T:D have no common ancestor"):
        ontology.path("T:C", "T:D")
    assert ontology.path("T:C", "T:A") == ["T:C", "T:A"]
    status, out, _ = cli("term", "--index", tmp_path / "i", "T:C", "T:D", "--path")
    assert status == 0
    assert out.splitlines()[-2:] == ["path: none (no common ancestor)",
                                     "most informative common ancestor: none"]
    status, out, _ = cli("term", "--index", tmp_path / "i", "T:C", "T:D", "--path",
                         "--format", "json")
    assert json.loads(out)[-1]["path"] is None


def test_a_definition_with_a_line_break_prints_on_its_line(tmp_path, cli):
    # HP:0430046's definition holds an escaped line break (\\n in hp.obo)
    (tmp_path / "t.obo").write_text(
        "format-version: 1.2\n\n[Term]\nid: T:A\nname: root\n"
        'def: "First part, \\nsecond part." [PMID:1]\n')
    ontology = small_index(tmp_path, "s1,T:A\n")
    assert ontology.definition("T:A") == "First part, \nsecond part."
    status, out, _ = cli("term", "--index", tmp_path / "i", "T:A")
    assert "  definition: First part, second part." in out.splitlines()


@pytest.mark.parametrize("call", ["name", "definition", "synonyms", "parents",
                                  "children", "ancestors", "descendants",
                                  "information_content"])
def test_unknown_and_retired_terms(ontology, call):
    with pytest.raises(KeyError, match="VPO:0000999"):
        getattr(ontology, call)("VPO:0000999")
    with pytest.raises(KeyError, match="retired id, use 'VPO:0000125'"):
        getattr(ontology, call)("VPO:0000126")
    with pytest.raises(TypeError, match="str"):
        getattr(ontology, call)(125)


def test_an_index_prepared_without_the_ontology_still_loads(index, tmp_path):
    old = tmp_path / "old"
    shutil.copytree(index, old)
    for name in ("parents.csv", "definitions.csv", "other_synonyms.csv"):
        (old / name).unlink()
    loaded = velmora.TermSetIndex.from_dir(old)
    assert loaded.rank([DCM]) == velmora.TermSetIndex.from_dir(index).rank([DCM])
    with pytest.raises(ValueError, match="re-run `velmora prepare`"):
        loaded.ontology()
    two_files = velmora.TermSetIndex(index / "associations.csv", index / "closure.csv")
    with pytest.raises(ValueError, match="no ontology data"):
        two_files.ontology()


def test_the_ontology_travels_with_a_pickled_index(index):
    copy = pickle.loads(pickle.dumps(velmora.TermSetIndex.from_dir(index)))
    assert copy.ontology().definition(ATAXIA).startswith("Lack of muscle")
    assert copy.ontology().search("gait") == [(GAIT_ATAXIA, "Gait ataxia")]


# --- search -------------------------------------------------------------------

@pytest.mark.parametrize("text, expected", [
    ("Cardiomyopathy", [CARDIOMYOPATHY, DCM, HCM]),        # exact, then words
    ("cardio", [CARDIOMYOPATHY, DCM, HCM, "VPO:0000011", HEART]),
    ("  ABNORMAL   renal ", ["VPO:0000022", "VPO:0000020", "VPO:0000021"]),
    ("renal abnormal", ["VPO:0000022", "VPO:0000020", "VPO:0000021"]),
    ("heart", [CARDIOMYOPATHY, CARDIO]),                  # synonym prefix first
    ("incoord", [ATAXIA]),                                # BROAD synonym
    ("taxia", [ATAXIA, GAIT_ATAXIA]),                      # inside words
    ("vpo:125", [QT]), ("VPO:0000126", [QT]),              # ids, retired too
    ("xyz", []), ("", []), ("--", []),
])
def test_search_on_the_example(ontology, text, expected):
    assert [term for term, _ in ontology.search(text, limit=None)] == expected


def test_search_limit_and_names(ontology):
    assert ontology.search("cardio", limit=2) == [
        (CARDIOMYOPATHY, "Cardiomyopathy"), (DCM, "Dilated cardiomyopathy")]
    np = pytest.importorskip("numpy")  # any integer by __index__, as rank()
    assert ontology.search("cardio", limit=np.int64(2)) == ontology.search(
        "cardio", limit=2)
    for limit in (0, -1, 1.5, "2", True):
        with pytest.raises(ValueError, match="limit"):
            ontology.search("cardio", limit=limit)
    with pytest.raises(TypeError, match="text must be a str"):
        ontology.search(None)


def plain_search(names, synonyms, text):
    """Every term, ordered by its best match: (kind, name before synonym,
    length of the folded text, term)."""
    query = fold(text)
    if not query:
        return []
    words = query.split(" ")
    best = {}
    for kind_rank, texts in ((0, {t: [n] for t, n in names.items()}), (1, synonyms)):
        for term, entries in texts.items():
            for entry in map(fold, entries):
                padded = f" {entry}"
                if entry == query:
                    tier = 0
                elif entry.startswith(query):
                    tier = 1
                elif all(f" {w}" in padded for w in words):
                    tier = 2
                elif query in entry:
                    tier = 3
                else:
                    continue
                key = (tier, kind_rank if tier else 0, len(entry) if tier else kind_rank, term)
                best[term] = min(best.get(term, key), key)
    return [term for _, term in sorted((key, term) for term, key in best.items())]


def vocabulary(seed, count):
    """Random names of syllables: thousands of shared prefixes and words,
    so that the search's scans are taken as well as its bisections."""
    rng = random.Random(seed)
    syllables = ["ab", "car", "di", "o", "my", "path", "y", "ren", "al", "cyst",
                 "ne", "phro", "sis", "a", "tax", "ia"]
    word = lambda: "".join(rng.choice(syllables) for _ in range(rng.randint(1, 4)))
    phrase = lambda: " ".join(word() for _ in range(rng.randint(1, 4)))
    names = {f"X:{i:05d}": phrase().capitalize() for i in range(count)}
    synonyms = {t: [phrase() for _ in range(rng.randint(0, 2))] for t in names}
    return names, synonyms


@pytest.mark.parametrize("seed", [1, 2])
def test_search_equals_its_plain_form(seed):
    names, synonyms = vocabulary(seed, 6000)
    index = SearchIndex(names, synonyms)
    rng = random.Random(seed)
    queries = ["a", "ab", "car", "o my", "path y", "ia", "ren al", "xx", "di o",
               "tax", "sis ne", "phro"]
    queries += [rng.choice(names[rng.choice(sorted(names))].split(" "))[:rng.randint(1, 6)]
                for _ in range(20)]
    for query in queries:
        expected = plain_search(names, synonyms, query)
        assert index.search(query, None) == expected, query
        assert index.search(query, 7) == expected[:7], query


# --- the commands ---------------------------------------------------------------

def test_velmora_term(index, cli):
    status, out, _ = cli("term", "--index", index, "cardiomyopathy", "--descendants")
    assert status == 0
    assert out.splitlines()[:3] == [
        "VPO:0000012 Cardiomyopathy",
        "  definition: A disease of the heart muscle, which is enlarged, thick or rigid.",
        "  synonyms: Heart muscle disease"]
    assert "  descendants (2):" in out
    status, out, _ = cli("term", "--index", index, DCM, "vpo:125", "--path",
                         "--format", "json")
    records = json.loads(out)
    assert [r.get("id") for r in records[:2]] == [DCM, QT]
    assert records[2]["path"] == [DCM, CARDIOMYOPATHY, CARDIO, ARRHYTHMIA, QT]


def test_a_term_every_set_holds_has_an_information_content_of_plus_zero(
        ontology, index, cli):
    # -log2(1) is -0.0: printed "-0.000 bits" and "-0.0" in JSON
    assert math.copysign(1.0, ontology.information_content(ROOT)) == 1.0
    status, out, _ = cli("term", "--index", index, ROOT)
    assert "  information content: 0.000 bits" in out.splitlines()
    status, out, _ = cli("term", "--index", index, ROOT, "--format", "json")
    assert '"information_content": 0.0' in out


@pytest.mark.parametrize("argv, status, problem", [
    (["VPO:0000999"], 2, "unknown term"),
    (["cardiomyopathyy"], 2, "unknown term: cardiomyopathyy (not in the index; "
     "did you mean VPO:0000012 Cardiomyopathy"),
    (["dilated cardio"], 2, "velmora search --index"),
    ([DCM, "--path"], 2, "--path needs exactly two terms"),
])
def test_velmora_term_errors(index, cli, argv, status, problem):
    code, _, err = cli("term", "--index", index, *argv)
    assert code == status
    assert problem in err


def test_velmora_search(index, cli):
    status, out, _ = cli("search", "--index", index, "cardio", "--limit", "2")
    assert (status, out) == (0, "VPO:0000012\tCardiomyopathy\n"
                                "VPO:0000123\tDilated cardiomyopathy\n")
    status, out, _ = cli("search", "--index", index, "taxia", "--format", "json")
    assert json.loads(out) == [{"id": ATAXIA, "name": "Ataxia"},
                               {"id": GAIT_ATAXIA, "name": "Gait ataxia"}]
    assert cli("search", "--index", index, "xyz") == (
        1, "", "velmora search: no term's name, synonym or id holds 'xyz'\n")


def test_velmora_search_on_an_old_index(index, tmp_path, cli):
    old = tmp_path / "old"
    shutil.copytree(index, old)
    (old / "parents.csv").unlink()
    status, _, err = cli("search", "--index", old, "cardio")
    assert status == 1
    assert "re-run `velmora prepare`" in err
