"""`TermSetIndex.ontology()`: the ontology of an index directory, read
from the files `velmora prepare` writes beside the closure (names,
definitions, synonyms, `is_a` parents), with the graph walks people ask
of it and a search by name for autocompletion (velmora._term_search).

Information content is the index's own, IC(t) = -log2(n(t) / N) over the
N sets of the index, n(t) of them holding t in their expansion: the one
the ranking measures use without `ic_source`.
"""
from __future__ import annotations

import math
import os
from collections import deque
from collections.abc import Callable, Iterable
from typing import Any

from velmora._errors import InputError, optional_count
from velmora._files import read_pairs
from velmora._ontology_files import DEFINITIONS, OTHER_SYNONYMS, PARENTS
from velmora._term_search import SearchIndex


class NoOntology(ValueError):
    """An index without the ontology's files (made from two files, or
    prepared by a velmora before they were kept)."""


def read_ontology_tables(directory: str) -> dict[str, list[tuple[str, str]]] | None:
    """The rows of the ontology's files, or None when the directory was
    prepared without them."""
    if not os.path.isfile(os.path.join(directory, PARENTS)):
        return None
    tables = {}
    for name in (PARENTS, DEFINITIONS, OTHER_SYNONYMS):
        path = os.path.join(directory, name)
        try:
            tables[name] = ([(k, v) for k, v, _ in read_pairs(path)]
                            if os.path.isfile(path) else [])
        except InputError as error:
            raise ValueError(str(error)) from None
    return tables


def _grouped(rows: Iterable[tuple[str, str]]) -> dict[str, list[str]]:
    grouped: dict[str, list[str]] = {}
    for key, value in rows:
        grouped.setdefault(key, []).append(value)
    return grouped


class IndexOntology:
    """The terms of an index with their names, definitions, synonyms and
    `is_a` links.  Every method taking a term raises KeyError for one that
    is not a term of the index; lists of terms come sorted by id."""

    def __init__(self, index: Any, found: Any,
                 tables: dict[str, list[tuple[str, str]]],
                 unknown: Callable[[str], KeyError]):
        # found: the index's directory data (_index_dir.IndexDir), for
        # names, synonyms and the normaliser; unknown: the KeyError of a
        # term that is not the index's, with what it may have meant.
        self._index, self._found, self._unknown = index, found, unknown
        names, exact_synonyms = found.names, found.synonyms
        self._terms = frozenset(index.terms())
        self._names = {t: names[t] for t in self._terms if t in names}
        self._parents = _grouped(tables[PARENTS])
        self._children = _grouped((p, t) for t, p in tables[PARENTS])
        self._definitions = dict(tables[DEFINITIONS])
        self._synonyms = {t: list(exact_synonyms.get(t, ())) for t in self._terms}
        for term, synonym in tables[OTHER_SYNONYMS]:
            if term in self._synonyms:
                self._synonyms[term].append(synonym)
        self._search: SearchIndex | None = None
        self._counts: dict[str, int] | None = None

    def _check(self, term: object) -> str:
        if not isinstance(term, str):
            raise TypeError(f"term must be a str, not {type(term).__name__}")
        if term not in self._terms:
            raise self._unknown(term)
        return term

    def __len__(self) -> int:
        return len(self._terms)

    def __contains__(self, term: object) -> bool:
        return term in self._terms

    def __repr__(self) -> str:
        return f"<velmora ontology: {len(self._terms)} terms>"

    def name(self, term: str) -> str | None:
        """The term's name, or None when the ontology gives none."""
        return self._names.get(self._check(term)) or None

    def definition(self, term: str) -> str | None:
        """The term's definition (its text, without references), or None."""
        return self._definitions.get(self._check(term)) or None

    def synonyms(self, term: str) -> list[str]:
        """The term's synonyms: EXACT ones first, then the others, each in
        the ontology's order."""
        return list(self._synonyms[self._check(term)])

    def parents(self, term: str) -> list[str]:
        return sorted(self._parents.get(self._check(term), ()))

    def children(self, term: str) -> list[str]:
        return sorted(self._children.get(self._check(term), ()))

    def _reach(self, term: str, links: dict[str, list[str]]) -> dict[str, int]:
        """Every term reachable over `links`, with its distance in steps."""
        distance = {term: 0}
        queue = deque([term])
        while queue:
            here = queue.popleft()
            for there in links.get(here, ()):
                if there not in distance:
                    distance[there] = distance[here] + 1
                    queue.append(there)
        return distance

    def ancestors(self, term: str, *, include_self: bool = False) -> list[str]:
        """All terms above `term` over is_a (itself too, if asked)."""
        found = self._reach(self._check(term), self._parents)
        return sorted(t for t in found if include_self or t != term)

    def descendants(self, term: str, *, include_self: bool = False) -> list[str]:
        """All terms below `term` over is_a (itself too, if asked)."""
        found = self._reach(self._check(term), self._children)
        return sorted(t for t in found if include_self or t != term)

    def common_ancestors(self, a: str, b: str) -> list[str]:
        """The terms that are ancestors of both, or one of the two when it
        is an ancestor of the other (as the closure counts them)."""
        up_a = self._reach(self._check(a), self._parents)
        up_b = self._reach(self._check(b), self._parents)
        return sorted(up_a.keys() & up_b.keys())

    def information_content(self, term: str) -> float:
        """-log2(n(t) / N) over the index's N sets; +inf for a term no set
        holds."""
        counts = self._term_counts()
        held = counts.get(self._check(term), 0)
        if held == 0:
            return math.inf
        # + 0.0: a term every set holds has IC 0.0, where -log2(1) is -0.0
        return -math.log2(held / len(self._index)) + 0.0

    def _term_counts(self) -> dict[str, int]:
        if self._counts is None:
            self._counts = self._index._term_counts()
        return self._counts

    def most_informative_common_ancestor(self, a: str, b: str) -> tuple[str, float] | None:
        """(term, IC) of the common ancestor with the largest information
        content among those with 0 < IC < +inf (the ranking measures' rule;
        ties go to the smaller id), or None when there is none."""
        best: tuple[str, float] | None = None
        for term in self.common_ancestors(a, b):
            ic = self.information_content(term)
            if 0.0 < ic < math.inf and (best is None or ic > best[1]):
                best = (term, ic)
        return best

    def path(self, a: str, b: str) -> list[str]:
        """A shortest path from `a` up to a common ancestor and down to
        `b`, both ends included ([a] when a == b); among paths of one
        length, the one through the common ancestor with the smaller id.
        ValueError when the two have no common ancestor (an ontology of
        several roots)."""
        up_a = self._reach(self._check(a), self._parents)
        up_b = self._reach(self._check(b), self._parents)
        common = up_a.keys() & up_b.keys()
        if not common:
            raise ValueError(f"{a} and {b} have no common ancestor: no path "
                             "joins them")
        top = min(common, key=lambda t: (up_a[t] + up_b[t], t))
        down = self._climb(b, top, up_b)
        return self._climb(a, top, up_a) + down[::-1][1:]

    def _climb(self, start: str, top: str, distance: dict[str, int]) -> list[str]:
        """The terms from `start` up to `top`, one step nearer each time
        (the smallest id where several are)."""
        path = [top]
        while path[-1] != start:
            here = path[-1]
            path.append(min(c for c in self._children.get(here, ())
                            if distance.get(c) == distance[here] - 1))
        return path[::-1]

    def search(self, text: str, limit: int | None = 10) -> list[tuple[str, str]]:
        """Terms whose name or synonym matches `text` (any case; blanks and
        punctuation count as word breaks), best first, as (term, name):
        the term `text` names as an id, then exact names, exact synonyms,
        names and synonyms that start with it, those with a word that
        starts with it (every word of `text` starting a word), and those
        that hold it anywhere; within each kind the shorter name or synonym
        first, then the smaller id.  `limit` None gives every match."""
        if not isinstance(text, str):
            raise TypeError(f"text must be a str, not {type(text).__name__}")
        limit = optional_count(limit, "limit", wrong_type=ValueError)
        if self._search is None:
            self._search = SearchIndex(self._names, self._synonyms)
        found = self._search.search(text, limit)
        by_id = self._index_id(text)
        if by_id is not None:
            found = [by_id] + [t for t in found if t != by_id]
            found = found[:limit] if limit is not None else found
        return [(term, self._names.get(term, "")) for term in found]

    def _index_id(self, text: str) -> str | None:
        """The term `text` is an id of (any case of prefix, short number,
        retired id), or None."""
        normalizer = self._found.normalizer(self._index)
        if not normalizer.looks_like_id(text.strip()):
            return None
        return normalizer.resolve(text)


def ontology_of(index: Any, found: Any, directory_tables: Any,
                unknown: Callable[[str], KeyError]) -> IndexOntology:
    """The index's ontology from its directory data (see index_dir)."""
    if directory_tables is None:
        raise NoOntology(
            "this index has no ontology data: it was made from two files or "
            "prepared by an older velmora; re-run `velmora prepare` to add "
            "names, definitions, synonyms and is_a parents")
    return IndexOntology(index, found, directory_tables, unknown)
