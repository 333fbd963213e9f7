"""Score matrices written as .npy files with their label files beside
them, all put in place together or not at all."""
from __future__ import annotations

import re
import sys
from collections.abc import Iterator
from pathlib import Path
from typing import Any

from velmora._atomic import AtomicFiles
from velmora._errors import USAGE_ERROR, InputError
from velmora_cli.outputs.npy import NpyStream


def sidecar(out: Path, what: str) -> Path:
    """FILE.npy's companion FILE.<what>.txt."""
    stem = out.name[:-4] if out.name.endswith(".npy") else out.name
    return out.with_name(f"{stem}.{what}.txt")


def write_table(out: Path, shape: tuple[int, ...], dtype: str,
                blocks: Iterator[tuple[Any, int]], total: int, unit: str,
                labels: dict[str, list[str]]) -> None:
    """Writes the .npy file `out` from `blocks` (array, units done) and a
    FILE.<name>.txt of one label a line per `labels` entry, all renamed into
    place together once complete, so that an interruption leaves nothing."""
    from tqdm import tqdm

    if out.suffix != ".npy":
        raise InputError("the output must be an .npy file", out,
                       status=USAGE_ERROR)
    for name, lines in labels.items():
        _check_one_a_line(lines, name)
    with AtomicFiles(out.parent) as outputs:
        for name, lines in labels.items():
            with outputs.open(sidecar(out, name).name) as handle:
                handle.writelines(f"{line}\n" for line in lines)
        table = NpyStream(outputs.open_binary(out.name), shape, dtype)
        with tqdm(total=total, unit=unit, unit_scale=True, file=sys.stderr,
                  disable=not sys.stderr.isatty()) as progress:
            for block, done in blocks:
                table.write(block)
                progress.update(done)
        table.close()


# What ends a line for str.splitlines(), and so for many a reader.
_LINE_BREAKS = re.compile("[\n\r\v\f\x1c\x1d\x1e\x85\u2028\u2029]")


def _check_one_a_line(labels: list[str], what: str) -> None:
    """Refuses a label that would not stay one line of FILE.<what>.txt."""
    for label in labels:
        if _LINE_BREAKS.search(label):
            kind = what[:-1] if what.endswith("s") else what
            raise InputError(f"the {kind} id {label!r} holds a line break, and "
                           f"FILE.{what}.txt holds one id a line: rename it")

