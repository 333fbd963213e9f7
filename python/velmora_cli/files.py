"""Reading velmora's two-column files and writing outputs atomically."""
from __future__ import annotations

import contextlib
import csv
import os
import tempfile
from collections.abc import Iterator
from pathlib import Path
from typing import IO

from velmora_cli.errors import CliError, unreadable


def first_bad_utf8_line(path: str | os.PathLike[str]) -> int | None:
    """The line of the first byte that is not UTF-8, or None."""
    data = Path(path).read_bytes()
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as error:
        return data.count(b"\n", 0, error.start) + 1
    return None


def not_utf8(path: str | os.PathLike[str]) -> CliError:
    return CliError("not valid UTF-8", path, first_bad_utf8_line(path))


@contextlib.contextmanager
def opened_text(path: str | os.PathLike[str]) -> Iterator[IO[str]]:
    """Opens a UTF-8 text file (a leading byte-order mark is skipped);
    failing to open it, or bytes that are not UTF-8, become CliErrors."""
    try:
        handle = open(path, encoding="utf-8-sig", newline="")
    except OSError as error:
        raise unreadable(path, error) from None
    with handle:
        try:
            yield handle
        except UnicodeDecodeError:
            raise not_utf8(path) from None
        except IsADirectoryError as error:
            raise unreadable(path, error) from None


def read_pairs(path: str | os.PathLike[str]) -> Iterator[tuple[str, str, int]]:
    """The (column 1, column 2, line) of every record of a file in velmora's
    format: comma-separated, double quotes for quoting, no header, every
    record with as many fields as the first and at least two."""
    with opened_text(path) as handle:
        reader = csv.reader(handle)
        width = None
        line = 1
        for row in reader:
            if not row:
                line = reader.line_num + 1
                continue
            if width is None:
                width = len(row)
            if len(row) != width:
                raise CliError(f"{len(row)} fields where the first record has "
                               f"{width}", path, line)
            if width < 2:
                raise CliError("one field where two are needed "
                               "(first column, comma, second column)",
                               path, line)
            yield row[0], row[1], line
            line = reader.line_num + 1


def write_pairs(handle: IO[str], rows: "Iterator[tuple[str, str]] | list[tuple[str, str]]") -> None:
    """Writes rows in velmora's format: no header, quoted only as needed."""
    csv.writer(handle, lineterminator="\n").writerows(rows)


class AtomicOutputs:
    """Files written into one directory under temporary names and renamed
    into place together once all of them are complete, so a failure leaves
    no partial output behind."""

    def __init__(self, directory: str | os.PathLike[str]):
        self.directory = Path(directory)
        self._pending: list[tuple[Path, Path]] = []

    def open(self, name: str) -> IO[str]:
        return open(self._create(name), "w", encoding="utf-8", newline="")

    def open_binary(self, name: str) -> IO[bytes]:
        return open(self._create(name), "wb")

    def _create(self, name: str) -> int:
        fd, temporary = tempfile.mkstemp(prefix=f".{name}.", suffix=".tmp",
                                         dir=self.directory)
        self._pending.append((Path(temporary), self.directory / name))
        os.fchmod(fd, self._mode)  # mkstemp's 0600 would hide the files
        return fd

    def __enter__(self) -> "AtomicOutputs":
        umask = os.umask(0o022)
        os.umask(umask)
        self._mode = 0o666 & ~umask
        try:
            self.directory.mkdir(parents=True, exist_ok=True)
        except OSError as error:
            raise CliError(f"cannot create the output directory: "
                           f"{error.strerror or error}", self.directory,
                           status=2) from None
        return self

    def __exit__(self, kind: object, error: object, traceback: object) -> None:
        if kind is None:
            for temporary, final in self._pending:
                os.replace(temporary, final)
        else:
            for temporary, _ in self._pending:
                temporary.unlink(missing_ok=True)
        self._pending.clear()
