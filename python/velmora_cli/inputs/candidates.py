"""`velmora rank --candidates FILE`: the sets a ranking keeps, e.g. the
genes of an exome's candidate variants, one a line, by id or by name
(a gene symbol), in any case."""
from __future__ import annotations

import re
import sys
from collections.abc import Iterable

from velmora._errors import InputError
from velmora._files import opened_text

_FIELD = re.compile(r"[\t,;]")


def _lookup(by_key: dict[str, set[str]], line: str, field: str) -> set[str] | None:
    """The sets a line names: the whole line or its first tab-separated
    cell (OMIM names hold commas and semicolons: "Aortic aneurysm,
    abdominal"), else its first field, else that field's first word
    ("KCNH2 c.1A>G")."""
    for key in (line.strip(), line.split("\t", 1)[0].strip(), field,
                field.split()[0]):
        named = by_key.get(key.casefold())
        if named is not None:
            return named
    return None


def read_candidates(path: str, set_ids: Iterable[str],
                    names: dict[str, str], prog: str = "velmora rank",
                    entries: str = "candidates") -> set[str]:
    """The set ids the file names, a line each ('#' lines are comments),
    by id or by name (every set of that name), as _lookup reads a line.
    Entries that name no set are reported on stderr, in the name of `prog`,
    as `entries`; a file that names none is an error."""
    ids = list(set_ids)
    by_key = {key.casefold(): {key} for key in ids}
    # A name can be several sets' (one disease in OMIM and in ORPHA): it
    # keeps them all.  An id stays the id, whatever set has it as a name.
    by_name: dict[str, set[str]] = {}
    for set_id in ids:
        name = names.get(set_id)
        if name and name.casefold() not in by_key:
            by_name.setdefault(name.casefold(), set()).add(set_id)
    by_key.update(by_name)
    found: set[str] = set()
    unknown: list[str] = []
    seen = 0
    with opened_text(path) as handle:
        for line in handle:
            field = _FIELD.split(line, maxsplit=1)[0].strip()
            if not field or field.startswith("#"):
                continue
            seen += 1
            named = _lookup(by_key, line, field)
            if named is None:
                unknown.append(field)
            else:
                found |= named
    if not found:
        raise InputError(f"none of its {seen} entries is a set id or name of the "
                       "index", path)
    if unknown:
        shown = ", ".join(unknown[:5]) + (f" and {len(unknown) - 5} more"
                                          if len(unknown) > 5 else "")
        print(f"{prog}: {path}: {len(unknown)} of {seen} {entries} are "
              f"not sets of the index (no annotations): {shown}",
              file=sys.stderr)
    return found
