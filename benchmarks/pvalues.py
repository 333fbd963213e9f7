"""How well p-values separate the top on published patients, and whether
they hold under an independent null.

    python benchmarks/pvalues.py --index /work/data/pval/omim
        [--cases ../shared/cases/phenopacket-store-dev.jsonl]
        [--measure rel/funSimAvg --measure phenomizer] [--null-samples 5000]

`--index` is a directory written by `velmora prepare --sources OMIM` and
calibrated by `velmora calibrate` for each measure (TermSetIndex.from_dir
loads the calibrations).  Every patient's observed terms (known to the
index) are ranked against every disease with pvalues=True; reported: the
median number of diseases tied at a patient's smallest p, and among the
patients whose diagnosis ranks in the top 10 by score (pessimistic rank),
the share whose diagnosis has q <= 0.05.

The null check draws fresh random profiles (another seed than the
calibration's) of sizes 1-30 and, for each, one set (cycling over the
sets): the share of p <= 0.05 should be at most 0.05 within sampling
error.  At a few sizes it also scores an independent null of
`--null-samples` samples and counts the (profile, set) pairs whose p lies
more than 3 standard errors from that null's own p, the error of both
samples counted (about 0.3 % by chance alone, more where the knots or the
tail are off).

The table goes into benchmarks/results.md between the markers of its own
section and to standard output.
"""
from __future__ import annotations

import argparse
import array
import bisect
import json
import math
import os
import random
import statistics
import sys
import time
from pathlib import Path

import velmora

from diagnosis import write_section

HERE = Path(__file__).resolve().parent
BEGIN, END = "<!-- pvalues: begin -->", "<!-- pvalues: end -->"


def read_cases(path: Path, known: set[str]) -> list[tuple[list[str], set[str]]]:
    cases = []
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            case = json.loads(line)
            terms = [t for t in dict.fromkeys(case["observed"]) if t in known]
            if terms:
                cases.append((terms, set(case["diagnoses"])))
    return cases


def patients(index, how, cases, threads):
    """(median ties at the smallest p, top-10 patients, of them q <= 0.05)."""
    profiles = [terms for terms, _ in cases]
    by_p = index.rank_many(profiles, **how, pvalues=True, threads=threads)
    by_score = index.rank_many(profiles, **how, threads=threads)
    ties, top10, significant = [], 0, 0
    for (_, diagnoses), tested, scored in zip(cases, by_p, by_score):
        smallest = tested[0][2]
        ties.append(sum(1 for row in tested if row[2] == smallest))
        best = max(score for s, score in scored if s in diagnoses)
        rank = sum(1 for _, score in scored if score >= best)
        if rank <= 10:
            top10 += 1
            q = min(q for s, _, _, q in tested if s in diagnoses)
            significant += q <= 0.05
    return statistics.median(ties), top10, significant


def null_checks(index, how, pool, sizes, null_samples, z_sizes, threads):
    """Share of p <= 0.05 per size (one set per profile), and the share of
    pairs |z| > 3 from an independent null at `z_sizes`."""
    rng = random.Random(20261218)
    set_ids = index.set_ids()
    position = {s: i for i, s in enumerate(set_ids)}
    n = len(set_ids)
    shares = {}
    for k in sizes:
        profiles = [rng.sample(pool, k) for _ in range(2000)]
        ranked = index.rank_many(profiles, **how, pvalues=True, threads=threads)
        hits = 0
        for i, rows in enumerate(ranked):
            target = set_ids[(i * 7919 + k) % n]
            hits += next(p for s, _, p, _ in rows if s == target) <= 0.05
        shares[k] = hits / len(ranked)
    z_out = {}
    calibrated = index.calibrations()[0]["samples"]
    chosen = list(range(0, n, max(1, n // 40)))
    for k in z_sizes:
        flat = array.array("f", index.null_scores(k, 0, null_samples, **how,
                                                  seed=987654321, threads=threads))
        null = {j: sorted(flat[i * n + j] for i in range(null_samples)) for j in chosen}
        profiles = [rng.sample(pool, k) for _ in range(500)]
        ranked = index.rank_many(profiles, **how, pvalues=True, threads=threads)
        big, pairs = 0, 0
        for rows in ranked:
            for s, score, p, _ in rows:
                j = position[s]
                if j not in null:
                    continue
                observed = array.array("f", [score])[0]
                count = null_samples - bisect.bisect_left(null[j], observed)
                p_null = (count + 1) / (null_samples + 1)
                # Both the calibration and this null are samples.
                se = math.sqrt(p_null * (1 - p_null)
                               * (1 / calibrated + 1 / null_samples))
                big += abs(p - p_null) > 3 * se
                pairs += 1
        z_out[k] = (big / pairs, pairs)
    return shares, z_out


def measure_column(index, name, cases, pool, args):
    """The figures of one measure (`name`: phenomizer or MEASURE/COMBINE),
    one per row of the table, and its calibration's entry."""
    measure, _, combine = name.partition("/")
    how = {"measure": measure, **({"combine": combine} if combine else {})}
    entry = next(e for e in index.calibrations()
                 if e["measure"] == ("resnik" if measure == "phenomizer" else measure)
                 and (e["combine"] or "funSimAvg") == (combine or "funSimAvg"))
    start = time.perf_counter()
    ties, top10, significant = patients(index, how, cases, args.threads)
    seconds = time.perf_counter() - start
    sizes = [int(k) for k in args.null_sizes.split(",")]
    shares, z_out = null_checks(index, how, pool, sizes, args.null_samples,
                                [int(k) for k in args.z_sizes.split(",")],
                                args.threads)
    rows = {
        "fitted tails (share of sets x sizes)": f"{entry['fitted_tails']:.0%}",
        "seconds to rank every patient with p-values": f"{seconds:.0f}",
        "median diseases tied at a patient's smallest p": f"{ties:g}",
        "patients with the diagnosis in the top 10 by score": f"{top10:,}",
        "of them, diagnosis at q <= 0.05": f"{significant / max(top10, 1):.1%}",
    }
    for k, share in shares.items():
        rows[f"random profiles of {k} terms: share p <= 0.05 (2,000, one set "
             "each)"] = f"{share:.3f}"
    for k, (share, pairs) in z_out.items():
        rows[f"size {k}: pairs with \\|z\\| > 3 against an independent null "
             f"of {args.null_samples:,} ({pairs:,} pairs)"] = f"{share:.2%}"
    return rows, entry


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--index", type=Path, default=Path("/work/data/pval/omim"))
    ap.add_argument("--cases", type=Path,
                    default=HERE.parent.parent / "shared/cases/phenopacket-store-dev.jsonl")
    ap.add_argument("--measure", action="append",
                    help="phenomizer or MEASURE/COMBINE, repeated (default "
                         "rel/funSimAvg and phenomizer)")
    ap.add_argument("--null-samples", type=int, default=5000)
    ap.add_argument("--z-sizes", default="3,10")
    ap.add_argument("--null-sizes", default="1,3,10,16,30")
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--results", type=Path, default=HERE / "results.md")
    ap.add_argument("--no-results", action="store_true")
    args = ap.parse_args(argv)
    names = args.measure or ["rel/funSimAvg", "phenomizer"]
    load = os.getloadavg()[0]
    index = velmora.TermSetIndex.from_dir(args.index)
    cases = read_cases(args.cases, set(index.terms()))
    with open(args.index / "associations.csv", encoding="utf-8") as handle:
        pool = sorted({line.rstrip("\n").split(",")[1] for line in handle})
    columns = [measure_column(index, name, cases, pool, args) for name in names]
    entry = columns[0][1]
    lines = [
        "## p-values on published patients (`benchmarks/pvalues.py`)", "",
        f"On `{args.index.name}` ({len(index):,} OMIM diseases), calibrated for "
        f"sizes {entry['sizes'][0]}-{entry['sizes'][-1]} with "
        f"{entry['samples']:,} samples (smallest p without a tail "
        f"{entry['smallest_p']:.2g}); {len(cases):,} patients of "
        f"`{args.cases.name}`; load average {load:.1f} at start, "
        f"{os.getloadavg()[0]:.1f} at end (2 cores).", "",
        "| what | " + " | ".join(f"`{name}`" for name in names) + " |",
        "|---|" + "---:|" * len(names),
        *[f"| {row} | " + " | ".join(rows[row] for rows, _ in columns) + " |"
          for row in columns[0][0]],
    ]
    print("\n".join(lines))
    if not args.no_results:
        write_section(args.results, lines, BEGIN, END)
    return 0


if __name__ == "__main__":
    sys.exit(main())
