"""An index directory from an OBO ontology and an annotation (or
genes_to_phenotype) table: the work of `velmora prepare` and of
`TermSetIndex.prepare(...)`, the files written all at once or not at all."""
from __future__ import annotations

import argparse
import contextlib
import io
import os
import re
import time
from collections.abc import Iterable
from pathlib import Path
from typing import Any, NamedTuple

from velmora._about import ABOUT, describe, write_about
from velmora._annotations import read_annotations
from velmora._atomic import AtomicOutputs
from velmora._errors import USAGE_ERROR, InputError
from velmora._files import require_regular_file, write_pairs
from velmora._genes import read_genes
from velmora._ontology import closure, read_ontology
from velmora._ontology_files import ONTOLOGY_FILES, write_ontology

CLOSURE, ASSOCIATIONS, FREQUENCIES, NAMES, RETIRED, SYNONYMS = (
    "closure.csv", "associations.csv", "frequencies.csv", "names.csv",
    "retired.csv", "synonyms.csv")
CALIBRATIONS = "calibration-*.bin"  # velmora calibrate's
OUTPUTS = (CLOSURE, ASSOCIATIONS, FREQUENCIES, NAMES, RETIRED, SYNONYMS, ABOUT,
           *ONTOLOGY_FILES)


class Built(NamedTuple):
    """What build() wrote, for the command's report."""
    out: Path
    ancestors: dict[str, Any]
    annotations: Any
    times: list[tuple[str, float]]


def choice(option: str, text: str) -> set[str] | None:
    """The values of --aspects or --sources, upper case (the file's are
    compared so too), or None for 'all'."""
    values = {part.upper() for part in re.split(r"[,\s]+", text) if part}
    if not values:
        raise InputError("no value given (comma-separated values, or 'all')",
                       option, status=USAGE_ERROR)
    return None if values == {"ALL"} else values



def _recorded(values: set[str] | None) -> str:
    """--aspects or --sources as index.json keeps them: 'all' or 'C,P'."""
    return "all" if values is None else ",".join(sorted(values))



def build(args: argparse.Namespace) -> Built:
    """Writes the index directory args.out (all its files at once or none)
    from args.ontology and args.annotations or args.genes, keeping the
    aspects and sources args.aspects and args.sources name."""
    times = [("start", time.perf_counter())]
    aspects = choice("--aspects", args.aspects)
    sources = choice("--sources", args.sources)
    table = args.annotations or args.genes
    for path in (args.ontology, table):
        require_regular_file(path)
    out = Path(args.out)
    # A calibration belongs to the index it was made on: a new index drops it.
    with AtomicOutputs(out, OUTPUTS, derived=(CALIBRATIONS,)) as outputs:
        ontology = read_ontology(args.ontology)
        times.append(("read ontology", time.perf_counter()))
        ancestors = closure(ontology)
        times.append(("closure", time.perf_counter()))
        annotations = _read_sets(args, ontology, aspects, sources)
        _require_sets(annotations, table, "--genes" if args.genes else "--annotations")
        times.append(("read annotations", time.perf_counter()))
        with outputs.open(CLOSURE) as handle:
            write_pairs(handle, ((term, ancestor) for term in sorted(ancestors)
                                 for ancestor in sorted(ancestors[term])))
        with outputs.open(ASSOCIATIONS) as handle:
            write_pairs(handle, ((set_id, term) for set_id in sorted(annotations.sets)
                                 for term in sorted(annotations.sets[set_id])))
        with outputs.open(FREQUENCIES) as handle:
            write_frequencies(handle, annotations.frequencies)
        with outputs.open(NAMES) as handle:
            write_pairs(handle, sorted(ontology.names.items()))
            write_pairs(handle, sorted(annotations.names.items()))
        with outputs.open(SYNONYMS) as handle:
            write_pairs(handle, ((term, synonym) for term in sorted(ontology.synonyms)
                                 for synonym in ontology.synonyms[term]))
        with outputs.open(ABOUT) as handle:
            write_about(handle, describe(args.ontology, ontology.data_version,
                                         table) | {
                "aspects": _recorded(aspects),
                "sources": _recorded(sources),
                "sets": "genes" if args.genes else "annotations"})
        with outputs.open(RETIRED) as handle:
            write_pairs(handle, ((old, new or "") for old, new
                                 in sorted(ontology.retired.items())))
        write_ontology(outputs, ontology)
    times.append(("write", time.perf_counter()))
    return Built(out, ancestors, annotations, times)



def _require_sets(annotations: Any, path: str, option: str) -> None:
    """An index of no set ranks nothing: most often the annotations of
    another ontology (or another release's ids) given by mistake."""
    if annotations.sets:
        return
    dropped = annotations.dropped
    reason = (f"every term it annotates is unknown to the ontology "
              f"({len(dropped)} ids, e.g. {min(dropped)}): are --ontology and "
              f"{option} of the same ontology?" if dropped
              else "it has no annotation row to keep")
    raise InputError(f"no sets: {reason}", path)


def _read_sets(args: argparse.Namespace, ontology, aspects, sources):
    """The sets of --annotations (diseases) or of --genes."""
    if args.genes is None:
        return read_annotations(args.annotations, ontology,
                                aspects=aspects, sources=sources)
    if aspects is not None:
        raise InputError("--aspects applies to HPOA files; a genes_to_phenotype "
                       "table has no aspect column", "--aspects",
                       status=USAGE_ERROR)
    return read_genes(args.genes, ontology, sources=sources)



def write_frequencies(handle, frequencies: dict[tuple[str, str], float]) -> None:
    """set_id,term,frequency rows, no header, sorted as associations.csv;
    repr() of a float reads back as the same float."""
    write_pairs(handle, ((set_id, term, repr(value)) for (set_id, term), value
                         in sorted(frequencies.items())))



def _api_choice(value: str | Iterable[str] | None, what: str) -> str:
    """aspects= or sources= as the command's option reads it."""
    if value is None:
        return "all"
    if isinstance(value, str):
        return value
    values = list(value)
    if not all(isinstance(v, str) for v in values):
        raise TypeError(f"{what} must be a str or an iterable of str")
    return ",".join(values)


def _path(value: Any, what: str) -> str:
    try:
        return os.fspath(value)
    except TypeError:
        raise TypeError(f"{what} must be a str or os.PathLike, not "
                        f"{type(value).__name__}") from None


def prepare(cls: Any, ontology: Any, out: Any, *, annotations: Any = None,
            genes: Any = None, aspects: str | Iterable[str] | None = None,
            sources: str | Iterable[str] | None = None) -> Any:
    """Writes the index directory `out` from an OBO ontology and either an
    annotation table (`annotations=`) or a genes_to_phenotype table
    (`genes=`), as `velmora prepare` does, and returns its index.  A file
    that cannot be read raises OSError; bad content or options ValueError
    (the command's one-line message)."""
    if (annotations is None) == (genes is None):
        raise TypeError("prepare() needs annotations= or genes=, exactly one")
    args = argparse.Namespace(
        ontology=_path(ontology, "ontology"), out=_path(out, "out"),
        annotations=None if annotations is None else _path(annotations, "annotations"),
        genes=None if genes is None else _path(genes, "genes"),
        aspects=_api_choice(aspects, "aspects"), sources=_api_choice(sources, "sources"),
        list_ids=False, verbose=False)
    try:
        with contextlib.redirect_stderr(io.StringIO()):  # the command's report
            build(args)
    except InputError as error:
        if error.problem.startswith("cannot read file"):
            raise OSError(str(error)) from None
        raise ValueError(str(error)) from None
    return cls.from_dir(args.out)
