"""`velmora rank --top 0` output against the ranking it prints: every set
for every profile of a cohort, written by the native rows and by the Python
writer, to a file and to /dev/null.

    python benchmarks/rank_output.py [--index DIR] [--profiles N]
                                     [--rounds R] [--python-rounds R]

DIR: a `velmora prepare` directory (default /work/hpo-data/index-all, the
HPO release with `--aspects all`: about 12,700 sets).  N random profiles of
8 terms of the index (default 200: 2.5 million rows).  Per measure
(jaccard, rel), fastest of R rounds, the variants alternating:

- ranking: rank_many(top=None), every ranking as Python tuples (what an
  API user pays), and rank_many(top=20), the ranking with next to no
  result objects;
- printing: the command's output loop for --top 0 --format tsv / json
  (ranking, formatting and writing: the whole cost of the rows), natively
  and, for TSV, with the Python writer (the rows from rank_many's tuples);
- the ratio printing / ranking, against rank_many(top=None).

The load average is printed beside the figures: the machine is shared.
"""
from __future__ import annotations

import argparse
import contextlib
import os
import random
import sys
import tempfile
import time
from pathlib import Path

# The installed velmora first: the source tree's lacks the compiled module.
import velmora  # noqa: F401

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python"))
import velmora_cli.commands.rank as rank_command  # noqa: E402
from velmora_cli.outputs.table import atomic_stdout  # noqa: E402

MEASURES = ("jaccard", "rel")
PROFILE_SIZE = 8


def load() -> str:
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def fastest(rounds: int, calls: dict) -> dict[str, float]:
    best = {name: float("inf") for name in calls}
    for _ in range(rounds):
        for name, call in calls.items():
            t0 = time.perf_counter()
            call()
            best[name] = min(best[name], time.perf_counter() - t0)
    return best


def printing(ranker, profiles, measure: str, fmt: str, target: str | None,
             native: bool) -> None:
    """The command's --profiles loop with --top 0, to `target` (a file,
    written as --output writes it) or /dev/null."""
    # The command's own parser, so that every option has its default.
    parser = argparse.ArgumentParser()
    rank_command.add_arguments(parser)
    args = parser.parse_args(["--index", str(ranker.directory), "--profiles",
                              "-", "--top", "0", "--format", fmt,
                              "--measure", measure])
    saved = rank_command.NATIVE_FORMATS
    rank_command.NATIVE_FORMATS = saved if native else ()
    try:
        if target is None:
            with open(os.devnull, "w", encoding="utf-8") as sink, \
                    contextlib.redirect_stdout(sink):
                rank_command._rank_many(args, ranker, profiles)
        else:
            with atomic_stdout(target):
                rank_command._rank_many(args, ranker, profiles)
    finally:
        rank_command.NATIVE_FORMATS = saved


def measure_one(ranker, profiles, measure: str, rounds: int,
                python_rounds: int, out_dir: str) -> dict[str, float]:
    index = ranker.index
    terms = [t for _, t, *_ in profiles]
    file = os.path.join(out_dir, "ranks.out")
    calls = {
        "rank_many(top=None)": lambda: index.rank_many(terms, top=None, measure=measure),
        "rank_many(top=20)": lambda: index.rank_many(terms, top=20, measure=measure),
    }
    for fmt in ("tsv", "json"):
        calls[f"native {fmt} -> file"] = \
            lambda f=fmt: printing(ranker, profiles, measure, f, file, True)
        calls[f"native {fmt} -> /dev/null"] = \
            lambda f=fmt: printing(ranker, profiles, measure, f, None, True)
    times = fastest(rounds, calls)
    times |= fastest(python_rounds, {
        "python tsv -> file": lambda: printing(ranker, profiles, measure, "tsv",
                                               file, False),
        "python tsv -> /dev/null": lambda: printing(ranker, profiles, measure,
                                                    "tsv", None, False)})
    return times


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--index", type=Path, default=Path("/work/hpo-data/index-all"))
    ap.add_argument("--profiles", type=int, default=200)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--python-rounds", type=int, default=1)
    ap.add_argument("--seed", type=int, default=15)
    args = ap.parse_args()
    ranker = rank_command.Ranker(args.index)
    rng = random.Random(args.seed)
    pool = sorted(ranker.index.terms())
    # As the command resolves them: id, terms, line, excluded terms.
    profiles = [(f"PT-{i}", rng.sample(pool, PROFILE_SIZE), i + 1, [])
                for i in range(args.profiles)]
    rows = args.profiles * len(ranker.index)
    print(f"# --top 0 output: {args.profiles} profiles x {len(ranker.index):,} "
          f"sets = {rows:,} rows; {os.cpu_count()} cores; load {load()} (start)")
    with tempfile.TemporaryDirectory() as out_dir:
        for measure in MEASURES:
            ranker.index.rank(profiles[0][1], top=1, measure=measure)  # IC, once
            times = measure_one(ranker, profiles, measure, args.rounds,
                                args.python_rounds, out_dir)
            ranking = times["rank_many(top=None)"]
            print(f"\n## {measure} (load {load()})\n")
            print("| what | seconds | / rank_many(top=None) |")
            print("| --- | ---: | ---: |")
            for name, seconds in times.items():
                print(f"| {name} | {seconds:.3f} | {seconds / ranking:.2f} |")


if __name__ == "__main__":
    main()
