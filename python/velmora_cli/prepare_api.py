"""`TermSetIndex.prepare(...)`: `velmora prepare` from Python, the index
directory written and loaded in one call."""
from __future__ import annotations

import argparse
import contextlib
import io
import os
from collections.abc import Iterable
from typing import Any

from velmora_cli.errors import CliError


def _choice(value: str | Iterable[str] | None, what: str) -> str:
    """aspects= or sources= as the command's option reads it."""
    if value is None:
        return "all"
    if isinstance(value, str):
        return value
    values = list(value)
    if not all(isinstance(v, str) for v in values):
        raise TypeError(f"{what} must be a str or an iterable of str")
    return ",".join(values)


def _path(value: Any, what: str) -> str:
    try:
        return os.fspath(value)
    except TypeError:
        raise TypeError(f"{what} must be a str or os.PathLike, not "
                        f"{type(value).__name__}") from None


def prepare(cls: Any, ontology: Any, out: Any, *, annotations: Any = None,
            genes: Any = None, aspects: str | Iterable[str] | None = None,
            sources: str | Iterable[str] | None = None) -> Any:
    """Writes the index directory `out` from an OBO ontology and either an
    annotation table (`annotations=`) or a genes_to_phenotype table
    (`genes=`), as `velmora prepare` does, and returns its index.  A file
    that cannot be read raises OSError; bad content or options ValueError
    (the command's one-line message)."""
    if (annotations is None) == (genes is None):
        raise TypeError("prepare() needs annotations= or genes=, exactly one")
    from velmora_cli.prepare import run

    args = argparse.Namespace(
        ontology=_path(ontology, "ontology"), out=_path(out, "out"),
        annotations=None if annotations is None else _path(annotations, "annotations"),
        genes=None if genes is None else _path(genes, "genes"),
        aspects=_choice(aspects, "aspects"), sources=_choice(sources, "sources"),
        list_ids=False, verbose=False)
    try:
        with contextlib.redirect_stderr(io.StringIO()):  # the command's report
            run(args)
    except CliError as error:
        if error.problem.startswith("cannot read file"):
            raise OSError(str(error)) from None
        raise ValueError(str(error)) from None
    return cls.from_dir(args.out)
