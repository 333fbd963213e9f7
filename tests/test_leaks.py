"""No call may leak Python objects, on success or on failure."""
import gc
import tracemalloc

import pytest
import velmora


class Sub(str):
    pass


class Hook:
    def __float__(self):
        return 0.5


class Triples:
    """A custom sequence handing out fresh tuples of fresh strs."""

    def __len__(self):
        return 3

    def __getitem__(self, i):
        if i >= 3:
            raise IndexError(i)
        return ("s", "p", f"o{i}")


TABLE = {"A": {"P": {"A", "X", "owl:Thing"}}, "B": {"P": {"B", "X"}}}
SUB_TABLE = {Sub("A"): {"P": {Sub("X"), "owl:Thing"}}, "B": {"P": {"X"}}}
SCORES = {"A": {"X": 0.8}, "X": {"A": 0.8}}


def run_files(tmp_path):
    assoc, closure = tmp_path / "a.csv", tmp_path / "c.csv"
    assoc.write_text("set1,a\ns2,b\n")
    closure.write_text("a,a\na,r\nb,b\nb,r\n")
    return str(assoc), str(closure)


CALLS = {
    "jaccard": lambda: velmora.jaccard_similarity({"a", "b"}, {"b", Sub("c")}),
    "intersection": lambda: velmora.get_intersection({"a", "b"}, {"b"}),
    "intersection-sub": lambda: velmora.get_intersection({Sub("a")}, {"a"}),
    "semantic": lambda: velmora.semantic_jaccard_similarity(TABLE, "A", "B", {"P"}),
    "semantic-sub": lambda: velmora.semantic_jaccard_similarity(SUB_TABLE, "A", "B"),
    "max-ic": lambda: velmora.max_information_content(TABLE, "A", "B"),
    "max-ic-sub": lambda: velmora.max_information_content(SUB_TABLE, "A", "B"),
    "mrca": lambda: velmora.mrca_and_score({"a": 1, "b": Hook()}),
    "phenomizer": lambda: velmora.phenomizer_score(SCORES, {"A"}, {"X"}),
    "phenomizer-hook": lambda: velmora.phenomizer_score(
        {"A": {"X": Hook()}, "X": {"A": 1}}, {"A"}, {"X"}),
    "closure": lambda: velmora.relationships_to_closure_table(
        [("s", "p", "o"), ("s", "p", Sub("q"))]),
    "closure-sequence": lambda: velmora.relationships_to_closure_table(Triples()),
    "bad-set": lambda: velmora.jaccard_similarity({1}, set()),
    "bad-table": lambda: velmora.max_information_content({"A": {"P": [1]}}, "A", "B"),
    "missing-row": lambda: velmora.phenomizer_score(SCORES, {"Z"}, {"X"}),
    "empty-mrca": lambda: velmora.mrca_and_score({}),
    "bad-triple": lambda: velmora.relationships_to_closure_table([("a", "b")]),
    "bad-keyword": lambda: velmora.get_intersection(set(), set(), x=1),
}


def call_quietly(call):
    try:
        call()
    except BaseException:  # noqa: B036 - failures are part of the cases
        pass


def allocated_after(call, times):
    for _ in range(times):
        call_quietly(call)
    gc.collect()
    return tracemalloc.get_traced_memory()[0]


@pytest.mark.parametrize("name", CALLS)
def test_repeated_calls_do_not_grow_memory(name, capfd):
    call = CALLS[name]
    tracemalloc.start()
    try:
        call_quietly(call)  # caches (types, interned names) settle first
        baseline = allocated_after(call, 200)
        grown = allocated_after(call, 2000) - baseline
    finally:
        tracemalloc.stop()
    capfd.readouterr()  # fault diagnostics
    assert grown < 16_000, f"{name} grew by {grown} bytes over 2000 calls"


def test_repeated_runs_do_not_grow_memory(tmp_path, capfd):
    files = run_files(tmp_path)
    missing = str(tmp_path / "missing.csv")
    tracemalloc.start()
    try:
        for call in (lambda: velmora.run(*files), lambda: velmora.run(missing, missing)):
            call_quietly(call)
            baseline = allocated_after(call, 100)
            assert allocated_after(call, 1000) - baseline < 16_000
    finally:
        tracemalloc.stop()
    capfd.readouterr()
