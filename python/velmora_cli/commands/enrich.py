"""`velmora enrich`: over-representation by the hypergeometric test, from
the shell (TermSetIndex.enriched_terms and enriched_sets from Python)."""
from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path
from typing import Any

from velmora._errors import USAGE_ERROR, InputError
from velmora._phenopackets import read_profiles
from velmora_cli.inputs.candidates import read_candidates
from velmora_cli.inputs.tables import ProfileTable, split_terms


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--index", required=True, metavar="DIR",
                        help="directory written by velmora prepare")
    which = parser.add_mutually_exclusive_group(required=True)
    which.add_argument("--profile", metavar="TERMS",
                       help="one profile: which sets share more of its terms "
                            "than chance")
    which.add_argument("--profiles", metavar="FILE",
                       help="a group of profiles (a table as for velmora "
                            "rank): which terms they hold more often than "
                            "the index's sets")
    which.add_argument("--phenopackets", nargs="+", metavar="FILE_OR_DIR",
                       help="a group of phenopackets, as --profiles")
    which.add_argument("--sets", metavar="FILE",
                       help="a group of the index's sets (e.g. genes), one a "
                            "line by id or name: which terms they hold more "
                            "often than the other sets")
    parser.add_argument("--top", type=int, default=20, metavar="N",
                        help="show the N best (default 20; 0 for all)")
    parser.add_argument("--format", choices=("table", "tsv", "json"),
                        default="table", help="output format (default table)")


def run(args: argparse.Namespace) -> int:
    from velmora_cli.commands.rank import Ranker

    if args.top < 0:
        raise InputError(f"--top must be 0 (all) or more, not {args.top}",
                       "--top", status=USAGE_ERROR)
    ranker = Ranker(Path(args.index), "velmora enrich", options=())
    index = ranker.index
    if args.profile is not None:
        terms = ranker.resolve(split_terms(args.profile, ranker.normalizer),
                               False)
        if not terms:
            raise InputError("empty profile", "--profile", status=USAGE_ERROR)
        ranker.report_changes()
        rows = index.enriched_sets(terms, top=args.top or None)
        _print(args.format, rows, "set_id", ranker.names)
        return 0
    group: list[Any]
    if args.sets is not None:
        group = sorted(read_candidates(args.sets, index.set_ids(), ranker.names,
                                       "velmora enrich", "entries"))
    else:
        read = (read_profiles(args.phenopackets) if args.phenopackets
                else ProfileTable(args.profiles, ranker.normalizer).profiles)
        group = [ranker.resolve(p.terms, False, p, args.profiles)
                 for p in read]
        ranker.report_changes()
    rows = index.enriched_terms(group)
    _print(args.format, rows[:args.top or None], "term", ranker.names)
    print(f"velmora enrich: {len(rows)} terms tested in a group of "
          f"{len(group)}", file=sys.stderr)
    return 0


def _print(output_format: str, rows: list[Any], key: str,
           names: dict[str, str]) -> None:
    records = [{key: getattr(row, key), "name": names.get(getattr(row, key), ""),
                **{k: v for k, v in row._asdict().items() if k != key}}
               for row in rows]
    if output_format == "json":
        print(json.dumps(records, ensure_ascii=False))
        return
    if not records:
        return
    columns = list(records[0])
    if output_format == "tsv":
        print("\t".join(columns))
        for record in records:
            print("\t".join(_cell(record[c]) for c in columns))
        return
    cells = [[_cell(record[c], short=True) for c in columns] for record in records]
    widths = [max(len(c), *(len(row[i]) for row in cells))
              for i, c in enumerate(columns)]
    for row in [columns, *cells]:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths))
              .rstrip())


def _cell(value: Any, short: bool = False) -> str:
    if isinstance(value, float):
        return f"{value:.3g}" if short else repr(value)
    return " ".join(str(value).split())


EXAMPLES = """\
examples:
  velmora enrich --index hpo --profiles cohort.tsv --top 10
  velmora enrich --index hpo-genes --sets my_genes.txt
  velmora enrich --index hpo-genes --profile HP:0001166,HP:0001519

Terms count with their ancestors.  A group of profiles is compared with the
index's sets (and joins them as the population); a group of sets with the
other sets; one profile's terms with each set's, among all the index's terms.
p: the hypergeometric P(X >= count); q: Benjamini-Hochberg over all tests."""
