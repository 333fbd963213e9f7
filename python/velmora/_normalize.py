"""Reading the ways people write a term as the index's own id.

One normaliser serves the command and the API: it trims blanks, accepts a
prefix in any case and an underscore for the colon (`hp_0001166`), pads a
short number to the width the index's ids of that prefix use (`HP:1166` is
`HP:0001166` when the index's HP ids have seven digits; a short number
with leading zeros, `HP:000151`, is a slip and not padded), maps retired ids to
the term that replaced them, exact term names and synonyms (in any case) to
their term, and reads OBO PURLs and ids written with their label
(`HP:0001166 (Arachnodactyly)`) as the id.  A name that several terms share maps to none of them.
"""
from __future__ import annotations

import difflib
import re
from collections import Counter
from collections.abc import Collection, Iterable, Mapping
from dataclasses import dataclass

# PREFIX:digits, with ':' or '_' (as in OBO PURLs) between them.
_CURIE = re.compile(r"([A-Za-z][A-Za-z0-9]*)[:_]([0-9]+)")
_BLANKS = re.compile(r"\s+")
# An OBO PURL, and an id with its label as files and tools write them:
# `HP:0001166 (Arachnodactyly)`, `HP:0001166 ! Arachnodactyly`, `[...]`,
# `HP:0001166 - Arachnodactyly`, `HP:0001166: Arachnodactyly`, and the
# label first, `Arachnodactyly (HP:0001166)` or `[...]`.
_PURL = re.compile(r"https?://purl\.obolibrary\.org/obo/([A-Za-z][A-Za-z0-9]*_[0-9]+)",
                   re.IGNORECASE)
_LABELLED = re.compile(
    r"([A-Za-z][A-Za-z0-9]*[:_][0-9]+)\s*(?:\((.*)\)|\[(.*)\]|!(.*)|-\s(.*)|:\s(.*))",
    re.DOTALL)
# (Greedy, the label's trailing blanks kept: `(.*?)\s*` would take time
# quadratic in a long run of blanks.)
_LABEL_FIRST = re.compile(
    r"(.*)(?:\(\s*([A-Za-z][A-Za-z0-9]*[:_][0-9]+)\s*\)"
    r"|\[\s*([A-Za-z][A-Za-z0-9]*[:_][0-9]+)\s*\])", re.DOTALL)


def _name_key(text: str) -> str:
    return _BLANKS.sub(" ", text.strip()).casefold()


@dataclass(frozen=True)
class Unknown:
    """A term the normaliser could not read as a term of the index."""
    term: str
    reason: str             # "not in the index" or "obsolete, no replacement"
    suggestions: tuple[str, ...] = ()

    def __str__(self) -> str:
        if self.suggestions:
            return (f"{self.term} ({self.reason}; did you mean "
                    f"{', '.join(self.suggestions)}?)")
        return f"{self.term} ({self.reason})"


class Normalizer:
    """Reads terms as ids of an index whose term ids are `terms`."""

    def __init__(self, terms: Collection[str],
                 names: Mapping[str, str] | None = None,
                 synonyms: Mapping[str, Iterable[str]] | None = None,
                 retired: Mapping[str, str | None] | None = None):
        self.terms = terms if isinstance(terms, (set, frozenset)) else frozenset(terms)
        self.names = {t: n for t, n in (names or {}).items() if t in self.terms}
        self.retired = dict(retired or {})
        self._prefixes, self._widths, self._longest = _id_shapes(self.terms)
        self._by_name = _name_index(self.names, synonyms or {}, self.terms)

    def looks_like_id(self, text: str) -> bool:
        """Whether `text` is written as an id of one of the index's prefixes
        (known or not: a mistyped id still looks like one)."""
        match = _CURIE.fullmatch(text.strip())
        return match is not None and match.group(1).upper() in self._prefixes

    def resolve(self, text: str) -> str | None:
        """The index's id for `text`, or None."""
        term = text.strip()
        if term in self.terms:
            return term
        candidates = [term]
        canonical = self._canonical(term)
        if canonical is not None and canonical != term:
            if canonical in self.terms:
                return canonical
            candidates.append(canonical)
        for candidate in candidates:
            current = self.retired.get(candidate)
            if current in self.terms:
                return current
        found = self._by_name.get(_name_key(term))
        return found or self._unwrapped(term)

    def _unwrapped(self, term: str) -> str | None:
        """The id of a PURL, or of an id written with its label, where the
        label is the term's name or synonym (or the index has no name for
        it): a label naming another term leaves the text unknown."""
        purl = _PURL.fullmatch(term)
        if purl is not None:
            return self.resolve(purl.group(1))
        labelled = _LABELLED.fullmatch(term)
        if labelled is not None:
            given, *labels = labelled.groups()
        elif (labelled := _LABEL_FIRST.fullmatch(term)) is not None:
            labels, ids = labelled.groups()[:1], labelled.groups()[1:]
            given = next(i for i in ids if i is not None)
        else:
            return None
        found = self.resolve(given)
        label = next(g for g in labels if g is not None)
        if found is None or (self.names.get(found)
                             and self._by_name.get(_name_key(label)) != found):
            return None
        return found

    def is_retired(self, text: str) -> bool:
        """Whether `text` is a retired id (in any of the accepted spellings)."""
        term = text.strip()
        return any(c in self.retired for c in (term, self._canonical(term)))

    def is_term(self, text: str) -> bool:
        return self.resolve(text) is not None

    def unknown(self, text: str, suggestions: int = 3) -> Unknown:
        """Why `text` is not a term, with the closest ids (and names)."""
        term = text.strip()
        for candidate in (term, self._canonical(term)):
            if candidate in self.retired and self.retired[candidate] is None:
                return Unknown(term, "obsolete, no replacement")
        return Unknown(term, "not in the index",
                       tuple(self.suggest(term, suggestions)))

    def suggest(self, text: str, count: int = 3) -> list[str]:
        """The ids closest to `text`, named when the index has names: for an
        id, the ids one typing slip away (a digit missing, extra, wrong or
        swapped); for other text, the closest names and synonyms."""
        key = text.strip()
        match = _CURIE.fullmatch(key)
        prefix = self._prefixes.get(match.group(1).upper()) if match else None
        if match is not None and prefix is not None:
            digits, width = match.group(2), self._widths[prefix]
            # A short number was padded, not mistyped; a number two digits
            # longer than any id is no slip either (and its variants would
            # cost the square of its length).
            found = [] if not width - 1 <= len(digits) <= self._longest[prefix] + 1 \
                else sorted(t for t in _one_slip(prefix, digits, width)
                            if t in self.terms)
        else:
            close = difflib.get_close_matches(_name_key(key), self._by_name,
                                              n=count, cutoff=0.8)
            found = list(dict.fromkeys(self._by_name[n] for n in close
                                       if self._by_name[n]))
        return [f"{t} {self.names[t]}" if self.names.get(t) else t
                for t in found[:count]]

    def normalize(self, terms: Iterable[str]) -> tuple[list[str], list[tuple[str, str]], list[Unknown]]:
        """(ids, changes, unknown): the ids of the terms that resolve, in
        order; (given, id) for each term given otherwise than as its id;
        the terms that do not resolve."""
        ids: list[str] = []
        changes: list[tuple[str, str]] = []
        unknown: list[Unknown] = []
        for given in terms:
            found = self.resolve(given)
            if found is None:
                unknown.append(self.unknown(given))
                continue
            ids.append(found)
            if found != given:
                changes.append((given, found))
        return ids, changes, unknown

    def _canonical(self, term: str) -> str | None:
        match = _CURIE.fullmatch(term)
        if match is None:
            return None
        prefix = self._prefixes.get(match.group(1).upper())
        if prefix is None:
            return None
        digits = match.group(2)
        width = self._widths.get(prefix, len(digits))
        if len(digits) < width:
            # HP:1166 drops the leading zeros; HP:000151 kept some and lost a
            # digit elsewhere: a slip to suggest a fix for, not to pad.
            if digits.startswith("0"):
                return None
            digits = digits.rjust(width, "0")
        return f"{prefix}:{digits}"


def _one_slip(prefix: str, digits: str, width: int) -> set[str]:
    """The ids of `prefix` whose digits are `digits` with one digit left
    out, added, changed, or two neighbours swapped, padded to `width`."""
    variants = set()
    for i in range(len(digits) + 1):
        if i < len(digits):
            variants.add(digits[:i] + digits[i + 1:])
        if i + 1 < len(digits):
            variants.add(digits[:i] + digits[i + 1] + digits[i] + digits[i + 2:])
        for digit in "0123456789":
            variants.add(digits[:i] + digit + digits[i:])
            if i < len(digits):
                variants.add(digits[:i] + digit + digits[i + 1:])
    return {f"{prefix}:{v.rjust(width, '0')}" for v in variants
            if v and v != digits}


def _id_shapes(terms: Iterable[str]
               ) -> tuple[dict[str, str], dict[str, int], dict[str, int]]:
    """The prefixes of the ids (upper-cased -> as written) and, per prefix,
    the number of digits most of its ids have, and the most any has."""
    widths: dict[str, Counter[int]] = {}
    for term in terms:
        match = _CURIE.fullmatch(term)
        if match and ":" in term:
            widths.setdefault(match.group(1), Counter())[len(match.group(2))] += 1
    prefixes = {prefix.upper(): prefix for prefix in widths}
    return (prefixes, {p: c.most_common(1)[0][0] for p, c in widths.items()},
            {p: max(c) for p, c in widths.items()})


def _name_index(names: Mapping[str, str], synonyms: Mapping[str, Iterable[str]],
                terms: Collection[str]) -> dict[str, str]:
    """Name or synonym (case-folded) -> term; "" where several terms share it.
    Names win over synonyms."""
    index: dict[str, str] = {}
    for table in ({t: [n] for t, n in names.items()}, synonyms):
        seen: dict[str, str] = {}
        for term, texts in table.items():
            if term not in terms:
                continue
            for text in texts:
                key = _name_key(text)
                if not key or key in index:
                    continue
                seen[key] = term if seen.get(key, term) == term else ""
        index.update(seen)
    return index
