"""`velmora rank`: the sets of an index directory, best match first, for
one profile of terms or for a file of profiles."""
from __future__ import annotations

import argparse
import json
import os
import re
import sys
import tempfile
from collections.abc import Iterator
from dataclasses import dataclass
from functools import cached_property
from pathlib import Path
from typing import Any

import velmora

from velmora_cli.errors import USAGE_ERROR, CliError, unreadable
from velmora_cli.files import opened_text, read_pairs, write_pairs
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
    parser.add_argument("--top", type=int, default=20, metavar="N",
                        help="show the N best sets (default 20; 0 for all)")
    parser.add_argument("--format", choices=("table", "tsv", "json"),
                        default="table", help="output format (default table)")


@dataclass
class Match:
    set_id: str
    score: float
    profile_size: int  # terms of the profile with their ancestors
    set_size: int      # terms of the set with their ancestors


class _RunIndex:
    """Stands in for velmora.TermSetIndex on a module without it: each query
    is one velmora.run over a copy of the association file to which the
    profile is added as the set "set1"."""

    def __init__(self, association_file: str, closure_file: str):
        self._associations = association_file
        self._closure = closure_file
        data = Path(association_file).read_bytes()
        if data.startswith(b"set1,") or b"\nset1," in data:
            raise CliError('a set is named "set1", which this version '
                           "reserves for the profile", association_file)
        self._data = data if data.endswith(b"\n") or not data else data + b"\n"

    @cached_property
    def _terms(self) -> set[str]:
        return {term for term, _, _ in read_pairs(self._closure)}

    def records(self, terms: list[str]) -> list[Any]:
        for term in terms:
            if term not in self._terms:
                raise KeyError(term)
        with tempfile.TemporaryDirectory(prefix="velmora-") as scratch:
            path = os.path.join(scratch, ASSOCIATIONS)
            with open(path, "wb") as handle:
                handle.write(self._data)
            with open(path, "a", encoding="utf-8", newline="") as handle:
                write_pairs(handle, [("set1", term) for term in terms])
            records = velmora.run(path, self._closure)
        return [r for r in records if r.get_set_id() != "set1"]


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
    index_type = getattr(velmora, "TermSetIndex", _RunIndex)
    return index_type(str(files[0]), str(files[1]))


class Ranker:
    def __init__(self, directory: Path):
        self.directory = directory
        self.index = _open_index(directory)
        self.names = self._table(NAMES)

    def _table(self, name: str) -> dict[str, str]:
        path = self.directory / name
        if not path.is_file():
            return {}
        return {key: value for key, value, _ in read_pairs(path)}

    @cached_property
    def known_terms(self) -> set[str]:
        return {term for term, _, _ in read_pairs(self.directory / CLOSURE)}

    def rank(self, terms: list[str], top: int, where: tuple[str, int | None]) -> list[Match]:
        try:
            records = self.index.records(terms)
        except KeyError:
            raise self._unknown(terms, where) from None
        matches = [Match(r.get_set_id(), r.get_best_score(),
                         len(r.get_subject_termset()),
                         len(r.get_object_termset()))
                   for r in records]
        matches.sort(key=lambda m: (-m.score, m.set_id))
        return matches[:top] if top > 0 else matches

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
        matches = ranker.rank(terms, args.top, ("--profile", None))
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
    if args.format == "tsv":
        print(_tsv("profile_id", "rank", "set_id", "name", "score",
                   "profile_size", "set_size"))
    progress = tqdm(profiles, desc="profiles", unit="profile", file=sys.stderr,
                    disable=not sys.stderr.isatty())
    for profile_id, terms, line in progress:
        matches = ranker.rank(terms, args.top, (args.profiles, line))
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
    return 0
