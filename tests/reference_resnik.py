"""Plain-Python reference for ranking sets by Resnik best-match averages.

Written for clarity, not speed: the tests and the benchmark's agreement
check compare velmora with it.

* ``associations``: set id -> its own terms, in the order the sums take them;
* ``closure``: term -> the terms it expands to (the closure file's rows).
"""
from __future__ import annotations

import math
from collections import Counter


def expansion(closure, terms):
    """The union of the closure rows of ``terms``."""
    out = set()
    for term in terms:
        out |= set(closure[term])
    return out


def information_content(associations, closure):
    """Term -> -log2(n / N): n sets of the N hold the term in their expansion."""
    counts = Counter()
    for terms in associations.values():
        counts.update(expansion(closure, terms))
    total = len(associations)
    return {term: -math.log2(n / total) for term, n in counts.items()}


def resnik(closure, ic, a, b):
    """The largest IC of a term in both closure rows; 0.0 when none is."""
    common = set(closure[a]) & set(closure[b])
    return max((ic[t] for t in common), default=0.0)


def score_table(closure, ic, rows, columns):
    """R over rows x columns and columns x rows, as phenomizer_score reads it."""
    table = {}
    for a in rows:
        for b in columns:
            table.setdefault(a, {})[b] = table.setdefault(b, {})[a] = \
                resnik(closure, ic, a, b)
    return table


def best_match_average(table, rows, columns):
    """Mean over ``rows`` (in order) of each one's best score in ``columns``,
    never below 0.0; NaN when ``rows`` is empty."""
    total = 0.0
    for a in rows:
        best = 0.0
        for b in columns:
            if table[a][b] > best:
                best = table[a][b]
        total += best
    return total / len(rows) if rows else math.nan


def phenomizer_scores(associations, closure, profile, set_ids=None, ic=None):
    """Set id -> the symmetric best-match average of ``profile`` (in order,
    repeats dropped) and the set's own terms, with R from the IC over all
    sets; only for ``set_ids`` when given.  ``ic`` saves recounting it."""
    profile = list(dict.fromkeys(profile))
    if ic is None:
        ic = information_content(associations, closure)
    scores = {}
    for set_id in associations if set_ids is None else set_ids:
        terms = list(associations[set_id])
        table = score_table(closure, ic, profile, terms)
        forward = best_match_average(table, profile, terms)
        backward = best_match_average(table, terms, profile)
        scores[set_id] = (forward + backward) * 0.5
    return scores
