"""Fuzz harness: profile tables as `velmora rank --profiles` reads them.

Each input's bytes choose a table from pieces that labs' files are made of
(term ids, names, PURLs, labels, unknown ids, header and status words,
the four separators, quotes, comments, line ends and the breaks that are not
line ends) and the options --sep, --id-column and --term-column.  The reader must
return profiles or refuse with the command's one-line error, nothing else,
and what it returns must hold:

- every profile has an id and at least one term, each id once;
- every term is stripped, non-empty and without a line end, and its line is
  a line of the file;
- the table reads the same with its line ends written as CRLF, and with a
  comment line and a blank line added at the end.

    python fuzz/profile_tables.py fuzz/corpus/profiles -max_total_time=600

runs it under atheris (pip install atheris); check() alone needs no atheris,
and tests/test_fuzz_corpus.py replays fuzz/corpus/profiles through it.
"""
from __future__ import annotations

import os
import tempfile

from choices import Source, fuzz
from velmora._errors import InputError
from velmora._normalize import Normalizer
from velmora_cli.inputs.tables import ProfileTable

NAMES = {"VPO:0000042": "Blistering", "VPO:0000043": "Hyperkeratosis",
         "VPO:0000125": "Prolonged QT interval",
         "VPO:0000320": "Gait ataxia", "VPO:0000032": "Ataxia",
         "VPO:0000045": "Dilated cardiomyopathy"}
SYNONYMS = {"VPO:0000042": ["Skin blisters"], "VPO:0000032": ["Ataxy"]}
RETIRED = {"VPO:0000126": "VPO:0000125", "VPO:0000098": None}
NORMALIZER = Normalizer(list(NAMES), NAMES, SYNONYMS, RETIRED)

# The pieces a table is drawn from.
PIECES = [
    "VPO:0000042", "VPO:0000043", "vpo:125", "VPO_0000320", "VPO:0000126",
    "VPO:0000098", "VPO:9999999", "VPO:000042", "HP:0001250", "Blistering",
    "Gait ataxia", "Dilated cardiomyopathy", "dilated", "skin blisters",
    "PT-1", "PT-2", "P 3", "patient_id", "hpo_id", "terms", "status",
    "consanguineous", "label", "observed", "excluded", "yes", "no", "1", "0",
    ",", ",", ";", ";", "\t", "\t", "|", " ", "  ", ", ", "\n", "\n", "\n",
    "\r\n", "\r", '"', '""', "#", "\u2028", "\x85", "\x0c", "\ufeff", "",
    "http://purl.obolibrary.org/obo/VPO_0000042", " (Blistering)", " ! Ataxia",
    "(", ")",
]
SEPARATORS = [None, None, None, ",", ";", "\t", "tab", "|", "::"]
COLUMNS = [None, None, None, "1", "2", "3", "patient_id", "hpo_id", "terms", "0"]


def table(src: Source) -> tuple[str, dict[str, str | None]]:
    # Options now and then: most tables are read without them.
    options: dict[str, str | None] = dict.fromkeys(
        ("sep", "id_column", "term_column"))
    if src.pick(4) == 0:
        options = {"sep": SEPARATORS[src.pick(len(SEPARATORS))],
                   "id_column": COLUMNS[src.pick(len(COLUMNS))],
                   "term_column": COLUMNS[src.pick(len(COLUMNS))]}
    pieces = []
    while src.pos < len(src.data):
        pieces.append(PIECES[src.pick(len(PIECES))])
    return "".join(pieces), options


def encode(pieces: list[str]) -> bytes:
    """The input that table() reads as `pieces` joined, without options (a
    seed of the corpus)."""
    return bytes([1] + [PIECES.index(piece) for piece in pieces])


def read(text: str, options: dict[str, str | None]):
    """The profiles of `text` as a file, or the InputError refusing it."""
    from velmora_cli.inputs.tables import separator

    with tempfile.NamedTemporaryFile("w", encoding="utf-8", newline="",
                                     suffix=".tsv", dir=_SCRATCH,
                                     delete=False) as handle:
        handle.write(text)
    try:
        sep = separator(options["sep"]) if options["sep"] else None
        found = ProfileTable(handle.name, NORMALIZER, sep=sep,
                             id_column=options["id_column"],
                             term_column=options["term_column"])
        return [(p.profile_id, p.terms, p.excluded, p.line,
                 [p.line_of(t) for t in p.terms]) for p in found.profiles]
    except InputError as error:
        return ("refused", error.problem, error.line)
    finally:
        os.unlink(handle.name)


_SCRATCH = "/dev/shm" if os.path.isdir("/dev/shm") else None
_LINE_ENDS = ("\r\n", "\r", "\n")


def check(data: bytes) -> None:
    """Reads the table `data` chooses; raises AssertionError when the reader
    fails otherwise than by refusing, or breaks a property above."""
    text, options = table(Source(data))
    got = read(text, options)
    if got[0] == "refused":
        return
    lines = len(text.replace("\r\n", "\n").replace("\r", "\n").split("\n"))
    ids = [profile_id for profile_id, *_ in got]
    assert len(ids) == len(set(ids)) and all(ids), f"{text!r}: ids {ids!r}"
    for profile_id, terms, _, line, term_lines in got:
        assert terms, f"{text!r}: profile {profile_id!r} without terms"
        for term, where in zip(terms, term_lines):
            assert term and term == term.strip() and not any(
                end in term for end in _LINE_ENDS), f"{text!r}: term {term!r}"
            assert where is not None and 1 <= where <= lines, \
                f"{text!r}: term {term!r} at line {where}"
        assert line is not None and 1 <= line <= lines
    crlf = text.replace("\r\n", "\n").replace("\r", "\n").replace("\n", "\r\n")
    assert read(crlf, options) == got, f"{text!r}: CRLF reads otherwise"
    tail = "" if text.endswith(_LINE_ENDS) or not text else "\n"
    assert read(text + tail + "# a comment\n\n", options) == got, \
        f"{text!r}: a comment at the end reads otherwise"


if __name__ == "__main__":
    fuzz(check)
