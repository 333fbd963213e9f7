# Type stubs for velmora, the compiled extension module.  A single-file
# extension cannot carry py.typed itself, so its stubs ship as this
# stub-only package in the same wheel.
from collections.abc import Callable, Iterable, Sequence
from typing import Literal, Self, TypeAlias, TypedDict, final, overload

from typing_extensions import Buffer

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

class Calibration(TypedDict):
    """One entry of TermSetIndex.calibrations()."""

    measure: str
    combine: str | None
    ic_source: str | None
    sizes: list[int]
    samples: int
    seed: int
    nbytes: int

@final
class TermSetIndex:
    """The sets of an association file, expanded once through a closure
    file, ready to be ranked against many profiles."""

    def __new__(cls, association_file: str, closure_file: str) -> Self: ...
    @overload
    def rank(
        self,
        terms: Iterable[str],
        top: int | None = None,
        *,
        measure: _Measure = "jaccard",
        combine: _Combine | None = None,
        ic_source: str | None = None,
        pvalues: Literal[False] = False,
    ) -> list[tuple[str, float]]: ...
    @overload
    def rank(
        self,
        terms: Iterable[str],
        top: int | None = None,
        *,
        measure: _Measure = "jaccard",
        combine: _Combine | None = None,
        ic_source: str | None = None,
        pvalues: Literal[True],
    ) -> list[tuple[str, float, float, float]]: ...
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
        pvalues: Literal[False] = False,
    ) -> list[list[tuple[str, float]]]: ...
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
        pvalues: Literal[True],
    ) -> list[list[tuple[str, float, float, float]]]: ...
    def calibrate(
        self,
        *,
        measure: _Measure = "jaccard",
        combine: _Combine | None = None,
        ic_source: str | None = None,
        sizes: Iterable[int] = ...,
        samples: int = 1000,
        seed: int = 0,
        threads: int | None = None,
        progress: Callable[[int, int], object] | None = None,
    ) -> None: ...
    def null_scores(
        self,
        size: int,
        start: int,
        stop: int,
        *,
        measure: _Measure = "jaccard",
        combine: _Combine | None = None,
        ic_source: str | None = None,
        seed: int = 0,
        threads: int | None = None,
    ) -> bytes: ...
    def calibrate_from(
        self,
        scores: Iterable[Buffer],
        *,
        measure: _Measure = "jaccard",
        combine: _Combine | None = None,
        ic_source: str | None = None,
        sizes: Iterable[int] = ...,
        samples: int = 1000,
        seed: int = 0,
    ) -> None: ...
    def calibration(
        self,
        *,
        measure: _Measure = "jaccard",
        combine: _Combine | None = None,
        ic_source: str | None = None,
    ) -> bytes: ...
    def add_calibration(self, data: Buffer, /) -> None: ...
    def calibrations(self) -> list[Calibration]: ...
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
    def records(self, terms: Iterable[str]) -> list[TermSetPairwiseSimilarity]: ...
    def set_ids(self) -> list[str]: ...
    def terms(self) -> list[str]: ...
    def set_sizes(self) -> list[int]: ...
    def expansion_size(self, terms: Iterable[str]) -> int: ...
    def __contains__(self, term: object, /) -> bool: ...
    def __len__(self) -> int: ...
