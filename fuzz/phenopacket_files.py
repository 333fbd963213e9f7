"""Fuzz harness: phenopacket files as `velmora rank --phenopackets` and
velmora.read_phenopackets read them.

Each input's bytes choose a JSON text from the pieces phenopackets and
cohorts are made of (ids, features with and without `excluded`, members,
the word "members" inside strings, both spellings of the field names,
wrong types, unclosed and deep nesting).  The reader must return profiles or
refuse with the command's one-line error, nothing else, and what it returns
must be what a plain reading of the JSON gives: per phenopacket (the top
level, or each member of a top level with `members`) its id (else the
file's name), its observed features' type ids in order, its excluded ones
beside.

    python fuzz/phenopacket_files.py fuzz/corpus/phenopackets -max_total_time=600

runs it under atheris (pip install atheris); check() alone needs no atheris,
and tests/test_fuzz_corpus.py replays fuzz/corpus/phenopackets through it.
"""
from __future__ import annotations

import json
import os
import tempfile
from pathlib import Path

from choices import Source, fuzz
from velmora._errors import InputError
from velmora._phenopackets import read_profiles

PIECES = [
    "{", "}", "{", "}", "[", "]", ",", ",", ":", ":",
    '"id"', '"id"', '"members"', '"phenotypicFeatures"', '"phenotypic_features"',
    '"type"', '"type"', '"excluded"', '"label"', '"subject"', '"metaData"',
    '"PT-1"', '"PT-2"', '"members"', '"VPO:0000042"', '"VPO:0000043"', '""',
    "true", "false", "null", "1", "-0.5", '"\\u2028"', '"\\ud800"', '"é"',
    "[" * 40, "]" * 40, "{\"a\":" * 40, "}" * 40, " ", "\n",
]


def document(data: bytes) -> str:
    src = Source(data)
    return "".join(PIECES[src.pick(len(PIECES))] for _ in range(len(data)))


def encode(text_pieces: list[str]) -> bytes:
    """The input that document() reads as `text_pieces` joined (a seed)."""
    return bytes(PIECES.index(piece) for piece in text_pieces)


_SCRATCH = "/dev/shm" if os.path.isdir("/dev/shm") else None


def read(text: str):
    """[(id, observed, excluded)] of `text` as a phenopacket file named
    'case.json', or the InputError refusing it."""
    with tempfile.TemporaryDirectory(dir=_SCRATCH) as folder:
        path = Path(folder) / "case.json"
        path.write_text(text, encoding="utf-8", errors="surrogatepass")
        try:
            return [(p.profile_id, p.terms, p.excluded) for p in read_profiles([path])]
        except InputError as error:
            return ("refused", error.problem)


def _field(obj: dict, camel: str, snake: str, default):
    return obj.get(camel, obj.get(snake, default))


def _message(value):
    """A value where the schema wants an object: the schema's parser reads an
    empty array or an empty string there as an empty object (it takes what
    they hold for field names)."""
    return {} if isinstance(value, (list, str)) and not value else value


def plain(text: str) -> list[tuple[str, list[str], list[str]]]:
    """What the file says, read with json alone (for a file velmora read)."""
    top = json.loads(text)
    packets = top["members"] if "members" in top else [top]
    found = []
    for number, packet in enumerate(map(_message, packets), start=1):
        observed, excluded = [], []
        features = _field(packet, "phenotypicFeatures", "phenotypic_features", [])
        for feature in map(_message, features):
            term = (_message(feature.get("type")) or {}).get("id") or ""
            (excluded if feature.get("excluded") else observed).append(term)
        name = packet.get("id") or ("case" if number == 1 else f"case#{number}")
        found.append((name, observed, excluded))
    return found


def check(data: bytes) -> None:
    """Reads the file `data` chooses; raises AssertionError when the reader
    fails otherwise than by refusing, or reads it otherwise than json."""
    text = document(data)
    got = read(text)
    if got[0] == "refused":
        return
    want = plain(text)
    assert got == want, f"{text!r}: velmora read {got!r}, json says {want!r}"


if __name__ == "__main__":
    fuzz(check)
