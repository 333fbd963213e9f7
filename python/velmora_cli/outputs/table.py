"""The rankings `velmora rank` prints: table, TSV, CSV or JSON lines, written
a profile at a time in one piece (printing row by row would take longer than
the ranking), to stdout or atomically to a file.  For many profiles the rows
of TSV, CSV and JSON are made natively (TermSetIndex._ranked_rows) from texts
this module makes once per set and per profile: the same texts the Python
rows are made of, so both print the same bytes."""
from __future__ import annotations

import codecs
import contextlib
import json
import os
import sys
from collections.abc import Iterator, Sequence
from typing import IO, Any, NamedTuple

from velmora._atomic import AtomicFiles
from velmora._errors import USAGE_ERROR, InputError

FORMATS = ("table", "tsv", "csv", "json")
_COLUMNS = ("rank", "set_id", "name", "score", "profile_size", "set_size")


# (set_id, score), best first; with p-values (set_id, score, p, q), by p.
Ranked = Sequence[tuple[Any, ...]]


class _ScoreTexts(dict[float, str]):
    """repr() of scores, each made once: rankings repeat a few thousand
    distinct values millions of times, and repr() of a float costs more than
    the rest of a row."""

    def __missing__(self, score: float) -> str:
        text = repr(score)
        if score == score:  # NaN keys would never be found again
            self[score] = text
        return text


def _csv_field(text: str) -> str:
    if any(c in text for c in ',"\r\n'):
        return '"' + text.replace('"', '""') + '"'
    return text


def _tsv_field(text: str) -> str:
    return " ".join(text.split()) if any(c in text for c in "\t\r\n") else text


class RowLayout(NamedTuple):
    """The texts TermSetIndex._ranked_rows joins into rows: per profile
    `open`, the rows joined by `row_sep`, then `close`; a row is the
    profile's head, its rank (with `ranks`), the set's cell, the score,
    `size_lead` and the profile's size, the set's tail, with p-values
    `p_lead` P `q_lead` Q, and `row_end`.  `cells` and `tails` go by set,
    in the order of set_ids(); `json_floats` writes NaN and infinities as
    json.dumps() does."""

    cells: tuple[str, ...]
    tails: tuple[str, ...]
    size_lead: str
    p_lead: str
    q_lead: str
    row_end: str
    row_sep: str
    close: str
    ranks: bool
    json_floats: bool


# The JSON object of a result, as json.dumps() writes it, around its values.
_JSON_KEYS = ('{"set_id": ', ', "name": ', ', "score": ', ', "profile_size": ',
              ', "set_size": ', ', "p_value": ', ', "q_value": ')


class Writer:
    """Writes one profile's ranking at a time in `fmt`; `many` adds the
    profile id to every row (TSV, CSV) or object (JSON).  `set_sizes` gives
    each set's expansion size, `profile_size` (per call) the profile's;
    `tests` adds each set's p-value and q-value."""

    def __init__(self, fmt: str, names: dict[str, str],
                 set_sizes: dict[str, int], many: bool,
                 out: IO[str] | None = None, tests: bool = False):
        self.fmt, self.names, self.set_sizes, self.many = fmt, names, set_sizes, many
        self.tests = tests
        self.out = out or sys.stdout
        self.sep = "," if fmt == "csv" else "\t"
        self._field = _csv_field if fmt == "csv" else _tsv_field
        self._cells: dict[str, str] | None = None  # set id -> its fields
        self._sizes: dict[str, str] = {}
        self._scores = _ScoreTexts()
        self._ranks: list[str] = []

    def header(self) -> None:
        if self.fmt in ("tsv", "csv"):
            columns = (("profile_id",) if self.many else ()) + _COLUMNS \
                + (("p_value", "q_value") if self.tests else ())
            self.out.write(self.sep.join(columns) + "\n")

    def write(self, profile_id: str | None, ranked: Ranked,
              profile_size: int) -> None:
        if self.fmt == "json":
            self._json(profile_id, ranked, profile_size)
        elif self.fmt == "table":
            self._table(profile_id, ranked, profile_size)
        elif ranked:
            self.out.write("\n".join(self._rows(profile_id, ranked, profile_size))
                           + "\n")

    def layout(self, set_ids: Sequence[str]) -> RowLayout:
        """The texts of this writer's rows (TSV, CSV or JSON, `many`) for
        TermSetIndex._ranked_rows, the sets in the order of `set_ids`."""
        if self.fmt == "json":
            set_id, name, score, size, set_size, p, q = _JSON_KEYS
            return RowLayout(
                tuple(f"{set_id}{json.dumps(s)}{name}{json.dumps(self.names.get(s, ''))}{score}"
                      for s in set_ids),
                tuple(f"{set_size}{self.set_sizes[s]}" for s in set_ids),
                size, p, q, row_end="}", row_sep=", ", close="]}\n",
                ranks=False, json_floats=True)
        sep = self.sep
        return RowLayout(tuple(self._cell(s) for s in set_ids),
                         tuple(self._tail(s) for s in set_ids),
                         sep, sep, sep, row_end="\n", row_sep="", close="",
                         ranks=True, json_floats=False)

    def opening(self, profile_id: str) -> str:
        """What comes before a profile's rows (TermSetIndex._ranked_rows's
        `opens`)."""
        return f'{{"profile_id": {json.dumps(profile_id)}, "results": [' \
            if self.fmt == "json" else ""

    def head(self, profile_id: str | None) -> str:
        """What starts each of a profile's rows (`heads`)."""
        if self.fmt == "json" or not self.many or profile_id is None:
            return ""
        return f"{self._field(profile_id)}{self.sep}"

    def write_bytes(self, rows: bytes) -> None:
        """Writes UTF-8 text as it is when the output is UTF-8 (after what
        was written before it), decoded otherwise."""
        buffer = getattr(self.out, "buffer", None)
        encoding = getattr(self.out, "encoding", None)
        if buffer is not None and encoding \
                and codecs.lookup(encoding).name == "utf-8":
            self.out.flush()
            buffer.write(rows)
        else:
            self.out.write(rows.decode("utf-8"))

    def _cell(self, set_id: str) -> str:
        sep, field = self.sep, self._field
        return f"{sep}{field(set_id)}{sep}{field(self.names.get(set_id, ''))}{sep}"

    def _tail(self, set_id: str) -> str:
        return f"{self.sep}{self.set_sizes[set_id]}"

    def _rows(self, profile_id: str | None, ranked: Ranked,
              profile_size: int) -> list[str]:
        # Every per-set text is made once, before the loop.
        sep = self.sep
        if self._cells is None:
            self._cells = {s: self._cell(s) for s in self.set_sizes}
            self._sizes = {s: self._tail(s) for s in self.set_sizes}
        if len(self._ranks) < len(ranked):
            self._ranks = [str(r) for r in range(1, len(ranked) + 1)]
        cells, sizes, scores = self._cells, self._sizes, self._scores
        head = self.head(profile_id)
        middle = f"{sep}{profile_size}"
        if self.tests:
            return [f"{head}{rank}{cells[set_id]}{scores[score]}{middle}{sizes[set_id]}"
                    f"{sep}{p!r}{sep}{q!r}"
                    for rank, (set_id, score, p, q) in zip(self._ranks, ranked)]
        return [f"{head}{rank}{cells[set_id]}{scores[score]}{middle}{sizes[set_id]}"
                for rank, (set_id, score) in zip(self._ranks, ranked)]

    def _json(self, profile_id: str | None, ranked: Ranked,
              profile_size: int) -> None:
        results = [{"set_id": s, "name": self.names.get(s, ""), "score": score,
                    "profile_size": profile_size, "set_size": self.set_sizes[s]}
                   | (dict(zip(("p_value", "q_value"), tests)) if self.tests else {})
                   for s, score, *tests in ranked]
        document: Any = {"profile_id": profile_id, "results": results} \
            if self.many else results
        self.out.write(json.dumps(document) + "\n")

    def _table(self, profile_id: str | None, ranked: Ranked,
               profile_size: int) -> None:
        lines = [] if profile_id is None else [f"# profile {profile_id}"]
        if ranked:
            lines.append(f"profile with ancestors: {profile_size} terms")
        width = max([len("set id")] + [len(s) for s, *_ in ranked])
        # Scores of lr go below zero and beyond 10: the column is as wide
        # as its widest score, so that the columns after it stay aligned.
        scores = [f"{score:.4f}" for _, score, *_ in ranked]
        score_width = max([len("score")] + [len(text) for text in scores])
        lines.append(f"{'rank':>4}  {'score':>{score_width}}  "
                     + (f"{'p-value':>8}  {'q-value':>8}  " if self.tests else "")
                     + f"{'set id':<{width}}  {'size':>5}  name")
        lines.extend(f"{rank:>4}  {text:>{score_width}}  "
                     + "".join(f"{t:8.2g}  " for t in tests)
                     + f"{s:<{width}}  {self.set_sizes[s]:>5}  {self.names.get(s, '')}"
                     for rank, ((s, _, *tests), text)
                     in enumerate(zip(ranked, scores), start=1))
        self.out.write("\n".join(lines) + ("\n\n" if self.many else "\n"))


@contextlib.contextmanager
def atomic_stdout(path: str | None) -> Iterator[None]:
    """With a path, what is printed goes to a file that replaces `path` only
    when the block ends without an error (or Ctrl-C); `-` is stdout, as
    in most commands."""
    if path is None or path == "-":
        yield
        return
    target = os.path.abspath(path)
    directory = os.path.dirname(target)
    if not os.path.isdir(directory):
        raise InputError("cannot write the output file: no such directory",
                       path, status=USAGE_ERROR)
    if os.path.exists(target) and not os.path.isfile(target):
        # /dev/stdout, a pipe: replacing it would not write to it
        raise InputError("cannot write the output file: not a regular file "
                       "(leave out --output to print)", path, status=USAGE_ERROR)
    saved = sys.stdout
    try:
        with AtomicFiles(directory) as outputs:
            with outputs.open(os.path.basename(target)) as handle:
                sys.stdout = handle
                yield
    finally:
        sys.stdout = saved
