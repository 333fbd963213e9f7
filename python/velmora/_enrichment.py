"""Over-representation by the hypergeometric test, with Benjamini-Hochberg
q-values: `TermSetIndex.enriched_terms` (which terms a group of profiles or
of sets holds more often than the index's sets do) and
`TermSetIndex.enriched_sets` (which sets share more terms with a profile
than chance).  Terms count with their ancestors, as the ranking measures
expand them: a set or profile "holds" every term of its expansion.

The hypergeometric tail P(X >= k), X the successes among `draws` drawn
without replacement from `population` items of which `successes` are
successes, is summed from its first term (log-gamma) over the ratio of
consecutive terms: exact to a few ulps times the number of terms, no scipy.
"""
from __future__ import annotations

import math
from collections import Counter
from collections.abc import Iterable, Sequence
from typing import Any, NamedTuple

from velmora._errors import optional_count


def hypergeometric_tail(k: int, population: int, successes: int,
                        draws: int) -> float:
    """P(X >= k) for X ~ Hypergeometric(population, successes, draws), as
    scipy.stats.hypergeom.sf(k - 1, population, successes, draws)."""
    low = max(0, draws - (population - successes))
    high = min(successes, draws)
    if k <= low:
        return 1.0
    if k > high:
        return 0.0
    mode = (draws + 1) * (successes + 1) // (population + 2)
    if k > mode:  # the upper tail is the short, small side: sum it
        return min(1.0, _sum_from(k, high, population, successes, draws))
    # k at or below the mode: 1 - P(X <= k - 1), the lower tail summed down.
    lower = _sum_down_from(k - 1, low, population, successes, draws)
    return max(0.0, 1.0 - lower)


def _log_choose(n: int, r: int) -> float:
    return math.lgamma(n + 1) - math.lgamma(r + 1) - math.lgamma(n - r + 1)


def _log_pmf(i: int, population: int, successes: int, draws: int) -> float:
    return (_log_choose(successes, i)
            + _log_choose(population - successes, draws - i)
            - _log_choose(population, draws))


def _sum_from(k: int, high: int, population: int, successes: int,
              draws: int) -> float:
    """Σ pmf(i) for i = k .. high."""
    term = math.exp(_log_pmf(k, population, successes, draws))
    total = term
    for i in range(k, high):
        term *= ((successes - i) * (draws - i)
                 / ((i + 1) * (population - successes - draws + i + 1)))
        total += term
        if term < total * 1e-17:
            break
    return total


def _sum_down_from(k: int, low: int, population: int, successes: int,
                   draws: int) -> float:
    """Σ pmf(i) for i = low .. k, from k down."""
    term = math.exp(_log_pmf(k, population, successes, draws))
    total = term
    for i in range(k, low, -1):
        term *= (i * (population - successes - draws + i)
                 / ((successes - i + 1) * (draws - i + 1)))
        total += term
        if term < total * 1e-17:
            break
    return total


def bh_qvalues(pvalues: Sequence[float]) -> list[float]:
    """Benjamini-Hochberg: q(i) = min over j >= i of p(j) * m / j, at most
    1 and at least p(i) (p * m / j can round one ulp below p when j = m),
    for p sorted ascending; returned in the input's order."""
    m = len(pvalues)
    order = sorted(range(m), key=pvalues.__getitem__)
    qvalues = [1.0] * m
    running = 1.0
    for rank in range(m, 0, -1):
        i = order[rank - 1]
        running = min(running, pvalues[i] * m / rank)
        qvalues[i] = max(running, pvalues[i])
    return qvalues


class EnrichedTerm(NamedTuple):
    """A term held by `in_group` of the group's `group_size` members and by
    `background` of the `population` (the index's sets, plus the group's
    profiles when the group is not made of the index's sets)."""
    term: str
    in_group: int
    group_size: int
    background: int
    population: int
    p_value: float
    q_value: float


class EnrichedSet(NamedTuple):
    """A set whose expansion (`set_size` terms) shares `shared` terms with
    the profile's expansion (`profile_size`), of the index's `terms`."""
    set_id: str
    shared: int
    set_size: int
    profile_size: int
    terms: int
    p_value: float
    q_value: float


def _cached(index: Any, key: str, make: Any) -> Any:
    """What `make(index)` gives, made once per index (the index is
    immutable)."""
    from velmora._index_dir import dir_of
    cache = dir_of(index)._cache
    if key not in cache:
        cache[key] = make(index)
    return cache[key]


def _own_terms(index: Any) -> dict[str, tuple[str, ...]]:
    return _cached(index, "own terms",
                   lambda i: dict(zip(i.set_ids(), i._set_terms())))


def _term_counts(index: Any) -> dict[str, int]:
    return _cached(index, "term counts", lambda i: i._term_counts())


def _expansions(index: Any) -> dict[str, list[str]]:
    return _cached(index, "expansions", lambda i: {
        set_id: i._expand(terms) for set_id, terms in _own_terms(i).items()})


def _holders(index: Any) -> dict[str, list[str]]:
    """term -> the sets whose expansion holds it, in set_ids() order."""
    def make(i: Any) -> dict[str, list[str]]:
        found: dict[str, list[str]] = {}
        for set_id, expansion in _expansions(i).items():
            for term in expansion:
                found.setdefault(term, []).append(set_id)
        return found
    return _cached(index, "holders", make)


def set_terms(index: Any, set_id: str, *, expand: bool = False) -> list[str]:
    """A set's own terms (as the association file gives them), or with
    `expand` its whole expansion, sorted; KeyError for an unknown set."""
    if not isinstance(set_id, str):
        raise TypeError(f"set_id must be a str, not {type(set_id).__name__}")
    own = _own_terms(index)
    if set_id not in own:
        raise KeyError(set_id)
    return sorted(_expansions(index)[set_id] if expand else own[set_id])


def sets_with(index: Any, term: str) -> list[str]:
    """The sets whose expansion holds `term` (annotated with it or with a
    term below it), in set_ids() order; KeyError for an unknown term."""
    if not isinstance(term, str):
        raise TypeError(f"term must be a str, not {type(term).__name__}")
    if term not in index:
        from velmora._index_dir import unknown_term
        raise unknown_term(index, term, None, None)
    return list(_holders(index).get(term, ()))


def _members(index: Any, group: Iterable[Any]) -> tuple[list[list[str]], bool]:
    """The expansion of each member of `group` and whether the members are
    sets of the index (all str) rather than profiles (all iterables of
    terms)."""
    if isinstance(group, (str, bytes)):
        raise TypeError("group must be an iterable of profiles or of set ids, "
                        "not a str")
    # A mapping by its values; a pandas Series (whose `values` is an array,
    # not a method) by iteration, as any other iterable.
    values = getattr(group, "values", None)
    members = list(values() if callable(values) else group)
    if not members:
        raise ValueError("the group is empty")
    kinds = {isinstance(member, str) for member in members}
    if kinds == {True}:
        own = _own_terms(index)
        missing = [m for m in members if m not in own]
        if missing:
            raise KeyError(f"{missing[0]!r} is not a set of the index")
        return [index._expand(own[m]) for m in dict.fromkeys(members)], True
    if True in kinds:
        raise TypeError("group must hold profiles (iterables of terms) or set "
                        "ids (str), not both")
    return [index._expand(member) for member in members], False


def enriched_terms(index: Any, group: Iterable[Any]) -> list[EnrichedTerm]:
    """Each term some member of `group` holds, with the hypergeometric
    p-value of its count in the group against the index's sets, best
    first (then by term).  `group` is an iterable (or a mapping, by its
    values) of profiles, or of set ids of the index (e.g. genes).  A group
    of profiles joins the population: N + n members, of which n(t) + k(t)
    hold t; a group of sets is drawn from the N sets."""
    expansions, are_sets = _members(index, group)
    counts = Counter(term for expansion in expansions for term in expansion)
    held = _term_counts(index)
    size = len(expansions)
    population = len(index) + (0 if are_sets else size)
    rows = []
    for term, count in counts.items():
        background = held[term] + (0 if are_sets else count)
        rows.append((term, count, background,
                     hypergeometric_tail(count, population, background, size)))
    qvalues = bh_qvalues([p for *_, p in rows])
    found = [EnrichedTerm(term, count, size, background, population, p, q)
             for (term, count, background, p), q in zip(rows, qvalues)]
    found.sort(key=lambda row: (row.p_value, -row.in_group, row.term))
    return found


def enriched_sets(index: Any, terms: Iterable[str], top: int | None = None
                  ) -> list[EnrichedSet]:
    """Every set (or the best `top`), with the hypergeometric p-value of the
    terms its expansion shares with the profile's, among the index's terms:
    best first, then by set id.  q-values are over all sets."""
    if isinstance(terms, str):
        raise TypeError("terms must be an iterable of str, not a str")
    top = optional_count(top, "top")
    terms = list(terms)
    universe = _cached(index, "term count", lambda i: len(i.terms()))
    profile_size = index.expansion_size(terms)
    # The shared counts and hypergeometric_tail, natively.
    shared, pvalues = zip(*index._set_pvalues(terms)) if len(index) else ((), ())
    sizes = _cached(index, "set sizes", lambda i: i.set_sizes())
    qvalues = bh_qvalues(pvalues)
    found = [EnrichedSet(set_id, k, size, profile_size, universe, p, q)
             for set_id, k, size, p, q
             in zip(index.set_ids(), shared, sizes, pvalues, qvalues)]
    found.sort(key=lambda row: (row.p_value, -row.shared, row.set_id))
    return found[:top] if top is not None else found
