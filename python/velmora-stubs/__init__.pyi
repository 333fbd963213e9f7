# Type stubs for velmora, the compiled extension module.  A single-file
# extension cannot carry py.typed itself, so its stubs ship as this
# stub-only package in the same wheel.
import os
from collections.abc import Callable, Iterable, Mapping, Sequence
from typing import (Any, ClassVar, Literal, NamedTuple, Self, SupportsIndex, TypeAlias,
                    TypeVar, TypedDict, final, overload)

from typing_extensions import Buffer

__version__: str
# The measure TermSetIndex's methods use when none is named (measure=...),
# and the command's default --measure.
DEFAULT_MEASURE: _Measure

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
    def new() -> TermSetPairwiseSimilarity:
        """A default record: empty id, sets and lists, scores 0.0."""
    def get_set_id(self) -> str:
        """The id of the set compared with "set1"."""
    def get_subject_termset(self) -> set[str]:
        """The expansion of "set1" through the closure file."""
    def get_object_termset(self) -> set[str]:
        """The expansion of this record's set through the closure file."""
    def get_subject_best_matches(self) -> list[str]:
        """A copy of the subject's best-match list (run() leaves it empty)."""
    def get_object_best_matches(self) -> list[str]:
        """A copy of the object's best-match list (run() leaves it empty)."""
    def get_average_score(self) -> float:
        """The average score (run() leaves it 0.0)."""
    def get_best_score(self) -> float:
        """The Jaccard similarity of the two expansions: |E(set1) ∩ E(s)| /
        |E(set1) ∪ E(s)|; what `velmora rank` ranks by."""
    def get_metric(self) -> str:
        """The identifier of the metric, "SWO:0000243"."""

class FaultException(BaseException):
    """Raised for an internal fault of the native code.

    Its run-time name is velmora_runtime.FaultException and it is not a
    module attribute: use this name in annotations only, and catch it with
    `except BaseException` (it is not an Exception)."""

def run(input_file: str, closure_file: str) -> list[TermSetPairwiseSimilarity]:
    """Compares the set named "set1" of the association file `input_file`
    (set_id,term rows) with every set of it, `set1` included, expanding sets
    through the closure file `closure_file` (term,ancestor rows, each term
    with a row of its own and every ancestor): one record per set, in no
    particular order.  A missing file or a term without closure rows is a
    FaultException whose note names the file."""
def jaccard_similarity(set1: set[str], set2: set[str]) -> float:
    """|set1 ∩ set2| / |set1 ∪ set2|; NaN for two empty sets."""
def mrca_and_score(map: dict[str, float]) -> tuple[str, float]:
    """The (term, score) entry with the largest |score|: the most recent
    common ancestor among caller-scored candidates.  NaN beats every number;
    ties go to an unspecified entry; an empty map is a FaultException."""
def get_intersection(set1: set[str], set2: set[str]) -> set[str]:
    """A new set of the terms in both."""
def semantic_jaccard_similarity(
    closure_table: _ClosureTable,
    entity1: str,
    entity2: str,
    predicates: set[str] | None = ...,
) -> float:
    """|E(entity1) ∩ E(entity2)| / |E(entity1) ∪ E(entity2)|, where E(t)
    is the union of the object sets of t's entries in `closure_table`
    (subject -> predicate -> objects) whose predicate is in `predicates`
    (None: all; an empty set: none).  NaN when both expansions are empty."""
def relationships_to_closure_table(
    list_of_tuples: Sequence[tuple[str, str, str]],
) -> _ClosureTable:
    """A closure table {subject: {predicate: {objects}}} from
    (subject, predicate, object) triples."""
def phenomizer_score(
    map: dict[str, dict[str, float]], entity1: set[str], entity2: set[str]
) -> float:
    """½ · (bm(entity1, entity2) + bm(entity2, entity1)), bm(X, Y) being
    the average over x in X of max(0, max over y in Y of map[x][y]): the
    mean of the two directions' best-match averages (funSimAvg).  NaN scores
    are ignored, an empty set gives NaN, a missing row or column is a
    FaultException."""
def max_information_content(
    closure_table: _ClosureTable,
    entity1: str,
    entity2: str,
    predicates: set[str] | None = ...,
) -> float:
    """The largest information content −log2(count(t) / total), in bits,
    of a common ancestor t in E(entity1) ∩ E(entity2) other than the literal
    "owl:Thing" (0.0 when there is none), counted over the table itself:
    count(t) entries whose object set holds t, of `total` triples, both over
    the entries whose predicate passes `predicates` (None: all)."""

_Measure: TypeAlias = Literal[
    "jaccard", "simgic", "resnik", "lin", "jc", "rel", "phenomizer", "lr"
]
# measure='lr''s constants by name: unknown_frequency, floor,
# descendant_factor, relative_factor, excluded_floor (docs/diagnosis.md)
_LrSettings: TypeAlias = dict[str, float]
_Combine: TypeAlias = Literal[
    "funSimAvg", "funSimMax", "bma", "funSimAvg-weighted", "funSimMax-weighted",
    "bma-weighted"]
# "float64" or "float32", or a numpy scalar type of that name (a numpy
# dtype of that name is taken too).
_DType = Literal["float64", "float32"] | type

@final
class ScoreArray:
    """Scores in native memory, read through the buffer protocol
    (numpy.asarray wraps them without a copy; memoryview works too)."""

    @property
    def shape(self) -> tuple[int] | tuple[int, int]:
        """(entries,) of a condensed pairwise vector, (profiles, sets) of a
        score matrix."""
    @property
    def dtype(self) -> Literal["float64", "float32"]:
        """The type of the scores."""
    @property
    def ndim(self) -> Literal[1, 2]:
        """1 for pairwise(), 2 for scores()."""
    @property
    def nbytes(self) -> int:
        """The size of the scores in bytes."""
    def __len__(self) -> int:
        """The length of the first dimension."""
    def __buffer__(self, flags: int, /) -> memoryview:
        """The scores, without a copy (numpy.asarray, memoryview)."""

@overload
def read_phenopackets(
    paths: _StrPath | Iterable[_StrPath], /, *, excluded: Literal[False] = False
) -> dict[str, list[str]]:
    """{phenopacket id: observed term ids} of GA4GH Phenopacket v2 JSON
    files (a file, a directory of *.json files, or several); ValueError for a
    file that is not a phenopacket.  Needs `pip install 'velmora[phenopackets]'`."""
@overload
def read_phenopackets(
    paths: _StrPath | Iterable[_StrPath], /, *, excluded: Literal[True]
) -> tuple[dict[str, list[str]], dict[str, list[str]]]:
    """(observed, excluded): {phenopacket id: term ids} of each kind, as
    TermSetIndex.rank_many(observed, excluded=excluded) takes them."""

class Calibration(TypedDict):
    """One entry of TermSetIndex.calibrations()."""

    measure: str
    combine: str | None
    ic_source: str | None
    sizes: list[int]
    samples: int
    seed: int
    nbytes: int
    smallest_p: float
    fitted_tails: float

class EnrichedTerm(NamedTuple):
    """A term held by `in_group` of the group's `group_size` members and by
    `background` of the `population` (the index's sets, with the group's
    profiles when the group is made of profiles)."""

    term: str
    in_group: int
    group_size: int
    background: int
    population: int
    p_value: float
    q_value: float

class EnrichedSet(NamedTuple):
    """A set whose expansion (`set_size` terms) shares `shared` terms with
    the profile's (`profile_size`), among the index's `terms`."""

    set_id: str
    shared: int
    set_size: int
    profile_size: int
    terms: int
    p_value: float
    q_value: float

@final
class Ontology:
    """The ontology of an index directory (`TermSetIndex.ontology()`): the
    names, definitions, synonyms and is_a links of its terms.  A term that
    is not a term of the index raises KeyError; lists of terms come sorted
    by id."""

    def name(self, term: str) -> str | None:
        """The term's name, or None when the ontology gives none."""
    def definition(self, term: str) -> str | None:
        """The term's definition text, or None."""
    def synonyms(self, term: str) -> list[str]:
        """EXACT synonyms first, then RELATED, BROAD and NARROW ones."""
    def parents(self, term: str) -> list[str]:
        """The term's is_a parents."""
    def children(self, term: str) -> list[str]:
        """The terms with `term` as an is_a parent."""
    def ancestors(self, term: str, *, include_self: bool = False) -> list[str]:
        """Every term above `term` over is_a."""
    def descendants(self, term: str, *, include_self: bool = False) -> list[str]:
        """Every term below `term` over is_a."""
    def common_ancestors(self, a: str, b: str) -> list[str]:
        """The terms both are (or descend from), each term counting as its
        own ancestor."""
    def information_content(self, term: str) -> float:
        """-log2(n / N): n of the index's N sets hold the term in their
        expansion; +inf when none does."""
    def most_informative_common_ancestor(
        self, a: str, b: str
    ) -> tuple[str, float] | None:
        """(term, information content) of the common ancestor of largest
        finite, positive information content (ties: smaller id), or None."""
    def path(self, a: str, b: str) -> list[str]:
        """A shortest path from `a` up to a common ancestor and down to `b`,
        both included."""
    def search(self, text: str, limit: SupportsIndex | None = 10) -> list[tuple[str, str]]:
        """(term, name) of the terms whose name or synonym matches `text`,
        best first: an id, exact names and synonyms, then those that start
        with it, have a word that starts with it, or hold it anywhere."""
    def __len__(self) -> int:
        """The number of terms."""
    def __contains__(self, term: object, /) -> bool:
        """Whether `term` is a term of the index."""

@final
class TermSetIndex:
    """The sets of an association file, expanded once through a closure
    file, ready to be ranked against many profiles.

    `TermSetIndex.from_dir(DIR)` loads a directory written by `velmora
    prepare` with its names, synonyms, retired ids and versions.  Pickling
    stores the loaded data (never a file path)."""

    MEASURES: ClassVar[tuple[str, ...]]
    """Every name measure= takes (phenomizer is resnik with funSimAvg)."""
    COMBINES: ClassVar[tuple[str, ...]]
    """Every name combine= takes, the frequency-weighted forms included."""

    def __new__(cls, association_file: _StrPath, closure_file: _StrPath, *,
                frequency_file: _StrPath | None = None) -> Self:
        """Reads both files (str or os.PathLike) as run() does, with the same
        faults, and expands every set once; a frequency file (set_id,term,
        frequency rows) gives measure='lr' the sets' frequencies."""
    @classmethod
    def prepare(
        cls,
        ontology: _StrPath,
        out: _StrPath,
        *,
        annotations: _StrPath | None = None,
        genes: _StrPath | None = None,
        aspects: str | Iterable[str] | None = None,
        sources: str | Iterable[str] | None = None,
    ) -> Self:
        """Writes the index directory `out` as `velmora prepare` does, from
        an OBO ontology and either an annotation table (`annotations=`) or
        HPO's genes_to_phenotype.txt (`genes=`: one set per gene), and
        returns its index.  OSError for a file that cannot be read,
        ValueError for bad content or options."""
    @classmethod
    def from_dir(cls, directory: _StrPath, /) -> Self:
        """The index of a directory written by `velmora prepare`, with its
        term and set names, synonyms, retired ids, the sets' frequencies
        (frequencies.csv, when there is one) and the versions of the
        ontology and annotation files it was built from (see repr())."""
    @overload
    def rank(
        self,
        terms: Iterable[str],
        top: SupportsIndex | None = None,
        *,
        measure: _Measure = ...,
        combine: _Combine | None = None,
        ic_source: str | None = None,
        on_unknown: _OnUnknown = "error",
        pvalues: Literal[False] = False,
        excluded: Iterable[str] | None = None,
        lr_settings: _LrSettings | None = None,
        candidates: Iterable[str] | None = None,
    ) -> list[tuple[str, float]]:
        """Every set (or the best `top`) as (set_id, score), best first, ties
        by set_id.  An unknown term raises KeyError naming it (with its
        replacement or the closest ids, for an index from from_dir); with
        on_unknown='drop' it is read as normalize() reads it, or else left
        out, and a profile left without a term raises ValueError.
        `candidates` (set ids) keeps only those sets, with the scores, order
        and p-values of the whole ranking; ids that are no set of the index
        are ignored."""
    @overload
    def rank(
        self,
        terms: Iterable[str],
        top: SupportsIndex | None = None,
        *,
        measure: _Measure = ...,
        combine: _Combine | None = None,
        ic_source: str | None = None,
        on_unknown: _OnUnknown = "error",
        pvalues: Literal[True],
        excluded: Iterable[str] | None = None,
        lr_settings: _LrSettings | None = None,
        candidates: Iterable[str] | None = None,
    ) -> list[tuple[str, float, float, float]]:
        """By p-value, after calibrate() with the same measure: (set_id,
        score, p_value, q_value) for every set (or the best `top`)."""
    # A mapping is also an iterable (of its keys): the first match wins.
    @overload
    def rank_many(  # type: ignore[overload-overlap]
        self,
        profiles: Mapping[_K, Iterable[str]],
        top: SupportsIndex | None = None,
        threads: SupportsIndex | None = None,
        *,
        measure: _Measure = ...,
        combine: _Combine | None = None,
        ic_source: str | None = None,
        on_unknown: _OnUnknown = "error",
        pvalues: Literal[False] = False,
        excluded: Mapping[_K, Iterable[str]] | None = None,
        lr_settings: _LrSettings | None = None,
        candidates: Iterable[str] | None = None,
    ) -> dict[_K, list[tuple[str, float]]]:
        """rank() for every profile of a mapping {profile_id: terms}, on
        `threads` native threads: {profile_id: ranking}.  KeyError names the
        unknown term, the profile's position and its id."""
    @overload
    def rank_many(
        self,
        profiles: Iterable[Iterable[str]],
        top: SupportsIndex | None = None,
        threads: SupportsIndex | None = None,
        *,
        measure: _Measure = ...,
        combine: _Combine | None = None,
        ic_source: str | None = None,
        on_unknown: _OnUnknown = "error",
        pvalues: Literal[False] = False,
        excluded: Iterable[Iterable[str]] | None = None,
        lr_settings: _LrSettings | None = None,
        candidates: Iterable[str] | None = None,
    ) -> list[list[tuple[str, float]]]:
        """rank() for every profile, in input order, on `threads` native
        threads.  KeyError names the unknown term and the profile's
        position."""
    @overload
    def rank_many(  # type: ignore[overload-overlap]
        self,
        profiles: Mapping[_K, Iterable[str]],
        top: SupportsIndex | None = None,
        threads: SupportsIndex | None = None,
        *,
        measure: _Measure = ...,
        combine: _Combine | None = None,
        ic_source: str | None = None,
        on_unknown: _OnUnknown = "error",
        pvalues: Literal[True],
        excluded: Mapping[_K, Iterable[str]] | None = None,
        lr_settings: _LrSettings | None = None,
        candidates: Iterable[str] | None = None,
    ) -> dict[_K, list[tuple[str, float, float, float]]]:
        """rank(..., pvalues=True) for every profile of a mapping."""
    @overload
    def rank_many(
        self,
        profiles: Iterable[Iterable[str]],
        top: SupportsIndex | None = None,
        threads: SupportsIndex | None = None,
        *,
        measure: _Measure = ...,
        combine: _Combine | None = None,
        ic_source: str | None = None,
        on_unknown: _OnUnknown = "error",
        pvalues: Literal[True],
        excluded: Iterable[Iterable[str]] | None = None,
        lr_settings: _LrSettings | None = None,
        candidates: Iterable[str] | None = None,
    ) -> list[list[tuple[str, float, float, float]]]:
        """rank(..., pvalues=True) for every profile, in input order."""
    def calibrate(
        self,
        *,
        measure: _Measure = ...,
        combine: _Combine | None = None,
        ic_source: str | None = None,
        sizes: Iterable[SupportsIndex] = ...,
        samples: SupportsIndex = 10000,
        seed: SupportsIndex = 0,
        threads: SupportsIndex | None = None,
        progress: Callable[[int, int], object] | None = None,
    ) -> None:
        """The null distribution of every set's score against random
        profiles of each size, for rank(..., pvalues=True)."""
    def null_scores(
        self,
        size: int,
        start: SupportsIndex,
        stop: SupportsIndex,
        *,
        measure: _Measure = ...,
        combine: _Combine | None = None,
        ic_source: str | None = None,
        seed: SupportsIndex = 0,
        threads: SupportsIndex | None = None,
    ) -> bytes:
        """Random profiles start .. stop - 1 of `size` terms scored against
        every set: float32 bytes, a row of len(self) per sample."""
    def calibrate_from(
        self,
        scores: Iterable[Buffer],
        *,
        measure: _Measure = ...,
        combine: _Combine | None = None,
        ic_source: str | None = None,
        sizes: Iterable[SupportsIndex] = ...,
        samples: SupportsIndex = 10000,
        seed: SupportsIndex = 0,
    ) -> None:
        """calibrate() from null_scores() blocks, one per size."""
    def calibration(
        self,
        *,
        measure: _Measure = ...,
        combine: _Combine | None = None,
        ic_source: str | None = None,
    ) -> bytes:
        """The calibration for the measure, as bytes."""
    def add_calibration(self, data: Buffer, /) -> None:
        """Adds a calibration() of an index of the same data."""
    def merge_calibrations(self, parts: Iterable[Buffer], /) -> None:
        """Adds one calibration made of calibration()s of this index for one
        measure, sample count and seed whose sizes do not overlap (a cluster's
        workers, one size each): bit for bit the calibration of all the sizes
        at once.  ValueError naming what does not fit."""
    def calibrations(self) -> list[Calibration]:
        """The calibrations the index holds."""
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
    def set_terms(self, set_id: str, /, *, expand: bool = False) -> list[str]:
        """A set's own terms (e.g. a gene's phenotypes), or with expand=True
        its whole expansion, sorted; KeyError for an id that is no set."""
    def sets_with(self, term: str, /) -> list[str]:
        """The sets whose expansion holds `term` (annotated with it or a term
        below it: e.g. the genes of a phenotype), in set_ids() order;
        KeyError for a term that is not a term of the index."""
    def enriched_terms(
        self, group: Iterable[Iterable[str]] | Iterable[str] | Mapping[Any, Iterable[str]]
    ) -> list[EnrichedTerm]:
        """The terms the group's members hold (with ancestors), each with
        the hypergeometric p-value of its count against the index's sets and
        the Benjamini-Hochberg q-value, best first.  The group is profiles
        (iterables of terms; a mapping by its values) or set ids of the
        index (e.g. genes)."""
    def enriched_sets(
        self, terms: Iterable[str], top: SupportsIndex | None = None
    ) -> list[EnrichedSet]:
        """Every set (or the best `top`) with the hypergeometric p-value of
        the terms its expansion shares with the profile's among the index's
        terms, and the q-value over all sets, best first."""
    def ontology(self) -> Ontology:
        """The ontology the directory was prepared from (ValueError for an
        index made from two files or prepared before velmora kept it)."""
    @overload
    def explain(  # type: ignore[overload-overlap]
        self,
        terms: Iterable[str],
        set_ids: str,
        *,
        measure: _Measure = "lr",
        combine: _Combine | None = None,
        ic_source: str | None = None,
        excluded: Iterable[str] | None = None,
        lr_settings: _LrSettings | None = None,
    ) -> dict[str, Any]:
        """Why the set scores as it does against the profile: for 'lr' each
        distinct observed and excluded term's likelihood_ratio, log10_lr,
        category and via term, the score and post_test_probability; for a
        term-pair measure each profile term's best-matching set term, their
        common_ancestor, the similarity and its share (docs/diagnosis.md)."""
    @overload
    def explain(
        self,
        terms: Iterable[str],
        set_ids: Iterable[str],
        *,
        measure: _Measure = "lr",
        combine: _Combine | None = None,
        ic_source: str | None = None,
        excluded: Iterable[str] | None = None,
        lr_settings: _LrSettings | None = None,
    ) -> list[dict[str, Any]]:
        """explain() of each set, in the given order."""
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
        measure: _Measure = ...,
        threads: SupportsIndex | None = None,
        dtype: _DType = "float64",
        combine: _Combine | None = None,
        ic_source: str | None = None,
        excluded: Iterable[Iterable[str]] | None = None,
        lr_settings: _LrSettings | None = None,
    ) -> ScoreArray:
        """The score of every profile against every set, as a
        len(profiles) x len(self) array, columns in set_ids() order; each
        entry is the score rank() gives (float32: that score rounded),
        computed on `threads` native threads without the interpreter lock."""
    def pairwise(
        self,
        *,
        measure: _Measure = ...,
        threads: SupportsIndex | None = None,
        dtype: _DType = "float64",
        rows: slice | None = None,
        combine: _Combine | None = None,
        ic_source: str | None = None,
    ) -> ScoreArray:
        """Every set against every other set: the condensed upper triangle
        of the n x n similarity matrix (the layout scipy's squareform() and
        linkage() take), or with rows=slice(a, b) the pairs (i, j) with
        a <= i < b.  Needs a symmetric measure (ValueError otherwise)."""
    def terms(self) -> list[str]:
        """The terms of the closure file (its first column), in the order
        they first appear: the terms a profile may hold."""
    def set_sizes(self) -> list[int]:
        """The size of each set's expansion, in set_ids() order."""
    def expansion_size(self, terms: Iterable[str]) -> int:
        """The size of the profile's expansion, the size rank() compares
        with each set's; KeyError for an unknown term, as in rank()."""
    def __contains__(self, term: object, /) -> bool:
        """Whether `term` is a term of the closure file."""
    def __len__(self) -> int:
        """The number of sets."""
