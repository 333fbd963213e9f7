"""`velmora prepare`: an ontology and an annotation table in, the files of
an index directory out."""
from __future__ import annotations

import argparse
import re
import sys
import time
from collections import Counter
from pathlib import Path

from velmora_cli.about import ABOUT, describe, write_about
from velmora_cli.annotations import read_annotations
from velmora_cli.genes import read_genes
from velmora_cli.ontology_files import ONTOLOGY_FILES, write_ontology
from velmora_cli.errors import USAGE_ERROR, CliError
from velmora_cli.files import require_regular_file, write_pairs
from velmora_cli.ontology import closure, read_ontology
from velmora_cli.outputs import AtomicOutputs

CLOSURE, ASSOCIATIONS, FREQUENCIES, NAMES, RETIRED, SYNONYMS = (
    "closure.csv", "associations.csv", "frequencies.csv", "names.csv",
    "retired.csv", "synonyms.csv")
CALIBRATIONS = "calibration-*.bin"  # velmora calibrate's, see calibrate.py
OUTPUTS = (CLOSURE, ASSOCIATIONS, FREQUENCIES, NAMES, RETIRED, SYNONYMS, ABOUT,
           *ONTOLOGY_FILES)


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--ontology", required=True, metavar="OBO",
                        help="the ontology in OBO format (e.g. hp.obo)")
    sets = parser.add_mutually_exclusive_group(required=True)
    sets.add_argument("--annotations", metavar="FILE",
                      help="HPOA file (e.g. phenotype.hpoa) or a two-column "
                           "set_id,term table")
    sets.add_argument("--genes", metavar="FILE",
                      help="HPO's genes_to_phenotype.txt: one set per gene "
                           "(NCBIGene:ID, named by its symbol) instead of "
                           "diseases; --sources picks by the disease the "
                           "row comes from")
    parser.add_argument("--out", required=True, metavar="DIR",
                        help="directory to write closure.csv, "
                             "associations.csv, frequencies.csv, names.csv "
                             "and retired.csv to")
    parser.add_argument("--aspects", default="all", metavar="LETTERS",
                        help="HPOA aspects to keep, comma-separated (P: "
                             "phenotypic abnormalities, C: onset, I: "
                             "inheritance, M: modifiers), or 'all' (default: "
                             "all, which ranks best on simulated patients: see "
                             "the documentation's benchmarks page)")
    parser.add_argument("--sources", default="all", metavar="PREFIXES",
                        help="HPOA database prefixes to keep, e.g. OMIM,ORPHA "
                             "(default: all)")
    parser.add_argument("--list-ids", action="store_true",
                        help="list every mapped and every dropped term id")
    parser.add_argument("--verbose", "-v", action="store_true",
                        help="also report where the time went")


def _choice(option: str, text: str) -> set[str] | None:
    """The values of --aspects or --sources, upper case (the file's are
    compared so too), or None for 'all'."""
    values = {part.upper() for part in re.split(r"[,\s]+", text) if part}
    if not values:
        raise CliError("no value given (comma-separated values, or 'all')",
                       option, status=USAGE_ERROR)
    return None if values == {"ALL"} else values


def _recorded(values: set[str] | None) -> str:
    """--aspects or --sources as index.json keeps them: 'all' or 'C,P'."""
    return "all" if values is None else ",".join(sorted(values))


def _list(counts: Counter[str]) -> str:
    return ", ".join(f"{term} ({rows})" for term, rows in sorted(counts.items()))


def run(args: argparse.Namespace) -> int:
    times = [("start", time.perf_counter())]
    aspects = _choice("--aspects", args.aspects)
    sources = _choice("--sources", args.sources)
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
    _report(args, out, ancestors, annotations, times)
    return 0


def _read_sets(args: argparse.Namespace, ontology, aspects, sources):
    """The sets of --annotations (diseases) or of --genes."""
    if args.genes is None:
        return read_annotations(args.annotations, ontology,
                                aspects=aspects, sources=sources)
    if aspects is not None:
        raise CliError("--aspects applies to HPOA files; a genes_to_phenotype "
                       "table has no aspect column", "--aspects",
                       status=USAGE_ERROR)
    return read_genes(args.genes, ontology, sources=sources)


def write_frequencies(handle, frequencies: dict[tuple[str, str], float]) -> None:
    """set_id,term,frequency rows, no header, sorted as associations.csv;
    repr() of a float reads back as the same float."""
    write_pairs(handle, ((set_id, term, repr(value)) for (set_id, term), value
                         in sorted(frequencies.items())))


def _report(args, out, ancestors, annotations, times) -> None:
    say = lambda text: print(f"velmora prepare: {text}", file=sys.stderr)
    rows = sum(len(a) for a in ancestors.values())
    pairs = sum(len(t) for t in annotations.sets.values())
    say(f"wrote {out}: {len(ancestors)} terms ({rows} closure rows), "
        f"{len(annotations.sets)} sets ({pairs} set-term rows)")
    mapped, dropped = annotations.mapped, annotations.dropped
    say(f"mapped {len(mapped)} retired ids to their current terms "
        f"({sum(mapped.values())} rows); dropped {len(dropped)} ids that are "
        f"obsolete without replacement or unknown ({sum(dropped.values())} rows)"
        + ("" if args.list_ids or not (mapped or dropped)
           else "; --list-ids lists them"))
    if args.list_ids:
        say(f"mapped: {_list(mapped) or 'none'}")
        say(f"dropped: {_list(dropped) or 'none'}")
    if annotations.frequencies or annotations.bad_frequencies:
        say(f"kept {len(annotations.frequencies)} frequencies"
            + (f"; {annotations.bad_frequencies} rows have a frequency that "
               f"does not parse, kept as unknown (first: "
               f"{annotations.first_bad_frequency})"
               if annotations.bad_frequencies else ""))
    skipped = [(annotations.negated, "NOT rows"),
               (annotations.other_aspect, "rows of other aspects"),
               (annotations.other_source, "rows of other sources")]
    if any(count for count, _ in skipped):
        say("skipped " + ", ".join(f"{count} {what}" for count, what in skipped if count))
    if args.verbose:
        say("time: " + ", ".join(
            f"{name} {end - start:.2f}s" for (_, start), (name, end)
            in zip(times, times[1:])) + f"; total {times[-1][1] - times[0][1]:.2f}s")


EXAMPLES = """\
examples:
  velmora prepare --ontology hp.obo --annotations phenotype.hpoa --out hpo
  velmora prepare --ontology hp.obo --annotations phenotype.hpoa --out hpo-omim \\
                  --sources OMIM --aspects P
  velmora prepare --ontology hp.obo --annotations my_sets.csv --out mine
  velmora prepare --ontology hp.obo --genes genes_to_phenotype.txt --out genes

DIR receives closure.csv, associations.csv, frequencies.csv, names.csv,
synonyms.csv, retired.csv, the ontology's parents.csv, definitions.csv and
other_synonyms.csv, and index.json (the ontology's data-version and the annotation
file's date), all at once or not at all."""
