"""Gene annotation tables: HPO's `genes_to_phenotype.txt` (gene id and
symbol, term, frequency, the disease the annotation comes from) read into
gene -> terms, one set per gene named by its symbol.

The rows go through the same rules as a disease table's: retired term ids
are mapped to their current term, unknown ones dropped, and `sources`
keeps the rows whose disease id has one of the given prefixes (the gene of
an ORPHA-only disease is left out with `sources={"OMIM"}`).
"""
from __future__ import annotations

import os

from velmora._annotations import Annotations, check_choice
from velmora._errors import USAGE_ERROR, InputError
from velmora._files import opened_text
from velmora._ontology import Ontology

GENE_PREFIX = "NCBIGene"
# Column names as the header writes them, lower-cased; disease_id and
# frequency are optional (older releases had neither).
_REQUIRED = ("ncbi_gene_id", "gene_symbol", "hpo_id")
_OPTIONAL = ("frequency", "disease_id")
# HPO's other gene file: each term with the genes of it and of the terms
# below it.  Read as gene -> terms, a gene would be annotated with every
# ancestor of its terms.
_PHENOTYPE_TO_GENES = ("hpo_id", "hpo_name", "ncbi_gene_id", "gene_symbol",
                       "disease_id")
# What the file writes for a gene without a symbol (a few loci): no name,
# rather than a name "-" that --candidates and --sets would match.
_NO_SYMBOL = ("", "-")


def gene_id(text: str) -> str:
    """`NCBIGene:2200` for `2200` (the file's plain number) or for an id
    that already has the prefix."""
    text = text.strip()
    return text if ":" in text else f"{GENE_PREFIX}:{text}"


def _columns(line: str, path: str) -> dict[str, int]:
    columns = {c.strip().lstrip("#").lower(): i
               for i, c in enumerate(line.rstrip("\r\n").split("\t"))}
    if list(columns) == list(_PHENOTYPE_TO_GENES):
        raise InputError("a phenotype_to_genes table: its rows give every "
                         "ancestor of a gene's terms, and no frequency; give "
                         "genes_to_phenotype.txt to --genes", path, 1)
    missing = [name for name in _REQUIRED if name not in columns]
    if missing:
        # phenotype.hpoa starts with its #description line
        hpoa = line.startswith("#description") or "database_id" in columns
        raise InputError("not a genes_to_phenotype table: the header line lacks "
                       + ", ".join(missing) + " (expected ncbi_gene_id, "
                       "gene_symbol, hpo_id, hpo_name, frequency, disease_id)"
                       + (": it is an HPOA file (phenotype.hpoa): give it to "
                          "--annotations" if hpoa else ""), path, 1)
    return columns


def read_genes(path: str | os.PathLike[str], ontology: Ontology,
               sources: set[str] | None = None) -> Annotations:
    """Gene -> terms from a genes_to_phenotype table, with the gene symbols
    as names and the frequencies the file gives (a term annotated to a
    gene through several diseases keeps the largest known one)."""
    path = os.fspath(path)
    result = Annotations()
    with opened_text(path) as handle:
        columns: dict[str, int] | None = None
        for number, line in enumerate(handle, start=1):
            if not line.strip():
                continue
            if columns is None:
                columns = _columns(line, path)
                width = max(columns.values()) + 1
                if sources is not None and "disease_id" not in columns:
                    raise InputError(f"{path} has no disease_id column to "
                                     "choose rows by", "--sources",
                                     status=USAGE_ERROR)
                continue
            fields = line.rstrip("\r\n").split("\t")
            if len(fields) < width:
                raise InputError(f"{len(fields)} tab-separated fields where the "
                               f"header line has {width}", path, number)
            _add_row(result, fields, columns, ontology, sources, number)
    if columns is None:
        raise InputError("empty file: expected a genes_to_phenotype table", path)
    check_choice("--sources", sources, result.sources, path)
    return result


def _add_row(result: Annotations, fields: list[str], columns: dict[str, int],
             ontology: Ontology, sources: set[str] | None, line: int) -> None:
    disease_col = columns.get("disease_id")
    if disease_col is not None:
        source = fields[disease_col].split(":", 1)[0].strip().upper()
        result.sources[source] += 1
        if sources is not None and source not in sources:
            result.other_source += 1
            return
    set_id = gene_id(fields[columns["ncbi_gene_id"]])
    current = result.add(set_id, fields[columns["hpo_id"]].strip(), ontology)
    symbol = fields[columns["gene_symbol"]].strip()
    if symbol not in _NO_SYMBOL:
        result.names.setdefault(set_id, symbol)
    frequency_col = columns.get("frequency")
    if frequency_col is not None and current is not None:
        result.add_frequency(set_id, current, fields[frequency_col], line)
