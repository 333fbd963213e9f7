"""TermSetIndex ranking by Resnik similarities combined by funSimAvg
(measure="phenomizer") on the generated benchmark data.

Called by benchmarks/run.py; runs on its own too:

    python benchmarks/rank_phenomizer.py [--small]

On the benchmark data it checks the index against the plain-Python reference
(tests/reference_resnik.py) on a sample of sets, then times one 10-term
profile against every set (rank, one thread) and 1,000 such profiles with
rank_many (the best 10 of each) on 1 and on 2 threads, in alternating
rounds so that the machine's load falls on both alike (the fastest round of
each counts).  Every measure on the real HPO, beside hpo3 on the same
data, is benchmarks/rank_measures.py.
"""
from __future__ import annotations

import argparse
import math
import os
import random
import statistics
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests"))

import datagen  # noqa: E402
import reference_resnik  # noqa: E402

TARGET_RANK = 0.050        # seconds for one rank(), one thread
PROFILE_SIZE = 10
N_PROFILES = 1_000
CHECK_SETS = 300           # sets scored by the plain-Python reference
# rank_many keeps the best 10 of each profile: all 12,000 for each of 1,000
# profiles would be 12 million tuples, whose building (one thread, with the
# interpreter lock) would hide the threads' work.
MANY_TOP = 10
TOL = 1e-12


def profiles(ds: datagen.Dataset, count: int, seed: int = 7) -> list[list[str]]:
    """`count` distinct-term profiles of annotated terms (as patients have)."""
    rng = random.Random(seed)
    annotated = sorted({t for terms in ds.associations.values() for t in terms})
    return [rng.sample(annotated, PROFILE_SIZE) for _ in range(count)]


def disagreements(ds: datagen.Dataset, index, sample: list[list[str]]) -> list[str]:
    # The index sums a set's terms in file order: write_files sorts them.
    assoc = {s: sorted(terms) for s, terms in ds.associations.items()}
    ic = reference_resnik.information_content(assoc, ds.closure)
    rng = random.Random(11)
    ids = rng.sample(sorted(assoc), min(CHECK_SETS, len(assoc)))
    bad = []
    for profile in sample:
        got = dict(index.rank(profile, measure="phenomizer"))
        want = reference_resnik.phenomizer_scores(assoc, ds.closure, profile, ids, ic)
        for set_id in ids:
            a, b = got[set_id], want[set_id]
            if not (a == b or abs(a - b) <= TOL * max(1.0, abs(a), abs(b))):
                bad.append(f"{set_id}: {a!r} vs {b!r}")
    return bad


def time_rank(index, sample: list[list[str]], **kwargs) -> float:
    """Median seconds of one rank() call, over the profiles of `sample`."""
    times = []
    for profile in sample:
        t0 = time.perf_counter()
        index.rank(profile, measure="phenomizer", **kwargs)
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def time_rank_many(index, batch: list[list[str]], rounds: int = 5):
    """Wall-clock and CPU seconds (all threads) of rank_many over `batch` on
    1 and on 2 threads: the fastest of `rounds` alternating rounds, the
    least disturbed by other processes on a shared machine.  CPU time that
    stays the same on 2 threads means the work divides cleanly: a smaller
    speed-up is then the machine's other load, not the code."""
    best: dict[int, tuple[float, float]] = {}
    for _ in range(rounds):
        for threads in (1, 2):
            c0, t0 = time.process_time(), time.perf_counter()
            index.rank_many(batch, top=MANY_TOP, threads=threads, measure="phenomizer")
            took = (time.perf_counter() - t0, time.process_time() - c0)
            best[threads] = min(best.get(threads, took), took)
    return ({n: wall for n, (wall, _) in best.items()},
            {n: cpu for n, (_, cpu) in best.items()})


def fmt_ms(seconds: float) -> str:
    return f"{seconds * 1e3:.1f} ms" if seconds < 1 else f"{seconds:.2f} s"


def load() -> str:
    return "load average %.2f %.2f %.2f" % os.getloadavg()


def section(ds: datagen.Dataset, assoc_path: Path, closure_path: Path,
            velmora) -> tuple[list[str], bool]:
    """Markdown lines of the results, and whether velmora agreed."""
    t0 = time.perf_counter()
    index = velmora.TermSetIndex(str(assoc_path), str(closure_path))
    built = time.perf_counter() - t0
    batch = profiles(ds, N_PROFILES)
    t0 = time.perf_counter()
    index.rank(batch[0], measure="phenomizer", top=1)
    first = time.perf_counter() - t0

    bad = disagreements(ds, index, batch[:3])
    one = time_rank(index, batch[:50])
    one_top = time_rank(index, batch[:50], top=10)
    load_before = load()
    many, many_cpu = time_rank_many(index, batch)
    load_after = load()
    speedup = many[1] / many[2]
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()

    n_sets = len(ds.associations)
    verdict = "met" if one <= TARGET_RANK else "not met"
    lines = [
        "", "## Ranking by Resnik similarities and funSimAvg (`TermSetIndex`, `measure=\"phenomizer\"`)", "",
        f"{PROFILE_SIZE}-term profiles of annotated terms against all {n_sets:,} sets; "
        f"index built in {fmt_ms(built)}, the first phenomizer ranking (which counts "
        f"the information content once) took {fmt_ms(first)}.", "",
        "| what | time | target / note |", "|---|---:|---|",
        f"| one `rank` (every set ranked, 1 thread; median of 50 profiles) | {fmt_ms(one)} | "
        f"at most {fmt_ms(TARGET_RANK)}: {verdict} |",
        f"| one `rank`, `top=10` | {fmt_ms(one_top)} | |",
        f"| {N_PROFILES:,} profiles, `rank_many(top={MANY_TOP}, threads=1)` (best of 5) | {fmt_ms(many[1])} | "
        f"{fmt_ms(many[1] / N_PROFILES)} per profile; CPU time {fmt_ms(many_cpu[1])} |",
        f"| {N_PROFILES:,} profiles, `rank_many(top={MANY_TOP}, threads=2)` (best of 5) | {fmt_ms(many[2])} | "
        f"speed-up {speedup:.2f}x over 1 thread; CPU time {fmt_ms(many_cpu[2])} "
        f"({cores} usable cores; {load_before} before, {load_after} after) |",
    ]
    lines.append("| hpo3 on the same real data | – | see benchmarks/rank_measures.py |")
    lines += ["", f"Agreement with the plain-Python reference (IC from counts, R by "
              f"intersecting closure rows, funSimAvg) on {CHECK_SETS} sets x 3 "
              f"profiles: " + ("agrees" if not bad else f"{len(bad)} differ, e.g. {bad[0]}"), ""]
    return lines, not bad


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--small", action="store_true")
    ap.add_argument("--seed", type=int, default=20240611)
    args = ap.parse_args(argv)
    import velmora
    ds = datagen.generate("small" if args.small else "default", args.seed)
    assoc_path, closure_path = datagen.write_files(ds)
    lines, ok = section(ds, assoc_path, closure_path, velmora)
    print("\n".join(lines))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
