"""Annotation tables: HPO's phenotype.hpoa layout or a plain `set_id,term`
table, read into set -> terms with every term mapped to a live term of the
ontology."""
from __future__ import annotations

import os
from collections import Counter
from dataclasses import dataclass, field

from velmora._errors import USAGE_ERROR, InputError
from velmora._files import opened_text, read_pairs
from velmora._frequencies import merge, parse_frequency
from velmora._ontology import Ontology

# HPOA column names, lower-cased without '#', '_' or blanks (older releases
# wrote "#DatabaseID\tDiseaseName\t..." as a comment line).
_REQUIRED = ("databaseid", "hpoid")
_OPTIONAL = ("diseasename", "qualifier", "aspect", "frequency")


@dataclass
class Annotations:
    sets: dict[str, set[str]] = field(default_factory=dict)
    names: dict[str, str] = field(default_factory=dict)  # set id -> name
    mapped: Counter[str] = field(default_factory=Counter)   # retired id -> rows
    dropped: Counter[str] = field(default_factory=Counter)  # unknown id -> rows
    negated: int = 0        # NOT rows
    other_aspect: int = 0   # rows of an aspect not asked for
    other_source: int = 0   # rows of a source not asked for
    # Rows per aspect and per database prefix (upper case), kept or not.
    aspects: Counter[str] = field(default_factory=Counter)
    sources: Counter[str] = field(default_factory=Counter)
    # (set id, term) -> its known frequency in [0, 1]; a pair given twice
    # keeps the larger known value (frequencies.merge).
    frequencies: dict[tuple[str, str], float] = field(default_factory=dict)
    bad_frequencies: int = 0  # rows whose frequency did not parse
    first_bad_frequency: str = ""  # "line N: why", the first of them

    def add(self, set_id: str, term: str, ontology: Ontology) -> str | None:
        """Adds the row; its term as kept (None when dropped)."""
        current = ontology.current(term)
        if current is None:
            self.dropped[term] += 1
            return None
        if current != term:
            self.mapped[term] += 1
        self.sets.setdefault(set_id, set()).add(current)
        return current

    def add_frequency(self, set_id: str, term: str, text: str,
                      line: int) -> None:
        """The frequency of a kept row; one that does not parse is counted
        and stays unknown."""
        try:
            value = parse_frequency(text)
        except ValueError as error:
            self.bad_frequencies += 1
            if not self.first_bad_frequency:
                self.first_bad_frequency = f"line {line}: {error}"
            return
        merged = merge(self.frequencies.get((set_id, term)), value)
        if merged is not None:
            self.frequencies[(set_id, term)] = merged


def _normalise(column: str) -> str:
    return column.strip().lstrip("#").replace("_", "").replace(" ", "").lower()


def _header_columns(line: str) -> dict[str, int] | None:
    columns = {_normalise(c): i for i, c in enumerate(line.rstrip("\r\n").split("\t"))}
    if all(name in columns for name in _REQUIRED):
        return columns
    return None


def _layout(path: str) -> tuple[str, int, dict[str, int] | None]:
    """("hpoa", header line, columns) or ("table", 0, None)."""
    with opened_text(path) as handle:
        for number, line in enumerate(handle, start=1):
            columns = _header_columns(line) if "\t" in line else None
            if columns is not None:
                return "hpoa", number, columns
            if line.startswith("#") or not line.strip():
                continue
            if "\t" in line:
                break
            return "table", 0, None
        else:
            return "table", 0, None  # nothing but comments: no rows
    if {"ncbigeneid", "genesymbol"} <= {_normalise(c) for c in line.split("\t")}:
        raise InputError("a genes_to_phenotype table: give it to --genes (one "
                         "set per gene), or give --annotations phenotype.hpoa",
                         path, number)
    raise InputError(
        "unknown annotation layout: expected the HPOA header line "
        "(database_id, disease_name, qualifier, hpo_id, ..., aspect) or a "
        "two-column set_id,term table", path, number)


def read_annotations(path: str | os.PathLike[str], ontology: Ontology,
                     aspects: set[str] | None = None,
                     sources: set[str] | None = None) -> Annotations:
    """Reads an HPOA file or a set_id,term table.  For HPOA, NOT rows are
    dropped, and only rows of the given aspects and database prefixes are
    kept (upper case; None keeps all); a value that matches no row of the
    file is a usage error."""
    path = os.fspath(path)
    kind, header_line, columns = _layout(path)
    result = Annotations()
    if kind == "table":
        for set_id, term, _ in read_pairs(path):
            result.add(set_id, term, ontology)
        return result
    assert columns is not None
    _read_hpoa(path, header_line, columns, ontology, aspects, sources, result)
    check_choice("--aspects", aspects, result.aspects, path)
    check_choice("--sources", sources, result.sources, path)
    return result


def check_choice(option: str, chosen: set[str] | None,
                  present: Counter[str], path: str) -> None:
    unmatched = sorted(chosen - present.keys()) if chosen and present else []
    if unmatched:
        values = ", ".join(value for value, _ in present.most_common())
        raise InputError(f"{', '.join(unmatched)} matches no row of {path}; "
                       f"the file has {values}", option, status=USAGE_ERROR)


def _read_hpoa(path: str, header_line: int, columns: dict[str, int],
               ontology: Ontology, aspects: set[str] | None,
               sources: set[str] | None, result: Annotations) -> None:
    set_col, term_col = columns["databaseid"], columns["hpoid"]
    name_col = columns.get("diseasename")
    not_col = columns.get("qualifier")
    aspect_col = columns.get("aspect")
    frequency_col = columns.get("frequency")
    width = max(columns.values()) + 1
    with opened_text(path) as handle:
        for number, line in enumerate(handle, start=1):
            if number <= header_line or line.startswith("#") or not line.strip():
                continue
            fields = line.rstrip("\r\n").split("\t")
            if len(fields) < width:
                raise InputError(f"{len(fields)} tab-separated fields where the "
                               f"header line has {width}", path, number)
            set_id = fields[set_col]
            source = set_id.split(":", 1)[0].strip().upper()
            aspect = None if aspect_col is None else fields[aspect_col].strip().upper()
            result.sources[source] += 1
            if aspect is not None:
                result.aspects[aspect] += 1
            if not_col is not None and fields[not_col].strip().upper() == "NOT":
                result.negated += 1
                continue
            if aspects is not None and aspect is not None and aspect not in aspects:
                result.other_aspect += 1
                continue
            if sources is not None and source not in sources:
                result.other_source += 1
                continue
            kept = result.add(set_id, fields[term_col], ontology)
            if kept is not None and frequency_col is not None:
                result.add_frequency(set_id, kept, fields[frequency_col], number)
            if name_col is not None and set_id not in result.names:
                result.names[set_id] = fields[name_col]
