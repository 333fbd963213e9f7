"""Plain-Python reference of the likelihood-ratio measure ("lr") of
TermSetIndex, written from its rules (docs/diagnosis.md) for clarity, not
speed.  Every sum runs in the order the index takes it, so scores agree to
the last bit.

* ``associations``: set id -> its own terms, in row order;
* ``closure``: term -> the terms its closure row lists;
* ``frequencies``: (set id, term) -> frequency, the known ones only;
* ``order``: term -> its place among the texts of the two files as the
  index reads them (``intern_order``), which breaks ties between ancestors
  of equal information content as the index does.
"""
from __future__ import annotations

import math
from itertools import chain

import reference_resnik as ref

DEFAULTS = {"unknown_frequency": 0.5, "floor": 0.02, "descendant_factor": 0.5,
            "relative_factor": 0.1, "excluded_floor": 1.0}
MIN_BACKGROUND_SETS = 0.5


def intern_order(association_rows, closure_rows) -> dict[str, int]:
    """Texts numbered in the order the index first reads them: the
    association file's rows, then the closure file's, each key then value."""
    order: dict[str, int] = {}
    for key, value in chain(association_rows, closure_rows):
        order.setdefault(key, len(order))
        order.setdefault(value, len(order))
    return order


class Model:
    def __init__(self, associations, closure, frequencies, order,
                 settings=None, source=""):
        self.associations = associations
        self.closure = closure
        self.frequencies = frequencies
        self.order = order
        self.settings = {**DEFAULTS, **(settings or {})}
        self.ic = ref.information_content(associations, closure, source)
        counted = sorted(s for s in associations if s.startswith(source))
        sums: dict[str, float] = {}
        for set_id in counted:  # by set id, as the index adds them
            for term in ref.expansion(closure, associations[set_id]):
                sums[term] = sums.get(term, 0.0) + self.frequency(set_id, term)
        self.count = len(counted)
        self.sums = sums

    def frequency(self, set_id, term):
        """g(D, a): the largest frequency of D's own terms whose closure row
        holds a; None when none does."""
        found = None
        for own in self.associations[set_id]:
            if term in self.closure[own]:
                f = self.frequencies.get((set_id, own),
                                         self.settings["unknown_frequency"])
                found = f if found is None else max(found, f)
        return found

    def background(self, term):
        return max(self.sums.get(term, 0.0) / self.count,
                   MIN_BACKGROUND_SETS / self.count)

    def ancestors(self, term):
        """term's informative ancestors but itself, by decreasing IC, equal
        ones by their place in ``order``."""
        found = [a for a in self.closure[term]
                 if a != term and ref.informative(self.ic, a)]
        return sorted(found, key=lambda a: (-self.ic[a], self.order[a]))

    def observed(self, set_id, term):
        """(LR, category, via) of an observed term."""
        s = self.settings
        own = set(self.associations[set_id])
        g = self.frequency(set_id, term)
        if g is not None:
            ratio = g / self.background(term)
            return (max(s["floor"], ratio),
                    "exact" if term in own else "ancestor", term)
        for a in self.ancestors(term):
            g = self.frequency(set_id, a)
            if g is None:
                continue
            factor = s["descendant_factor"] if a in own else s["relative_factor"]
            ratio = g / self.background(a) * factor
            return (max(s["floor"], ratio),
                    "descendant" if a in own else "relative", a)
        return s["floor"], "unexplained", None

    def excluded(self, set_id, term):
        background = self.background(term)
        if not background < 1.0:
            return 1.0, "uninformative", term
        g = self.frequency(set_id, term)
        if g is None:
            return 1.0 / (1.0 - background), "absent", term
        return (max(self.settings["excluded_floor"],
                    (1.0 - g) / (1.0 - background)), "excluded", term)

    def terms(self, set_id, observed, excluded):
        """Each distinct term's (LR, category, via), observed then excluded."""
        return ([self.observed(set_id, t) for t in dict.fromkeys(observed)]
                + [self.excluded(set_id, t) for t in dict.fromkeys(excluded)])

    def score(self, set_id, observed, excluded=()):
        total = 0.0
        for ratio, category, _ in self.terms(set_id, observed, excluded):
            if category != "uninformative":
                total += math.log10(ratio)
        return total

    def scores(self, observed, excluded=()):
        return {s: self.score(s, observed, excluded) for s in self.associations}


def post_test(scores: dict[str, float]) -> dict[str, float]:
    """The post-test probability of each set under an equal prior."""
    top = max(scores.values())
    weights = {s: 10.0 ** (v - top) for s, v in scores.items()}
    total = sum(weights.values())
    return {s: w / total for s, w in weights.items()}
