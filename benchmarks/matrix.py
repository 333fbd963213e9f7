"""Score tables on the real HPO annotations: all-by-all pairwise() and
cohort scores(), side by side with what they replace.

    python benchmarks/matrix.py [--index DIR] [--hpo3-python PATH] [--out FILE]

DIR holds associations.csv and closure.csv (default /work/hpo-data/index-all,
`velmora prepare --aspects all` of the HPO release: about 12,700 sets).
Measured, and written to FILE (default: printed) as a Markdown section:

- all-by-all Jaccard and Resnik/funSimAvg: seconds on 1 and 2 threads,
  pairs per second, and the share of each phase (loading the index, the
  per-call set-up, computing, writing the .npy file);
- hpo3's batch call (helper.batch_set_similarity, Resnik/funSimAvg) on a
  sample of the same OMIM pairs, with --hpo3-python, in a subprocess;
- scores() for 1,000 profiles x every set against rank_many(top=None),
  seconds and peak memory per entry, each in a fresh process.

Timings alternate between the variants compared, fastest round kept, and
the load average is reported beside them: the machine is shared.
"""
from __future__ import annotations

import argparse
import json
import os
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import velmora

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python"))
from velmora_cli.outputs.npy import NpyStream  # noqa: E402

PROFILES = 1_000
PROFILE_SIZE = 10
HPO3_PAIRS = 200_000


def load() -> str:
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def best_of(rounds: int, calls: dict) -> dict[str, tuple[float, float]]:
    """(wall, CPU) seconds of each call's fastest round, the calls
    alternating round by round.  The CPU time (every thread's) tells what a
    loaded machine hides: on idle cores, wall = CPU / threads at best."""
    best = {name: (float("inf"), 0.0) for name in calls}
    for _ in range(rounds):
        for name, call in calls.items():
            t0, c0 = time.perf_counter(), time.process_time()
            call()
            wall, cpu = time.perf_counter() - t0, time.process_time() - c0
            if wall < best[name][0]:
                best[name] = (wall, cpu)
    return best


def write_seconds(array) -> float:
    with tempfile.TemporaryDirectory() as tmp:
        t0 = time.perf_counter()
        with open(Path(tmp) / "pairs.npy", "wb") as handle:
            stream = NpyStream(handle, array.shape, array.dtype)
            stream.write(array)
            stream.close()
        return time.perf_counter() - t0


def all_by_all(index, files, measure_args: dict, rounds: int) -> dict:
    n = len(index)
    pairs = n * (n - 1) // 2
    t0 = time.perf_counter()
    velmora.TermSetIndex(*files)
    loading = time.perf_counter() - t0
    t0 = time.perf_counter()
    index.pairwise(rows=slice(0, 0), **measure_args)  # inverted lists or IC model
    set_up = time.perf_counter() - t0
    times = best_of(rounds, {
        threads: (lambda t=threads: index.pairwise(threads=t, **measure_args))
        for threads in (1, 2)})
    writing = write_seconds(index.pairwise(threads=2, **measure_args))
    total = loading + set_up + times[2][0] + writing
    return {"pairs": pairs, "t1": times[1], "t2": times[2],
            "phases": {"load the index": loading, "set-up": set_up,
                       "compute (2 threads)": times[2][0],
                       "write the .npy": writing},
            "total": total}


def sample_pairs(index, count: int, seed: int = 3) -> list[tuple[str, str]]:
    omim = [s for s in index.set_ids() if s.startswith("OMIM:")]
    rng = random.Random(seed)
    return [tuple(rng.sample(omim, 2)) for _ in range(count)]


def hpo3(python: str, pairs: list[tuple[str, str]]) -> dict:
    with tempfile.NamedTemporaryFile("w", suffix=".txt") as listing:
        listing.writelines(f"{a} {b}\n" for a, b in pairs)
        listing.flush()
        out = subprocess.run([python, str(HERE / "peer_hpo3_pairs.py"),
                              listing.name], capture_output=True, text=True,
                             check=True).stdout
    return json.loads(out)


CHILD = """
import json, random, sys, time
import velmora
kind, assoc, closure, measure = sys.argv[1:5]
index = velmora.TermSetIndex(assoc, closure)
terms = sorted({line.split(",")[1].strip() for line in open(assoc)})
rng = random.Random(7)
profiles = [rng.sample(terms, %d) for _ in range(%d)]
index.rank(profiles[0], top=1, measure=measure)  # the IC model, once
def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1]) * 1024
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak starts again from here
before = status("VmRSS:")
t0 = time.perf_counter()
if kind == "scores":
    result = index.scores(profiles, measure=measure, threads=2)
else:
    result = index.rank_many(profiles, top=None, measure=measure, threads=2)
seconds = time.perf_counter() - t0
print(json.dumps({"seconds": seconds, "peak": status("VmHWM:") - before,
                  "entries": len(profiles) * len(index)}))
""" % (PROFILE_SIZE, PROFILES)


def cohort(files, measure: str, rounds: int) -> dict:
    best: dict[str, dict] = {}
    for _ in range(rounds):
        for kind in ("scores", "rank_many"):
            out = subprocess.run([sys.executable, "-c", CHILD, kind, *files,
                                  measure], capture_output=True, text=True,
                                 check=True).stdout
            got = json.loads(out)
            if kind not in best or got["seconds"] < best[kind]["seconds"]:
                best[kind] = got
    return best


def report(args) -> str:
    files = [str(Path(args.index) / "associations.csv"),
             str(Path(args.index) / "closure.csv")]
    index = velmora.TermSetIndex(*files)
    lines = [f"## Score tables (benchmarks/matrix.py)", "",
             f"{len(index):,} sets of `{args.index}`; load average at the "
             f"start {load()}.", ""]
    lines += ["### All-by-all pairwise()", "",
              "| measure | pairs | 1 thread: wall (CPU) | 2 threads: wall (CPU) "
              "| speed-up | pairs/s (2 threads) |",
              "|---|---|---|---|---|---|"]
    results = {}
    for name, measure_args, rounds in (("jaccard", {"measure": "jaccard"}, 2),
                               ("resnik/funSimAvg", {"measure": "resnik"}, 1)):
        r = results[name] = all_by_all(index, files, measure_args, rounds)
        (w1, c1), (w2, c2) = r["t1"], r["t2"]
        lines.append(f"| {name} | {r['pairs']:,} | {w1:.2f} s ({c1:.2f} s) | "
                     f"{w2:.2f} s ({c2:.2f} s) | {w1 / w2:.2f}x | "
                     f"{r['pairs'] / w2:,.0f} |")
    lines += ["", "Share of the time per phase (`velmora pairwise` does "
              "these four):", "",
              "| measure | " + " | ".join(next(iter(results.values()))["phases"]) + " |",
              "|---|---|---|---|---|"]
    for name, r in results.items():
        lines.append(f"| {name} | " + " | ".join(
            f"{s:.2f} s ({100 * s / r['total']:.0f}%)"
            for s in r["phases"].values()) + " |")
    if args.hpo3_python:
        pairs = sample_pairs(index, HPO3_PAIRS)
        peer = hpo3(args.hpo3_python, pairs)
        ours = results["resnik/funSimAvg"]
        ours_rate = ours["pairs"] / ours["t2"][0]
        peer_rate = peer["pairs"] / peer["seconds"]
        lines += ["", f"hpo3 `helper.batch_set_similarity` (Resnik, funSimAvg, "
                  f"OMIM information content, every core) on {peer['pairs']:,} "
                  f"of {len(pairs):,} sampled OMIM pairs (those it knows): "
                  f"{peer['seconds']:.2f} s, {peer_rate:,.0f} pairs/s; "
                  f"velmora's all-by-all: {ours_rate:,.0f} pairs/s, "
                  f"**{ours_rate / peer_rate:,.0f}x**. hpo3 has no set-level "
                  f"Jaccard to set beside velmora's."]
    lines += ["", f"### scores() against rank_many(top=None): {PROFILES:,} "
              f"profiles of {PROFILE_SIZE} terms x every set, 2 threads", "",
              "| measure | scores() | rank_many(top=None) | speed-up | "
              "bytes/entry, scores() | bytes/entry, rank_many |",
              "|---|---|---|---|---|---|"]
    for measure in ("jaccard", "phenomizer"):
        c = cohort(files, measure, rounds=2)
        s, r = c["scores"], c["rank_many"]
        lines.append(f"| {measure} | {s['seconds']:.2f} s | {r['seconds']:.2f} s "
                     f"| {r['seconds'] / s['seconds']:.1f}x | "
                     f"{s['peak'] / s['entries']:.1f} | "
                     f"{r['peak'] / r['entries']:.1f} |")
    lines += ["", f"Load average at the end {load()}.", ""]
    return "\n".join(lines)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--index", default="/work/hpo-data/index-all")
    parser.add_argument("--hpo3-python")
    parser.add_argument("--out")
    args = parser.parse_args()
    text = report(args)
    if args.out:
        Path(args.out).write_text(text)
    print(text)


if __name__ == "__main__":
    main()
