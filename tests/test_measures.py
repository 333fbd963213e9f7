"""Closure building and expansion, and every pairwise measure."""
import gc
import math

import pytest
import velmora

NAN = float("nan")


def same(a, b):
    return (math.isnan(a) and math.isnan(b)) or a == pytest.approx(b, abs=1e-15)


# -- jaccard_similarity ------------------------------------------------------

@pytest.mark.parametrize(
    "a, b, expected",
    [
        ({"a", "b"}, {"b", "c"}, 1 / 3),
        ({"a"}, {"a"}, 1.0),
        ({"a"}, {"b"}, 0.0),
        ({"a"}, set(), 0.0),
        (set(), set(), NAN),
        ({"A"}, {"a"}, 0.0),
        ({"\u00e9"}, {"e\u0301"}, 0.0),  # no Unicode normalisation
        ({"\u00e9", "x"}, {"\u00e9"}, 0.5),
    ],
)
def test_jaccard_similarity(a, b, expected):
    assert same(velmora.jaccard_similarity(a, b), expected)
    assert same(velmora.jaccard_similarity(b, a), expected)


def test_jaccard_large_sets():
    a = {f"HP:{i:07d}" for i in range(10_000)}
    b = {f"HP:{i:07d}" for i in range(5_000, 15_000)}
    assert velmora.jaccard_similarity(a, b) == len(a & b) / len(a | b)


# -- get_intersection ---------------------------------------------------------

@pytest.mark.parametrize(
    "a, b, expected",
    [
        (set(), {"a"}, set()),
        ({"a"}, set(), set()),
        ({"a"}, {"b"}, set()),
        ({"A", "B", "C"}, {"B", "C", "D"}, {"B", "C"}),
        ({"a"}, {"A"}, set()),
    ],
)
def test_get_intersection(a, b, expected):
    assert velmora.get_intersection(a, b) == expected
    assert velmora.get_intersection(b, a) == expected


def test_get_intersection_returns_new_objects():
    a, b = {"x", "y"}, {"x", "y"}
    result = velmora.get_intersection(a, b)
    assert result == a and result is not a and result is not b
    result.add("z")
    assert a == b == {"x", "y"}
    assert all(t is not s for t in result for s in a)


# -- relationships_to_closure_table ------------------------------------------

TRIPLES = [("A", "P", "B"), ("A", "P", "C"), ("A", "Q", "D"), ("A", "P", "B")]
TABLE = {"A": {"P": {"B", "C"}, "Q": {"D"}}}


@pytest.mark.parametrize("enabled", [True, False])
def test_closure_building_restores_the_collector(enabled):
    was = gc.isenabled()
    (gc.enable if enabled else gc.disable)()
    try:
        velmora.relationships_to_closure_table(TRIPLES)
        assert gc.isenabled() is enabled
    finally:
        (gc.enable if was else gc.disable)()


def test_relationships_to_closure_table():
    assert velmora.relationships_to_closure_table([]) == {}
    assert velmora.relationships_to_closure_table(TRIPLES) == TABLE
    assert velmora.relationships_to_closure_table(TRIPLES[::-1]) == TABLE
    table = velmora.relationships_to_closure_table(TRIPLES + [("A", "P", "A")])
    assert table["A"]["P"] == {"A", "B", "C"}


# -- semantic_jaccard_similarity (also checks expansion) ---------------------

class Exotic(str):
    def __hash__(self):
        return 0


@pytest.mark.parametrize(
    "table, e1, e2, predicates, expected",
    [
        (TABLE, "A", "A", None, 1.0),
        (TABLE, "A", "nowhere", None, 0.0),
        (TABLE, "B", "nowhere", None, NAN),  # objects only: empty expansions
        (TABLE, "a", "A", None, 0.0),  # keys are case-sensitive
        (TABLE, "A", "A", set(), NAN),
        (TABLE, "A", "A", {"P", "R"}, 1.0),
        ({"A": {"P": {"B", "C"}, "Q": {"D"}}, "E": {"P": {"B", "C"}, "Q": {"X"}}},
         "A", "E", {"P"}, 1.0),
        ({"A": {"P": {"B", "C"}, "Q": {"D"}}, "E": {"P": {"B", "C"}, "Q": {"X"}}},
         "A", "E", None, 0.5),
        ({"X1": {"p": {"X", "Y", "Z"}}, "X2": {"p": {"Y", "Z", "W"}}},
         "X1", "X2", None, 0.5),
        ({"T": {"P": {"T", "X"}}, "U": {"P": {"X"}}}, "T", "U", None, 0.5),
        ({"A": {}, "B": {"P": {"X"}}}, "A", "B", None, 0.0),
        ({"A": {}, "B": {}}, "A", "B", {"P"}, NAN),
        ({"A": {"P": set()}, "B": {"P": {"X"}}}, "A", "B", None, 0.0),
        # a str subclass with a hash of its own still matches its text
        ({"A": {"P": {Exotic("X")}}, "B": {"P": {"X"}}}, "A", "B", None, 1.0),
        ({"A": {"P": {Exotic("X"), "X"}}, "B": {"P": {"X"}}}, "A", "B", {"P"}, 1.0),
    ],
)
def test_semantic_jaccard_similarity(table, e1, e2, predicates, expected):
    assert same(velmora.semantic_jaccard_similarity(table, e1, e2, predicates),
                expected)
    assert same(velmora.semantic_jaccard_similarity(table, e2, e1, predicates),
                expected)


# -- max_information_content --------------------------------------------------

IC_TABLE = {
    "A": {"P": {"A", "X", "owl:Thing"}},
    "B": {"P": {"B", "X", "owl:Thing"}},
    "X": {"P": {"X", "owl:Thing"}},
    "owl:Thing": {"P": {"owl:Thing"}},
}
WITH_Q = {**IC_TABLE, "A": {"P": {"A", "X", "owl:Thing"}, "Q": {"Y"}}}


@pytest.mark.parametrize(
    "table, e1, e2, predicates, expected",
    [
        (IC_TABLE, "A", "B", None, math.log2(3)),
        (IC_TABLE, "A", "A", None, math.log2(9)),
        (IC_TABLE, "X", "owl:Thing", None, 0.0),
        (IC_TABLE, "A", "nowhere", None, 0.0),
        (IC_TABLE, "A", "B", set(), 0.0),
        (WITH_Q, "A", "B", None, -math.log2(3 / 10)),
        (WITH_Q, "A", "B", {"P"}, math.log2(3)),
        (WITH_Q, "A", "A", {"P", "Q"}, math.log2(10)),
        # a term under two predicates of one subject counts twice
        ({"A": {"P": {"X"}, "Q": {"X", "Y"}}, "B": {"P": {"X"}}}, "A", "B",
         None, -math.log2(3 / 4)),
        ({"A": {"P": {"A"}}}, "A", "A", None, 0.0),
        ({"A": {"P": {"OWL:Thing", "owl:Thing"}}, "B": {"P": {"OWL:Thing"}}},
         "A", "B", None, -math.log2(2 / 3)),
        ({"A": {"P": {"owl:Thing ", "owl:Thing"}}, "B": {"P": {"owl:Thing "}}},
         "A", "B", None, -math.log2(2 / 3)),
        # str subclasses take the copying path and must agree
        ({Exotic("A"): {"P": {Exotic("X"), "owl:Thing"}},
          "B": {Exotic("P"): {"X", "owl:Thing"}}}, "A", "B", None, 1.0),
    ],
)
def test_max_information_content(table, e1, e2, predicates, expected):
    for a, b in [(e1, e2), (e2, e1)]:
        result = velmora.max_information_content(table, a, b, predicates)
        assert result == pytest.approx(expected, abs=1e-15)
        assert math.copysign(1.0, result) == 1.0  # never -0.0


# -- mrca_and_score ------------------------------------------------------------

INF = float("inf")


@pytest.mark.parametrize(
    "scores, winners",
    [
        ({"a": -2.0}, {("a", -2.0)}),
        ({"a": NAN}, {("a", NAN)}),
        ({"a": 0.3, "b": -0.9}, {("b", -0.9)}),
        ({"a": 1.0, "b": NAN}, {("b", NAN)}),
        ({"a": INF, "b": NAN}, {("b", NAN)}),
        ({"a": -INF, "b": 5.0}, {("a", -INF)}),
        ({"a": 0.5, "b": -0.5}, {("a", 0.5), ("b", -0.5)}),
    ],
)
def test_mrca_and_score(scores, winners):
    term, score = velmora.mrca_and_score(scores)
    assert any(term == t and same(score, s) and
               math.copysign(1, score) == math.copysign(1, s)
               for t, s in winners)


def test_mrca_of_nothing_faults(FaultException):
    with pytest.raises(FaultException):
        velmora.mrca_and_score({})


# -- phenomizer_score -------------------------------------------------------------

SCORES = {"A": {"X": 0.8, "Y": 0.2}, "B": {"X": 0.2, "Y": 0.4},
          "X": {"A": 0.8, "B": 0.2}, "Y": {"A": 0.2, "B": 0.4}}


@pytest.mark.parametrize(
    "table, set1, set2, expected",
    [
        (SCORES, {"A", "B"}, {"X", "Y"}, 0.6),
        (SCORES, {"A", "B"}, {"X"}, 0.65),
        (SCORES, {"X"}, {"A", "B"}, 0.65),
        ({"A": {"X": -1.0}, "X": {"A": 0.4}}, {"A"}, {"X"}, 0.2),
        ({"A": {"X": NAN, "Y": 0.6}, "X": {"A": 0.0}, "Y": {"A": 0.6}},
         {"A"}, {"X", "Y"}, 0.45),
        ({}, set(), {"A"}, NAN),
        ({}, {"A"}, set(), NAN),
        ({}, set(), set(), NAN),
    ],
)
def test_phenomizer_score(table, set1, set2, expected):
    assert same(velmora.phenomizer_score(table, set1, set2), expected)


@pytest.mark.parametrize("set1, set2", [({"A", "Z"}, {"X"}), ({"A"}, {"W"})])
def test_phenomizer_missing_row_or_column_faults(FaultException, set1, set2):
    with pytest.raises(FaultException) as info:
        velmora.phenomizer_score(SCORES, set1, set2)
    assert str(info.value) == "a required value was missing"


class Num:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


@pytest.mark.parametrize(
    "key, value, expected",
    [(str, float, 0.65), (str, int, 6.5), (str, Num, 0.65), (str, bool, 1.0),
     (lambda k: Text(k), float, 0.65)],
    ids=["float", "int", "hook", "bool", "subclass-keys"],
)
def test_phenomizer_same_score_whatever_the_value_types(key, value, expected):
    # Tables of exact strs and numbers are read in place, others copied:
    # both must agree.
    scale = 10 if value is int else 1
    table = {key("A"): {key("X"): value(0.8 * scale), key("Y"): value(0.2 * scale)},
             key("X"): {key("A"): value(0.8 * scale)},
             key("Y"): {key("A"): value(0.2 * scale)}}
    assert velmora.phenomizer_score(table, {"A"}, {"X", "Y"}) == pytest.approx(
        expected)


class Text(str):
    def __hash__(self):
        return 7

    def __eq__(self, other):
        return str.__eq__(self, other)


def test_phenomizer_set_members_with_equal_texts_count_once():
    table = {"A": {"X": 0.5}, "X": {"A": 0.5}, "B": {"X": 0.0}, "X2": {}}
    table["X"]["B"] = 0.0
    # {"A", Text("A"), "B"} holds two distinct texts
    score = velmora.phenomizer_score(table, {"A", Text("A"), "B"}, {"X"})
    assert score == pytest.approx((0.25 + 0.5) / 2)


def test_phenomizer_huge_int_is_overflow_error():
    with pytest.raises(OverflowError):
        velmora.phenomizer_score({"A": {"X": 10**400}}, {"A"}, {"X"})
