"""How often a feature occurs in a disease, as annotation files write it.

`phenotype.hpoa` (column `frequency`) and `genes_to_phenotype.txt` (column
`frequency`) write it in one of four forms:

  ``n/m``         n of m reported patients: the fraction n / m
  ``x%``          a percentage: x / 100
  ``HP:00402xx``  a frequency class of the ontology, read as the value in
                  FREQUENCY_CLASSES (the middle of the class's range)
  empty or ``-``  not known

A frequency is a float in [0, 1]; None stands for "not known", which is
never the same as 0 (a feature excluded in every patient).
"""
from __future__ import annotations

import math
import re

# The frequency subclasses of HP:0040279 with the range each stands for;
# a class is read as the middle of its range.
FREQUENCY_CLASSES: dict[str, float] = {
    "HP:0040280": 1.0,    # Obligate: 100%
    "HP:0040281": 0.895,  # Very frequent: 80-99%
    "HP:0040282": 0.545,  # Frequent: 30-79%
    "HP:0040283": 0.17,   # Occasional: 5-29%
    "HP:0040284": 0.025,  # Very rare: 1-4%
    "HP:0040285": 0.0,    # Excluded: 0%
}

_UNKNOWN = ("", "-")
_FRACTION = re.compile(r"(\d+)\s*/\s*(\d+)")
_PERCENT = re.compile(r"(\d+(?:\.\d*)?|\.\d+)\s*%")


def parse_frequency(text: str) -> float | None:
    """The frequency `text` stands for, in [0, 1]; None when it is empty or
    '-' (not known).  ValueError, naming the text, for anything else: a
    fraction n/m with m = 0 or n > m, a percentage above 100, a term that is
    no frequency class, or text of no known form."""
    value = text.strip()
    if value in _UNKNOWN:
        return None
    if (fraction := _FRACTION.fullmatch(value)) is not None:
        part, whole = int(fraction[1]), int(fraction[2])
        if whole == 0 or part > whole:
            raise ValueError(f"frequency {text!r}: n/m needs 0 <= n <= m "
                             "and m > 0")
        return part / whole
    if (percent := _PERCENT.fullmatch(value)) is not None:
        share = float(percent[1])
        if not (math.isfinite(share) and share <= 100.0):
            raise ValueError(f"frequency {text!r}: a percentage above 100")
        return share / 100.0
    if value.upper() in FREQUENCY_CLASSES:
        return FREQUENCY_CLASSES[value.upper()]
    if value.upper().startswith("HP:"):
        raise ValueError(f"frequency {text!r}: not a frequency class "
                         f"({', '.join(FREQUENCY_CLASSES)})")
    raise ValueError(f"frequency {text!r}: expected n/m, a percentage, a "
                     "frequency class HP:004028x or nothing")


def merge(old: float | None, new: float | None) -> float | None:
    """The frequency of a term given twice for one set (several sources, or
    a retired id and its replacement): the larger known value.  A feature
    reported as frequent by one source is not made rarer by another, and
    the result does not depend on the order of the rows."""
    if old is None:
        return new
    if new is None:
        return old
    return max(old, new)
