# Type stubs for velmora, the compiled extension module.  A single-file
# extension cannot carry py.typed itself, so its stubs ship as this
# stub-only package in the same wheel.
import os
from collections.abc import Iterable, Mapping, Sequence
from typing import Literal, Self, TypeAlias, TypeVar, final, overload

__version__: str

__all__ = [
    "run",
    "jaccard_similarity",
    "mrca_and_score",
    "get_intersection",
    "semantic_jaccard_similarity",
    "relationships_to_closure_table",
    "phenomizer_score",
    "max_information_content",
]

_ClosureTable = dict[str, dict[str, set[str]]]
_K = TypeVar("_K")
_StrPath = str | os.PathLike[str]
_OnUnknown = Literal["error", "drop"]

class TermSetPairwiseSimilarity:
    """A result record of run() and TermSetIndex.records().

    Not a module attribute at run time: the class is reached as the type of
    the records, so use this name in annotations only."""

    @staticmethod
    def new() -> TermSetPairwiseSimilarity: ...
    def get_set_id(self) -> str: ...
    def get_subject_termset(self) -> set[str]: ...
    def get_object_termset(self) -> set[str]: ...
    def get_subject_best_matches(self) -> list[str]: ...
    def get_object_best_matches(self) -> list[str]: ...
    def get_average_score(self) -> float: ...
    def get_best_score(self) -> float: ...
    def get_metric(self) -> str: ...

class FaultException(BaseException):
    """Raised for an internal fault of the native code.

    Its run-time name is velmora_runtime.FaultException and it is not a
    module attribute: use this name in annotations only, and catch it with
    `except BaseException` (it is not an Exception)."""

def run(input_file: str, closure_file: str) -> list[TermSetPairwiseSimilarity]: ...
def jaccard_similarity(set1: set[str], set2: set[str]) -> float: ...
def mrca_and_score(map: dict[str, float]) -> tuple[str, float]: ...
def get_intersection(set1: set[str], set2: set[str]) -> set[str]: ...
def semantic_jaccard_similarity(
    closure_table: _ClosureTable,
    entity1: str,
    entity2: str,
    predicates: set[str] | None = ...,
) -> float: ...
def relationships_to_closure_table(
    list_of_tuples: Sequence[tuple[str, str, str]],
) -> _ClosureTable: ...
def phenomizer_score(
    map: dict[str, dict[str, float]], entity1: set[str], entity2: set[str]
) -> float: ...
def max_information_content(
    closure_table: _ClosureTable,
    entity1: str,
    entity2: str,
    predicates: set[str] | None = ...,
) -> float: ...

_Measure: TypeAlias = Literal[
    "jaccard", "simgic", "resnik", "lin", "jc", "rel", "phenomizer"
]
_Combine: TypeAlias = Literal["funSimAvg", "funSimMax", "bma"]
# "float64" or "float32", or a numpy scalar type of that name (a numpy
# dtype of that name is taken too).
_DType = Literal["float64", "float32"] | type

@final
class ScoreArray:
    """Scores in native memory, read through the buffer protocol
    (numpy.asarray wraps them without a copy; memoryview works too)."""

    @property
    def shape(self) -> tuple[int] | tuple[int, int]: ...
    @property
    def dtype(self) -> Literal["float64", "float32"]: ...
    @property
    def ndim(self) -> Literal[1, 2]: ...
    @property
    def nbytes(self) -> int: ...
    def __len__(self) -> int: ...
    def __buffer__(self, flags: int, /) -> memoryview: ...

def read_phenopackets(
    paths: _StrPath | Iterable[_StrPath], /
) -> dict[str, list[str]]:
    """{phenopacket id: observed term ids} of GA4GH Phenopacket v2 JSON
    files (a file, a directory of *.json files, or several); ValueError for a
    file that is not a phenopacket.  Needs `pip install 'velmora[phenopackets]'`."""

@final
class TermSetIndex:
    """The sets of an association file, expanded once through a closure
    file, ready to be ranked against many profiles.

    `TermSetIndex.from_dir(DIR)` loads a directory written by `velmora
    prepare` with its names, synonyms, retired ids and versions.  Pickling
    stores the loaded data (never a file path)."""

    def __new__(cls, association_file: _StrPath, closure_file: _StrPath) -> Self:
        """Reads both files (str or os.PathLike) as run() does, with the same
        faults, and expands every set once."""
    @classmethod
    def from_dir(cls, directory: _StrPath, /) -> Self:
        """The index of a directory written by `velmora prepare`, with its
        term and set names, synonyms, retired ids and the versions of the
        ontology and annotation files it was built from (see repr())."""
    def rank(
        self,
        terms: Iterable[str],
        top: int | None = None,
        *,
        measure: _Measure = "jaccard",
        combine: _Combine | None = None,
        ic_source: str | None = None,
        on_unknown: _OnUnknown = "error",
    ) -> list[tuple[str, float]]:
        """Every set (or the best `top`) as (set_id, score), best first, ties
        by set_id.  An unknown term raises KeyError naming it (with its
        replacement or the closest ids, for an index from from_dir), or is
        left out with on_unknown='drop'."""
    # A mapping is also an iterable (of its keys): the first match wins.
    @overload
    def rank_many(  # type: ignore[overload-overlap]
        self,
        profiles: Mapping[_K, Iterable[str]],
        top: int | None = None,
        threads: int | None = None,
        *,
        measure: _Measure = "jaccard",
        combine: _Combine | None = None,
        ic_source: str | None = None,
        on_unknown: _OnUnknown = "error",
    ) -> dict[_K, list[tuple[str, float]]]:
        """rank() for every profile of a mapping {profile_id: terms}, on
        `threads` native threads: {profile_id: ranking}.  KeyError names the
        unknown term, the profile's position and its id."""
    @overload
    def rank_many(
        self,
        profiles: Iterable[Iterable[str]],
        top: int | None = None,
        threads: int | None = None,
        *,
        measure: _Measure = "jaccard",
        combine: _Combine | None = None,
        ic_source: str | None = None,
        on_unknown: _OnUnknown = "error",
    ) -> list[list[tuple[str, float]]]:
        """rank() for every profile, in input order, on `threads` native
        threads.  KeyError names the unknown term and the profile's
        position."""
    def records(self, terms: Iterable[str]) -> list[TermSetPairwiseSimilarity]:
        """The records run() would return for `terms` as "set1", in file
        order."""
    def set_ids(self) -> list[str]:
        """The set ids, in the order they first appear in the file."""
    def name(self, set_id: str, /) -> str | None:
        """The set's name, or None without one; KeyError for an id that is
        not a set of the index."""
    def term_name(self, term: str, /) -> str | None:
        """The term's name, or None without one; KeyError for a term that is
        not a term of the index."""
    def normalize(
        self, terms: Iterable[str], *, on_unknown: _OnUnknown = "error"
    ) -> tuple[list[str], list[tuple[str, str | None]]]:
        """(ids, changes): the terms read as the index's ids (trimmed, any
        case of prefix, short numbers padded, exact names and synonyms,
        retired ids); changes lists (given, id) for each term not given as
        its id, and (given, None) for one dropped with on_unknown='drop'."""
    def scores(
        self,
        profiles: Iterable[Iterable[str]],
        *,
        measure: _Measure = "jaccard",
        threads: int | None = None,
        dtype: _DType = "float64",
        combine: _Combine | None = None,
        ic_source: str | None = None,
    ) -> ScoreArray: ...
    def pairwise(
        self,
        *,
        measure: _Measure = "jaccard",
        threads: int | None = None,
        dtype: _DType = "float64",
        rows: slice | None = None,
        combine: _Combine | None = None,
        ic_source: str | None = None,
    ) -> ScoreArray: ...
    def terms(self) -> list[str]: ...
    def set_sizes(self) -> list[int]: ...
    def expansion_size(self, terms: Iterable[str]) -> int: ...
    def __contains__(self, term: object, /) -> bool: ...
    def __len__(self) -> int: ...
