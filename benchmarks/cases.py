"""Published patients (GA4GH phenopacket-store, see ../shared/cases/README.md)
ranked against every OMIM disease: the rank of the diagnosis for every
measure and setting, top-1/3/10 and MRR with the pessimistic rank, and the
uncertainty of each by resampling cohorts.  benchmarks/diagnosis.py runs it
beside the simulated patients and writes the table to results.md.

    python benchmarks/cases.py --index DIR [--cases FILE] [--threads 2]

The index is one prepared from the cases' release with `--sources OMIM`.
"""
from __future__ import annotations

import argparse
import json
import os
import random
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
CASES = HERE.parent.parent / "shared" / "cases" / "phenopacket-store-dev.jsonl"
BEGIN, END = "<!-- real cases: begin -->", "<!-- real cases: end -->"

# Named settings: (name, rank() keyword arguments).  A setting is chosen for
# all patients at once, never per patient.
LR = "lr"
SETTINGS: list[tuple[str, dict]] = [
    ("jaccard", {"measure": "jaccard"}),
    ("simgic", {"measure": "simgic"}),
    ("resnik/funSimAvg", {"measure": "resnik", "combine": "funSimAvg"}),
    ("lin/funSimAvg", {"measure": "lin", "combine": "funSimAvg"}),
    ("jc/funSimAvg", {"measure": "jc", "combine": "funSimAvg"}),
    ("rel/funSimAvg", {"measure": "rel", "combine": "funSimAvg"}),
    ("rel/bma", {"measure": "rel", "combine": "bma"}),
    ("resnik/funSimAvg-weighted", {"measure": "resnik",
                                   "combine": "funSimAvg-weighted"}),
    ("rel/funSimAvg-weighted", {"measure": "rel", "combine": "funSimAvg-weighted"}),
    ("rel/bma-weighted", {"measure": "rel", "combine": "bma-weighted"}),
    ("lr", {"measure": LR}),
    # Not a setting but the same one without the patients' excluded terms:
    # what they add.  Not a candidate for the default.
    ("lr, observed terms only", {"measure": LR, "excluded": False}),
]
ABLATIONS = {"lr, observed terms only"}
# Each of lr's constants moved away from its default, one at a time.
SETTINGS += [(f"lr, {name} {value:g}", {"measure": LR, "lr_settings": {name: value}})
             for name, value in (("unknown_frequency", 1.0), ("floor", 0.01),
                                 ("floor", 0.05), ("descendant_factor", 1.0),
                                 ("relative_factor", 0.2), ("relative_factor", 0.5),
                                 ("excluded_floor", 0.1), ("excluded_floor", 0.5))]
CHUNK = 256  # profiles scored per scores() call: 256 x 8,359 doubles


def read_cases(path: Path) -> list[dict]:
    with open(path, encoding="utf-8") as handle:
        return [json.loads(line) for line in handle if line.strip()]


def ranks_of(index, cases: list[dict], kwargs: dict, threads: int) -> list[int]:
    """The pessimistic rank of each case's diagnosis (the best of several)
    among the OMIM sets: 1 + the other OMIM sets scoring at least as high."""
    import numpy
    kwargs = dict(kwargs)
    use_excluded = kwargs.pop("excluded", True)
    ids = index.set_ids()
    omim = numpy.array([s.startswith("OMIM:") for s in ids])
    slot = {s: i for i, s in enumerate(ids)}
    ranks = []
    for start in range(0, len(cases), CHUNK):
        chunk = cases[start:start + CHUNK]
        extra = {}
        if use_excluded and kwargs.get("measure") == LR:
            extra["excluded"] = [c["excluded"] for c in chunk]
        scores = numpy.asarray(index.scores(
            [c["observed"] for c in chunk], threads=threads, **kwargs, **extra))
        for row, case in zip(scores, chunk):
            best = None
            for disease in case["diagnoses"]:
                if disease not in slot:
                    continue
                mine = row[slot[disease]]
                rank = int(numpy.count_nonzero(omim & (row >= mine)))
                best = rank if best is None else min(best, rank)
            ranks.append(best if best is not None else len(ids))
    return ranks


def summary(ranks: list[int]) -> dict[str, float]:
    n = len(ranks)
    return {"top1": sum(r <= 1 for r in ranks) / n,
            "top3": sum(r <= 3 for r in ranks) / n,
            "top10": sum(r <= 10 for r in ranks) / n,
            "mrr": sum(1 / r for r in ranks) / n}


def cohort_intervals(cases: list[dict], ranks: list[int], rounds: int = 200,
                     seed: int = 1) -> dict[str, tuple[float, float]]:
    """95% intervals of each figure over cohorts drawn with replacement
    (cases of one cohort share a gene and often a paper: they are resampled
    together)."""
    by_cohort: dict[str, list[int]] = {}
    for case, rank in zip(cases, ranks):
        by_cohort.setdefault(case["cohort"], []).append(rank)
    cohorts = sorted(by_cohort)
    rng = random.Random(seed)
    draws: dict[str, list[float]] = {k: [] for k in ("top1", "top3", "top10", "mrr")}
    for _ in range(rounds):
        sample = [r for c in rng.choices(cohorts, k=len(cohorts))
                  for r in by_cohort[c]]
        for key, value in summary(sample).items():
            draws[key].append(value)
    out = {}
    for key, values in draws.items():
        values.sort()
        out[key] = (values[int(0.025 * rounds)], values[int(0.975 * rounds) - 1])
    return out


def paired_wins(cases, ranks_a, ranks_b, rounds: int = 200,
                seed: int = 1) -> tuple[float, float]:
    """The shares of cohort resamples in which a has more first places than
    b, and as many."""
    by_cohort: dict[str, list[tuple[int, int]]] = {}
    for case, a, b in zip(cases, ranks_a, ranks_b):
        by_cohort.setdefault(case["cohort"], []).append((a, b))
    cohorts = sorted(by_cohort)
    rng = random.Random(seed)
    wins = ties = 0
    for _ in range(rounds):
        sample = [p for c in rng.choices(cohorts, k=len(cohorts)) for p in by_cohort[c]]
        a_first = sum(a == 1 for a, _ in sample)
        b_first = sum(b == 1 for _, b in sample)
        wins += a_first > b_first
        ties += a_first == b_first
    return wins / rounds, ties / rounds


def run(index_dir: Path, cases_path: Path, threads: int,
        settings=SETTINGS) -> tuple[list[str], str]:
    """The table's lines, and the name of the setting with most first
    places (then the best MRR)."""
    import velmora
    index = velmora.TermSetIndex.from_dir(index_dir)
    cases = read_cases(cases_path)
    load = os.getloadavg()
    rows = []
    for name, kwargs in settings:
        start = time.perf_counter()
        ranks = ranks_of(index, cases, kwargs, threads)
        seconds = time.perf_counter() - start
        rows.append((name, ranks, summary(ranks), cohort_intervals(cases, ranks),
                     seconds))
        print(f"{name}: {rows[-1][2]} {seconds:.1f} s", file=sys.stderr, flush=True)
    candidates = [r for r in rows if r[0] not in ABLATIONS]
    best = max(candidates, key=lambda r: (r[2]["top1"], r[2]["mrr"]))
    runner_up = max((r for r in candidates if r is not best),
                    key=lambda r: (r[2]["top1"], r[2]["mrr"]))
    with_excluded = sum(bool(c["excluded"]) for c in cases)
    lines = [
        "## Diagnosis of published patients (phenopacket-store, dev half)", "",
        f"Generated by `python benchmarks/diagnosis.py --cases-only` ({len(cases)} "
        f"patients of {len({c['cohort'] for c in cases})} cohorts, "
        f"{with_excluded} with excluded features; index prepared with "
        "`--sources OMIM` from the cases' release, with its frequencies); "
        f"load average {load[0]:.1f} at start, {os.getloadavg()[0]:.1f} at end, "
        f"{threads} threads. The rank is pessimistic (every OMIM disease scoring "
        "at least as high as the diagnosis counts ahead of it); in brackets the "
        "95% interval over 200 resamples of whole cohorts. Time: all patients, "
        "scores() over every set.", "",
        "| setting | top-1 | top-3 | top-10 | MRR | time |",
        "|---|---:|---:|---:|---:|---:|"]
    for name, _, s, ci, seconds in rows:
        cell = lambda k: f"{s[k]:.1%} [{ci[k][0]:.1%}, {ci[k][1]:.1%}]"
        lines.append(f"| {name} | {cell('top1')} | {cell('top3')} | "
                     f"{cell('top10')} | {s['mrr']:.3f} [{ci['mrr'][0]:.3f}, "
                     f"{ci['mrr'][1]:.3f}] | {seconds:.1f} s |")
    more, tied = paired_wins(cases, best[1], runner_up[1])
    lines += ["", f"Most first places: **{best[0]}** (MRR {best[2]['mrr']:.3f}), "
              "the default of `velmora rank` and of the API. Against the "
              f"runner-up, {runner_up[0]}, it has more first places in {more:.0%} "
              f"of the cohort resamples and as many in {tied:.0%}. "
              + ", ".join(f"*{name}*" for name in sorted(ABLATIONS))
              + " ranks the same patients without their excluded terms (not a "
              "candidate). The target, top-1 >= 50% and top-10 >= 80%: "
              f"{best[0]} reaches {best[2]['top1']:.1%} and {best[2]['top10']:.1%}."]
    return lines, best[0]


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--index", type=Path, required=True)
    ap.add_argument("--cases", type=Path, default=CASES)
    ap.add_argument("--threads", type=int, default=2)
    args = ap.parse_args(argv)
    lines, _ = run(args.index, args.cases, args.threads)
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
