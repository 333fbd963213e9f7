"""Fuzz harness: velmora's Python surface against the plain-Python references.

Each input's bytes choose one call of a module function and its arguments
(sets, dicts, triples and scores built from a few texts, with str and set
subclasses, wrong types, lone surrogates, number hooks and huge ints mixed
in).  The expected outcome comes from the references of tests/reference.py
after the argument checks the module makes, in its order: the same value
(floats equal, NaN with NaN), or the same exception type naming the same
argument, or a fault with the same message.

    python fuzz/python_surface.py fuzz/corpus/python -max_total_time=600

runs it under atheris (pip install atheris); check() alone needs no atheris,
and tests/test_fuzz_corpus.py replays fuzz/corpus/python through it.
"""
from __future__ import annotations

import math
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
from choices import Source, fuzz  # noqa: E402
import reference  # noqa: E402
from str_kinds import AlwaysEqual, OwnHash, Sub  # noqa: E402

import velmora  # noqa: E402

MISSING = "a required value was missing"
TEXTS = ["a", "b", "A", "", "owl:Thing", "HP:0000001", "é", "x y", "😀", "a,b"]
SURROGATE = "bad\udc80"


class SetSub(set):
    def __iter__(self):
        raise AssertionError("a set subclass's __iter__ must not run")

    def __repr__(self):
        return f"SetSub({set(set.__iter__(self))!r})"


class DictSub(dict):
    def items(self):
        raise AssertionError("a dict subclass's items must not run")


class Hook:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


# --- argument builders -------------------------------------------------------------

def text(src: Source):
    if src.rare():
        return [1, None, b"a", SURROGATE][src.pick(4)]
    value = TEXTS[src.pick(len(TEXTS))]
    return [str, str, Sub, AlwaysEqual, OwnHash][src.pick(5)](value)


def term_set(src: Source):
    if src.rare():
        return [frozenset(), ["a"], None][src.pick(3)]
    members = {text_or_str(src) for _ in range(src.pick(6))}
    return SetSub(members) if src.pick(4) == 0 else members


def text_or_str(src: Source):
    member = text(src)
    try:
        hash(member)
    except TypeError:
        return "a"
    return member


def number(src: Source):
    choice = src.pick(12)
    values = [0.0, -0.0, 0.5, -0.5, 1.25, -3.0, math.nan, math.inf, 2, True]
    if choice < len(values):
        return values[choice]
    if src.rare():
        return "x" if src.pick(2) else 10**400
    return Hook(values[src.pick(len(values))] * 1.0)


def dict_of(src: Source, value):
    out = {}
    for _ in range(src.pick(5)):
        out[text_or_str(src)] = value(src)
    return DictSub(out) if src.pick(5) == 0 else out


def closure_table(src: Source):
    if src.rare():
        return [[], {"A": ["B"]}, {"A": {"P": ["B"]}}][src.pick(3)]
    return dict_of(src, lambda s: dict_of(s, term_set))


def predicates(src: Source):
    return None if src.pick(2) else term_set(src)


def triples(src: Source):
    items = []
    for _ in range(src.pick(8)):
        item = tuple(text(src) for _ in range(3))
        if src.rare():
            item = [item, item[:2], list(item)][src.pick(3)]
        items.append(item)
    kind = src.pick(4)
    return tuple(items) if kind == 0 else "abc" if kind == 1 and src.rare() else items


CALLS = {
    "jaccard_similarity": (("set1", term_set), ("set2", term_set)),
    "get_intersection": (("set1", term_set), ("set2", term_set)),
    "semantic_jaccard_similarity": (("closure_table", closure_table),
                                    ("entity1", text), ("entity2", text),
                                    ("predicates", predicates)),
    "max_information_content": (("closure_table", closure_table),
                                ("entity1", text), ("entity2", text),
                                ("predicates", predicates)),
    "mrca_and_score": (("map", lambda s: dict_of(s, number)),),
    "phenomizer_score": (("map", lambda s: dict_of(s, lambda t: dict_of(t, number))),
                         ("entity1", term_set), ("entity2", term_set)),
    "relationships_to_closure_table": (("list_of_tuples", triples),),
}
NAMES = sorted(CALLS)


# --- what the module checks, in its order --------------------------------------

class Rejected(Exception):
    """The argument `name` fails with an exception of type `kind`."""

    def __init__(self, kind, name=None):
        super().__init__(kind.__name__, name)
        self.kind, self.name = kind, name


def as_text(obj):
    if not isinstance(obj, str):
        raise Rejected(TypeError)
    try:
        obj.encode("utf-8")
    except UnicodeEncodeError:
        raise Rejected(UnicodeEncodeError) from None
    return str.__str__(obj)


def as_set(obj):
    if not isinstance(obj, set):
        raise Rejected(TypeError)
    # Later equal texts collapse into one member.
    return {as_text(member) for member in set.__iter__(obj)}


def as_dict(obj, value):
    if not isinstance(obj, dict):
        raise Rejected(TypeError)
    out = {}
    for key, item in dict.items(obj):
        key = as_text(key)
        out[key] = value(item)  # a later equal text replaces the value
    return out


def as_number(obj):
    if isinstance(obj, (int, float)) or hasattr(type(obj), "__float__") \
            or hasattr(type(obj), "__index__"):
        try:
            return float(obj)
        except OverflowError:
            raise Rejected(OverflowError) from None
    raise Rejected(TypeError)


def as_triples(obj):
    if isinstance(obj, str) or not isinstance(obj, (list, tuple)):
        raise Rejected(TypeError)
    out = []
    for item in obj:
        if not isinstance(item, tuple):
            raise Rejected(TypeError)
        if len(item) != 3:
            raise Rejected(ValueError)
        out.append(tuple(as_text(part) for part in item))
    return out


CONVERT = {
    "set1": as_set, "set2": as_set, "entity1": as_text, "entity2": as_text,
    "closure_table": lambda o: as_dict(o, lambda row: as_dict(row, as_set)),
    "predicates": lambda o: None if o is None else as_set(o),
    "list_of_tuples": as_triples,
}
MAPS = {
    "mrca_and_score": lambda o: as_dict(o, as_number),
    "phenomizer_score": lambda o: as_dict(o, lambda row: as_dict(row, as_number)),
}


def expected(name: str, args: dict):
    """("value", result), ("error", type, argument) or ("fault", message)."""
    converted = []
    for parameter, obj in args.items():
        convert = MAPS[name] if parameter == "map" else CONVERT[parameter]
        if name == "phenomizer_score" and parameter in ("entity1", "entity2"):
            convert = as_set
        try:
            converted.append(convert(obj))
        except Rejected as rejected:
            # Only an exact TypeError names its argument.
            named = parameter if rejected.kind is TypeError else None
            return ("error", rejected.kind, named)
    try:
        return ("value", getattr(reference, name)(*converted))
    except KeyError:
        return ("fault", MISSING)


def actual(name: str, args: dict):
    try:
        return ("value", getattr(velmora, name)(**args))
    except (TypeError, ValueError, OverflowError, UnicodeEncodeError) as error:
        text = str(error)
        named = text.split("'")[1] if text.startswith("argument '") else None
        return ("error", type(error), named)
    except BaseException as error:  # noqa: B036 - FaultException is one
        if type(error).__name__ != "FaultException":
            raise
        return ("fault", str(error))


def same_value(name, want, got) -> bool:
    if name == "mrca_and_score":
        (term, score), (ref_term, ref_score) = got, want
        return type(term) is str and same_float(abs(score), abs(ref_score))
    if isinstance(want, float):
        return type(got) is float and same_float(got, want)
    return got == want and all(type(t) is str for t in iter_texts(got))


def same_float(a: float, b: float) -> bool:
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return a == b or abs(a - b) <= 1e-12 * max(1.0, abs(a), abs(b))


def iter_texts(obj):
    if isinstance(obj, dict):
        for key, value in obj.items():
            yield key
            yield from iter_texts(value)
    elif isinstance(obj, set):
        yield from obj


def check(data: bytes) -> None:
    """One call chosen by `data`; raises AssertionError when velmora and the
    reference disagree."""
    src = Source(data)
    name = NAMES[src.pick(len(NAMES))]
    args = {parameter: build(src) for parameter, build in CALLS[name]}
    want, got = expected(name, args), actual(name, args)
    if want[0] == got[0] == "value":
        ok = same_value(name, want[1], got[1])
        if ok and name == "mrca_and_score":
            ok = same_float(got[1][1], MAPS[name](args["map"])[got[1][0]])
    else:
        ok = want == got
    assert ok, f"{name}{args!r}: velmora gave {got!r}, the reference {want!r}"


if __name__ == "__main__":
    fuzz(check)
