"""Finding terms by part of a name or synonym, fast enough to drive an
autocomplete on the HPO (well under a millisecond a query).

Names and synonyms are folded once (case folded; every run of characters
that are not letters or digits becomes one blank), and so is a query.  The
folded texts of each kind (names, synonyms) are numbered in the order
results are wanted in, shorter first, then by term id, so that among the
texts that match alike, the smallest numbers come first.  Matches, best
kind first:

    exact      the whole text            a dictionary
    prefix     the text starts with it   a bisection of the sorted texts
    word       a word starts with it     a bisection of the sorted words
    anywhere   inside a word             a scan of the distinct words

Each kind yields the numbers of its texts; where a prefix is so short that
thousands of texts match, the texts are read in number order instead and
the first ones that match are taken, since a search wants only the best.
"""
from __future__ import annotations

import bisect
import re
from collections.abc import Iterable, Iterator

_BREAKS = re.compile(r"[\W_]+")
# Above this many candidates, read the texts in order instead of sorting.
_MANY = 2000


def fold(text: str) -> str:
    """Case folded, each run of non-alphanumerics one blank, trimmed."""
    return _BREAKS.sub(" ", text.casefold()).strip()


def _range(keys: list[str], prefix: str) -> tuple[int, int]:
    """The slice of the sorted `keys` that start with `prefix`."""
    return (bisect.bisect_left(keys, prefix),
            bisect.bisect_left(keys, prefix + "\U0010ffff"))


def _starts(texts: list[str], before: int) -> list[int]:
    """Where each text starts in a join that puts `before` characters
    before each (the first at offset `before`)."""
    starts, position = [], before
    for text in texts:
        starts.append(position)
        position += len(text) + before
    return starts


class _Texts:
    """The folded texts of one kind, numbered best first, with their terms,
    sorted texts and a word index."""

    def __init__(self, entries: list[tuple[str, str]]):
        entries = sorted(set(entries), key=lambda e: (len(e[0]), e[1], e[0]))
        self.texts = [text for text, _ in entries]
        self.owners = [term for _, term in entries]
        order = sorted(range(len(entries)), key=self.texts.__getitem__)
        self.sorted_texts = [self.texts[n] for n in order]
        self.sorted_numbers = order
        postings: dict[str, list[int]] = {}
        for number, text in enumerate(self.texts):
            for word in set(text.split(" ")):
                postings.setdefault(word, []).append(number)
        self.words = sorted(postings)
        self.postings = [postings[word] for word in self.words]
        self.joined_words = "".join(f"\n{word}" for word in self.words) + "\n"
        self.word_starts = _starts(self.words, 1)
        # "\n text" per text in number order: a blank before every word.
        self.joined = "".join(f"\n {text}" for text in self.texts) + "\n"
        self.text_starts = _starts(self.texts, 2)

    def scan(self, pattern: str) -> Iterator[int]:
        """The numbers of the texts that hold `pattern` (in the joined
        form), in order."""
        find, starts = self.joined.find, self.text_starts
        at = find(pattern)
        while at >= 0:
            # `at` is at most 2 before the text's start ("\n " + text).
            number = bisect.bisect_right(starts, at + 2) - 1
            yield number
            at = find(pattern, starts[number] + len(self.texts[number]) + 1)

    def prefixed(self, query: str) -> Iterable[int]:
        lo, hi = _range(self.sorted_texts, query)
        if hi - lo > _MANY:
            return self.scan(f"\n {query}")
        return sorted(self.sorted_numbers[lo:hi])

    def word_started(self, first: str) -> Iterable[int]:
        lo, hi = _range(self.words, first)
        return self._of_words(range(lo, hi), f" {first}")

    def inside_words(self, first: str, query: str) -> Iterable[int]:
        if first != query:
            # Several words: the last starts a word of every text that
            # holds the query.
            lo, hi = _range(self.words, query.rsplit(" ", 1)[1])
            return self._of_words(range(lo, hi), query)
        found: list[int] = []
        text = self.joined_words
        at = text.find(first)
        while at >= 0:
            if len(found) > _MANY // 10:  # a common part of words
                return self.scan(query)
            word = bisect.bisect_right(self.word_starts, at) - 1
            found.append(word)
            at = text.find(first, self.word_starts[word] + len(self.words[word]))
        return self._of_words(found, query)

    def _of_words(self, words: Iterable[int], pattern: str) -> Iterable[int]:
        """The texts that hold one of `words`; by a scan for `pattern` where
        they are many."""
        lists = [self.postings[w] for w in words]
        if sum(map(len, lists)) > _MANY:
            return self.scan(pattern)
        return sorted(set().union(*lists))


class SearchIndex:
    def __init__(self, names: dict[str, str], synonyms: dict[str, list[str]]):
        self.names = _Texts([(fold(name), term) for term, name in names.items()
                             if fold(name)])
        self.synonyms = _Texts([(fold(text), term)
                                for term, texts in synonyms.items()
                                for text in texts if fold(text)])
        # Folded text -> its terms, by name before by synonym, each by id.
        self.exact: dict[str, list[str]] = {}
        for kind in (self.names, self.synonyms):
            for text, term in zip(kind.texts, kind.owners):
                self.exact.setdefault(text, []).append(term)

    def search(self, text: str, limit: int | None) -> list[str]:
        query = fold(text)
        if not query:
            return []
        first, *rest = query.split(" ")
        whole = f" {query}"
        found: dict[str, None] = dict.fromkeys(self.exact.get(query, ()))
        for kind, numbers, keep in self._candidates(query, first, rest):
            for number in numbers:
                if limit is not None and len(found) >= limit:
                    return list(found)[:limit]
                if keep(kind.texts[number], whole):
                    found.setdefault(kind.owners[number])
        return list(found)[:limit] if limit is not None else list(found)

    def _candidates(self, query: str, first: str, rest: list[str]) -> Iterator:
        """(kind, text numbers, check) per kind of match, best first."""
        every = lambda text, whole: True  # noqa: E731
        words = lambda text, whole: all(  # noqa: E731
            f" {w}" in f" {text}" for w in rest)
        inside = lambda text, whole: whole[1:] in text  # noqa: E731
        for kind in (self.names, self.synonyms):
            yield kind, kind.prefixed(query), every
        for kind in (self.names, self.synonyms):
            yield kind, kind.word_started(first), words
        for kind in (self.names, self.synonyms):
            yield kind, kind.inside_words(first, query), inside

