"""velmora against plain-Python references on many random small inputs.

Each input is tried as built from exact strs (read in place by velmora) and
with str subclasses mixed in (copied), so both paths are held to the same
answers.
"""
import math
import random

import pytest
import reference as ref
import velmora
from str_kinds import SUBCLASSES


def texts(rng, n):
    alphabet = ["A", "b", "owl:Thing", "é", "x y", "", "HP:0000001", "Ω"]
    return [rng.choice(alphabet) + str(rng.randrange(n)) if rng.random() < 0.9
            else rng.choice(alphabet) for _ in range(n)]


def maybe_sub(rng, value, mix):
    if mix and rng.random() < 0.4:
        return rng.choice(SUBCLASSES)(value)
    return value


def random_table(rng, mix):
    terms = sorted(set(texts(rng, 12)))
    preds = ["P", "Q", "owl:Thing"]
    table = {}
    for s in rng.sample(terms, k=rng.randrange(len(terms) + 1)):
        row = {}
        for p in rng.sample(preds, k=rng.randrange(3)):
            row[maybe_sub(rng, p, mix)] = {maybe_sub(rng, o, mix)
                                            for o in rng.sample(terms, k=rng.randrange(5))}
        table[maybe_sub(rng, s, mix)] = row
    return table, terms


def same(a, b):
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return a == pytest.approx(b, rel=1e-12, abs=1e-12)


def plain(obj):
    """The same value with every str subclass turned into a str."""
    if isinstance(obj, str):
        return str.__str__(obj)
    if isinstance(obj, dict):
        return {plain(k): plain(v) for k, v in obj.items()}
    if isinstance(obj, set):
        return {plain(v) for v in obj}
    if isinstance(obj, (list, tuple)):
        return type(obj)(plain(v) for v in obj)
    return obj


SEEDS = range(60)


@pytest.mark.parametrize("mix", [False, True], ids=["exact", "subclasses"])
def test_closure_measures(mix):
    for seed in SEEDS:
        rng = random.Random(seed)
        table, terms = random_table(rng, mix)
        for _ in range(5):
            e1, e2 = rng.choice(terms + ["nowhere"]), rng.choice(terms)
            predicates = rng.choice([None, set(), {"P"}, {"P", "Q", "R"}])
            if predicates:
                predicates = {maybe_sub(rng, p, mix) for p in predicates}
            args = (table, maybe_sub(rng, e1, mix), maybe_sub(rng, e2, mix),
                    predicates)
            expected = (plain(table), e1, e2, plain(predicates))
            assert same(velmora.semantic_jaccard_similarity(*args),
                        ref.semantic_jaccard_similarity(*expected)), seed
            assert same(velmora.max_information_content(*args),
                        ref.max_information_content(*expected)), seed


@pytest.mark.parametrize("mix", [False, True], ids=["exact", "subclasses"])
def test_set_functions(mix):
    for seed in SEEDS:
        rng = random.Random(seed)
        a = {maybe_sub(rng, t, mix) for t in texts(rng, rng.randrange(15))}
        b = {maybe_sub(rng, t, mix) for t in texts(rng, rng.randrange(15))}
        assert same(velmora.jaccard_similarity(a, b),
                    ref.jaccard_similarity(plain(a), plain(b))), seed
        got = velmora.get_intersection(a, b)
        assert got == ref.get_intersection(plain(a), plain(b)), seed
        assert all(type(t) is str for t in got)


@pytest.mark.parametrize("mix", [False, True], ids=["exact", "subclasses"])
def test_closure_building(mix):
    for seed in SEEDS:
        rng = random.Random(seed)
        names = texts(rng, 8)
        triples = [tuple(maybe_sub(rng, rng.choice(names), mix) for _ in range(3))
                   for _ in range(rng.randrange(30))]
        expected = ref.relationships_to_closure_table(plain(triples))
        assert velmora.relationships_to_closure_table(triples) == expected, seed
        assert velmora.relationships_to_closure_table(iter_sequence(triples)) == expected


class iter_sequence:
    """A sequence that is not a list or tuple."""

    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


@pytest.mark.parametrize("mix", [False, True], ids=["exact", "subclasses"])
def test_score_measures(mix):
    values = [0.0, -0.0, 0.5, -0.5, 1.25, -3.0, float("nan"), float("inf"), 2, True]
    for seed in SEEDS:
        rng = random.Random(seed)
        terms = sorted(set(texts(rng, 6)))
        scores = {maybe_sub(rng, t, mix): rng.choice(values) for t in terms}
        term, score = velmora.mrca_and_score(scores)
        ref_term, ref_score = ref.mrca_and_score(plain(scores))
        # ties may go either way; the winning magnitude may not
        assert same(abs(score), abs(ref_score)), seed
        assert same(plain(scores)[term], score)

        set1 = {maybe_sub(rng, t, mix)
                for t in rng.sample(terms, k=rng.randrange(len(terms) + 1))}
        set2 = {maybe_sub(rng, t, mix)
                for t in rng.sample(terms, k=rng.randrange(len(terms) + 1))}
        table = {maybe_sub(rng, r, mix): {maybe_sub(rng, c, mix): rng.choice(values)
                                         for c in terms} for r in terms}
        assert same(velmora.phenomizer_score(table, set1, set2),
                    ref.phenomizer_score(plain(table), plain(set1), plain(set2))), seed
