"""What an index directory was built from: the ontology's data-version, the
annotation file's date, the HPOA aspects and sources kept and the velmora
that prepared it, kept in `index.json` beside the tables (file names only,
never a path of the machine that made it)."""
from __future__ import annotations

import datetime
import json
import os
from importlib import metadata
from typing import IO

from velmora._files import opened_text

ABOUT = "index.json"
_KEYS = ("ontology", "ontology_version", "annotations", "annotations_date",
         "aspects", "sources", "sets", "velmora")


def velmora_version() -> str:
    try:
        return metadata.version("velmora")
    except metadata.PackageNotFoundError:  # run from a source tree
        return "unknown"


def annotation_date(path: str | os.PathLike[str]) -> str:
    """The `#date:` (or `#version:`) of an HPOA header, else the file's
    modification date."""
    with opened_text(path) as handle:
        for line in handle:
            if not line.startswith("#"):
                break
            key, _, value = line[1:].partition(":")
            if key.strip().lower() in ("date", "version") and value.strip():
                return value.strip()
    stamp = os.stat(path).st_mtime
    return datetime.datetime.fromtimestamp(stamp, datetime.timezone.utc).date().isoformat()


def describe(ontology_path: str, data_version: str,
             annotations_path: str) -> dict[str, str]:
    return {"ontology": os.path.basename(ontology_path),
            "ontology_version": data_version,
            "annotations": os.path.basename(annotations_path),
            "annotations_date": annotation_date(annotations_path),
            "velmora": velmora_version()}


def write_about(handle: IO[str], about: dict[str, str]) -> None:
    json.dump(about, handle, indent=2)
    handle.write("\n")


def read_about(directory: str | os.PathLike[str]) -> dict[str, str]:
    """index.json of `directory`, or {} for a directory without one (made
    by hand, or by an older velmora, or damaged); unknown keys, and values
    that are not a string or a number, are left out."""
    path = os.path.join(directory, ABOUT)
    try:
        with open(path, encoding="utf-8") as handle:
            data = json.load(handle)
    except (OSError, ValueError, RecursionError):  # nested too deeply
        return {}
    if not isinstance(data, dict):
        return {}
    return {k: str(data[k]) for k in _KEYS
            if isinstance(data.get(k), (str, int, float)) and data[k] != ""}


def summary(about: dict[str, str]) -> str:
    """'hp.obo hp/releases/2025-01-16, phenotype.hpoa 2025-01-16', or ''."""
    parts = []
    if "ontology" in about or "ontology_version" in about:
        parts.append(" ".join(about[k] for k in ("ontology", "ontology_version")
                              if k in about))
    if "annotations" in about or "annotations_date" in about:
        parts.append(" ".join(about[k] for k in ("annotations", "annotations_date")
                              if k in about))
    return ", ".join(parts)
