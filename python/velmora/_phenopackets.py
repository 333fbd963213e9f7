"""GA4GH Phenopackets (v2, protobuf JSON) as profiles: a phenopacket's
observed `phenotypicFeatures` form its profile and its id names it; excluded
features are kept beside.  A Cohort's members count as phenopackets, and a
Family's proband.  Parsing is the schema's own (the `phenopackets`
package), so a file that is not a phenopacket is refused, not half-read."""
from __future__ import annotations

import json
import os
from collections.abc import Iterable, Iterator
from pathlib import Path
from typing import Any

from velmora._errors import USAGE_ERROR, InputError, unreadable
from velmora._files import opened_text, require_regular_file
from velmora._profile import Profile


def _files(paths: Iterable[str | os.PathLike[str]]) -> Iterator[Path]:
    for given in paths:
        path = Path(given)
        if path.is_dir():
            found = sorted(p for p in path.iterdir()
                           if p.suffix.lower() == ".json" and p.is_file())
            if not found:
                raise InputError("no phenopackets (*.json files) in the "
                               "directory", path, status=USAGE_ERROR)
            yield from found
        elif path.is_file():
            yield path
        else:
            raise unreadable(path, FileNotFoundError(2, "No such file or directory"))


def _parse(path: Path) -> list[object]:
    """The phenopackets of one file: a Phenopacket, a Cohort's members, or
    a Family's proband (the patient; the relatives are not ranked)."""
    try:
        from google.protobuf import json_format
        from phenopackets import Cohort, Family, Phenopacket
    except ImportError:
        raise InputError("reading phenopackets needs the phenopackets package: "
                       "pip install 'velmora[phenopackets]'",
                       status=USAGE_ERROR) from None
    require_regular_file(path)
    with opened_text(path) as handle:
        text = handle.read()
    if not text.strip():
        raise InputError("empty file (expected a Phenopacket v2 in JSON)", path)
    try:
        document = json.loads(text)
    except (ValueError, RecursionError) as error:
        reason = "nested too deeply" if isinstance(error, RecursionError) \
            else str(error)
        raise InputError(f"not a Phenopacket v2 in JSON: {reason}", path) from None
    try:  # the schema's parser fails on a lone surrogate with a SystemError
        json.dumps(document, ensure_ascii=False).encode("utf-8")
    except UnicodeEncodeError:
        raise InputError("not a Phenopacket v2 in JSON: a string holds a lone "
                       "surrogate (an escape of half a UTF-16 pair)", path) from None
    except RecursionError:
        raise InputError("not a Phenopacket v2 in JSON: nested too deeply",
                       path) from None
    if not isinstance(document, dict):
        raise InputError("not a Phenopacket v2 in JSON: the file holds "
                       f"{_JSON_KINDS.get(type(document), 'a value')}, not "
                       "an object", path)
    try:
        # A cohort is told apart by its members and a family by its
        # proband, never by text that a phenopacket's own strings may hold.
        if "members" in document:
            return list(json_format.ParseDict(document, Cohort()).members)
        if "proband" in document:
            return [json_format.ParseDict(document, Family()).proband]
        return [json_format.ParseDict(document, Phenopacket())]
    except (json_format.ParseError, RecursionError) as error:
        reason = str(error).splitlines()[0] if str(error) else "nested too deeply"
        if len(reason) > 200:  # the parser quotes whole values
            reason = reason[:200] + "..."
        raise InputError(f"not a Phenopacket v2 in JSON: {reason}", path) from None


_JSON_KINDS = {list: "an array", str: "a string", int: "a number",
               float: "a number", bool: "true or false", type(None): "null"}


def read_profiles(paths: Iterable[str | os.PathLike[str]]) -> list[Profile]:
    """The profiles of phenopacket files and directories of them (their
    *.json files, in name order)."""
    profiles: dict[str, Profile] = {}
    for path in _files(paths):
        for number, packet in enumerate(_parse(path), start=1):
            profile_id = packet.id or (path.stem if number == 1 else f"{path.stem}#{number}")
            if profile_id in profiles:
                raise InputError(f"phenopacket id {profile_id} used twice", path)
            profile = Profile(profile_id, [], None, source=os.fspath(path))
            for feature in packet.phenotypic_features:
                (profile.excluded if feature.excluded else profile.terms).append(
                    feature.type.id)
            if not profile.terms:
                raise InputError(f"phenopacket {profile_id} has no observed "
                               "phenotypic features", path)
            profiles[profile_id] = profile
    if not profiles:
        raise InputError("no phenopackets", status=USAGE_ERROR)
    return list(profiles.values())


def read_phenopackets(paths: str | os.PathLike[str] | Iterable[str | os.PathLike[str]],
                      /, *, excluded: bool = False) -> Any:
    """{phenopacket id: observed term ids} of a phenopacket file, a directory
    of them, or several, and with `excluded` beside it {phenopacket id:
    excluded term ids}; ValueError for a file that is not a phenopacket."""
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    try:
        profiles = read_profiles(paths)
        observed = {p.profile_id: p.terms for p in profiles}
        if excluded:
            return observed, {p.profile_id: p.excluded for p in profiles}
        return observed
    except InputError as error:
        if error.status == USAGE_ERROR and "No such file" in error.problem:
            raise FileNotFoundError(2, "No such file or directory", error.path) from None
        raise ValueError(str(error)) from None
