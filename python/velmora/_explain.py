"""`TermSetIndex.explain` and `velmora rank --explain`: why a set scores as
it does against a profile, term by term.

For the likelihood ratio (measure 'lr') each distinct observed and excluded
term gets its likelihood ratio, its category (exact, ancestor, descendant,
relative, unexplained; excluded, absent, uninformative: see
docs/diagnosis.md) and the term it was reached through; the set gets its
score and its post-test probability (an equal prior over every set of the
index).  For a term-pair measure each distinct profile term gets the set's
best-matching own term, their most informative common ancestor, the
similarity and its share of the profile's side of the score (the
similarity over the sum of every profile term's best match).  The post-test
probability of D is 10^score(D) over the sum of 10^score over every set.
"""
from __future__ import annotations

import math
import sys
from collections.abc import Iterable
from typing import Any

from velmora._index_dir import dir_of


def _slots(index: Any) -> dict[str, int]:
    found = dir_of(index)
    if "slots" not in found._cache:
        found._cache["slots"] = {s: i for i, s in enumerate(index.set_ids())}
    return found._cache["slots"]


def explain(index: Any, terms: Iterable[str], set_ids: str | Iterable[str], *,
            measure: str | None = None, combine: str | None = None,
            ic_source: str | None = None,
            excluded: Iterable[str] | None = None,
            lr_settings: dict[str, float] | None = None
            ) -> dict[str, Any] | list[dict[str, Any]]:
    if isinstance(terms, str):
        raise TypeError("terms must be an iterable of str, not a str")
    if isinstance(excluded, str):
        raise TypeError("excluded must be an iterable of str, not a str")
    single = isinstance(set_ids, str)
    wanted: list[str] = [set_ids] if isinstance(set_ids, str) else list(set_ids)
    slots = _slots(index)
    for set_id in wanted:
        if not isinstance(set_id, str):
            raise TypeError(f"set ids must be str, not {type(set_id).__name__}")
        if set_id not in slots:
            raise KeyError(set_id)
    terms = list(terms)
    excluded = None if excluded is None else list(excluded)
    how = {k: v for k, v in (("measure", measure), ("combine", combine),
                             ("ic_source", ic_source),
                             ("lr_settings", lr_settings)) if v is not None}
    found = index._explain(terms, [slots[s] for s in wanted],
                           excluded=excluded, **how)
    # The compiled module is `velmora` (this file sits in its folder).
    is_lr = (measure or sys.modules["velmora"].DEFAULT_MEASURE) == "lr"
    names = dir_of(index).names
    out = []
    for set_id, (score, probability, set_rows) in zip(wanted, found):
        entry: dict[str, Any] = {"set_id": set_id, "name": names.get(set_id),
                                 "score": score}
        if is_lr:
            entry["post_test_probability"] = probability
            entry["terms"] = [_lr_term(row, names) for row in set_rows]
        else:
            total = math.fsum(row[3] for row in set_rows)
            entry["terms"] = [_pair_term(row, total, names) for row in set_rows]
        out.append(entry)
    return out[0] if single else out


def _lr_term(row: tuple, names: dict[str, str]) -> dict[str, Any]:
    term, kind, category, via, ratio = row
    return {"term": term, "name": names.get(term), "kind": kind,
            "category": category, "via": via,
            "via_name": names.get(via) if via else None,
            "likelihood_ratio": ratio,
            "log10_lr": 0.0 if category == "uninformative" else math.log10(ratio)}


def _pair_term(row: tuple, total: float, names: dict[str, str]) -> dict[str, Any]:
    term, match, common, similarity = row
    return {"term": term, "name": names.get(term), "match": match,
            "match_name": names.get(match) if match else None,
            "common_ancestor": common,
            "common_ancestor_name": names.get(common) if common else None,
            "similarity": similarity,
            "share": similarity / total if total > 0 else 0.0}


# --- velmora rank --explain ------------------------------------------------
