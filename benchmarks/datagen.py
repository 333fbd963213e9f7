"""Deterministic ontology-shaped benchmark data.

The generator builds a rooted DAG of terms that looks like a phenotype
ontology: a root under ``owl:Thing``, a few dozen top-level branches, 16
levels below the root, and 1-3 parents per term, with extra parents chosen
close in the tree (so they share most ancestors, as in real ontologies).
From it come:

* the closure: every term mapped to all of its ancestors, itself and
  ``owl:Thing`` included;
* term sets ("disease profiles") of 5-60 deep terms, clustered in a few
  branches each; the set keyed ``set1`` plays the patient profile;
* a pairwise Resnik score table over two 50-term profiles for
  ``phenomizer_score``.

The same data is available as Python objects (``generate``) and as the two
CSV files that ``velmora.run`` reads (``write_files``).

    python benchmarks/datagen.py [--small] [--seed N] [--out DIR]
"""
from __future__ import annotations

import argparse
import bisect
import csv
import itertools
import math
import os
import random
from dataclasses import dataclass, field
from pathlib import Path

ROOT_THING = "owl:Thing"
PREDICATE = "rdfs:subClassOf"
DATA_DIR = Path(__file__).resolve().parent / "data"


@dataclass(frozen=True)
class Scale:
    name: str
    n_terms: int            # terms below owl:Thing, root included
    n_top: int              # top-level branches under the root
    max_depth: int          # levels below the root
    n_sets: int             # term sets in the association file
    mean_set_size: float    # aims the association row count
    profile_size: int = 50  # size of each phenomizer profile
    jaccard_size: int = 10_000


SCALES = {
    # ~20k terms, ~300k closure rows, 12k sets, ~250k association rows
    "default": Scale("default", n_terms=20_000, n_top=25, max_depth=16,
                     n_sets=12_000, mean_set_size=20.8),
    # a tenth of that, for quick runs and tests
    "small": Scale("small", n_terms=2_000, n_top=12, max_depth=14,
                   n_sets=1_200, mean_set_size=20.8),
    # tiny, for the agreement test
    "tiny": Scale("tiny", n_terms=300, n_top=6, max_depth=10,
                  n_sets=60, mean_set_size=12.0, profile_size=12,
                  jaccard_size=500),
}


@dataclass
class Dataset:
    scale: Scale
    seed: int
    root: str
    terms: list[str]                      # every term, root first, owl:Thing excluded
    level: dict[str, int]                 # root is level 0
    parents: dict[str, list[str]]
    closure: dict[str, set[str]]          # term -> ancestors (self and owl:Thing included)
    associations: dict[str, set[str]]     # set id -> terms; "set1" present
    term_pairs: list[tuple[str, str]]     # pairs of deep terms for the one-term measures
    profile_a: set[str] = field(default_factory=set)
    profile_b: set[str] = field(default_factory=set)
    pair_scores: dict[str, dict[str, float]] = field(default_factory=dict)
    jaccard_a: set[str] = field(default_factory=set)
    jaccard_b: set[str] = field(default_factory=set)

    # --- derived views -------------------------------------------------
    def closure_table(self, predicate: str = PREDICATE) -> dict[str, dict[str, set[str]]]:
        """Closure as subject -> {predicate: set(objects)} (fresh containers)."""
        return {s: {predicate: set(objs)} for s, objs in self.closure.items()}

    def closure_triples(self, predicate: str = PREDICATE) -> list[tuple[str, str, str]]:
        return [(s, predicate, o) for s, objs in self.closure.items() for o in sorted(objs)]

    @property
    def closure_rows(self) -> int:
        return sum(len(v) for v in self.closure.values())

    @property
    def association_rows(self) -> int:
        return sum(len(v) for v in self.associations.values())

    def information_content(self) -> dict[str, float]:
        """IC of every term counted over the closure (object occurrences)."""
        counts: dict[str, int] = {}
        for objs in self.closure.values():
            for o in objs:
                counts[o] = counts.get(o, 0) + 1
        total = self.closure_rows
        return {t: -math.log2(c / total) for t, c in counts.items()}

    def summary(self) -> str:
        depth = [self.level[t] for t in self.terms]
        sizes = [len(v) for v in self.associations.values()]
        npar = [len(self.parents[t]) for t in self.terms[1:]]
        anc = [len(self.closure[t]) for t in self.terms]
        return (f"scale={self.scale.name} seed={self.seed}: {len(self.terms)} terms, "
                f"depth max {max(depth)} mean {sum(depth) / len(depth):.1f}, "
                f"parents/term {sum(npar) / len(npar):.2f}, "
                f"ancestors/term mean {sum(anc) / len(anc):.1f} max {max(anc)}; "
                f"{self.closure_rows} closure rows; {len(sizes)} sets "
                f"(size {min(sizes)}-{max(sizes)}, mean {sum(sizes) / len(sizes):.1f}), "
                f"{self.association_rows} association rows")


def _level_sizes(sc: Scale) -> list[int]:
    """Terms per level (index = level), bell-shaped around two thirds of the depth."""
    rest = sc.n_terms - 1 - sc.n_top
    centre, width = sc.max_depth * 0.52, sc.max_depth * 0.22
    weights = [math.exp(-((lvl - centre) ** 2) / (2 * width ** 2))
               for lvl in range(2, sc.max_depth + 1)]
    total = sum(weights)
    sizes = [1, sc.n_top] + [max(1, round(rest * w / total)) for w in weights]
    sizes[-1] += sc.n_terms - sum(sizes)   # absorb rounding
    if sizes[-1] < 1:
        raise ValueError("scale too small for its depth")
    return sizes


def generate(scale: str | Scale = "default", seed: int = 20240611) -> Dataset:
    sc = SCALES[scale] if isinstance(scale, str) else scale
    rng = random.Random(seed)

    # Shuffled numeric ids so that an id says nothing about position.
    ids = list(range(2, sc.n_terms + 1))
    rng.shuffle(ids)
    id_iter = iter(ids)
    root = "HP:0000001"

    levels: list[list[str]] = [[root]]
    level: dict[str, int] = {root: 0}
    parents: dict[str, list[str]] = {root: []}
    primary: dict[str, str] = {}
    fertility: dict[str, float] = {root: 1.0}

    for lvl, size in enumerate(_level_sizes(sc)[1:], start=1):
        prev = levels[-1]
        grand = levels[-2] if lvl >= 2 else None
        weights = [fertility[p] for p in prev]
        # Sorting the primary-parent picks keeps siblings and cousins next to
        # each other in every level list, so "nearby index" means "nearby in
        # the tree" and extra parents share most ancestors.
        picks = sorted(rng.choices(range(len(prev)), weights=weights, k=size))
        pos_in_grand = {t: i for i, t in enumerate(grand)} if grand else {}
        current = []
        for pi in picks:
            term = f"HP:{next(id_iter):07d}"
            ps = [prev[pi]]
            n_extra = (1 if rng.random() < 0.22 else 0) + (1 if rng.random() < 0.05 else 0)
            for _ in range(n_extra):
                if grand and rng.random() < 0.3:
                    gi = pos_in_grand[primary.get(prev[pi], root)] if lvl >= 2 else 0
                    cand = grand[min(len(grand) - 1, max(0, gi + rng.choice((-1, 1))))]
                else:
                    cand = prev[min(len(prev) - 1, max(0, pi + rng.choice((-2, -1, 1, 2))))]
                if cand not in ps:
                    ps.append(cand)
            parents[term] = ps
            primary[term] = ps[0]
            level[term] = lvl
            fertility[term] = rng.lognormvariate(0.0, 0.9)
            current.append(term)
        levels.append(current)

    terms = [t for lvl_terms in levels for t in lvl_terms]

    # Closure, level by level (parents are always on shallower levels).
    closure: dict[str, set[str]] = {ROOT_THING: {ROOT_THING}, root: {root, ROOT_THING}}
    for t in terms[1:]:
        anc = {t}
        for p in parents[t]:
            anc |= closure[p]
        closure[t] = anc

    # Top-level branch of each term along primary parents.
    branch: dict[str, str] = {}
    for t in terms[1:]:
        branch[t] = t if level[t] == 1 else branch[primary[t]]

    # Annotation targets: deep terms, leaves favoured.
    has_child = {p for t in terms for p in parents[t]}
    deep_min = max(3, sc.max_depth // 3)
    by_branch: dict[str, tuple[list[str], list[float]]] = {}
    all_deep: list[str] = []
    all_w: list[float] = []
    for t in terms:
        if level[t] < deep_min:
            continue
        w = level[t] ** 1.5 * (1.0 if t in has_child else 2.0)
        all_deep.append(t)
        all_w.append(w)
        lst, ws = by_branch.setdefault(branch[t], ([], []))
        lst.append(t)
        ws.append(w)
    pools = {b: (lst, list(itertools.accumulate(ws))) for b, (lst, ws) in by_branch.items()}
    all_pool = (all_deep, list(itertools.accumulate(all_w)))
    branch_names = sorted(pools)

    def draw(pool) -> str:
        lst, cum = pool
        return lst[bisect.bisect_left(cum, rng.random() * cum[-1])]

    def profile(size: int) -> set[str]:
        focus = rng.sample(branch_names, k=min(len(branch_names), rng.choice((1, 2, 2, 3))))
        out: set[str] = set()
        while len(out) < size:
            out.add(draw(pools[rng.choice(focus)] if rng.random() < 0.8 else all_pool))
        return out

    # Clipped log-normal sizes, as in disease annotation profiles.
    sigma = 0.6
    mu = math.log(sc.mean_set_size) - sigma ** 2 / 2
    associations: dict[str, set[str]] = {}
    for i in range(1, sc.n_sets + 1):
        size = 20 if i == 1 else min(60, max(5, round(rng.lognormvariate(mu, sigma))))
        associations["set1" if i == 1 else f"MONDO:{1_000_000 + i * 7:07d}"] = profile(size)

    # Term pairs for semantic_jaccard_similarity / max_information_content:
    # the first is a pair of cousins (shared deep ancestors), then random ones.
    deep_leaves = [t for t in all_deep if t not in has_child]
    a = max(deep_leaves, key=lambda t: (level[t], t))
    cousins = [t for t in deep_leaves if t != a and branch[t] == branch[a]]
    b = max(cousins, key=lambda t: (len(closure[t] & closure[a]), t)) if cousins else deep_leaves[0]
    term_pairs = [(a, b)] + [(draw(all_pool), draw(all_pool)) for _ in range(20)]

    ds = Dataset(sc, seed, root, terms, level, parents, closure, associations, term_pairs)

    # Phenomizer: two profiles and Resnik scores (max IC of a common
    # ancestor other than owl:Thing) over every ordered pair of their union.
    ds.profile_a = profile(sc.profile_size)
    ds.profile_b = profile(sc.profile_size)
    ic = ds.information_content()
    union = sorted(ds.profile_a | ds.profile_b)
    scores: dict[str, dict[str, float]] = {}
    for x in union:
        row = scores[x] = {}
        for y in union:
            common = (closure[x] & closure[y]) - {ROOT_THING}
            row[y] = max((ic[t] for t in common), default=0.0)
    ds.pair_scores = scores

    # Two large plain term sets overlapping by half, for jaccard/intersection.
    n = sc.jaccard_size
    pool = [f"HP:{9_000_000 + i:07d}" for i in range(n + n // 2)]
    rng.shuffle(pool)
    ds.jaccard_a = set(pool[:n])
    ds.jaccard_b = set(pool[n // 2:])
    return ds


def write_files(ds: Dataset, out_dir: str | os.PathLike = DATA_DIR) -> tuple[Path, Path]:
    """Write ``<scale>_associations.csv`` (set_id,term) and ``<scale>_closure.csv``
    (term,ancestor), two columns, no header, rows in a fixed order."""
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    assoc_path = out / f"{ds.scale.name}_associations.csv"
    closure_path = out / f"{ds.scale.name}_closure.csv"
    with open(assoc_path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f, lineterminator="\n")
        for set_id, terms in ds.associations.items():
            w.writerows((set_id, t) for t in sorted(terms))
    with open(closure_path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f, lineterminator="\n")
        for term, ancestors in ds.closure.items():
            w.writerows((term, a) for a in sorted(ancestors))
    return assoc_path, closure_path


def main(argv=None) -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--small", action="store_true", help="a tenth of the default scale")
    ap.add_argument("--seed", type=int, default=20240611)
    ap.add_argument("--out", default=str(DATA_DIR))
    args = ap.parse_args(argv)
    ds = generate("small" if args.small else "default", args.seed)
    paths = write_files(ds, args.out)
    print(ds.summary())
    for p in paths:
        print(f"wrote {p} ({p.stat().st_size / 1e6:.1f} MB)")


if __name__ == "__main__":
    main()
