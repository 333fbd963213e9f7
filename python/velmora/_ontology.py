"""An OBO ontology reduced to what velmora needs: the live terms with their
names and `is_a` parents, and where every retired id now points.

Parsing is fastobo's: a strict OBO 1.4 parser that reports syntax errors
with their line and keeps every frame, duplicates included, so they can be
reported (a line-pattern reader would merge duplicate ids and skip malformed
lines silently).  This module only walks the frames it returns and checks
the graph: no duplicate ids, no `is_a` target that is not a live term, no
cycles.
"""
from __future__ import annotations

import os
import re
from collections.abc import Iterator
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

from velmora._errors import InputError, unreadable
from velmora._files import not_utf8


@dataclass
class Ontology:
    path: str
    names: dict[str, str] = field(default_factory=dict)  # live term -> name
    parents: dict[str, list[str]] = field(default_factory=dict)  # over is_a
    # Retired ids (alt_ids, obsolete terms) -> current term, or None when an
    # obsolete term names no replacement.
    retired: dict[str, str | None] = field(default_factory=dict)
    alt_of: dict[str, str] = field(default_factory=dict)  # alt_id -> live term
    # Live term -> its EXACT synonyms, which name the term as well as its name.
    synonyms: dict[str, list[str]] = field(default_factory=dict)
    # Live term -> its other synonyms (RELATED, BROAD, NARROW): found by a
    # search, never read as the term by the normaliser.
    other_synonyms: dict[str, list[str]] = field(default_factory=dict)
    definitions: dict[str, str] = field(default_factory=dict)  # live term ->
    data_version: str = ""  # the header's data-version, if any

    def current(self, term: str) -> str | None:
        """The live term `term` stands for, or None."""
        if term in self.names:
            return term
        return self.retired.get(term)


def ident_text(ident: Any) -> str:
    """A fastobo identifier as its text: the OBO syntax's escapes (a
    backslash before a blank or a colon) undone, as the annotation tables
    write it."""
    if hasattr(ident, "local"):  # a prefixed id
        return f"{ident.prefix}:{ident.local}"
    if hasattr(ident, "unescaped"):  # an unprefixed one
        return ident.unescaped
    return str(ident)  # a URL


def id_pattern(term: str) -> str:
    """A regular expression for `term` as the OBO file may write it, each
    character perhaps escaped."""
    return "".join(r"\\?" + re.escape(c) for c in term)


def _line_of(path: str, pattern: str, after: str | None = None) -> int | None:
    """The line that matches `pattern` (after the line `id: after`, when
    given); looked up only to report an error."""
    expect_after = re.compile(rf"id:\s*{id_pattern(after)}\s*$") if after else None
    wanted = re.compile(pattern)
    with open(path, encoding="utf-8", errors="replace") as handle:
        for number, line in enumerate(handle, start=1):
            if expect_after is not None:
                if expect_after.match(line):
                    expect_after = None
                continue
            if wanted.match(line):
                return number
    return None


def _id_line(path: str, term: str, nth: int = 1) -> int | None:
    pattern = re.compile(rf"id:\s*{id_pattern(term)}\s*$")
    seen = 0
    with open(path, encoding="utf-8", errors="replace") as handle:
        for number, line in enumerate(handle, start=1):
            if pattern.match(line):
                seen += 1
                if seen == nth:
                    return number
    return None


def _frames(path: str) -> Iterator[object]:
    """The header frame, then the entity frames of the file, parsed one by
    one as they are asked for: Ctrl-C gets in between two frames
    (fastobo.load holds the interpreter for the whole parse, and so does
    its iterator with more threads)."""
    import fastobo  # here: `velmora rank` does without the parser

    try:
        reader = fastobo.iter(path, ordered=True, threads=1)
        yield reader.header()
        yield from reader
    except SyntaxError as error:
        raise InputError(f"not valid OBO: {error.msg}", path,
                       error.lineno) from None
    except (FileNotFoundError, PermissionError, IsADirectoryError) as error:
        raise unreadable(path, error) from None
    except OSError as error:
        if "UTF-8" in str(error):
            raise not_utf8(path) from None
        raise unreadable(path, error) from None


def read_ontology(path: str | os.PathLike[str]) -> Ontology:
    """Reads the [Term] stanzas of an OBO file and checks the is_a graph."""
    import fastobo

    path = os.fspath(path)
    if Path(path).is_dir():
        raise unreadable(path, IsADirectoryError(21, "Is a directory"))
    ontology = Ontology(path)
    obsolete: dict[str, str | None] = {}
    alt_ids: list[tuple[str, str]] = []  # (alt_id, the term that lists it)
    frames = _frames(path)
    ontology.data_version = next((clause.raw_value() for clause in next(frames)
                                  if clause.raw_tag() == "data-version"), "")
    for frame in frames:
        if not isinstance(frame, fastobo.term.TermFrame):
            continue
        term = ident_text(frame.id)
        if term in ontology.names or term in obsolete:
            raise InputError(f"term {term} is defined twice (first at line "
                           f"{_id_line(path, term)})", path,
                           _id_line(path, term, 2))
        name, parents, is_obsolete, replaced_by = "", [], False, None
        synonyms: list[str] = []
        others: list[str] = []
        definition = ""
        for clause in frame:
            if isinstance(clause, fastobo.term.IsAClause):
                parents.append(ident_text(clause.term))
            elif isinstance(clause, fastobo.term.NameClause):
                name = clause.raw_value()
            elif isinstance(clause, fastobo.term.AltIdClause):
                alt_ids.append((ident_text(clause.alt_id), term))
            elif isinstance(clause, fastobo.term.IsObsoleteClause):
                is_obsolete = clause.obsolete
            elif isinstance(clause, fastobo.term.ReplacedByClause):
                replaced_by = ident_text(clause.term)
            elif isinstance(clause, fastobo.term.SynonymClause):
                (synonyms if clause.synonym.scope == "EXACT"
                 else others).append(clause.synonym.desc)
            elif isinstance(clause, fastobo.term.DefClause):
                definition = str(clause.definition)
        if is_obsolete:
            obsolete[term] = replaced_by
        else:
            ontology.names[term] = name
            ontology.parents[term] = parents
            if synonyms:
                ontology.synonyms[term] = synonyms
            if others:
                ontology.other_synonyms[term] = others
            if definition:
                ontology.definitions[term] = definition
    if not ontology.names:
        raise InputError("no live [Term] stanzas", path)
    _resolve_retired(ontology, obsolete, alt_ids)
    _check_parents(ontology)
    return ontology


def _resolve_retired(ontology: Ontology, obsolete: dict[str, str | None],
                     alt_ids: list[tuple[str, str]]) -> None:
    # Where an id leads, strongest claim first: its own stanza's
    # replaced_by; a live term that lists it as alt_id (releases keep an
    # obsolete stanza without replaced_by for many merged ids); the
    # replacement of an obsolete term that lists it as alt_id.  A chain of
    # replacements is followed to its live end (or to nothing).
    retired = ontology.retired
    retired.update(obsolete)
    for alt, owner in alt_ids:
        if alt not in ontology.names and owner in ontology.names:
            ontology.alt_of.setdefault(alt, owner)
    for alt, owner in [*ontology.alt_of.items(), *alt_ids]:
        if alt not in ontology.names and retired.get(alt) is None:
            retired[alt] = owner
    for old in list(retired):
        seen = {old}
        target = retired[old]
        while target is not None and target not in ontology.names:
            if target in seen:
                target = None
                break
            seen.add(target)
            target = retired.get(target)
        retired[old] = target


def _check_parents(ontology: Ontology) -> None:
    path = ontology.path
    for term, parents in ontology.parents.items():
        for parent in parents:
            if parent not in ontology.names:
                raise InputError(
                    f"is_a target {parent} of {term} is "
                    f"{_what(ontology, parent)}", path,
                    _line_of(path, rf"is_a:\s*{id_pattern(parent)}(\s|$)",
                             after=term))
    order = topological_order(ontology.parents)
    if len(order) < len(ontology.parents):
        cycle = _find_cycle(ontology.parents, set(order))
        raise InputError("is_a cycle: " + " -> ".join(cycle), path,
                       _id_line(path, cycle[0]))


def _what(ontology: Ontology, term: str) -> str:
    """What a term that is not live is, with the term to use instead."""
    if term in ontology.alt_of:
        return f"an alt_id of {ontology.alt_of[term]}: name that term instead"
    if term not in ontology.retired:
        return "not a term of this file"
    current = ontology.retired[term]
    return (f"an obsolete term replaced by {current}: name that term instead"
            if current else "an obsolete term without replacement")


def topological_order(parents: dict[str, list[str]]) -> list[str]:
    """Every term after all of its parents; terms on a cycle are left out."""
    waiting = {term: len(set(ps)) for term, ps in parents.items()}
    children: dict[str, list[str]] = {}
    for term, ps in parents.items():
        for parent in set(ps):
            children.setdefault(parent, []).append(term)
    order = [term for term, count in waiting.items() if count == 0]
    for term in order:  # the list grows while it is walked
        for child in children.get(term, ()):
            waiting[child] -= 1
            if waiting[child] == 0:
                order.append(child)
    return order


def _find_cycle(parents: dict[str, list[str]], placed: set[str]) -> list[str]:
    # Every unplaced term has an unplaced parent: walking up parents until a
    # term repeats finds a cycle.
    term = next(t for t in parents if t not in placed)
    path: list[str] = []
    position: dict[str, int] = {}
    while term not in position:
        position[term] = len(path)
        path.append(term)
        term = next(p for p in parents[term] if p not in placed)
    return path[position[term]:] + [term]


def closure(ontology: Ontology) -> dict[str, frozenset[str]]:
    """Each live term -> itself and all its ancestors over is_a."""
    ancestors: dict[str, frozenset[str]] = {}
    for term in topological_order(ontology.parents):
        found = {term}
        for parent in ontology.parents[term]:
            found |= ancestors[parent]
        ancestors[term] = frozenset(found)
    return ancestors
