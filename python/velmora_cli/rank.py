"""`velmora rank`: the sets of an index directory, best match first, for
one profile of terms or for a file of profiles."""
from __future__ import annotations

import argparse
import json
import sys
from collections.abc import Iterator
from dataclasses import dataclass
from functools import cached_property
from pathlib import Path
from typing import Any

import velmora

from velmora_cli.about import read_about
from velmora_cli.calibrate import load_calibration
from velmora_cli.errors import USAGE_ERROR, CliError, unreadable
from velmora_cli.files import opened_text, read_pairs
from velmora_cli.normalize import Normalizer
from velmora_cli.pairwise import add_table_options, threads_option, write_table
from velmora_cli.prepare import ASSOCIATIONS, CLOSURE, NAMES, RETIRED, SYNONYMS
from velmora_cli.profiles import ProfileTable, separator, split_terms


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--index", required=True, metavar="DIR",
                        help="directory written by velmora prepare (or any "
                             "directory with closure.csv and associations.csv)")
    which = parser.add_mutually_exclusive_group(required=True)
    which.add_argument("--profile", metavar="TERMS",
                       help="the profile's terms, comma-separated")
    which.add_argument("--profiles", metavar="FILE",
                       help="many profiles: a CSV or TSV table, long (profile "
                            "id, term) or wide (profile id, terms), with or "
                            "without a header row")
    parser.add_argument("--sep", metavar="CHAR",
                        help="the table's separator: tab, comma, semicolon or "
                             "a character (default: detected)")
    parser.add_argument("--id-column", metavar="NAME_OR_NUMBER",
                        help="the column of profile ids (a header name, or a "
                             "number from 1)")
    parser.add_argument("--term-column", metavar="NAME_OR_NUMBER",
                        help="the column of terms; other columns are ignored")
    parser.add_argument("--strict", action="store_true",
                        help="refuse terms not written as the index's ids "
                             "(names, retired ids, HP:1166) instead of "
                             "reading them as their ids")
    parser.add_argument("--top", type=int, default=20, metavar="N",
                        help="show the N best sets (default 20; 0 for all)")
    add_measure_options(parser)
    parser.add_argument("--pvalues", action="store_true",
                        help="add each set's p-value and Benjamini-Hochberg "
                             "q-value and rank by p-value (needs velmora "
                             "calibrate for the measure)")
    parser.add_argument("--format", choices=("table", "tsv", "json"),
                        default="table", help="output format (default table)")
    parser.add_argument("--matrix", metavar="FILE.npy",
                        help="with --profiles: write every profile's score "
                             "against every set as a profiles x sets array "
                             "to FILE.npy, the profile ids to "
                             "FILE.profiles.txt and the set ids to "
                             "FILE.sets.txt (--top and --format do not apply)")
    add_table_options(parser)


def add_measure_options(parser: argparse.ArgumentParser) -> None:
    """--measure, --combine and --ic-source, as measure_of() reads them."""
    parser.add_argument("--measure", choices=MEASURES,
                        default=DEFAULT_MEASURE,
                        help="jaccard or simgic: set-level, over the closure "
                             "expansions; resnik, lin, jc, rel: term "
                             "similarities combined by --combine; phenomizer: "
                             f"resnik combined by funSimAvg (default {DEFAULT_MEASURE} "
                             "with funSimAvg, the best on simulated patients: see "
                             "benchmarks/results.md; the README gives every "
                             "formula)")
    parser.add_argument("--combine", choices=COMBINES, default=None,
                        help="how term similarities make a set's score, for "
                             "resnik, lin, jc and rel (default funSimAvg)")
    parser.add_argument("--ic-source", default=None, metavar="PREFIX",
                        help="count information content over the sets whose "
                             "id starts with PREFIX, e.g. OMIM (default: all "
                             "sets)")


# The measures and combinations of TermSetIndex.rank.
MEASURES = ("jaccard", "simgic", "resnik", "lin", "jc", "rel", "phenomizer")
COMBINES = ("funSimAvg", "funSimMax", "bma")
DEFAULT_MEASURE = "rel"


# Profiles ranked per TermSetIndex.rank_many call: small enough for the
# progress bar to move, large enough to keep every core busy.
_CHUNK = 256


@dataclass
class Match:
    set_id: str
    score: float
    profile_size: int  # terms of the profile with their ancestors
    set_size: int      # terms of the set with their ancestors
    p_value: float | None = None  # with --pvalues
    q_value: float | None = None


def open_index(directory: Path) -> Any:
    """The index over the directory's association and closure files."""
    files = [directory / ASSOCIATIONS, directory / CLOSURE]
    for path in files:
        if not path.is_file():
            raise CliError("no such file (is --index a directory written by "
                           "velmora prepare?)", path, status=USAGE_ERROR)
        try:
            with open(path, "rb"):
                pass
        except OSError as error:
            raise unreadable(path, error) from None
    return velmora.TermSetIndex(str(files[0]), str(files[1]))


class Ranker:
    def __init__(self, directory: Path):
        self.directory = directory
        self.index = open_index(directory)
        self.names = self._table(NAMES)
        self.changes: dict[str, str] = {}  # given -> id, over every profile
        self.pvalues = False

    def _table(self, name: str) -> dict[str, str]:
        path = self.directory / name
        if not path.is_file():
            return {}
        return {key: value for key, value, _ in read_pairs(path)}

    @cached_property
    def known_terms(self) -> frozenset[str]:
        return frozenset(self.index.terms())

    @cached_property
    def _set_sizes(self) -> dict[str, int]:
        return dict(zip(self.index.set_ids(), self.index.set_sizes()))

    @cached_property
    def normalizer(self) -> Normalizer:
        synonyms: dict[str, list[str]] = {}
        path = self.directory / SYNONYMS
        if path.is_file():
            for term, synonym, _ in read_pairs(path):
                synonyms.setdefault(term, []).append(synonym)
        retired = {old: new or None for old, new in self._table(RETIRED).items()}
        return Normalizer(self.known_terms, self.names, synonyms, retired)

    def resolve(self, terms: list[str], where: tuple[str, int | None],
                strict: bool) -> list[str]:
        """The profile's terms as ids of the index; a term that does not
        resolve, or with `strict` one that is not written as its id, is an
        error naming `where`."""
        ids, changes, unknown = self.normalizer.normalize(terms)
        problems = {u.term: str(u) for u in unknown}
        if strict:
            problems.update((given.strip(), self._change(given, term))
                            for given, term in changes)
        if problems:
            listed = [problems[t] for t in dict.fromkeys(t.strip() for t in terms)
                      if t in problems]  # in the profile's order
            raise CliError("unknown terms in the profile: " + ", ".join(listed),
                           *where, status=USAGE_ERROR if where[0] == "--profile" else 1)
        self.changes.update(changes)
        return ids

    def _change(self, given: str, term: str) -> str:
        name = self.names.get(term)
        named = f"{term}, {name}" if name else term
        if self.normalizer.is_retired(given):
            return f"{given} (retired: use {named})"
        return f"{given} (written as {named})"

    def report_changes(self) -> None:
        """Says once what the normaliser read as another id."""
        if not self.changes:
            return
        shown = [f"{given!r} as {term}" for given, term in list(self.changes.items())[:5]]
        more = len(self.changes) - len(shown)
        print(f"velmora rank: read {len(self.changes)} terms as the index's ids: "
              + ", ".join(shown) + (f" and {more} more" if more else "")
              + " (--strict refuses them)", file=sys.stderr)

    def matches(self, terms: list[str], ranked: list[tuple[Any, ...]]) -> list[Match]:
        profile_size = self.index.expansion_size(terms)
        return [Match(set_id, score, profile_size, self._set_sizes[set_id], *tests)
                for set_id, score, *tests in ranked]

    def use_calibration(self, how: dict[str, str | None]) -> None:
        """Ranks by p-value from now on, with the directory's calibration."""
        self.pvalues = True
        load_calibration(self.index, self.directory, how)

    def check_measure(self, how: dict[str, str | None]) -> None:
        """A usage error unless `how` (rank()'s measure, combine and
        ic_source) fits this index."""
        try:
            self.index.rank([], top=1, **how)
        except ValueError as error:
            raise CliError(str(error), status=USAGE_ERROR) from None

    def rank(self, terms: list[str], top: int,
             how: dict[str, str | None]) -> list[Match]:
        ranked = self.index.rank(terms, top=top if top > 0 else None, **how,
                                 pvalues=self.pvalues)
        return self.matches(terms, ranked)

    def rank_many(self, profiles: list[list[str]], top: int,
                  how: dict[str, str | None],
                  threads: int | None = None) -> list[list[Match]]:
        ranked = self.index.rank_many(profiles, top=top if top > 0 else None,
                                      threads=threads, **how,
                                      pvalues=self.pvalues)
        return [self.matches(terms, r) for terms, r in zip(profiles, ranked)]

    def header(self, how: dict[str, str | None]) -> str:
        """Which measure ranks, and which annotations the index holds."""
        about = read_about(self.directory)
        aspects = about.get("aspects", "not recorded")
        measure = " ".join(filter(None, (how["measure"], how["combine"])))
        if how["ic_source"]:
            measure += f" (IC over {how['ic_source']})"
        return (f"measure {measure}" + (", by p-value" if self.pvalues else "")
                + f"; index aspects {aspects}")


def _as_dict(match: Match, names: dict[str, str]) -> dict[str, Any]:
    row = {"set_id": match.set_id, "name": names.get(match.set_id, ""),
           "score": match.score, "profile_size": match.profile_size,
           "set_size": match.set_size}
    if match.p_value is not None:
        row.update(p_value=match.p_value, q_value=match.q_value)
    return row


def _print_table(matches: list[Match], names: dict[str, str],
                 profile_id: str | None) -> None:
    if profile_id is not None:
        print(f"# profile {profile_id}")
    if matches:
        print(f"profile with ancestors: {matches[0].profile_size} terms")
    tests = bool(matches) and matches[0].p_value is not None
    width = max([len("set id")] + [len(m.set_id) for m in matches])
    print(f"{'rank':>4}  {'score':>6}  " + (f"{'p-value':>8}  {'q-value':>8}  " if tests else "")
          + f"{'set id':<{width}}  {'size':>5}  name")
    for rank, m in enumerate(matches, start=1):
        print(f"{rank:>4}  {m.score:6.4f}  "
              + (f"{m.p_value:8.2g}  {m.q_value:8.2g}  " if tests else "")
              + f"{m.set_id:<{width}}  {m.set_size:>5}  {names.get(m.set_id, '')}")


def _tsv(*fields: object) -> str:
    return "\t".join(str(f).replace("\t", " ") for f in fields)


def measure_of(args: argparse.Namespace) -> dict[str, str | None]:
    return {"measure": args.measure, "combine": args.combine,
            "ic_source": args.ic_source}


def _tsv_tests(args: argparse.Namespace, m: Match | None = None) -> tuple[object, ...]:
    """The p_value and q_value columns, with --pvalues."""
    if not args.pvalues:
        return ()
    return ("p_value", "q_value") if m is None else (repr(m.p_value), repr(m.q_value))


def _print_header(args: argparse.Namespace, ranker: Ranker) -> None:
    # tsv and json keep their layout for the programs that read them.
    if args.format == "table":
        print(f"# {ranker.header(measure_of(args))}")


def run(args: argparse.Namespace) -> int:
    if args.top < 0:
        raise CliError(f"--top must be 0 (all) or more, not {args.top}",
                       "--top", status=USAGE_ERROR)
    threads_option(args.threads)
    if args.matrix is not None and args.profiles is None:
        raise CliError("--matrix needs --profiles", "--matrix",
                       status=USAGE_ERROR)
    sep = separator(args.sep) if args.sep else None
    ranker = Ranker(Path(args.index))
    ranker.check_measure(measure_of(args))
    if args.pvalues:
        ranker.use_calibration(measure_of(args))
    if args.profile is not None:
        terms = split_terms(args.profile, ranker.normalizer)
        if not terms:
            raise CliError("empty profile", "--profile", status=USAGE_ERROR)
        terms = ranker.resolve(terms, ("--profile", None), args.strict)
        ranker.report_changes()
        matches = ranker.rank(terms, args.top, measure_of(args))
        _print_header(args, ranker)
        if args.format == "json":
            print(json.dumps([_as_dict(m, ranker.names) for m in matches]))
        elif args.format == "tsv":
            print(_tsv("rank", "set_id", "name", "score", "profile_size", "set_size",
                       *_tsv_tests(args)))
            for rank, m in enumerate(matches, start=1):
                print(_tsv(rank, m.set_id, ranker.names.get(m.set_id, ""),
                           repr(m.score), m.profile_size, m.set_size,
                           *_tsv_tests(args, m)))
        else:
            _print_table(matches, ranker.names, None)
        return 0
    table = ProfileTable(args.profiles, ranker.normalizer, sep=sep,
                         id_column=args.id_column, term_column=args.term_column)
    for note in table.notes:
        print(f"velmora rank: {args.profiles}: {note}", file=sys.stderr)
    profiles = [(p.profile_id,
                 ranker.resolve(p.terms, (args.profiles, p.line), args.strict),
                 p.line) for p in table.profiles]
    ranker.report_changes()
    if args.matrix is not None:
        return _score_matrix(args, ranker, profiles)
    return _rank_many(args, ranker, profiles)


def _score_matrix(args: argparse.Namespace, ranker: Ranker,
                  profiles: list[tuple[str, list[str], int]]) -> int:
    index = ranker.index

    def blocks() -> Iterator[tuple[Any, int]]:
        for start in range(0, len(profiles), _CHUNK):
            chunk = [terms for _, terms, _ in profiles[start:start + _CHUNK]]
            yield index.scores(chunk, threads=args.threads, dtype=args.dtype,
                               **measure_of(args)), len(chunk)

    write_table(Path(args.matrix), (len(profiles), len(index)), args.dtype,
                blocks(), len(profiles), "profile",
                {"profiles": [profile_id for profile_id, _, _ in profiles],
                 "sets": index.set_ids()})
    print(f"velmora rank: {len(profiles):,} profiles x {len(index):,} sets "
          f"({args.measure}) written to {args.matrix}", file=sys.stderr)
    return 0


def _rank_many(args: argparse.Namespace, ranker: Ranker,
               profiles: list[tuple[str, list[str], int]]) -> int:
    from tqdm import tqdm

    _print_header(args, ranker)
    if args.format == "tsv":
        print(_tsv("profile_id", "rank", "set_id", "name", "score",
                   "profile_size", "set_size", *_tsv_tests(args)))
    progress = tqdm(total=len(profiles), desc="profiles", unit="profile",
                    file=sys.stderr, disable=not sys.stderr.isatty())
    with progress:
        for start in range(0, len(profiles), _CHUNK):
            chunk = profiles[start:start + _CHUNK]
            ranked = ranker.rank_many([terms for _, terms, _ in chunk],
                                      args.top, measure_of(args), args.threads)
            for (profile_id, _, _), matches in zip(chunk, ranked):
                _print_many(args, ranker, profile_id, matches)
            progress.update(len(chunk))
    return 0


def _print_many(args: argparse.Namespace, ranker: Ranker, profile_id: str,
                matches: list[Match]) -> None:
    if args.format == "json":
        print(json.dumps({"profile_id": profile_id, "results":
                          [_as_dict(m, ranker.names) for m in matches]}))
    elif args.format == "tsv":
        for rank, m in enumerate(matches, start=1):
            print(_tsv(profile_id, rank, m.set_id,
                       ranker.names.get(m.set_id, ""), repr(m.score),
                       m.profile_size, m.set_size, *_tsv_tests(args, m)))
    else:
        _print_table(matches, ranker.names, profile_id)
        print()
