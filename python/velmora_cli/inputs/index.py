"""The index directory a command names (--index), and the calibration
--pvalues needs from it, with one-line errors for what is wrong in them."""
from __future__ import annotations

import contextlib
import os
import sys
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import velmora
from velmora._errors import DATA_ERROR, USAGE_ERROR, InputError, unreadable
from velmora._index_dir import open_dir
from velmora._prepare import ASSOCIATIONS, CLOSURE


def open_index(directory: Path) -> Any:
    """The index over the directory's association and closure files."""
    files = [directory / ASSOCIATIONS, directory / CLOSURE]
    for path in files:
        if not path.is_file():
            raise InputError("no such file (is --index a directory written by "
                           "velmora prepare?)", path, status=USAGE_ERROR)
        try:
            with open(path, "rb"):
                pass
        except OSError as error:
            raise unreadable(path, error) from None
    try:
        with _native_diagnostics_off():
            # The calibration --pvalues wants is loaded on its own, with
            # an error of its own (calibrate.load_calibration).
            return open_dir(velmora.TermSetIndex, directory, calibrations=False)
    except ValueError as error:  # a names, synonyms or retired table
        raise InputError(str(error)) from None
    except BaseException as error:
        if type(error).__name__ != "FaultException":
            raise
        raise _file_fault(error, [str(path) for path in files]) from None


@contextlib.contextmanager
def _native_diagnostics_off() -> Iterator[None]:
    """Keeps the native line a fault writes to standard error off the
    terminal: the command reports the fault itself, in one line."""
    sys.stderr.flush()
    saved = os.dup(2)
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 2)
        os.close(devnull)
        yield
    finally:
        os.dup2(saved, 2)
        os.close(saved)


def _file_fault(error: BaseException, paths: list[str]) -> InputError:
    """A fault from reading the index's files as `FILE:LINE: problem` where
    its note locates it (the note starts with the file and line)."""
    notes = list(getattr(error, "__notes__", []))
    for note in notes:
        for path in paths:
            where, _, problem = note[len(path) + 1:].partition(": ")
            if note.startswith(path + ":") and where.isdigit():
                return InputError(problem, path, int(where))
    return InputError(str(error) + (f" ({'; '.join(notes)})" if notes else ""))



_TERM_PAIR = ("resnik", "lin", "jc", "rel")


def calibration_file(directory: Path, how: dict[str, str | None]) -> Path:
    """calibration-MEASURE[-COMBINE][-SOURCE].bin, one name for one measure
    however it is spelled (phenomizer is resnik-funSimAvg)."""
    measure, combine = how["measure"], how["combine"]
    if measure == "phenomizer":
        measure, combine = "resnik", "funSimAvg"
    elif measure in _TERM_PAIR and combine is None:
        combine = "funSimAvg"
    parts = [measure, combine, how["ic_source"] or None]
    # prepare.CALIBRATIONS matches these names.
    return directory / ("calibration-" + "-".join(p for p in parts if p) + ".bin")


def _options(how: dict[str, str | None]) -> str:
    return " ".join(f"--{key.replace('_', '-')} {value}"
                    for key, value in how.items() if value)


def load_calibration(index: Any, directory: Path,
                     how: dict[str, str | None]) -> None:
    """Adds the directory's calibration for `how` (rank's measure, combine
    and ic_source) to `index`."""
    path = calibration_file(directory, how)
    if not path.is_file():
        raise InputError(f"no calibration for this measure: run velmora "
                       f"calibrate --index {directory} {_options(how)}",
                       path, status=USAGE_ERROR)
    try:
        data = path.read_bytes()
    except OSError as error:
        raise unreadable(path, error) from None
    try:
        index.add_calibration(data)
    except ValueError as error:
        raise InputError(f"{error}: run velmora calibrate --index {directory} "
                       f"{_options(how)} again", path, status=DATA_ERROR) from None

