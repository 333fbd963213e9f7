"""Reading and writing velmora's two-column files."""
from __future__ import annotations

import codecs
import contextlib
import csv
import errno
import io
import os
import stat
from collections.abc import Iterable, Iterator
from pathlib import Path
from typing import IO

from velmora._errors import USAGE_ERROR, InputError, unreadable

# A field may be as long as a line of text can be; the csv module's limit
# (131,072 characters) would end the command with a traceback.
csv.field_size_limit(2**31 - 1)


def first_bad_utf8_line(path: str | os.PathLike[str]) -> int | None:
    """The line of the first byte that is not UTF-8, or None."""
    data = Path(path).read_bytes()
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as error:
        return data.count(b"\n", 0, error.start) + 1
    return None


def not_utf8(path: str | os.PathLike[str]) -> InputError:
    return InputError("not valid UTF-8 (save it as UTF-8, e.g. Excel's "
                      "'CSV UTF-8')", path, first_bad_utf8_line(path))


# Byte-order marks of UTF-16, which Excel's "Unicode text" export starts with.
_UTF16_MARKS = (codecs.BOM_UTF16_LE, codecs.BOM_UTF16_BE)


@contextlib.contextmanager
def opened_text(path: str | os.PathLike[str]) -> Iterator[IO[str]]:
    """Opens a UTF-8 text file (a leading byte-order mark is skipped), or a
    UTF-16 one that starts with its byte-order mark; failing to open it, or
    bytes that are not UTF-8, become CliErrors."""
    try:
        raw = open(path, "rb")
    except OSError as error:
        raise unreadable(path, error) from None
    encoding = "utf-16" if raw.peek(2)[:2] in _UTF16_MARKS else "utf-8-sig"
    with io.TextIOWrapper(raw, encoding=encoding, newline="") as handle:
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
                raise InputError(f"{len(row)} fields where the first record has "
                               f"{width}", path, line)
            if width < 2:
                raise InputError(one_field_problem(row[0]), path, line)
            yield row[0], row[1], line
            line = reader.line_num + 1


def one_field_problem(field: str) -> str:
    problem = "one field where two are needed (first column, comma, second column)"
    if "\t" in field:
        problem += ("; the line holds a tab: velmora's files are "
                    "comma-separated, not tab-separated")
    return problem


def write_pairs(handle: IO[str], rows: Iterable[tuple[str, ...]]) -> None:
    """Writes rows (of two fields, or more) in velmora's format: no header,
    quoted only as needed."""
    plain = csv.writer(handle, lineterminator="\n")
    # The csv module leaves a carriage return unquoted where the line
    # terminator lacks it, and readers would end the record there.
    quoted = csv.writer(handle, lineterminator="\n", quoting=csv.QUOTE_ALL)
    for row in rows:
        (quoted if any("\r" in field for field in row) else plain).writerow(row)


def require_regular_file(path: str | os.PathLike[str]) -> None:
    """Refuses what is not a regular file: a directory, and a pipe or a
    device (read more than once, or without end, as /dev/zero is)."""
    try:
        mode = os.stat(path).st_mode
    except (OSError, ValueError) as error:
        if isinstance(error, ValueError):  # a NUL byte in the path
            error = OSError(errno.EINVAL, "Invalid argument")
        raise unreadable(path, error) from None
    if stat.S_ISDIR(mode):
        raise unreadable(path, IsADirectoryError(errno.EISDIR, "Is a directory"))
    if not stat.S_ISREG(mode):
        raise InputError("cannot read file: not a regular file (a pipe or a "
                       "device); save it to a file first", path,
                       status=USAGE_ERROR)
