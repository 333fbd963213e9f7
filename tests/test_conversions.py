"""Conversion of dicts, score maps, triples and predicate filters."""
import copy
import sys

import pytest
import velmora

CT = "closure_table"


def conversion(argument, typename, label):
    return (f"argument '{argument}': '{typename}' object cannot be converted "
            f"to '{label}'")


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: velmora.semantic_jaccard_similarity({"A": {"is_a": ["B"]}}, "A", "B"),
         conversion(CT, "list", "PySet")),
        (lambda: velmora.semantic_jaccard_similarity({"A": ["B"]}, "A", "B"),
         conversion(CT, "list", "PyDict")),
        (lambda: velmora.semantic_jaccard_similarity([], "A", "B"),
         conversion(CT, "list", "PyDict")),
        (lambda: velmora.semantic_jaccard_similarity({1: {}}, "A", "B"),
         conversion(CT, "int", "PyString")),
        (lambda: velmora.max_information_content({"A": {"P": {"x", 2}}}, "A", "B"),
         conversion(CT, "int", "PyString")),
        (lambda: velmora.max_information_content({}, "A", 3),
         conversion("entity2", "int", "PyString")),
        (lambda: velmora.max_information_content({}, "A", "B", ["P"]),
         conversion("predicates", "list", "PySet")),
        # the table is reported before the entities
        (lambda: velmora.semantic_jaccard_similarity({"A": 1}, 1, 2),
         conversion(CT, "int", "PyDict")),
        (lambda: velmora.phenomizer_score({"A": {"X": 1.0}}, {"A"}, ["X"]),
         conversion("entity2", "list", "PySet")),
        (lambda: velmora.phenomizer_score({"A": []}, {"A"}, {"X"}),
         conversion("map", "list", "PyDict")),
        (lambda: velmora.mrca_and_score({"A": "x"}),
         "argument 'map': must be real number, not str"),
        (lambda: velmora.relationships_to_closure_table([["a", "b", "c"]]),
         conversion("list_of_tuples", "list", "PyTuple")),
        (lambda: velmora.relationships_to_closure_table({("a", "b", "c")}),
         conversion("list_of_tuples", "set", "Sequence")),
        (lambda: velmora.relationships_to_closure_table([("a", "b", 3)]),
         conversion("list_of_tuples", "int", "PyString")),
        (lambda: velmora.relationships_to_closure_table("abc"),
         "argument 'list_of_tuples': a str cannot be converted into a list of "
         "triples"),
    ],
)
def test_shape_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize("triples, length", [([("a", "b")], 2),
                                             ((("a", "b", "c", "d"),), 4)])
def test_wrong_tuple_length_is_unprefixed_value_error(triples, length):
    with pytest.raises(ValueError) as info:
        velmora.relationships_to_closure_table(triples)
    assert str(info.value) == (
        f"expected tuple of length 3, but got tuple of length {length}")


def test_overflow_error_is_unprefixed():
    with pytest.raises(OverflowError) as info:
        velmora.mrca_and_score({"a": 10**400})
    assert not str(info.value).startswith("argument")


@pytest.mark.parametrize(
    "value, expected",
    [(1, 1.0), (True, 1.0), (2.5, 2.5), (float("-inf"), float("-inf"))],
)
def test_real_numbers(value, expected):
    term, score = velmora.mrca_and_score({"A": value})
    assert (type(term), type(score)) == (str, float)
    assert (term, score) == ("A", expected)


def test_number_hooks():
    class Index:
        def __index__(self):
            return 7

    class Real:
        def __float__(self):
            return -8.5

    assert velmora.mrca_and_score({"a": Index()}) == ("a", 7.0)
    assert velmora.mrca_and_score({"a": Real()}) == ("a", -8.5)


def test_hook_that_changes_the_dict_faults(FaultException):
    scores = {}

    class Grow:
        def __float__(self):
            scores["new"] = 1.0
            return 0.5

    class Shrink:
        def __float__(self):
            scores.pop("a", None)
            return 0.5

    class Swap:
        def __float__(self):
            del scores["a"]
            scores["z"] = 2.0
            return 0.5

    for hook, message in [(Grow, "dictionary changed size during iteration"),
                          (Shrink, "dictionary changed size during iteration"),
                          (Swap, "dictionary keys changed during iteration")]:
        scores.clear()
        scores.update(a=hook(), b=1.0)
        with pytest.raises(FaultException) as info:
            velmora.mrca_and_score(scores)
        assert str(info.value) == message


def fresh(text):
    """A new str object that nothing but its container will hold."""
    return "".join(list(text))


def test_hook_that_frees_a_key_keeps_its_text():
    # Five entries fill a new dict's table: the insertion resizes and compacts
    # it, so neither the size check nor the count of visits fires, and the
    # deleted first key lives on only in what the call holds of it.
    winner = "ancestor-with-the-top-score"
    scores = {}

    class Swap:
        def __float__(self):
            del scores[winner]
            scores[fresh("a-new-key-of-the-same-size")] = 0.0
            return 0.5

    scores[fresh(winner)] = 100.0
    scores["b"] = Swap()
    scores.update(c=1.0, d=2.0, e=3.0)
    assert velmora.mrca_and_score(scores) == (winner, 100.0)


def test_key_met_twice_keeps_its_later_value():
    # Re-inserting the first key into the full table compacts it: the walk,
    # already past two entries, skips "c" and meets "a" again, as many visits
    # as entries and the size unchanged.  The later value of "a" replaces the
    # earlier one, as for any repeated key.
    scores = {}

    class Reinsert:
        def __float__(self):
            del scores["a"]
            scores["a"] = 0.25
            return 1.0

    scores.update(a=100.0, b=Reinsert(), c=2.0, d=-3.0, e=0.5)
    assert velmora.mrca_and_score(scores) == ("d", -3.0)


def test_hook_that_empties_an_inner_dict_faults(FaultException):
    table = {}

    class Drop:
        def __float__(self):
            table.clear()
            return 1.0

    table.update(A={"X": Drop(), "Y": 1.0}, B={"X": 0.5})
    with pytest.raises(FaultException):
        velmora.phenomizer_score(table, {"A"}, {"X"})


def test_dict_subclass_read_from_storage():
    class Sneaky(dict):
        def items(self):
            raise AssertionError

        def __iter__(self):
            raise AssertionError

        def __getitem__(self, key):
            raise AssertionError

    assert velmora.mrca_and_score(Sneaky(a=2.0)) == ("a", 2.0)
    table = Sneaky(A=Sneaky(P={"X"}), B=Sneaky(P={"X"}))
    assert velmora.semantic_jaccard_similarity(table, "A", "B") == 1.0


class Text(str):
    """A str subclass whose equality and hash ignore the text."""

    def __eq__(self, other):
        return True

    def __hash__(self):
        return id(self)


def test_equal_texts_collapse_later_value_wins():
    assert velmora.mrca_and_score({Text("a"): 9.0, Text("a"): 1.0}) == ("a", 1.0)
    table = {Text("A"): {"P": {"X", "Y"}}, Text("A"): {"P": {"X"}},
             "B": {"P": {"X"}}}
    assert velmora.semantic_jaccard_similarity(table, "A", "B") == 1.0
    assert velmora.jaccard_similarity({Text("a"), Text("a"), "b"}, {"a"}) == 0.5
    assert velmora.jaccard_similarity({"a"}, {Text("a"), Text("a")}) == 1.0


def test_sequences_of_triples():
    class NoLen:
        def __getitem__(self, i):
            return [("s", "p", "o")][i]

        def __len__(self):
            raise RuntimeError("length unknown")

    assert velmora.relationships_to_closure_table(NoLen()) == {"s": {"p": {"o"}}}

    class Claims(NoLen):
        def __len__(self):
            return 2**31  # a length hint sizes nothing it cannot back

    assert velmora.relationships_to_closure_table(Claims()) == {"s": {"p": {"o"}}}
    assert velmora.relationships_to_closure_table((("s", "p", "o"),)) == {
        "s": {"p": {"o"}}}

    class BadIter:
        def __getitem__(self, i):
            return ("s", "p", "o")

        def __iter__(self):
            raise KeyError("boom")

    with pytest.raises(KeyError):
        velmora.relationships_to_closure_table(BadIter())

    class FreshTuples:
        """Hands out new tuples of new strs that nothing else keeps."""

        def __len__(self):
            return 1000

        def __getitem__(self, i):
            if i >= 1000:
                raise IndexError
            return (f"s{i % 7}" * 3, f"p{i % 2}", f"o{i}" * 5)

    table = velmora.relationships_to_closure_table(FreshTuples())
    assert sum(len(objs) for row in table.values() for objs in row.values()) == 1000
    assert table["s0s0s0"]["p0"] >= {"o0" * 5, "o14" * 5}


def test_predicate_filter_none_and_empty():
    table = {"A": {"P": {"X"}, "Q": {"Y"}}, "B": {"P": {"X"}, "Q": {"Z"}}}
    both = velmora.semantic_jaccard_similarity(table, "A", "B")
    assert both == velmora.semantic_jaccard_similarity(table, "A", "B", None)
    assert both == pytest.approx(1 / 3)
    nan = velmora.semantic_jaccard_similarity(table, "A", "B", set())
    assert nan != nan


def test_failed_calls_leave_inputs_and_refcounts_unchanged(FaultException):
    table = {"A": {"P": {"X", "Y"}}, "B": {"P": {"X"}}, "C": {"P": [1]}}
    scores = {"A": {"X": 0.5}}
    before = copy.deepcopy((table, scores))
    refs = [sys.getrefcount(o) for o in (table, table["A"], scores)]
    for _ in range(200):
        with pytest.raises(TypeError):
            velmora.max_information_content(table, "A", "B")
        with pytest.raises(FaultException):
            velmora.phenomizer_score(scores, {"A", "Z"}, {"X"})
        with pytest.raises(ValueError):
            velmora.relationships_to_closure_table([("a", "b", "c"), ("a",)])
    assert (table, scores) == before
    assert [sys.getrefcount(o) for o in (table, table["A"], scores)] == refs
