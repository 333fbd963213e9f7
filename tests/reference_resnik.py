"""Plain-Python reference for ranking sets by every measure of TermSetIndex.

Written for clarity, not speed: the tests and the benchmarks' agreement
checks compare velmora with it.  The term-pair sums run in the order the
index uses (the profile's terms as given, a set's terms in row order), so
those scores agree to the last bit; simgic's sums run in another order.

* ``associations``: set id -> its own terms, in the order the sums take them;
* ``closure``: term -> the terms it expands to (the closure file's rows);
* ``source``: only sets whose id starts with it count for the information
  content ("" for all).
"""
from __future__ import annotations

import math
from collections import Counter

TERM_PAIR = ("resnik", "lin", "jc", "rel")
COMBINE = ("funSimAvg", "funSimMax", "bma")


def expansion(closure, terms):
    """The union of the closure rows of ``terms``."""
    out = set()
    for term in terms:
        out |= set(closure[term])
    return out


def counts(associations, closure, source=""):
    """(term -> n, N): n of the N counted sets hold the term in their expansion."""
    counted = [terms for s, terms in associations.items() if s.startswith(source)]
    n = Counter()
    for terms in counted:
        n.update(expansion(closure, terms))
    return n, len(counted)


def information_content(associations, closure, source=""):
    """Term -> -log2(n / N) for the terms some counted set holds (the others
    have +inf: see ``ic_of``)."""
    n, total = counts(associations, closure, source)
    return {term: -math.log2(k / total) for term, k in n.items()}


def ic_of(ic, term):
    return ic.get(term, math.inf)


def informative(ic, term):
    return 0.0 < ic_of(ic, term) < math.inf


def mica(closure, ic, a, b):
    """The common ancestor of largest positive finite IC, or None."""
    common = [t for t in set(closure[a]) & set(closure[b]) if informative(ic, t)]
    return max(common, key=lambda t: ic[t], default=None)


def resnik(closure, ic, a, b):
    """The largest IC of a term in both closure rows; 0.0 when none is."""
    m = mica(closure, ic, a, b)
    return 0.0 if m is None else ic[m]


def similarity(measure, closure, ic, share, a, b):
    """sim(a, b); ``share``: term -> n / N."""
    m = mica(closure, ic, a, b)
    r = 0.0 if m is None else ic[m]
    if measure == "resnik":
        return r
    ic_a, ic_b = ic_of(ic, a), ic_of(ic, b)
    if measure == "jc":
        distance = ic_a + ic_b - 2 * r
        return 1 / (1 + (distance if distance > 0 else 0.0))
    total = ic_a + ic_b
    lin = 2 * r / total if total > 0 else 0.0
    if measure == "lin":
        return lin
    assert measure == "rel", measure
    return lin * (1 - (1.0 if m is None else share[m]))


def score_table(closure, ic, rows, columns, measure="resnik", share=None):
    """sim over rows x columns and columns x rows, as phenomizer_score reads it."""
    table = {}
    for a in rows:
        for b in columns:
            table.setdefault(a, {})[b] = table.setdefault(b, {})[a] = \
                similarity(measure, closure, ic, share, a, b)
    return table


def best_sum(table, rows, columns):
    """Sum over ``rows`` (in order) of each one's best score in ``columns``,
    never below 0.0."""
    total = 0.0
    for a in rows:
        best = 0.0
        for b in columns:
            if table[a][b] > best:
                best = table[a][b]
        total += best
    return total


def best_match_average(table, rows, columns):
    """best_sum / len(rows); NaN when ``rows`` is empty."""
    return best_sum(table, rows, columns) / len(rows) if rows else math.nan


def combine(how, table, profile, terms):
    forward = best_match_average(table, profile, terms)
    backward = best_match_average(table, terms, profile)
    if how == "funSimAvg":
        return (forward + backward) * 0.5
    if not profile or not terms:
        return math.nan
    if how == "funSimMax":
        return backward if forward < backward else forward
    assert how == "bma", how
    return (best_sum(table, profile, terms) + best_sum(table, terms, profile)) \
        / (len(profile) + len(terms))


def simgic(closure, ic, profile, terms):
    """IC summed over the expansions' intersection / over their union, terms
    of infinite IC left out; 0.0 when the union weighs nothing."""
    ours, theirs = expansion(closure, profile), expansion(closure, terms)

    def weight(found):
        return sum(ic_of(ic, t) for t in found if ic_of(ic, t) < math.inf)

    union = weight(ours | theirs)
    return weight(ours & theirs) / union if union > 0 else 0.0


def jaccard(closure, profile, terms):
    ours, theirs = expansion(closure, profile), expansion(closure, terms)
    return len(ours & theirs) / len(ours | theirs) if ours | theirs else 0.0


def scores(associations, closure, profile, measure, how=None, source="",
           set_ids=None):
    """Set id -> the score of ``profile`` (in order, repeats dropped) and the
    set's own terms; only for ``set_ids`` when given."""
    profile = list(dict.fromkeys(profile))
    n, total = counts(associations, closure, source)
    ic = {term: -math.log2(k / total) for term, k in n.items()}
    share = {term: k / total for term, k in n.items()}
    out = {}
    for set_id in associations if set_ids is None else set_ids:
        terms = list(associations[set_id])
        if measure == "jaccard":
            out[set_id] = jaccard(closure, profile, terms)
        elif measure == "simgic":
            out[set_id] = simgic(closure, ic, profile, terms)
        else:
            table = score_table(closure, ic, profile, terms, measure, share)
            out[set_id] = combine(how, table, profile, terms)
    return out


def phenomizer_scores(associations, closure, profile, set_ids=None, ic=None):
    """Set id -> funSimAvg of the Resnik similarities of ``profile`` (in order,
    repeats dropped) and the set's own terms, with R from the IC over all
    sets; only for ``set_ids`` when given.  ``ic`` saves recounting it."""
    profile = list(dict.fromkeys(profile))
    if ic is None:
        ic = information_content(associations, closure)
    out = {}
    for set_id in associations if set_ids is None else set_ids:
        terms = list(associations[set_id])
        table = score_table(closure, ic, profile, terms)
        out[set_id] = combine("funSimAvg", table, profile, terms)
    return out
