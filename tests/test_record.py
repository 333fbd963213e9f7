"""The TermSetPairwiseSimilarity class, reached through the records of run."""
import gc
import weakref

import pytest
import velmora

METHODS = [
    "new", "get_set_id", "get_subject_termset", "get_object_termset",
    "get_subject_best_matches", "get_object_best_matches",
    "get_average_score", "get_best_score", "get_metric",
]


@pytest.fixture(scope="module")
def records(tmp_path_factory):
    folder = tmp_path_factory.mktemp("record")
    (folder / "a.csv").write_bytes("set1,a\ns2,b\n".encode())
    (folder / "c.csv").write_bytes("a,a\na,r\nb,b\nb,r\nb,é\n".encode())
    return velmora.run(str(folder / "a.csv"), str(folder / "c.csv"))


@pytest.fixture(scope="module")
def cls(records):
    return type(records[0])


def test_class_identity(cls):
    assert cls.__name__ == "TermSetPairwiseSimilarity"
    assert cls.__qualname__ == "TermSetPairwiseSimilarity"
    assert cls.__module__ == "builtins"
    assert cls.__doc__ is None
    assert not hasattr(velmora, "TermSetPairwiseSimilarity")


def test_method_table_order_and_signatures(cls):
    assert [name for name in vars(cls) if not name.startswith("__")] == METHODS
    assert cls.new.__text_signature__ == "()"
    for name in METHODS[1:]:
        method = getattr(cls, name)
        assert method.__text_signature__ == "($self)"
        assert method.__doc__ is None


def test_default_record(cls, records):
    for r in (cls.new(), records[0].new()):
        assert type(r) is cls
        assert r.get_set_id() == ""
        assert r.get_subject_termset() == set()
        assert r.get_object_termset() == set()
        assert r.get_subject_best_matches() == []
        assert r.get_object_best_matches() == []
        assert r.get_average_score() == 0.0
        assert r.get_best_score() == 0.0
        assert r.get_metric() == "SWO:0000243"


def test_filled_record(records):
    by_id = {r.get_set_id(): r for r in records}
    r = by_id["s2"]
    assert r.get_subject_termset() == {"a", "r"}
    assert r.get_object_termset() == {"b", "r", "é"}
    assert r.get_best_score() == 1 / 4
    assert r.get_metric() == "SWO:0000243"


@pytest.mark.parametrize(
    "name", ["get_subject_termset", "get_object_termset",
             "get_subject_best_matches", "get_object_best_matches"])
def test_accessors_return_new_objects(records, name):
    r = records[1]
    first, second = getattr(r, name)(), getattr(r, name)()
    assert first is not second and first == second
    first.add("zzz") if isinstance(first, set) else first.append("zzz")
    assert getattr(r, name)() == second


@pytest.mark.parametrize(
    "call",
    [lambda c: c(), lambda c: c("x"), lambda c: c(set_id="x")],
    ids=["no-args", "positional", "keyword"],
)
def test_no_constructor(cls, call):
    with pytest.raises(TypeError, match="^No constructor defined$"):
        call(cls)


def test_not_subclassable(cls):
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_instances_are_closed(cls, records):
    r = records[0]
    for attribute in ("best_score", "get_metric", "anything"):
        with pytest.raises(AttributeError):
            setattr(r, attribute, 1.0)
    with pytest.raises(AttributeError):
        r.best_score
    with pytest.raises(AttributeError):
        r.__dict__
    with pytest.raises(TypeError):
        weakref.ref(r)
    with pytest.raises(TypeError):
        cls.get_metric = lambda self: "x"


@pytest.mark.parametrize("name", METHODS)
def test_methods_take_no_arguments(cls, records, name):
    target = cls if name == "new" else records[0]
    with pytest.raises(TypeError):
        getattr(target, name)(1)


@pytest.mark.parametrize("receiver", [5, "set1", None])
def test_unbound_method_checks_its_receiver(cls, receiver):
    with pytest.raises(TypeError):
        cls.get_set_id(receiver)


def test_default_equality_and_hash(cls):
    a, b = cls.new(), cls.new()
    assert a != b and a == a
    assert hash(a) != hash(b)


def test_record_outlives_its_list_and_siblings(tmp_path):
    (tmp_path / "a.csv").write_bytes(b"set1,a\ns2,b\n")
    (tmp_path / "c.csv").write_bytes(b"a,a\nb,b\nb,a\n")
    records = velmora.run(str(tmp_path / "a.csv"), str(tmp_path / "c.csv"))
    keep = [r for r in records if r.get_set_id() == "s2"][0]
    del records
    gc.collect()
    assert keep.get_set_id() == "s2"
    assert keep.get_subject_termset() == {"a"}
    assert keep.get_object_termset() == {"a", "b"}
    assert keep.get_best_score() == 0.5
