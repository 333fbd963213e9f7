"""Gene sets (`velmora prepare --genes`) and candidate lists (`rank(...,
candidates=)`, `velmora rank --candidates`)."""
import csv
import json

import pytest
import velmora
from cli_helpers import cli, one_line_error  # noqa: F401 - cli is a fixture
from conftest import EXAMPLES
from helpers import assert_no_growth
from velmora_cli.main import main

GENES = EXAMPLES / "genes_to_phenotype.txt"
# What the example ontology says of the retired ids the gene table uses:
# VPO:0000126 is an alt_id of VPO:0000125, VPO:0000099 is obsolete and
# replaced by it, VPO:0000098 obsolete without replacement.
RETIRED = {"VPO:0000126": "VPO:0000125", "VPO:0000099": "VPO:0000125",
           "VPO:0000098": None}


def prepare_genes(out, *options, genes=GENES):
    return main(["prepare", "--ontology", str(EXAMPLES / "ontology.obo"),
                 "--genes", str(genes), "--out", str(out), *options])


@pytest.fixture(scope="module")
def genes_dir(tmp_path_factory):
    out = tmp_path_factory.mktemp("genes") / "index"
    assert prepare_genes(out) == 0
    return out


def read_rows(path):
    with open(path, newline="", encoding="utf-8") as handle:
        return [tuple(row) for row in csv.reader(handle)]


def independent_reading(sources=None):
    """gene -> terms and gene -> symbol, read with the csv module."""
    sets, symbols = {}, {}
    with open(GENES, newline="", encoding="utf-8") as handle:
        for row in csv.DictReader(handle, delimiter="\t"):
            if sources and row["disease_id"].split(":")[0] not in sources:
                continue
            gene = "NCBIGene:" + row["ncbi_gene_id"]
            term = RETIRED.get(row["hpo_id"], row["hpo_id"])
            symbols[gene] = row["gene_symbol"]
            if term is not None:
                sets.setdefault(gene, set()).add(term)
    return sets, symbols


@pytest.mark.parametrize("sources", [None, {"OMIM"}, {"ORPHA"}])
def test_gene_sets_equal_an_independent_reading(tmp_path, sources):
    options = ["--sources", ",".join(sources)] if sources else []
    assert prepare_genes(tmp_path / "index", *options) == 0
    sets, symbols = independent_reading(sources)
    assert read_rows(tmp_path / "index" / "associations.csv") == sorted(
        (gene, term) for gene, terms in sets.items() for term in terms)
    names = dict(read_rows(tmp_path / "index" / "names.csv"))
    assert {gene: names[gene] for gene in sets} == {g: symbols[g] for g in sets}


def test_gene_frequencies(genes_dir):
    """The larger known value where a gene has a term through several
    diseases (MYH7's VPO:0000014: Frequent 54.5% and 1/4); rows of an alt_id
    under the current term; '-' unknown."""
    rows = {(g, t): float(f) for g, t, f in read_rows(genes_dir / "frequencies.csv")}
    assert rows == pytest.approx({
        ("NCBIGene:4625", "VPO:0000123"): 5 / 7,
        ("NCBIGene:4625", "VPO:0000014"): 0.545,
        ("NCBIGene:3757", "VPO:0000125"): 1.0,
        ("NCBIGene:3757", "VPO:0000015"): 0.4,
        ("NCBIGene:5310", "VPO:0000231"): 0.895,
        ("NCBIGene:6311", "VPO:0000320"): 1.0,
        ("NCBIGene:1545", "VPO:0000340"): 0.895,
        ("NCBIGene:1545", "VPO:0000035"): 0.6})


def test_a_gene_index_ranks_names_and_explains_like_a_disease_index(genes_dir):
    index = velmora.TermSetIndex.from_dir(genes_dir)
    assert sorted(index.set_ids()) == sorted(independent_reading()[0])
    assert index.name("NCBIGene:4625") == "MYH7"
    profile = ["VPO:0000123", "VPO:0000015"]
    for measure in ("jaccard", "rel", "phenomizer"):
        ranked = index.rank(profile, measure=measure)
        assert {gene for gene, _ in ranked[:2]} == {"NCBIGene:4625", "NCBIGene:3757"}
    record = next(r for r in index.records(profile) if r.get_set_id() == "NCBIGene:4625")
    assert "VPO:0000123" in record.get_object_termset()


@pytest.mark.parametrize("measure", [None, "jc", "rel"])
def test_the_command_ranks_genes_by_the_apis_default(genes_dir, cli, measure):
    """One default for genes and diseases, the command's and the API's."""
    chosen = ["--measure", measure] if measure else []
    status, out, _ = cli("rank", "--index", genes_dir, "--profile",
                         ",".join(PROFILE), "--format", "json", *chosen)
    assert status == 0
    scores = [row["score"] for row in json.loads(out)]
    expected = velmora.TermSetIndex.from_dir(genes_dir).rank(
        PROFILE, top=20, measure=measure or velmora.DEFAULT_MEASURE)
    assert scores == [score for _, score in expected]
    assert json.loads((genes_dir / "index.json").read_text())["sets"] == "genes"
    _, out, _ = cli("rank", "--index", genes_dir, "--profile", PROFILE[0], *chosen)
    unit = "sum of log10 likelihood ratios (higher: likelier)" if measure is None \
        else "from 0 to 1"
    assert out.splitlines()[1] == \
        f"# scores: {measure or velmora.DEFAULT_MEASURE}, {unit}; index of genes"


@pytest.mark.parametrize("body, problem", [
    ("gene\tsymbol\thpo_id\n1\tA\tVPO:0000123\n",
     "lacks ncbi_gene_id, gene_symbol"),
    ("ncbi_gene_id\tgene_symbol\thpo_id\n1\tA\n", "2 tab-separated fields"),
    ("", "empty file"),
    ((EXAMPLES / "annotations.hpoa").read_text(), "lacks ncbi_gene_id, gene_symbol, "
     "hpo_id (expected ncbi_gene_id, gene_symbol, hpo_id, hpo_name, frequency, "
     "disease_id): it is an HPOA file (phenotype.hpoa): give it to --annotations"),
    # HPO's other gene file lists every ancestor of a gene's terms as its own
    ("hpo_id\thpo_name\tncbi_gene_id\tgene_symbol\tdisease_id\n"
     "VPO:0000123\tDilated cardiomyopathy\t4625\tMYH7\tOMIM:115200\n",
     "a phenotype_to_genes table"),
])
def test_malformed_gene_tables_are_one_line_errors(tmp_path, cli, body, problem):
    table = tmp_path / "genes.txt"
    table.write_text(body)
    status, _, err = cli("prepare", "--ontology", EXAMPLES / "ontology.obo",
                         "--genes", table, "--out", tmp_path / "out")
    assert status == 1
    assert problem in one_line_error(err)
    assert not (tmp_path / "out").exists()


def test_a_gene_table_given_as_annotations_names_the_option(tmp_path, cli):
    status, _, err = cli("prepare", "--ontology", EXAMPLES / "ontology.obo",
                         "--annotations", GENES, "--out", tmp_path / "out")
    assert status == 1
    assert one_line_error(err).endswith(
        "genes_to_phenotype.txt:1: a genes_to_phenotype table: give it to "
        "--genes (one set per gene), or give --annotations phenotype.hpoa")


@pytest.mark.parametrize("options, problem", [
    (["--aspects", "P"], "--aspects"),
    (["--sources", "DECIPHER"], "DECIPHER matches no row"),
    (["--annotations", EXAMPLES / "annotations.hpoa"], "not allowed with"),
])
def test_gene_options_that_do_not_apply_are_usage_errors(tmp_path, cli, options,
                                                          problem):
    status, _, err = cli("prepare", "--ontology", EXAMPLES / "ontology.obo",
                         "--genes", GENES, "--out", tmp_path / "out", *options)
    assert status == 2
    assert problem in err


def test_sources_need_the_disease_column(tmp_path, cli):
    # an older table without disease_id: --sources could keep nothing out
    table = tmp_path / "old.txt"
    table.write_text("ncbi_gene_id\tgene_symbol\thpo_id\n3757\tKCNH2\tVPO:0000125\n")
    status, _, err = cli("prepare", "--ontology", EXAMPLES / "ontology.obo",
                         "--genes", table, "--out", tmp_path / "out",
                         "--sources", "OMIM")
    assert status == 2
    assert "--sources" in err and "disease_id" in err
    assert not (tmp_path / "out").exists()


# --- candidates ---------------------------------------------------------------

PROFILE = ["VPO:0000123", "VPO:0000015", "VPO:0000033"]
CANDIDATES = {"NCBIGene:3757", "NCBIGene:6311", "NCBIGene:1080", "NCBIGene:404"}


@pytest.fixture(scope="module")
def genes(genes_dir):
    return velmora.TermSetIndex.from_dir(genes_dir)


@pytest.mark.parametrize("measure", ["jaccard", "simgic", "rel", "phenomizer"])
@pytest.mark.parametrize("top", [None, 1, 2, 10])
def test_candidates_keep_their_entries_of_the_whole_ranking(genes, measure, top):
    whole = [entry for entry in genes.rank(PROFILE, measure=measure)
             if entry[0] in CANDIDATES]
    kept = genes.rank(PROFILE, top, measure=measure, candidates=CANDIDATES)
    assert kept == whole[:top]
    many = genes.rank_many({"a": PROFILE, "b": PROFILE[:1]}, top,
                           measure=measure, candidates=iter(sorted(CANDIDATES)))
    assert many["a"] == kept
    assert many["b"] == [e for e in genes.rank(PROFILE[:1], measure=measure)
                         if e[0] in CANDIDATES][:top]


def test_candidates_keep_whole_ranking_pvalues(genes_dir):
    index = velmora.TermSetIndex.from_dir(genes_dir)
    index.calibrate(sizes=[1, 2, 3], samples=50, seed=1)
    whole = index.rank(PROFILE, pvalues=True)
    kept = index.rank(PROFILE, pvalues=True, candidates=CANDIDATES)
    assert kept == [entry for entry in whole if entry[0] in CANDIDATES]
    assert index.rank_many([PROFILE], pvalues=True, candidates=CANDIDATES) == [kept]


@pytest.mark.parametrize("candidates, error", [
    ("NCBIGene:3757", TypeError), (3, TypeError), ([b"NCBIGene:3757"], TypeError),
    ([["nested"]], TypeError),
])
def test_candidates_of_the_wrong_type(genes, candidates, error):
    with pytest.raises(error, match="candidates"):
        genes.rank(PROFILE, candidates=candidates)


def test_no_candidate_in_the_index_ranks_nothing(genes):
    assert genes.rank(PROFILE, candidates=[]) == []
    assert genes.rank(PROFILE, candidates=["NCBIGene:404"]) == []


def test_cli_candidates_by_symbol_or_id_in_any_case(genes_dir, tmp_path, cli):
    listed = tmp_path / "exome.txt"
    listed.write_text("# gene\tvariant\nkcnh2\tc.1A>G\nNCBIGene:6311\nTTN\nTTN2\n")
    status, out, err = cli("rank", "--index", genes_dir, "--profile",
                           ",".join(PROFILE), "--candidates", listed,
                           "--format", "tsv")
    assert status == 0
    rows = [line.split("\t") for line in out.splitlines()[1:]]
    assert [row[1] for row in rows] == [e[0] for e in velmora.TermSetIndex.from_dir(
        genes_dir).rank(PROFILE, candidates={"NCBIGene:3757", "NCBIGene:6311"})]
    assert [row[0] for row in rows] == ["1", "2"]
    assert "2 of 4 candidates are not sets of the index" in err and "TTN, TTN2" in err


@pytest.mark.parametrize("order", [1, -1])
def test_a_candidate_name_keeps_every_set_of_that_name(tmp_path, order):
    """Sources name one disease alike (OMIM:117550, ORPHA:821: Sotos
    syndrome): its name keeps them all, whatever order the sets come in."""
    from velmora_cli.inputs.candidates import read_candidates
    names = {"OMIM:117550": "Sotos syndrome", "ORPHA:821": "Sotos syndrome",
             "OMIM:154700": "Marfan syndrome"}
    listed = tmp_path / "candidates.txt"
    listed.write_text("sotos syndrome\n")
    assert read_candidates(str(listed), list(names)[::order], names) == {
        "OMIM:117550", "ORPHA:821"}


def test_cli_candidates_with_many_profiles_match_one_by_one(genes_dir, tmp_path, cli):
    listed = tmp_path / "exome.txt"
    listed.write_text("KCNH2\nATXN2\nCFTR\n")
    profiles = tmp_path / "profiles.tsv"
    profiles.write_text("p1\t" + ";".join(PROFILE) + "\np2\tVPO:0000033\n")
    status, out, _ = cli("rank", "--index", genes_dir, "--profiles", profiles,
                         "--candidates", listed, "--format", "tsv", "--top", "2")
    assert status == 0
    for profile_id, terms in (("p1", ",".join(PROFILE)), ("p2", "VPO:0000033")):
        _, one, _ = cli("rank", "--index", genes_dir, "--profile", terms,
                        "--candidates", listed, "--format", "tsv", "--top", "2")
        mine = [line.split("\t", 1)[1] for line in out.splitlines()[1:]
                if line.startswith(profile_id + "\t")]
        assert mine == one.splitlines()[1:]


def test_cli_candidates_that_name_no_set(genes_dir, tmp_path, cli):
    listed = tmp_path / "exome.txt"
    listed.write_text("TTN\nBRCA2\n")
    status, _, err = cli("rank", "--index", genes_dir, "--profile", PROFILE[0],
                         "--candidates", listed)
    assert status == 1
    assert "none of its 2 entries" in one_line_error(err)


def test_candidates_and_the_sets_terms_do_not_leak(genes):
    """The native calls added for candidates, the ontology and enrichment,
    on success and on failure."""
    assert_no_growth([
        lambda: genes.rank(PROFILE, 2, candidates=CANDIDATES),
        lambda: genes.rank_many([PROFILE, PROFILE], candidates=list(CANDIDATES)),
        lambda: genes.rank(PROFILE, candidates=[1]),
        lambda: genes.rank(PROFILE, candidates=(c for c in ["x", None])),
        lambda: genes._set_terms(),
        lambda: genes._term_counts(),
        lambda: genes._shared_counts(PROFILE),
        lambda: genes._shared_counts(["VPO:0000999"]),
        lambda: genes._expand(PROFILE),
        lambda: genes._expand(5),
        lambda: genes._set_pvalues(PROFILE),
        lambda: genes._set_pvalues(["VPO:0000999"]),
    ], expected=(TypeError, KeyError))


@pytest.mark.parametrize("tables, options", [
    ({"genes": GENES}, {"sources": ["OMIM"]}),
    ({"genes": GENES}, {}),
    ({"annotations": EXAMPLES / "annotations.hpoa"}, {"aspects": "P"}),
])
def test_prepare_from_python_writes_what_the_command_writes(tmp_path, tables, options):
    index = velmora.TermSetIndex.prepare(EXAMPLES / "ontology.obo", tmp_path / "api",
                                         **tables, **options)
    argv = ["prepare", "--ontology", str(EXAMPLES / "ontology.obo"),
            "--out", str(tmp_path / "cli")]
    for key, value in {**tables, **options}.items():
        argv += [f"--{key}", value if isinstance(value, str) else
                 ",".join(value) if isinstance(value, list) else str(value)]
    assert main(argv) == 0
    for name in sorted(p.name for p in (tmp_path / "cli").iterdir()):
        if name != "index.json":
            assert (tmp_path / "api" / name).read_bytes() == \
                (tmp_path / "cli" / name).read_bytes(), name
    assert index.set_ids() == velmora.TermSetIndex.from_dir(tmp_path / "cli").set_ids()


@pytest.mark.parametrize("kwargs, error, match", [
    ({}, TypeError, "exactly one"),
    ({"genes": GENES, "annotations": GENES}, TypeError, "exactly one"),
    ({"genes": 3}, TypeError, "genes must be a str"),
    ({"genes": GENES, "sources": [1]}, TypeError, "sources"),
    ({"genes": EXAMPLES / "missing.txt"}, OSError, "cannot read file"),
    ({"genes": GENES, "aspects": "P"}, ValueError, "--aspects"),
    ({"genes": EXAMPLES / "annotations.hpoa"}, ValueError, "lacks ncbi_gene_id"),
])
def test_prepare_from_python_errors(tmp_path, kwargs, error, match):
    with pytest.raises(error, match=match):
        velmora.TermSetIndex.prepare(EXAMPLES / "ontology.obo", tmp_path / "out", **kwargs)
    assert not (tmp_path / "out").exists()


def test_gene_to_terms_and_term_to_genes(genes, genes_dir):
    sets, _ = independent_reading()
    closure = {}
    for term, ancestor in read_rows(genes_dir / "closure.csv"):
        closure.setdefault(term, set()).add(ancestor)
    for gene, terms in sets.items():
        assert genes.set_terms(gene) == sorted(terms)
        assert genes.set_terms(gene, expand=True) == sorted(
            set().union(*(closure[t] for t in terms)))
    for term in closure:
        assert genes.sets_with(term) == [
            g for g in genes.set_ids() if term in genes.set_terms(g, expand=True)]
    assert genes.sets_with("VPO:0000012") == ["NCBIGene:4625"]
    for call, missing in ((genes.set_terms, "NCBIGene:404"),
                          (genes.sets_with, "VPO:0000999")):
        with pytest.raises(KeyError, match=missing):
            call(missing)
        with pytest.raises(TypeError):
            call(7)


@pytest.mark.parametrize("symbols, name", [
    (["-", "-"], None),  # the file's placeholder for a gene without a symbol
    (["-", "KCNH2"], "KCNH2"),
    (["", "KCNH2"], "KCNH2"),
    (["KCNH2", "-"], "KCNH2"),
])
def test_a_gene_without_a_symbol_has_no_name(tmp_path, symbols, name):
    table = tmp_path / "genes.txt"
    table.write_text("ncbi_gene_id\tgene_symbol\thpo_id\thpo_name\tfrequency\t"
                     "disease_id\n" + "".join(
                         f"3757\t{symbol}\t{term}\tname\t-\tOMIM:1\n"
                         for symbol, term in zip(symbols, ["VPO:0000125", "VPO:0000015"])))
    assert prepare_genes(tmp_path / "index", genes=table) == 0
    assert velmora.TermSetIndex.from_dir(tmp_path / "index").name("NCBIGene:3757") == name


@pytest.mark.parametrize("line, found", [
    # OMIM names hold commas: the whole line is the name, not its first part
    ("Aortic aneurysm, abdominal", {"OMIM:100070"}),
    ("aortic aneurysm, abdominal\t# from the clinic", {"OMIM:100070"}),
    ("Aortic aneurysm", {"OMIM:607086"}),
    ("OMIM:607086, the other one", {"OMIM:607086"}),
    ("KCNH2 c.1A>G", {"NCBIGene:3757"}),
], ids=["comma-name", "comma-name-then-field", "name", "id-then-field", "first-word"])
def test_candidate_names_holding_a_comma_are_read_whole(tmp_path, line, found):
    from velmora_cli.inputs.candidates import read_candidates

    names = {"OMIM:100070": "Aortic aneurysm, abdominal",
             "OMIM:607086": "Aortic aneurysm", "NCBIGene:3757": "KCNH2"}
    path = tmp_path / "candidates.txt"
    path.write_text(line + "\n")
    assert read_candidates(str(path), names, names) == found
