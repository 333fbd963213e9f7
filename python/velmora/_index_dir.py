"""The Python half of `velmora.TermSetIndex`: what a directory written by
`velmora prepare` holds beside the two files the native index reads (term and
set names, EXACT synonyms, retired ids, and the versions of the files it was
built from), and the methods that use it (`from_dir`, `name`, `term_name`,
`normalize`, the text of unknown-term errors and of repr).

The compiled module forwards to the functions here with the index as first
argument; the index keeps an `IndexDir` (pickled with it: names and ids,
never a path of the machine that made it).
"""
from __future__ import annotations

import glob
import os
import warnings
from collections.abc import Iterable
from typing import Any

from velmora._about import read_about, summary
from velmora._errors import InputError
from velmora._files import read_pairs
from velmora._normalize import Normalizer
from velmora._terms import IndexOntology, ontology_of, read_ontology_tables

ASSOCIATIONS, CLOSURE, FREQUENCIES, NAMES, RETIRED, SYNONYMS = (
    "associations.csv", "closure.csv", "frequencies.csv", "names.csv",
    "retired.csv", "synonyms.csv")


class IndexDir:
    """Names (of terms and sets), synonyms, retired ids and versions."""

    def __init__(self, names: dict[str, str] | None = None,
                 synonyms: dict[str, list[str]] | None = None,
                 retired: dict[str, str | None] | None = None,
                 about: dict[str, str] | None = None,
                 ontology: dict[str, list[tuple[str, str]]] | None = None):
        self.names = names or {}
        self.synonyms = synonyms or {}
        self.retired = retired or {}
        self.about = about or {}
        # The rows of the ontology's files (see terms.py), None without them.
        self.ontology = ontology
        self._cache: dict[str, Any] = {}

    @classmethod
    def read(cls, directory: str) -> "IndexDir":
        def table(name: str) -> list[tuple[str, str]]:
            path = os.path.join(directory, name)
            if not os.path.isfile(path):
                return []
            try:
                return [(k, v) for k, v, _ in read_pairs(path)]
            except InputError as error:
                raise ValueError(str(error)) from None
        synonyms: dict[str, list[str]] = {}
        for term, synonym in table(SYNONYMS):
            synonyms.setdefault(term, []).append(synonym)
        return cls(dict(table(NAMES)), synonyms,
                   {old: new or None for old, new in table(RETIRED)},
                   read_about(directory), read_ontology_tables(directory))

    def __getstate__(self) -> dict[str, Any]:
        return {k: v for k, v in self.__dict__.items() if k != "_cache"}

    def __setstate__(self, state: dict[str, Any]) -> None:
        self.ontology = None  # pickled by a velmora that did not keep it
        self.__dict__.update(state)
        self._cache = {}

    def terms(self, index: Any) -> frozenset[str]:
        if "terms" not in self._cache:
            self._cache["terms"] = frozenset(index.terms())
        return self._cache["terms"]

    def sets(self, index: Any) -> frozenset[str]:
        if "sets" not in self._cache:
            self._cache["sets"] = frozenset(index.set_ids())
        return self._cache["sets"]

    def normalizer(self, index: Any) -> Normalizer:
        if "normalizer" not in self._cache:
            self._cache["normalizer"] = Normalizer(
                self.terms(index), self.names, self.synonyms, self.retired)
        return self._cache["normalizer"]


# What velmora calibrate writes beside the index (calibrate.calibration_file;
# prepare.CALIBRATIONS drops them with the index they were made for).
CALIBRATIONS = "calibration-*.bin"


def ontology(index: Any) -> IndexOntology:
    found = dir_of(index)
    if "ontology" not in found._cache:
        found._cache["ontology"] = ontology_of(
            index, found, found.ontology,
            lambda term: unknown_term(index, term, None, None))
    return found._cache["ontology"]


def dir_of(index: Any) -> IndexDir:
    """The index's directory data; an index made from two files gets an
    empty one (its ids alone still normalise)."""
    found = index._dir
    if found is None:
        found = IndexDir()
        index._attach(found)
    return found


def from_dir(cls: Any, directory: str | os.PathLike[str]) -> Any:
    return open_dir(cls, directory, calibrations=True)


def open_dir(cls: Any, directory: str | os.PathLike[str], *,
             calibrations: bool) -> Any:
    """The index of a directory written by velmora prepare; with
    `calibrations`, holding those velmora calibrate wrote beside it."""
    try:
        path = os.fspath(directory)
    except TypeError:
        raise TypeError("directory must be a str or os.PathLike, not "
                        f"{type(directory).__name__}") from None
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    if not os.path.isdir(path):
        raise FileNotFoundError(2, "no such directory (expected one written "
                                   "by velmora prepare)", path)
    for name in (ASSOCIATIONS, CLOSURE):
        if not os.path.isfile(os.path.join(path, name)):
            raise FileNotFoundError(2, f"no {name} in the directory (is it "
                                       "one written by velmora prepare?)", path)
    # A directory prepared before frequencies were kept has none: every
    # frequency is then unknown.
    frequencies = os.path.join(path, FREQUENCIES)
    index = cls(os.path.join(path, ASSOCIATIONS), os.path.join(path, CLOSURE),
                **({"frequency_file": frequencies}
                   if os.path.isfile(frequencies) else {}))
    index._attach(IndexDir.read(path))
    if calibrations:
        _add_calibrations(index, path)
    return index


def _add_calibrations(index: Any, path: str) -> None:
    """Adds each calibration-*.bin of the directory; one that cannot be
    read, or was made for other data or by an earlier version, is left out
    with a warning that says how to make it again."""
    for found in sorted(glob.glob(os.path.join(glob.escape(path), CALIBRATIONS))):
        try:
            with open(found, "rb") as handle:
                index.add_calibration(handle.read())
        except (OSError, ValueError) as error:
            warnings.warn(f"{found}: {error}; left out (run velmora calibrate "
                          f"--index {path} with its measure options to make it "
                          "again)", RuntimeWarning, stacklevel=3)


def _str(value: object, what: str) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{what} must be a str, not {type(value).__name__}")
    return value


def name(index: Any, set_id: str) -> str | None:
    found = dir_of(index)
    if _str(set_id, "set_id") not in found.sets(index):
        raise KeyError(set_id)
    return found.names.get(set_id) or None


def term_name(index: Any, term: str) -> str | None:
    found = dir_of(index)
    if _str(term, "term") not in found.terms(index):
        raise KeyError(term)
    return found.names.get(term) or None


def normalize(index: Any, terms: Iterable[str], *,
              on_unknown: str = "error") -> tuple[list[str], list[tuple[str, str | None]]]:
    if on_unknown not in ("error", "drop"):
        raise ValueError(f"on_unknown must be 'error' or 'drop', not {on_unknown!r}")
    if isinstance(terms, str):
        raise TypeError("terms must be an iterable of str, not a str")
    given = [_str(term, "terms") for term in terms]
    normalizer = dir_of(index).normalizer(index)
    ids: list[str] = []
    changes: list[tuple[str, str | None]] = []
    for term in given:
        found = normalizer.resolve(term)
        if found is None:
            if on_unknown == "error":
                raise unknown_term(index, term, None, None)
            changes.append((term, None))
            continue
        ids.append(found)
        if found != term:
            changes.append((term, found))
    return ids, changes


def resolve_term(index: Any, term: str) -> str | None:
    """The id normalize() reads `term` as, or None: what rank()'s
    on_unknown='drop' keeps of a term that is not written as an id."""
    return dir_of(index).normalizer(index).resolve(term)


def _named(found: IndexDir, term: str) -> str:
    name = found.names.get(term)
    return f"{term!r} ({name})" if name else repr(term)


def unknown_term(index: Any, term: str, position: int | None,
                 profile_id: object, excluded: bool = False) -> KeyError:
    """The KeyError of a profile term that is not a term of the index."""
    found = dir_of(index)
    normalizer = found.normalizer(index)
    reads_as = normalizer.resolve(term)
    if reads_as is not None and normalizer.is_retired(term):
        detail = f"a retired id, use {_named(found, reads_as)}"
    elif reads_as is not None:
        detail = (f"not written as the index's id {_named(found, reads_as)}, "
                  "which normalize() reads it as")
    else:
        unknown = normalizer.unknown(term)
        detail = None
        if unknown.reason != "not in the index":
            detail = unknown.reason
        elif unknown.suggestions:
            detail = ("not a term of the index; did you mean "
                      f"{', '.join(unknown.suggestions)}?")
    if position is None and detail is None:
        return KeyError(term)
    head = repr(term)
    if position is not None:
        whose = "excluded terms of the profile" if excluded else "profile"
        head += f" in the {whose} at position {position}" + (
            f" ({profile_id!r})" if profile_id is not None else "")
    return KeyError(head + (f": {detail}" if detail else ""))


def index_repr(index: Any) -> str:
    found = dir_of(index)
    text = f"<velmora.TermSetIndex: {len(index)} sets, {len(found.terms(index))} terms"
    built_from = summary(found.about)
    return text + (f"; {built_from}>" if built_from else ">")
