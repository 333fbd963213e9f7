"""`velmora rank`: the sets of an index directory, best match first, for
one profile of terms or for a file of profiles."""
from __future__ import annotations

import argparse
import json
import re
import sys
from collections.abc import Iterator
from dataclasses import dataclass
from functools import cached_property
from pathlib import Path
from typing import Any

import velmora

from velmora_cli.errors import USAGE_ERROR, CliError, unreadable
from velmora_cli.files import opened_text, read_pairs
from velmora_cli.prepare import ASSOCIATIONS, CLOSURE, NAMES, RETIRED


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--index", required=True, metavar="DIR",
                        help="directory written by velmora prepare (or any "
                             "directory with closure.csv and associations.csv)")
    which = parser.add_mutually_exclusive_group(required=True)
    which.add_argument("--profile", metavar="TERMS",
                       help="the profile's terms, comma-separated")
    which.add_argument("--profiles", metavar="FILE",
                       help="many profiles: a profile_id,term table, or one "
                            "profile per line (terms separated by commas or "
                            "blanks, optionally after a profile id and a tab)")
    parser.add_argument("--top", type=_count, default=20, metavar="N",
                        help="show the N best sets (default 20; 0 for all)")
    parser.add_argument("--measure", choices=MEASURES,
                        default="jaccard",
                        help="jaccard: Jaccard similarity of the closure "
                             "expansions; phenomizer: best-match average of "
                             "Resnik similarities (default jaccard)")
    parser.add_argument("--format", choices=("table", "tsv", "json"),
                        default="table", help="output format (default table)")


def _count(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = -1
    if value < 0:
        raise argparse.ArgumentTypeError(f"must be a whole number, 0 or more, not {text!r}")
    return value


# The measures of TermSetIndex.rank.
MEASURES = ("jaccard", "phenomizer")


# Profiles ranked per TermSetIndex.rank_many call: small enough for the
# progress bar to move, large enough to keep every core busy.
_CHUNK = 256


@dataclass
class Match:
    set_id: str
    score: float
    profile_size: int  # terms of the profile with their ancestors
    set_size: int      # terms of the set with their ancestors


def _open_index(directory: Path) -> Any:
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
        self.index = _open_index(directory)
        self.names = self._table(NAMES)
        self._set_sizes: dict[str, int] = {}

    def _table(self, name: str) -> dict[str, str]:
        path = self.directory / name
        if not path.is_file():
            return {}
        return {key: value for key, value, _ in read_pairs(path)}

    @cached_property
    def closure(self) -> dict[str, set[str]]:
        rows: dict[str, set[str]] = {}
        for term, ancestor, _ in read_pairs(self.directory / CLOSURE):
            rows.setdefault(term, set()).add(ancestor)
        return rows

    @cached_property
    def known_terms(self) -> set[str]:
        return set(self.closure)

    @cached_property
    def _records(self) -> dict[str, Any]:
        # The records of an empty profile: only their object sets are read,
        # and only for the sets that are shown.
        return {r.get_set_id(): r for r in self.index.records([])}

    def set_size(self, set_id: str) -> int:
        size = self._set_sizes.get(set_id)
        if size is None:
            size = len(self._records[set_id].get_object_termset())
            self._set_sizes[set_id] = size
        return size

    def check_terms(self, terms: list[str], where: tuple[str, int | None]) -> None:
        if any(term not in self.known_terms for term in terms):
            raise self._unknown(terms, where)

    def matches(self, terms: list[str], ranked: list[tuple[str, float]]) -> list[Match]:
        profile_size = len(set().union(*(self.closure[t] for t in terms)))
        return [Match(set_id, score, profile_size, self.set_size(set_id))
                for set_id, score in ranked]

    def rank(self, terms: list[str], top: int, where: tuple[str, int | None],
             measure: str) -> list[Match]:
        self.check_terms(terms, where)
        ranked = self.index.rank(terms, top=top if top > 0 else None,
                                 measure=measure)
        return self.matches(terms, ranked)

    def rank_many(self, profiles: list[list[str]], top: int,
                  measure: str) -> list[list[Match]]:
        ranked = self.index.rank_many(profiles, top=top if top > 0 else None,
                                      measure=measure)
        return [self.matches(terms, r) for terms, r in zip(profiles, ranked)]

    def _unknown(self, terms: list[str], where: tuple[str, int | None]) -> CliError:
        retired = self._table(RETIRED)
        problems = []
        for term in terms:
            if term in self.known_terms:
                continue
            current = retired.get(term)
            if current:
                name = self.names.get(current)
                problems.append(f"{term} (retired: use {current}"
                                + (f", {name})" if name else ")"))
            elif term in retired:
                problems.append(f"{term} (obsolete, no replacement)")
            else:
                problems.append(f"{term} (not in the index)")
        return CliError("unknown terms in the profile: " + ", ".join(problems),
                        *where, status=USAGE_ERROR if where[0] == "--profile" else 1)


_SPLIT = re.compile(r"[,\s]+")


def _split_terms(text: str) -> list[str]:
    return [term for term in _SPLIT.split(text.strip()) if term]


def _profiles_from_file(path: str, ranker: Ranker) -> Iterator[tuple[str, list[str], int]]:
    """(profile id, terms, line) of every profile of the file."""
    with opened_text(path) as handle:
        lines = [line.rstrip("\r\n") for line in handle]
    rows = [line for line in lines if line.strip()]
    if rows and all(row.count(",") == 1 and "\t" not in row for row in rows) \
            and rows[0].split(",")[0] not in ranker.known_terms:
        profiles: dict[str, list[str]] = {}
        first: dict[str, int] = {}
        for set_id, term, number in read_pairs(path):
            profiles.setdefault(set_id, []).append(term)
            first.setdefault(set_id, number)
        for profile_id, terms in profiles.items():
            yield profile_id, terms, first[profile_id]
        return
    for number, line in enumerate(lines, start=1):
        if not line.strip():
            continue
        profile_id, _, text = line.rpartition("\t")
        terms = _split_terms(text)
        if not terms:
            raise CliError("empty profile", path, number)
        yield profile_id.strip() or str(number), terms, number


def _as_dict(match: Match, names: dict[str, str]) -> dict[str, Any]:
    return {"set_id": match.set_id, "name": names.get(match.set_id, ""),
            "score": match.score, "profile_size": match.profile_size,
            "set_size": match.set_size}


def _print_table(matches: list[Match], names: dict[str, str],
                 profile_id: str | None) -> None:
    if profile_id is not None:
        print(f"# profile {profile_id}")
    if matches:
        print(f"profile with ancestors: {matches[0].profile_size} terms")
    width = max([len("set id")] + [len(m.set_id) for m in matches])
    print(f"{'rank':>4}  {'score':>6}  {'set id':<{width}}  {'size':>5}  name")
    for rank, m in enumerate(matches, start=1):
        print(f"{rank:>4}  {m.score:6.4f}  {m.set_id:<{width}}  "
              f"{m.set_size:>5}  {names.get(m.set_id, '')}")


def _tsv(*fields: object) -> str:
    return "\t".join(str(f).replace("\t", " ") for f in fields)


def run(args: argparse.Namespace) -> int:
    ranker = Ranker(Path(args.index))
    if args.profile is not None:
        terms = _split_terms(args.profile)
        if not terms:
            raise CliError("empty profile", "--profile", status=USAGE_ERROR)
        matches = ranker.rank(terms, args.top, ("--profile", None), args.measure)
        if args.format == "json":
            print(json.dumps([_as_dict(m, ranker.names) for m in matches]))
        elif args.format == "tsv":
            print(_tsv("rank", "set_id", "name", "score", "profile_size", "set_size"))
            for rank, m in enumerate(matches, start=1):
                print(_tsv(rank, m.set_id, ranker.names.get(m.set_id, ""),
                           repr(m.score), m.profile_size, m.set_size))
        else:
            _print_table(matches, ranker.names, None)
        return 0
    return _rank_many(args, ranker)


def _rank_many(args: argparse.Namespace, ranker: Ranker) -> int:
    from tqdm import tqdm

    profiles = list(_profiles_from_file(args.profiles, ranker))
    for _, terms, line in profiles:
        ranker.check_terms(terms, (args.profiles, line))
    if args.format == "tsv":
        print(_tsv("profile_id", "rank", "set_id", "name", "score",
                   "profile_size", "set_size"))
    progress = tqdm(total=len(profiles), desc="profiles", unit="profile",
                    file=sys.stderr, disable=not sys.stderr.isatty())
    with progress:
        for start in range(0, len(profiles), _CHUNK):
            chunk = profiles[start:start + _CHUNK]
            ranked = ranker.rank_many([terms for _, terms, _ in chunk],
                                      args.top, args.measure)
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
                       m.profile_size, m.set_size))
    else:
        _print_table(matches, ranker.names, profile_id)
        print()
