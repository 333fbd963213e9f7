"""`velmora prepare`: an ontology and an annotation table in, the files of
an index directory out (velmora._prepare does the work)."""
from __future__ import annotations

import argparse
import sys
from collections import Counter

from velmora._prepare import build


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



def _list(counts: Counter[str]) -> str:
    return ", ".join(f"{term} ({rows})" for term, rows in sorted(counts.items()))



def run(args: argparse.Namespace) -> int:
    built = build(args)
    _report(args, built.out, built.ancestors, built.annotations, built.times)
    return 0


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
