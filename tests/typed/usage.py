"""Typed use of velmora, checked with `mypy --strict` against the stubs
(never run)."""
from __future__ import annotations

from pathlib import Path

import velmora


def scores(closure: dict[str, dict[str, set[str]]]) -> list[float]:
    return [
        velmora.jaccard_similarity({"a"}, {"a", "b"}),
        velmora.semantic_jaccard_similarity(closure, "a", "b"),
        velmora.semantic_jaccard_similarity(closure, "a", "b", predicates={"is_a"}),
        velmora.max_information_content(closure, "a", "b", None),
        velmora.phenomizer_score({"a": {"b": 0.5}}, {"a"}, {"b"}),
        velmora.mrca_and_score({"a": 1.0})[1],
    ]


def closure_of(triples: list[tuple[str, str, str]]) -> dict[str, dict[str, set[str]]]:
    return velmora.relationships_to_closure_table(triples)


def common(a: set[str], b: set[str]) -> set[str]:
    return velmora.get_intersection(a, b)


def best(input_file: str, closure_file: str) -> tuple[str, float, int]:
    records: list[velmora.TermSetPairwiseSimilarity] = velmora.run(input_file, closure_file)
    record = max(records, key=lambda r: r.get_best_score())
    return record.get_set_id(), record.get_best_score(), len(record.get_object_termset())


def ranked(index: velmora.TermSetIndex, profiles: list[list[str]]) -> list[str]:
    top: list[tuple[str, float]] = index.rank(["HP:0001250"], top=10)
    many = index.rank_many(profiles, top=5, threads=2, measure="jaccard")
    sizes = [len(r.get_subject_termset()) for r in index.records(profiles[0])]
    table = memoryview(index.scores(profiles, measure="jaccard", dtype="float32"))
    pairs = index.pairwise(threads=2, rows=slice(0, 10))
    sizes.append(len(table) + pairs.nbytes + len(pairs.shape))
    return [set_id for set_id, _ in top] + [m[0][0] for m in many if m] + \
        [str(len(index)), str(sum(sizes)), *index.set_ids()]


def recovered(closure: dict[str, dict[str, set[str]]]) -> float | None:
    try:
        return velmora.phenomizer_score({}, {"a"}, {"b"})
    except BaseException as error:
        if type(error).__name__ != "FaultException":
            raise
        return None


def fault_text(error: velmora.FaultException) -> str:
    return str(error)


def from_a_directory(directory: Path) -> dict[str, list[tuple[str, str | None, float]]]:
    index = velmora.TermSetIndex.from_dir(directory)
    ids, changes = index.normalize(["hp:1166", "Arachnodactyly"], on_unknown="drop")
    ranked = index.rank_many({"PT-1": ids}, top=3, on_unknown="error")
    dropped = [given for given, found in changes if found is None]
    names = [index.term_name(t) for t in index.terms()[:1]]
    return {patient: [(set_id, index.name(set_id), score) for set_id, score in results]
            for patient, results in ranked.items() if len(dropped) + len(names) >= 0} \
        | {velmora.__version__: []}


def genes_ontology_enrichment(directory: Path) -> list[str]:
    index = velmora.TermSetIndex.from_dir(directory)
    kept = index.rank(["HP:0001166"], top=5, candidates={"NCBIGene:2200"})
    tested = index.rank(["HP:0001166"], pvalues=True, candidates=["NCBIGene:2200"])
    hpo = index.ontology()
    found: list[tuple[str, str]] = hpo.search("seizure", limit=None)
    mica = hpo.most_informative_common_ancestor("HP:0001250", "HP:0001263")
    terms = index.enriched_terms([["HP:0001166"], ["HP:0001519"]])
    sets = index.enriched_sets(["HP:0001166"], top=3)
    return ([set_id for set_id, _ in kept] + [t[0] for t in tested]
            + [term for term, _ in found] + hpo.path("HP:0001250", "HP:0001263")
            + ([mica[0]] if mica else []) + [t.term for t in terms if t.q_value < 0.05]
            + [s.set_id for s in sets] + hpo.synonyms("HP:0001250"))


def diagnosed(directory: Path) -> tuple[float, str, float]:
    index = velmora.TermSetIndex.from_dir(directory)
    observed, excluded = velmora.read_phenopackets(directory, excluded=True)
    by_id: dict[str, list[tuple[str, float]]] = index.rank_many(
        observed, excluded=excluded, measure="lr",
        lr_settings={"relative_factor": 0.2})
    first = index.rank(["HP:0001250"], excluded=["HP:0001263"], top=1)[0][0]
    why: dict[str, object] = index.explain(["HP:0001250"], first)
    several = index.explain(["HP:0001250"], [first], measure="rel",
                            combine="funSimAvg-weighted")
    weighted = velmora.TermSetIndex(directory / "a.csv", directory / "c.csv",
                                    frequency_file=directory / "f.csv")
    return (float(str(why["score"])), several[0]["set_id"],
            len(by_id) + len(weighted))
