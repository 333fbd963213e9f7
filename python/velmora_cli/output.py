"""The rankings `velmora rank` prints: table, TSV, CSV or JSON lines, written
a profile at a time in one piece (printing row by row would take longer than
the ranking), to stdout or atomically to a file."""
from __future__ import annotations

import contextlib
import csv
import json
import os
import sys
import tempfile
from collections.abc import Iterator, Sequence
from typing import IO, Any, Protocol

from velmora_cli.errors import USAGE_ERROR, CliError

FORMATS = ("table", "tsv", "csv", "json")
_COLUMNS = ("rank", "set_id", "name", "score", "profile_size", "set_size")


class Match(Protocol):
    set_id: str
    score: float
    profile_size: int
    set_size: int


class Writer:
    """Writes one profile's matches at a time in `fmt`; `many` adds the
    profile id to every row (TSV, CSV) or object (JSON)."""

    def __init__(self, fmt: str, names: dict[str, str], many: bool,
                 out: IO[str] | None = None):
        self.fmt, self.names, self.many = fmt, names, many
        self.out = out or sys.stdout
        self._clean: dict[str, str] = {}
        self._csv = csv.writer(self.out, lineterminator="\n")

    def header(self) -> None:
        columns = (("profile_id",) if self.many else ()) + _COLUMNS
        if self.fmt == "tsv":
            self.out.write("\t".join(columns) + "\n")
        elif self.fmt == "csv":
            self._csv.writerow(columns)

    def write(self, profile_id: str | None, matches: Sequence[Match]) -> None:
        if self.fmt == "json":
            self._json(profile_id, matches)
        elif self.fmt == "table":
            self._table(profile_id, matches)
        else:
            rows = self._rows(profile_id, matches)
            if self.fmt == "csv":
                self._csv.writerows(rows)
            elif rows:
                self.out.write("\n".join(map("\t".join, rows)) + "\n")

    def _name(self, set_id: str) -> str:
        # Names without tabs or line breaks, so a TSV row stays one row.
        name = self._clean.get(set_id)
        if name is None:
            name = " ".join(self.names.get(set_id, "").split())
            self._clean[set_id] = name
        return name

    def _rows(self, profile_id: str | None,
              matches: Sequence[Match]) -> list[tuple[str, ...]]:
        head = (profile_id,) if self.many and profile_id is not None else ()
        name = self._name
        return [head + (str(rank), m.set_id, name(m.set_id), repr(m.score),
                        str(m.profile_size), str(m.set_size))
                for rank, m in enumerate(matches, start=1)]

    def _json(self, profile_id: str | None, matches: Sequence[Match]) -> None:
        results = [{"set_id": m.set_id, "name": self.names.get(m.set_id, ""),
                    "score": m.score, "profile_size": m.profile_size,
                    "set_size": m.set_size} for m in matches]
        document: Any = {"profile_id": profile_id, "results": results} \
            if self.many else results
        self.out.write(json.dumps(document) + "\n")

    def _table(self, profile_id: str | None, matches: Sequence[Match]) -> None:
        lines = [] if profile_id is None else [f"# profile {profile_id}"]
        if matches:
            lines.append(f"profile with ancestors: {matches[0].profile_size} terms")
        width = max([len("set id")] + [len(m.set_id) for m in matches])
        lines.append(f"{'rank':>4}  {'score':>6}  {'set id':<{width}}  {'size':>5}  name")
        lines.extend(f"{rank:>4}  {m.score:6.4f}  {m.set_id:<{width}}  "
                     f"{m.set_size:>5}  {self.names.get(m.set_id, '')}"
                     for rank, m in enumerate(matches, start=1))
        self.out.write("\n".join(lines) + ("\n\n" if self.many else "\n"))


@contextlib.contextmanager
def atomic_stdout(path: str | None) -> Iterator[None]:
    """With a path, what is printed goes to a temporary file beside it that
    replaces it only when the block ends without an error."""
    if path is None:
        yield
        return
    directory = os.path.dirname(os.path.abspath(path))
    try:
        fd, temporary = tempfile.mkstemp(prefix=".velmora-", suffix=".tmp",
                                         dir=directory)
    except OSError as error:
        raise CliError(f"cannot write the output file: "
                       f"{error.strerror or error}", path,
                       status=USAGE_ERROR) from None
    umask = os.umask(0o022)
    os.umask(umask)
    os.fchmod(fd, 0o666 & ~umask)  # mkstemp's 0600 would hide the file
    saved = sys.stdout
    try:
        with open(fd, "w", encoding="utf-8", newline="") as handle:
            sys.stdout = handle
            yield
        os.replace(temporary, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise
    finally:
        sys.stdout = saved
