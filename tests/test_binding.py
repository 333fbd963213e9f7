"""Module surface, argument binding and the error contract."""
import math
import subprocess
import sys

import pytest
import velmora

NAMES = [
    "run",
    "jaccard_similarity",
    "mrca_and_score",
    "get_intersection",
    "semantic_jaccard_similarity",
    "relationships_to_closure_table",
    "phenomizer_score",
    "max_information_content",
]


def test_module_surface():
    assert velmora.__all__ == NAMES
    assert velmora.__doc__ == ""
    for name in NAMES:
        function = getattr(velmora, name)
        assert function.__doc__ is None
        assert function.__module__ == "velmora"
        assert function.__self__ is velmora
    assert velmora.jaccard_similarity.__text_signature__ == "(set1, set2)"
    assert (
        velmora.semantic_jaccard_similarity.__text_signature__
        == "(closure_table, entity1, entity2, predicates=...)"
    )
    assert not hasattr(velmora, "FaultException")
    assert not hasattr(velmora, "TermSetPairwiseSimilarity")


def test_second_initialisation_fails_with_import_error():
    # Call the entry point a second time, as a re-import would.
    script = (
        "import ctypes, velmora\n"
        "entry = ctypes.PyDLL(velmora.__file__).PyInit_velmora\n"
        "entry.restype = ctypes.py_object\n"
        "try:\n"
        "    entry()\n"
        "except ImportError as e:\n"
        "    print('ImportError', e)\n"
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True,
                         text=True, check=True).stdout
    assert out.startswith("ImportError") and "once" in out


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: velmora.jaccard_similarity({"a"}),
         "jaccard_similarity() missing 1 required positional argument: 'set2'"),
        (lambda: velmora.jaccard_similarity(),
         "jaccard_similarity() missing 2 required positional arguments: "
         "'set1' and 'set2'"),
        (lambda: velmora.semantic_jaccard_similarity(),
         "semantic_jaccard_similarity() missing 3 required positional "
         "arguments: 'closure_table', 'entity1', and 'entity2'"),
        (lambda: velmora.semantic_jaccard_similarity({}, entity2="b"),
         "semantic_jaccard_similarity() missing 1 required positional "
         "argument: 'entity1'"),
        (lambda: velmora.mrca_and_score({}, {}),
         "mrca_and_score() takes 1 positional arguments but 2 were given"),
        (lambda: velmora.max_information_content(1, 2, 3, 4, 5),
         "max_information_content() takes from 3 to 4 positional arguments "
         "but 5 were given"),
        (lambda: velmora.jaccard_similarity({"a"}, {"b"}, set1={"a"}),
         "jaccard_similarity() got multiple values for argument 'set1'"),
        (lambda: velmora.jaccard_similarity(set3=set()),
         "jaccard_similarity() got an unexpected keyword argument 'set3'"),
        (lambda: velmora.jaccard_similarity(set(), set2=set(), **{"\ud800": 1}),
         "jaccard_similarity() got an unexpected keyword argument '\ud800'"),
        # too many positionals win over a bad keyword
        (lambda: velmora.jaccard_similarity(set(), set(), set(), nope=1),
         "jaccard_similarity() takes 2 positional arguments but 3 were given"),
    ],
)
def test_binding_messages(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert type(info.value) is TypeError
    assert str(info.value) == message


def test_keywords_in_any_order():
    assert velmora.jaccard_similarity(set2={"a"}, set1={"a", "b"}) == 0.5
    assert math.isnan(velmora.semantic_jaccard_similarity(
        entity2="x", predicates=None, entity1="y", closure_table={}))


class Meta(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            raise RuntimeError("no name today")
        return super().__getattribute__(name)


class OddName(metaclass=Meta):
    pass


@pytest.mark.parametrize(
    "set1, set2, message",
    [
        (frozenset(), set(), "argument 'set1': 'frozenset' object cannot be "
         "converted to 'PySet'"),
        ([], set(), "argument 'set1': 'list' object cannot be converted to "
         "'PySet'"),
        ({1}, set(), "argument 'set1': 'int' object cannot be converted to "
         "'PyString'"),
        (set(), None, "argument 'set2': 'NoneType' object cannot be "
         "converted to 'PySet'"),
        # only the first failing argument is reported
        (1, 2, "argument 'set1': 'int' object cannot be converted to 'PySet'"),
        (OddName(), set(), "argument 'set1': '<failed to extract type name>' "
         "object cannot be converted to 'PySet'"),
    ],
)
def test_conversion_type_errors(set1, set2, message):
    with pytest.raises(TypeError) as info:
        velmora.jaccard_similarity(set1, set2)
    assert str(info.value) == message
    assert info.value.__cause__ is None


def test_encoding_error_passes_through_unprefixed():
    with pytest.raises(UnicodeEncodeError):
        velmora.jaccard_similarity({"ok", "\udc80"}, set())


def test_set_subclass_accepted():
    class MySet(set):
        def __iter__(self):
            raise AssertionError("storage is read directly")

    assert velmora.jaccard_similarity(MySet({"a"}), {"a"}) == 1.0


def test_fault_exception(FaultException, capfd):
    with pytest.raises(BaseException) as info:
        try:
            velmora.mrca_and_score({})
        except Exception:  # must not catch it
            pytest.fail("FaultException is caught by 'except Exception'")
    exc = info.value
    assert type(exc) is FaultException
    assert FaultException.__bases__ == (BaseException,)
    assert FaultException.__name__ == "FaultException"
    assert FaultException.__module__ == "velmora_runtime"
    assert "BaseException" in FaultException.__doc__
    assert len(exc.args) == 1 and exc.args[0] == str(exc) and str(exc)
    # the same type object every time, and a diagnostic line on stderr
    with pytest.raises(FaultException):
        velmora.mrca_and_score({})
    err = capfd.readouterr().err
    assert str(exc) in err and ".cpp:" in err


class Cause(Exception):
    pass


def test_prefixed_type_error_takes_over_cause():
    class Bad:
        def __float__(self):
            raise TypeError("hook failed") from Cause("root")

    with pytest.raises(TypeError) as info:
        velmora.mrca_and_score({"a": Bad()})
    assert str(info.value) == "argument 'map': hook failed"
    assert isinstance(info.value.__cause__, Cause)
    assert not isinstance(info.value.__context__, TypeError)


def test_type_error_subclass_and_other_errors_pass_unchanged():
    class MyTypeError(TypeError):
        pass

    class Bad:
        def __init__(self, error):
            self.error = error

        def __float__(self):
            raise self.error

    for error in (MyTypeError("sub"), KeyError("k"), ValueError("v")):
        with pytest.raises(type(error)) as info:
            velmora.mrca_and_score({"a": Bad(error)})
        assert info.value is error
