"""`velmora term` and `velmora search`: the ontology of an index directory,
read from the shell (TermSetIndex.ontology() from Python)."""
from __future__ import annotations

import argparse
import json
import math
import sys
from pathlib import Path
from typing import Any

from velmora._errors import USAGE_ERROR, InputError


def _index_option(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--index", required=True, metavar="DIR",
                        help="directory written by velmora prepare")
    parser.add_argument("--format", choices=("text", "json"), default="text",
                        help="output format (default text)")


def open_ontology(directory: str) -> tuple[Any, Any]:
    """The index of DIR and its ontology, or a InputError saying why not."""
    from velmora_cli.inputs.index import open_index

    index = open_index(Path(directory))
    try:
        return index, index.ontology()
    except ValueError as error:
        raise InputError(str(error), directory) from None


def _resolve(index: Any, given: str, directory: str) -> str:
    """A term as the index's id (any spelling normalize() reads); an
    unknown one is named with its closest ids or names."""
    from velmora._index_dir import dir_of

    try:
        ids, _ = index.normalize([given])
    except KeyError:
        unknown = dir_of(index).normalizer(index).unknown(given)
        raise InputError(f"unknown term: {unknown}; velmora search --index "
                         f"{directory} TEXT finds terms by part of a name",
                         status=USAGE_ERROR) from None
    return ids[0]


class Term:
    EXAMPLES = """\
examples:
  velmora term --index hpo HP:0001250
  velmora term --index hpo Arachnodactyly --descendants
  velmora term --index hpo HP:0001250 HP:0001263 --path

A term may be given as its id, a short id (HP:1250), its name, an EXACT
synonym or a retired id."""

    @staticmethod
    def add_arguments(parser: argparse.ArgumentParser) -> None:
        parser.add_argument("terms", nargs="+", metavar="TERM",
                            help="terms to show (ids, names or synonyms)")
        _index_option(parser)
        parser.add_argument("--ancestors", action="store_true",
                            help="also list every ancestor")
        parser.add_argument("--descendants", action="store_true",
                            help="also list every descendant")
        parser.add_argument("--path", action="store_true",
                            help="with two terms: the shortest is_a path "
                                 "between them and their most informative "
                                 "common ancestor")

    @staticmethod
    def run(args: argparse.Namespace) -> int:
        index, ontology = open_ontology(args.index)
        terms = [_resolve(index, given, args.index) for given in args.terms]
        if args.path and len(terms) != 2:
            raise InputError("--path needs exactly two terms", "--path",
                           status=USAGE_ERROR)
        records = [_describe(ontology, term, args) for term in terms]
        if args.path:
            records.append(_path(ontology, *terms))
        if args.format == "json":
            print(json.dumps(records if len(records) > 1 else records[0],
                             ensure_ascii=False))
        else:
            print("\n\n".join(_text(ontology, record) for record in records))
        return 0


def _describe(ontology: Any, term: str, args: argparse.Namespace) -> dict[str, Any]:
    record = {"id": term, "name": ontology.name(term),
              "definition": ontology.definition(term),
              "synonyms": ontology.synonyms(term),
              "parents": ontology.parents(term),
              "children": ontology.children(term),
              # None where no set holds the term (JSON has no infinity)
              "information_content": _finite(ontology.information_content(term))}
    if args.ancestors:
        record["ancestors"] = ontology.ancestors(term)
    if args.descendants:
        record["descendants"] = ontology.descendants(term)
    return record


def _finite(value: float) -> float | None:
    return value if math.isfinite(value) else None


def _path(ontology: Any, a: str, b: str) -> dict[str, Any]:
    mica = ontology.most_informative_common_ancestor(a, b)
    try:
        path = ontology.path(a, b)
    except ValueError:  # no common ancestor: under two roots
        path = None
    return {"path": path,
            "most_informative_common_ancestor": mica[0] if mica else None,
            "information_content": mica[1] if mica else None}


def _named(ontology: Any, term: str) -> str:
    name = ontology.name(term)
    return f"{term} {name}" if name else term


def _text(ontology: Any, record: dict[str, Any]) -> str:
    if "path" in record:
        lines = ["path: " + (" > ".join(_named(ontology, t) for t in record["path"])
                             if record["path"] else "none (no common ancestor)")]
        mica = record["most_informative_common_ancestor"]
        lines.append("most informative common ancestor: " + (
            f"{_named(ontology, mica)} ({record['information_content']:.3f} bits)"
            if mica else "none"))
        return "\n".join(lines)
    lines = [_named(ontology, record["id"])]
    # One line a field: a definition may hold a line break (HP:0430046's).
    if record["definition"]:
        lines.append("  definition: " + " ".join(record["definition"].split()))
    if record["synonyms"]:
        lines.append("  synonyms: " + "; ".join(" ".join(s.split())
                                                for s in record["synonyms"]))
    ic = record["information_content"]
    lines.append("  information content: " + (
        f"{ic:.3f} bits" if ic is not None else "none (no set holds it)"))
    for key in ("parents", "children", "ancestors", "descendants"):
        if key in record:
            lines.append(f"  {key} ({len(record[key])}):")
            lines.extend(f"    {_named(ontology, t)}" for t in record[key])
    return "\n".join(lines)


class Search:
    EXAMPLES = """\
examples:
  velmora search --index hpo seizure
  velmora search --index hpo "short stat" --limit 5
  velmora search --index hpo cardiomyo --format json

Best first: the term the text is an id of, exact names, exact synonyms,
names and synonyms that start with the text, those with a word that starts
with it, then those that hold it anywhere (any case)."""

    @staticmethod
    def add_arguments(parser: argparse.ArgumentParser) -> None:
        parser.add_argument("text", help="part of a name or synonym, or an id")
        _index_option(parser)
        parser.add_argument("--limit", type=int, default=20, metavar="N",
                            help="show the N best terms (default 20; 0 for all)")

    @staticmethod
    def run(args: argparse.Namespace) -> int:
        if args.limit < 0:
            raise InputError(f"--limit must be 0 (all) or more, not {args.limit}",
                           "--limit", status=USAGE_ERROR)
        _, ontology = open_ontology(args.index)
        found = ontology.search(args.text, limit=args.limit or None)
        if args.format == "json":
            print(json.dumps([{"id": t, "name": n} for t, n in found],
                             ensure_ascii=False))
        else:
            for term, name in found:
                print(f"{term}\t{name}")
        if not found:  # status 1 says it to a script; this, to a person
            print(f"velmora search: no term's name, synonym or id holds "
                  f"{args.text!r}", file=sys.stderr)
        return 0 if found else 1
