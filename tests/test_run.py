"""velmora.run: the batch comparison of the "set1" set with every set."""
import csv
import math
import os
import random

import pytest
import velmora
from helpers import MISSING, fault_message


@pytest.fixture
def files(tmp_path):
    """Writes (association rows, closure rows) and returns the two paths."""
    def write(associations, closure):
        paths = []
        for name, content in (("associations.csv", associations),
                              ("closure.csv", closure)):
            path = tmp_path / name
            path.write_text(content, encoding="utf-8")
            paths.append(str(path))
        return paths
    return write


def by_set_id(records):
    result = {r.get_set_id(): r for r in records}
    assert len(result) == len(records)
    return result


def test_single_entry(files):
    [record] = velmora.run(*files("set1,a\n", "a,a\na,r\n"))
    assert record.get_set_id() == "set1"
    assert record.get_subject_termset() == {"a", "r"}
    assert record.get_object_termset() == {"a", "r"}
    assert record.get_best_score() == 1.0
    assert record.get_average_score() == 0.0
    assert record.get_subject_best_matches() == []
    assert record.get_object_best_matches() == []
    assert record.get_metric() == "SWO:0000243"


@pytest.mark.parametrize(
    "associations, closure, scores",
    [
        ("set1,a\ns2,b\n", "a,a\na,r\nb,b\nb,r\n", {"set1": 1.0, "s2": 1 / 3}),
        ("set1,a\ns2,b\n", "a,a\nb,b\n", {"set1": 1.0, "s2": 0.0}),
        # an entry whose expansion lies inside the subject's: |O| / |S|
        ("set1,a\nset1,c\ns2,c\n", "a,a\na,b\nc,c\nc,b\n",
         {"set1": 1.0, "s2": 2 / 3}),
        # several terms of one entry share ancestors
        ("set1,x\ns2,y\ns2,z\n", "x,x\nx,r\ny,y\ny,q\ny,r\nz,z\nz,q\nz,r\n",
         {"set1": 1.0, "s2": 1 / 5}),
    ],
    ids=["overlap", "disjoint", "subset", "shared-ancestors"],
)
def test_scores(files, associations, closure, scores):
    records = by_set_id(velmora.run(*files(associations, closure)))
    assert {k: r.get_best_score() for k, r in records.items()} == scores


def test_closure_decides_membership(files):
    records = by_set_id(velmora.run(*files("set1,a\ns2,a\ns2,b\n", "a,r\nb,s\n")))
    assert records["set1"].get_subject_termset() == {"r"}
    assert records["s2"].get_object_termset() == {"r", "s"}
    assert records["s2"].get_subject_termset() == {"r"}
    assert records["s2"].get_best_score() == 0.5


@pytest.mark.parametrize(
    "associations",
    ["", "\n\r\n", "Set1,a\n", "set1 ,a\n", " set1,a\n", "s2,a\n",
     '"set1\n",a\n'],
    ids=["empty", "empty-lines", "case", "trailing-blank", "leading-blank",
         "absent", "line-break"],
)
def test_without_exact_set1(files, associations):
    paths = files(associations, "a,a\n")
    assert fault_message(lambda: velmora.run(*paths)) == MISSING


@pytest.mark.parametrize(
    "associations, closure",
    [("set1,a\n", "b,b\n"), ("set1,a\ns2,a\ns3,b\n", "a,a\n"),
     ("set1,a\n", ""), ("set1,a\nset1,b\n", "a,a\nA,b\n")],
    ids=["subject-term", "other-entry", "empty-closure", "case"],
)
def test_term_without_closure_entry(files, associations, closure):
    paths = files(associations, closure)
    assert fault_message(lambda: velmora.run(*paths)) == MISSING


def test_set1_is_looked_up_after_both_files_are_read(files, tmp_path):
    input_file, _ = files("s2,a\n", "a,a\n")
    missing = str(tmp_path / "missing.csv")
    assert fault_message(lambda: velmora.run(input_file, missing)).startswith(
        f"Failed to open file: {missing} ")


def test_input_file_fails_first(files, tmp_path):
    first, second = str(tmp_path / "first.csv"), str(tmp_path / "second.csv")
    assert fault_message(lambda: velmora.run(first, second)).startswith(
        f"Failed to open file: {first} ")
    bad_input, _ = files("set1,a\nb\n", "")
    assert "unequal field counts" in fault_message(
        lambda: velmora.run(bad_input, second))


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((1, "c.csv"), {},
         "argument 'input_file': 'int' object cannot be converted to 'PyString'"),
        ((b"a.csv", None), {},
         "argument 'input_file': 'bytes' object cannot be converted to 'PyString'"),
        (("a.csv", None), {},
         "argument 'closure_file': 'NoneType' object cannot be converted to 'PyString'"),
        (("a.csv",), {},
         "run() missing 1 required positional argument: 'closure_file'"),
        ((), {}, "run() missing 2 required positional arguments: "
                 "'input_file' and 'closure_file'"),
        (("a", "b", "c"), {},
         "run() takes 2 positional arguments but 3 were given"),
        (("a",), {"input_file": "b"},
         "run() got multiple values for argument 'input_file'"),
        (("a", "b"), {"closure": "c"},
         "run() got an unexpected keyword argument 'closure'"),
    ],
)
def test_argument_errors(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        velmora.run(*args, **kwargs)
    assert type(info.value) is TypeError
    assert str(info.value) == message


def test_path_objects_are_not_accepted(files, tmp_path):
    with pytest.raises(TypeError, match="'PosixPath' object cannot be converted"):
        velmora.run(tmp_path / "a.csv", "c.csv")


def test_keywords_str_subclass_and_relative_paths(files, tmp_path, monkeypatch):
    class Path(str):
        pass

    files("set1,a\n", "a,a\n")
    monkeypatch.chdir(tmp_path)
    [record] = velmora.run(closure_file=Path("closure.csv"),
                           input_file="associations.csv")
    assert record.get_set_id() == "set1"


def test_repeated_calls_agree(files):
    paths = files("set1,a\ns2,b\ns3,a\ns3,b\n", "a,a\na,r\nb,b\nb,r\n")
    def summary():
        return {r.get_set_id(): (r.get_subject_termset(), r.get_object_termset(),
                                 r.get_best_score()) for r in velmora.run(*paths)}
    assert summary() == summary()


def reference_run(associations, closure):
    subject = set().union(*(closure[t] for t in associations["set1"]))
    result = {}
    for key, terms in associations.items():
        expanded = set().union(*(closure[t] for t in terms))
        result[key] = (subject, expanded,
                       len(subject & expanded) / len(subject | expanded))
    return result


def test_matches_a_plain_python_reference(tmp_path):
    rng = random.Random(20240611)
    names = [f"VPO:{i:07d}" for i in range(300)] + [
        "with,comma", 'with "quote"', "with\nbreak", " padded ", "Ünïcode"]
    closure = {}
    for term in names:
        ancestors = {term} | set(rng.sample(names, rng.randrange(0, 12)))
        closure[term] = ancestors
    associations = {f"set{i}": set(rng.sample(names, rng.randrange(1, 15)))
                    for i in range(1, 200)}
    for path, table in (("a.csv", associations), ("c.csv", closure)):
        with open(tmp_path / path, "w", newline="", encoding="utf-8") as handle:
            writer = csv.writer(handle)
            rows = [(k, v) for k, vs in table.items() for v in vs]
            rng.shuffle(rows)
            writer.writerows(rows)
    records = velmora.run(str(tmp_path / "a.csv"), str(tmp_path / "c.csv"))
    got = {r.get_set_id(): (r.get_subject_termset(), r.get_object_termset(),
                            r.get_best_score()) for r in records}
    assert len(got) == len(records)
    assert got == reference_run(associations, closure)


def test_failing_calls_leave_no_file_open(files, tmp_path):
    good_input, good_closure = files("set1,a\ns2,b\n", "a,a\n")
    bad_utf8 = tmp_path / "bad.csv"
    bad_utf8.write_bytes(b"set1,\xff\n")
    one_field = tmp_path / "one.csv"
    one_field.write_bytes(b"set1\n")
    no_set1 = tmp_path / "noset1.csv"
    no_set1.write_bytes(b"s2,a\n")
    calls = [
        (str(tmp_path / "missing.csv"), good_closure),
        (good_input, str(tmp_path / "missing.csv")),
        (str(bad_utf8), good_closure),
        (good_input, str(bad_utf8)),
        (str(one_field), good_closure),
        (str(no_set1), good_closure),
        (good_input, good_closure),  # s2's term b has no closure entry
        (str(tmp_path), good_closure),
    ]
    before = sorted(os.listdir("/proc/self/fd"))
    for _ in range(100):
        for call in calls:
            fault_message(lambda: velmora.run(*call))
    assert sorted(os.listdir("/proc/self/fd")) == before


def test_keys_that_come_back_all_through_a_long_file(files):
    # Seven keys taking turns over more rows than the reader keeps pending
    # before it merges what it has: every merge must keep every value once.
    rows = [f"k{i % 7},v{i % 11}\n" for i in range(1_200_000)]
    rows += ["set1,v0\n", "late,v3\n", "k0,v0\n"]
    closure = "".join(f"v{j},v{j}\n" for j in range(11))
    records = by_set_id(velmora.run(*files("".join(rows), closure)))
    values = {f"v{j}" for j in range(11)}
    assert {k: r.get_best_score() for k, r in records.items()} == {
        **{f"k{k}": 1 / 11 for k in range(7)}, "set1": 1.0, "late": 0.0}
    assert all(records[f"k{k}"].get_object_termset() == values for k in range(7))
