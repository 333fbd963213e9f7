"""Benchmark velmora against plain Python and DuckDB.

    python benchmarks/run.py [--small] [--repeat N] [--no-memory] [--compare-with PYTHON]

Generates the data (benchmarks/datagen.py), checks that velmora and the
baselines (benchmarks/baselines.py) agree on it, then times both in this
process (median of several repetitions) and measures the peak memory of
``run`` in separate processes (benchmarks/memory_child.py). Prints one
table per function and writes benchmarks/results.md and
benchmarks/speedups.png. With --compare-with, it also compares ``run``
with another build of velmora.

Timings are reported, never asserted: the exit status is 0 whatever the
numbers are (it is 1 only when velmora disagrees with a baseline).
Functions that the installed velmora does not provide yet are reported as
"not available".
"""
from __future__ import annotations

import argparse
import datetime as _dt
import gc
import hashlib
import importlib.metadata
import math
import os
import platform
import random
import re
import statistics
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import baselines  # noqa: E402
import datagen  # noqa: E402
import flood  # noqa: E402
import rank_phenomizer  # noqa: E402

TOL = 1e-12


# --- comparison ---------------------------------------------------------------

def same_float(a: float, b: float, tol: float = TOL) -> bool:
    a, b = float(a), float(b)
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return a == b or abs(a - b) <= tol * max(1.0, abs(a), abs(b))


def same_scores(got: dict, want: dict) -> str | None:
    """None when the two set_id -> score maps agree, else a short reason."""
    if got.keys() != want.keys():
        missing, extra = want.keys() - got.keys(), got.keys() - want.keys()
        return f"set ids differ ({len(missing)} missing, {len(extra)} extra)"
    bad = [k for k in want if not same_float(got[k], want[k])]
    if bad:
        k = bad[0]
        return f"{len(bad)} scores differ, e.g. {k}: {got[k]!r} vs {want[k]!r}"
    return None


class NotAvailable(Exception):
    pass


def call_velmora(fn, *args):
    """Call a velmora function; NotImplementedError / missing names become
    NotAvailable, native faults (BaseException subclasses) become RuntimeError."""
    try:
        return fn(*args)
    except NotImplementedError as e:
        raise NotAvailable(str(e)) from None
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException as e:  # FaultException derives from BaseException
        raise RuntimeError(f"{type(e).__name__}: {e}") from None


# --- timing -------------------------------------------------------------------

def measure(fns: list[Callable[[], object]], repeat: int, min_time: float) -> list[float]:
    """Median seconds per call of each function.

    Each function is first calibrated: a batch repeats the call enough times
    to last about `min_time` (the calibration call counts as a repetition
    when it is that slow already). The timed batches then go round-robin,
    one batch of each function in turn, so that load from other processes
    on a shared machine falls on all of them alike. The agreement check has
    already run every function once, so imports and caches are warm."""
    numbers, times = [], []
    for fn in fns:
        gc.collect()
        t0 = time.perf_counter()
        fn()
        first = time.perf_counter() - t0
        numbers.append(1 if first >= min_time else max(1, math.ceil(min_time / max(first, 1e-7))))
        times.append([first] if first >= min_time else [])
    for _ in range(repeat):
        for fn, number, ts in zip(fns, numbers, times):
            if len(ts) >= repeat:
                continue
            gc.collect()
            t0 = time.perf_counter()
            for _ in range(number):
                fn()
            ts.append((time.perf_counter() - t0) / number)
    return [statistics.median(ts) for ts in times]


# --- cases --------------------------------------------------------------------

@dataclass
class Baseline:
    name: str
    fn: Callable[[], object]
    target: float | None = None      # required ratio baseline_time / velmora_time
    target_text: str = ""
    seconds: float | None = None
    scale: float = 1.0               # the timed call does 1/scale of the work


@dataclass
class Case:
    function: str
    label: str
    velmora: Callable[[], object]
    check: Callable[[], str | None]   # None when velmora agrees with the baselines
    baselines: list[Baseline]
    slow: bool = False
    status: str = "ok"               # ok | not available | disagrees: ... | error: ...
    seconds: float | None = None
    notes: list[str] = field(default_factory=list)


def fmt_time(s: float | None) -> str:
    if s is None:
        return "-"
    if s >= 1:
        return f"{s:.2f} s"
    if s >= 1e-3:
        return f"{s * 1e3:.2f} ms"
    return f"{s * 1e6:.1f} µs"


def fmt_ratio(r: float | None) -> str:
    if r is None:
        return "-"
    return f"{r:.2g}x" if r < 0.1 else f"{r:.2f}x"


def md(text: str) -> str:
    return text.replace("|", "\\|")


def ratio(case: Case, b: Baseline) -> float | None:
    if case.seconds is None or b.seconds is None or case.seconds == 0:
        return None
    return b.seconds / case.seconds


def verdict(case: Case, b: Baseline) -> str:
    if b.target is None:
        return ""
    if case.status == "not available":
        return "not available"
    if case.status != "ok":
        return "not met (results disagree)" if case.status.startswith("disagrees") else "not met (error)"
    r = ratio(case, b)
    return "met" if r is not None and r >= b.target else "not met"


def build_cases(ds: datagen.Dataset, assoc_path: Path, closure_path: Path, velmora) -> list[Case]:
    cases: list[Case] = []
    table = ds.closure_table()
    triples = ds.closure_triples()
    A, B = ds.jaccard_a, ds.jaccard_b
    n_j = len(A)
    e1, e2 = ds.term_pairs[0]
    pred = {datagen.PREDICATE}

    # jaccard_similarity -----------------------------------------------------
    def check_jaccard():
        sets = list(ds.associations.values())[:20]
        inputs = [(A, B), (B, A), (set(), set()), (A, set())] + list(zip(sets, sets[1:]))
        for x, y in inputs:
            got = call_velmora(velmora.jaccard_similarity, x, y)
            if not same_float(got, baselines.jaccard_similarity(x, y)):
                return f"{got!r} vs {baselines.jaccard_similarity(x, y)!r}"
        return None

    cases.append(Case(
        "jaccard_similarity", f"two {n_j:,}-term sets, half shared",
        lambda: velmora.jaccard_similarity(A, B), check_jaccard,
        [Baseline("Python len(a & b) / len(a | b)", lambda: len(A & B) / len(A | B),
                  1.0, "no slower than Python")]))

    # get_intersection -------------------------------------------------------
    def check_intersection():
        for x, y in ((A, B), (B, A), (A, set())):
            got = call_velmora(velmora.get_intersection, x, y)
            if got != (x & y):
                return f"{len(got)} terms vs {len(x & y)}"
        return None

    cases.append(Case(
        "get_intersection", f"two {n_j:,}-term sets, half shared",
        lambda: velmora.get_intersection(A, B), check_intersection,
        [Baseline("Python a & b", lambda: A & B, 0.5, "at most 2x the time of a & b")],
        notes=['velmora must check the type of every member of both sets (touching each str object) and build a new str for each common term; `a & b` reads only the sets\' hash tables and reuses the existing objects']))

    # semantic_jaccard_similarity --------------------------------------------
    def one_term_inputs():
        pairs = list(ds.term_pairs) + [(e1, e1), (e1, datagen.ROOT_THING),
                                       (e1, "HP:missing"), ("HP:missing", "HP:other")]
        yield from ((p, None) for p in pairs)
        yield (e1, e2), pred
        yield (e1, e2), set()
        yield (e1, e2), {"no:such_predicate"}

    def check_semantic():
        for (x, y), p in one_term_inputs():
            args = (table, x, y) if p is None else (table, x, y, p)
            got = call_velmora(velmora.semantic_jaccard_similarity, *args)
            want = baselines.semantic_jaccard_similarity(*args)
            if not same_float(got, want):
                return f"({x}, {y}, {p}): {got!r} vs {want!r}"
        return None

    n_rows = ds.closure_rows
    cases.append(Case(
        "semantic_jaccard_similarity", f"two deep terms, closure table of {n_rows:,} triples (dicts)",
        lambda: velmora.semantic_jaccard_similarity(table, e1, e2), check_semantic,
        [Baseline("plain Python (two lookups)",
                  lambda: baselines.semantic_jaccard_similarity(table, e1, e2)),
         Baseline("Python loop visiting every table element",
                  lambda: baselines.visit_closure_table(table), 1.0,
                  "faster than visiting every element in Python")],
        notes=['velmora checks every element of the table on every call (a wrong type anywhere is a TypeError), which is the floor of its time; the plain-Python baseline touches only what it looks up']))

    # max_information_content ------------------------------------------------
    def check_max_ic():
        inputs = list(one_term_inputs())
        # every call is a full pass over the table: check a handful
        for (x, y), p in inputs[:4] + inputs[-7:]:
            args = (table, x, y) if p is None else (table, x, y, p)
            got = call_velmora(velmora.max_information_content, *args)
            want = baselines.max_information_content(*args)
            if not same_float(got, want) or math.copysign(1, got) != math.copysign(1, want):
                return f"({x}, {y}, {p}): {got!r} vs {want!r}"
        return None

    cases.append(Case(
        "max_information_content", f"two deep terms, closure table of {n_rows:,} triples (dicts)",
        lambda: velmora.max_information_content(table, e1, e2), check_max_ic,
        [Baseline("plain Python (Counter over the table)",
                  lambda: baselines.max_information_content(table, e1, e2), 2.0,
                  ">= 2x faster than plain Python"),
         Baseline("Python loop visiting every table element",
                  lambda: baselines.visit_closure_table(table))]))

    # mrca_and_score ---------------------------------------------------------
    ic = ds.information_content()
    common = ds.closure[e1] & ds.closure[e2]
    small_map = {t: ic[t] for t in common}
    big_map = {t: ic[t] for t in ds.terms}

    def check_mrca():
        maps = [small_map, big_map, {"a": 0.3, "b": -0.9}, {"a": 1.0, "b": math.nan},
                {"a": -math.inf, "b": 5.0}, {"a": 2.0}]
        for m in maps:
            got = call_velmora(velmora.mrca_and_score, m)
            want = baselines.mrca_and_score(m)
            top = max(abs(v) for v in m.values() if not math.isnan(v)) if not any(
                math.isnan(v) for v in m.values()) else math.nan
            ties = sum(1 for v in m.values() if same_float(abs(v), top))
            if not same_float(got[1], want[1]) or (ties == 1 and got[0] != want[0]):
                return f"{got!r} vs {want!r}"
        return None

    cases.append(Case(
        "mrca_and_score", f"IC of the {len(small_map)} common ancestors of two terms",
        lambda: velmora.mrca_and_score(small_map), check_mrca,
        [Baseline("plain Python loop", lambda: baselines.mrca_and_score(small_map))]))
    cases.append(Case(
        "mrca_and_score", f"IC of all {len(big_map):,} terms",
        lambda: velmora.mrca_and_score(big_map), check_mrca,
        [Baseline("plain Python loop", lambda: baselines.mrca_and_score(big_map))]))

    # phenomizer_score -------------------------------------------------------
    scores, pa, pb = ds.pair_scores, ds.profile_a, ds.profile_b

    def check_phenomizer():
        half = set(sorted(pb)[: len(pb) // 2])
        for x, y in ((pa, pb), (pb, pa), (pa, half), (pa, pa), (pa, set()), (set(), set())):
            got = call_velmora(velmora.phenomizer_score, scores, x, y)
            want = baselines.phenomizer_score(scores, x, y)
            if not same_float(got, want):
                return f"{got!r} vs {want!r}"
        return None

    cases.append(Case(
        "phenomizer_score",
        f"two {len(pa)}-term profiles, score table over their union ({len(scores)}x{len(scores)})",
        lambda: velmora.phenomizer_score(scores, pa, pb), check_phenomizer,
        [Baseline("plain Python funSimAvg",
                  lambda: baselines.phenomizer_score(scores, pa, pb), 5.0,
                  ">= 5x faster than plain Python")],
        notes=['velmora checks every entry of the score table on every call (a wrong type anywhere is a TypeError), so its time grows with the table while the plain-Python baseline touches only the pairs it looks up']))

    # The same profiles with only the rows and columns the score looks up.
    minimal = {x: {y: scores[x][y] for y in pb} for x in pa}
    for y in pb:
        minimal.setdefault(y, {}).update({x: scores[y][x] for x in pa})
    cases.append(Case(
        "phenomizer_score",
        f"same profiles, table of only the {sum(map(len, minimal.values())):,} looked-up pairs",
        lambda: velmora.phenomizer_score(minimal, pa, pb), check_phenomizer,
        [Baseline("plain Python funSimAvg",
                  lambda: baselines.phenomizer_score(minimal, pa, pb))]))

    # relationships_to_closure_table -----------------------------------------
    def check_closure_build():
        got = call_velmora(velmora.relationships_to_closure_table, triples)
        if got != table:
            return "tables differ"
        if call_velmora(velmora.relationships_to_closure_table, []) != {}:
            return "empty input does not give {}"
        return None

    cases.append(Case(
        "relationships_to_closure_table", f"{len(triples):,} closure triples",
        lambda: velmora.relationships_to_closure_table(triples), check_closure_build,
        [Baseline("plain Python dict/set loop",
                  lambda: baselines.relationships_to_closure_table(triples), 3.0,
                  ">= 3x faster than plain Python")],
        notes=["every string of velmora's result is a new str object; the baseline's table reuses the str objects of the input triples",
               "building the result's dicts and sets (and the collections the interpreter runs over them) dominates both: Python's own set() over pre-grouped lists takes about half the baseline's time for the same table"]))

    # run --------------------------------------------------------------------
    def velmora_run():
        return {r.get_set_id(): r.get_best_score() for r in velmora.run(str(assoc_path), str(closure_path))}

    def check_run():
        got = call_velmora(velmora_run)
        want = baselines.run(assoc_path, closure_path)
        reason = same_scores(got, want)
        if reason:
            return "vs plain Python: " + reason
        try:
            reason = same_scores(got, baselines.run_duckdb(assoc_path, closure_path, duck()))
        except ImportError:
            return None
        return "vs DuckDB: " + reason if reason else None

    _duck = []

    def duck():
        if not _duck:
            import duckdb
            _duck.append(duckdb.connect())
        return _duck[0]

    run_baselines = [Baseline("plain Python (csv, sets, dicts)",
                              lambda: baselines.run(assoc_path, closure_path), 20.0,
                              ">= 20x faster than plain Python")]
    try:
        import duckdb  # noqa: F401
        threads = duck().execute("SELECT current_setting('threads')").fetchone()[0]
        run_baselines.append(Baseline(
            f"DuckDB SQL ({threads} threads)",
            lambda: baselines.run_duckdb(assoc_path, closure_path, duck()), 1.0,
            "faster than DuckDB"))
    except ImportError:
        pass
    cases.append(Case(
        "run", f"{len(ds.associations):,} sets / {ds.association_rows:,} rows, "
               f"closure file of {ds.closure_rows:,} rows",
        velmora_run, check_run, run_baselines, slow=True,
        notes=["velmora time includes reading every record's set id and best score "
               "into a dict, the shape the baselines return"]))
    cases += index_cases(ds, assoc_path, closure_path, velmora)
    return cases


# --- TermSetIndex: load once, rank many ---------------------------------------

PROFILES = 1_000
RUN_CALLS_TIMED = 20     # of the 1,000 run calls; the time is scaled up


def index_cases(ds: datagen.Dataset, assoc_path: Path, closure_path: Path, velmora) -> list[Case]:
    """The index against what a user must do without it: one run() per
    profile, each on its own copy of the association file with the profile
    added as "set1". The index reads the same file without "set1"."""
    if not hasattr(velmora, "TermSetIndex"):
        return []
    reference = assoc_path.with_name(assoc_path.stem + "_without_set1.csv")
    rows = [row for row in assoc_path.read_text(encoding="utf-8").splitlines(keepends=True)
            if not row.startswith("set1,")]
    reference_text = "".join(rows)
    reference.write_text(reference_text, encoding="utf-8")
    profile_file = assoc_path.with_name("profile_as_set1.csv")
    rng = random.Random(1)
    terms = sorted(ds.closure)
    profiles = [rng.sample(terms, rng.randint(5, 15)) for _ in range(PROFILES)]
    n_sets = len(ds.associations) - 1

    def load():
        return velmora.TermSetIndex(str(reference), str(closure_path))

    index = load()

    def run_for(profile):
        """What a user does today for one profile; results as rank() gives them."""
        profile_file.write_text(reference_text + "".join(f"set1,{t}\n" for t in profile),
                                encoding="utf-8")
        records = velmora.run(str(profile_file), str(closure_path))
        return sorted(((r.get_set_id(), r.get_best_score()) for r in records
                       if r.get_set_id() != "set1"), key=lambda x: (-x[1], x[0]))

    def check_index():
        for profile in profiles[:5]:
            got, want = call_velmora(index.rank, profile), run_for(profile)
            if got != want:  # exact: same order, bit-identical scores
                return "rank() differs from run() with the profile as set1"
        if call_velmora(index.rank_many, profiles[:50], None, 2) != [index.rank(p) for p in profiles[:50]]:
            return "rank_many differs from rank"
        return None

    def run_calls():
        for profile in profiles[:RUN_CALLS_TIMED]:
            run_for(profile)

    threads_note = (f"thread cases measured on {os.cpu_count()} logical CPUs "
                    f"(usable: {len(os.sched_getaffinity(0)) if hasattr(os, 'sched_getaffinity') else '?'}), "
                    "shared with other work: see the load averages above")
    one = profiles[0]
    blob = b"x" * (16 << 20)

    def two_jobs(threads):
        """Two native jobs that release the lock, on 1 or 2 threads."""
        def job():
            hashlib.sha256(blob).digest()
        if threads == 1:
            job()
            job()
            return
        other = threading.Thread(target=job)
        other.start()
        job()
        other.join()

    return [
        Case("TermSetIndex",
             f"{PROFILES:,} profiles of 5-15 terms against {n_sets:,} sets, every score: "
             "load + rank_many(threads=1)",
             lambda: load().rank_many(profiles, threads=1), check_index,
             [Baseline(f"{PROFILES:,} run calls, each writing its own input file "
                       f"({RUN_CALLS_TIMED} timed, scaled)", run_calls, 20.0,
                       ">= 20x faster incl. loading", scale=PROFILES / RUN_CALLS_TIMED)],
             slow=True,
             notes=["both sides produce every set's score for every profile "
                    "(12 million (set_id, score) tuples on the index side)"]),
        Case("TermSetIndex.rank_many", f"{PROFILES:,} profiles, every score, threads=2",
             lambda: index.rank_many(profiles, threads=2), check_index,
             [Baseline("threads=1", lambda: index.rank_many(profiles, threads=1), 1.7,
                       ">= 1.7x faster on 2 threads")],
             slow=True,
             notes=[threads_note,
                    "with every score returned, building the 12 million result tuples "
                    "(under the interpreter lock, one thread) is most of the time"]),
        Case("TermSetIndex.rank_many", f"{PROFILES:,} profiles, top=10, threads=2",
             lambda: index.rank_many(profiles, top=10, threads=2), check_index,
             [Baseline("threads=1", lambda: index.rank_many(profiles, top=10, threads=1), 1.7,
                       ">= 1.7x faster on 2 threads")]),
        Case("(machine)", "two native jobs that release the lock (sha256 of 16 MiB), threads=2",
             lambda: two_jobs(2), lambda: None,
             [Baseline("threads=1", lambda: two_jobs(1))],
             notes=["the speed-up that 2 threads can get on this machine at that moment, "
                    "measured beside the rank_many cases: a ceiling for theirs"]),
        Case("TermSetIndex.rank", f"one {len(one)}-term profile, every score",
             lambda: index.rank(one), check_index,
             [Baseline("one run call writing its own input file", lambda: run_for(one))],
             notes=["a load-once prototype measured 2.75 ms per query on data of this size"]),
        Case("TermSetIndex.rank", f"one {len(one)}-term profile, top=10",
             lambda: index.rank(one, top=10), check_index, []),
    ]


# --- peak memory of run (child processes) -------------------------------------

MEMORY_CHILD = HERE / "memory_child.py"


def peak_memory_kib(kind: str, assoc: Path, closure: Path) -> tuple[int | None, str]:
    proc = subprocess.run([sys.executable, str(MEMORY_CHILD), kind, str(assoc), str(closure)],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        last = (proc.stderr.strip().splitlines() or ["failed"])[-1]
        return None, "not available" if "NotImplementedError" in last else last
    return int(proc.stdout.split()[1]), ""


# --- run against another build of velmora (child processes) -------------------

TIME_RUN_CHILD = """
import statistics, sys, time, velmora
a, c, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
ts = []
for _ in range(n):
    t = time.perf_counter()
    scores = {r.get_set_id(): r.get_best_score() for r in velmora.run(a, c)}
    ts.append(time.perf_counter() - t)
print(statistics.median(ts))
"""


def times8(assoc: Path) -> Path:
    """The association file eight times over, set ids made distinct per copy
    ("set1" stays once): 8x the sets and rows."""
    out = assoc.with_name(assoc.stem + "_x8.csv")
    rows = assoc.read_text(encoding="utf-8").splitlines(keepends=True)
    with open(out, "w", encoding="utf-8") as f:
        f.writelines(rows)
        for k in range(1, 8):
            f.writelines(r.replace(",", f"~{k},", 1) for r in rows)
    return out


def compare_builds(other: str, assoc: Path, closure: Path, rounds: int = 5) -> dict:
    """Median run() time of this build and of the velmora installed for the
    interpreter `other`, in alternating fresh processes (one module of each
    cannot share a process), and peak memory of each on an 8x file."""
    builds = {"this build": sys.executable, "other build": other}
    times = {name: [] for name in builds}
    for _ in range(rounds):
        for name, python in builds.items():
            out = subprocess.run([python, "-c", TIME_RUN_CHILD, str(assoc), str(closure), "7"],
                                 capture_output=True, text=True, check=True).stdout
            times[name].append(float(out))
    big = times8(assoc)
    result = {"time": {n: statistics.median(t) for n, t in times.items()}, "memory": {}}

    def peak(python, kind, path):
        proc = subprocess.run([python, str(MEMORY_CHILD), kind, str(path), str(closure)],
                              capture_output=True, text=True, check=True)
        return int(proc.stdout.split()[1])

    # Peak RSS moves by a few MiB with the page cache (shared libraries'
    # pages): the median of alternating runs.
    peaks = {}
    for _ in range(3):
        for name, python in builds.items():
            for label, path in (("default", assoc), ("x8", big)):
                peaks.setdefault((name, label), []).append(peak(python, "velmora", path))
        peaks.setdefault("idle", []).append(peak(sys.executable, "idle", big))
    result["memory"] = {key: statistics.median(values) for key, values in peaks.items()}
    result["big_rows"] = sum(1 for _ in open(big, encoding="utf-8"))
    return result


def comparison_lines(cmp: dict, other: str) -> list[str]:
    t, m = cmp["time"], cmp["memory"]
    speed = t["other build"] / t["this build"]
    share = m["this build", "x8"] / m["other build", "x8"]
    return ["", "## `run` against another build", "",
            f"The other build: the velmora installed for `{other}`. Times: median over "
            "alternating fresh processes of each one's median of 7 calls (reading every "
            "record's id and score). Memory: median peak RSS of 3 fresh processes (alternating "
            "builds) running `run` once and keeping the scores as a dict.",
            "",
            "| measure | this build | other build | ratio | target |", "|---|---:|---:|---:|---|",
            f"| `run` time, default data | {fmt_time(t['this build'])} | {fmt_time(t['other build'])} "
            f"| {speed:.2f}x faster | >= 1.3x faster: {'met' if speed >= 1.3 else 'not met'} |",
            f"| peak RSS, default data | {m['this build', 'default'] / 1024:.0f} MiB | "
            f"{m['other build', 'default'] / 1024:.0f} MiB | "
            f"{m['this build', 'default'] / m['other build', 'default']:.0%} | |",
            f"| peak RSS, association file x8 ({cmp['big_rows']:,} rows) | "
            f"{m['this build', 'x8'] / 1024:.0f} MiB | {m['other build', 'x8'] / 1024:.0f} MiB | "
            f"{share:.0%} | <= 40%: {'met' if share <= 0.40 else 'not met'} |",
            f"| (interpreter only) | {m['idle'] / 1024:.0f} MiB | | | |"]


# --- reporting ----------------------------------------------------------------

def machine_info() -> list[str]:
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    versions = []
    for pkg in ("velmora", "duckdb"):
        try:
            versions.append(f"{pkg} {importlib.metadata.version(pkg)}")
        except importlib.metadata.PackageNotFoundError:
            versions.append(f"{pkg} not installed")
    load = "load average %.1f %.1f %.1f" % os.getloadavg() if hasattr(os, "getloadavg") else ""
    return [f"{cpu}, {os.cpu_count()} logical CPUs, {platform.system()} {platform.release()}, {load}",
            f"Python {platform.python_version()}, " + ", ".join(versions)]


def print_case(case: Case) -> None:
    print(f"\n{case.function} — {case.label}")
    if case.status != "ok":
        print(f"  velmora: {case.status}")
    else:
        print(f"  {'velmora':<48} {fmt_time(case.seconds):>12}")
    for b in case.baselines:
        r = ratio(case, b)
        rs = f"{fmt_ratio(r):>9}" if r is not None else "         "
        v = verdict(case, b)
        print(f"  {b.name:<48} {fmt_time(b.seconds):>12}  {rs}  {b.target_text + ': ' + v if v else ''}")


def flood_lines(rows: list) -> list[str]:
    """The results section of `run` on keys crafted to collide."""
    lines = ["", "## `run` on keys crafted to collide", "",
             "Association files of distinct keys that all hash alike under the unkeyed form "
             "of the reader's text hash (benchmarks/flood.py), against ordinary keys of the "
             "same length. With the hash keyed per process both must grow linearly.", "",
             "| keys | ordinary keys | crafted keys | crafted / ordinary |", "|---:|---:|---:|---:|"]
    return lines + [f"| {n:,} | {fmt_time(a)} | {fmt_time(b)} | {b / a:.1f}x |" for n, a, b in rows]


def write_results(path: Path, cases: list[Case], memory: dict, ds: datagen.Dataset,
                  command: str, elapsed: float, machine_at_start: list[str],
                  extra: list[str] = ()) -> None:
    lines = ["# velmora benchmark results", "",
             f"Generated by `{command}` on {_dt.datetime.now():%Y-%m-%d %H:%M} "
             f"in {elapsed:.0f} s.", ""]
    lines += [f"- at start: {machine_at_start[0]}", f"- at end: {machine_info()[0]}"]
    lines += [f"- {x}" for x in machine_info()[1:]]
    lines += [f"- data: {ds.summary()}", "",
              "Times are medians of several repetitions in one process. "
              "*Ratio* = baseline time / velmora time: above 1 velmora is faster.", "",
              "## Timings", "",
              "| function | case | velmora | baseline | baseline time | ratio |",
              "|---|---|---:|---|---:|---:|"]
    for c in cases:
        vt = fmt_time(c.seconds) if c.status == "ok" else c.status
        if not c.baselines:
            lines.append(f"| `{c.function}` | {md(c.label)} | {vt} | - | - | - |")
        for i, b in enumerate(c.baselines):
            r = ratio(c, b)
            lines.append(f"| {'`' + c.function + '`' if i == 0 else ''} | {md(c.label) if i == 0 else ''} | "
                         f"{vt if i == 0 else ''} | {md(b.name)} | {fmt_time(b.seconds)} | "
                         f"{fmt_ratio(r)} |")
    lines += ["", "## Targets", "", "| function | target | measured | verdict |", "|---|---|---:|---|"]
    for c in cases:
        for b in c.baselines:
            if b.target is not None:
                r = ratio(c, b)
                lines.append(f"| `{c.function}` | {md(b.target_text)} (vs {md(b.name)}) | "
                             f"{fmt_ratio(r)} | {verdict(c, b)} |")
    if memory:
        v, p, idle = memory.get("velmora"), memory.get("python"), memory.get("idle")
        met = "met" if v and v[0] and p and p[0] and v[0] < p[0] else (
            "not available" if v and v[1] == "not available" else "not met")
        mv = f"{v[0] / 1024:.0f} vs {p[0] / 1024:.0f} MiB" if v and v[0] and p and p[0] else "-"
        lines.append(f"| `run` | lower peak memory than plain Python | {mv} | {met} |")
        lines += ["", "## Peak memory of `run`", "",
                  "Peak resident set size (VmHWM, else ru_maxrss) of a fresh interpreter that imports "
                  "only what it measures, runs the function once on the files and keeps the "
                  "scores as a dict.", "",
                  "| process | peak RSS |", "|---|---:|"]
        for kind, name in (("idle", "interpreter only (reference)"), ("velmora", "velmora.run"),
                           ("python", "plain Python run")):
            kib, err = memory.get(kind, (None, "skipped"))
            lines.append(f"| {name} | {f'{kib / 1024:.0f} MiB' if kib else err} |")
    lines += extra
    notes = [f"`{c.function}`: {n}" for c in cases for n in c.notes]
    notes += [f"`{c.function}` ({c.label}): {c.status}" for c in cases
              if c.status not in ("ok", "not available")]
    if notes:
        lines += ["", "## Notes", ""] + [f"- {n}" for n in notes]
    lines += ["", "![speed-ups](speedups.png)", ""]
    lines += kept_sections(path)
    path.write_text("\n".join(lines), encoding="utf-8")


def kept_sections(path: Path) -> list[str]:
    """The sections other scripts own in the results (diagnosis.py,
    calibration.py), between their `<!-- NAME: begin/end -->` markers: kept
    as they are, each followed by an empty line."""
    if not path.exists():
        return []
    text = path.read_text(encoding="utf-8")
    return [m.group(0) + "\n" for m in
            re.finditer(r"<!-- ([\w-]+): begin -->.*?<!-- \1: end -->", text, re.S)]


def plot(path: Path, cases: list[Case]) -> bool:
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return False
    rows = []
    for c in cases:
        for b in c.baselines:
            r = ratio(c, b)
            if r is not None:
                v = verdict(c, b)
                colour = "#2e7d32" if v == "met" else "#c62828" if v.startswith("not met") else "#78909c"
                case = c.label if len(c.label) <= 48 else c.label[:47] + "…"
                rows.append((f"{c.function}: {case}\nvs {b.name}", r, colour, b.target))
    if not rows:
        return False
    fig, ax = plt.subplots(figsize=(11, 0.62 * len(rows) + 1.2))
    ys = range(len(rows))[::-1]
    ax.barh(list(ys), [r[1] for r in rows], color=[r[2] for r in rows])
    for y, (_, r, _, target) in zip(ys, rows):
        ax.text(r * 1.05, y, fmt_ratio(r), va="center", fontsize=8)
        if target is not None:
            ax.plot([target, target], [y - 0.4, y + 0.4], color="black", lw=1.5)
    ax.set_yticks(list(ys), [r[0] for r in rows], fontsize=7)
    ax.set_xscale("log")
    ax.axvline(1.0, color="grey", lw=0.8, ls="--")
    ax.set_xlabel("speed-up of velmora (baseline time / velmora time, log scale); "
                  "black tick = target")
    ax.set_title("velmora speed-ups (green: target met, red: missed, grey: no target)", fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=120)
    plt.close(fig)
    return True


# --- main ---------------------------------------------------------------------

def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description="Benchmark velmora against plain Python and DuckDB.")
    ap.add_argument("--small", action="store_true", help="a tenth of the default data scale")
    ap.add_argument("--repeat", type=int, default=None, help="timed repetitions (default 7, 5 for run)")
    ap.add_argument("--min-time", type=float, default=0.2, help="seconds per timed batch")
    ap.add_argument("--seed", type=int, default=20240611)
    ap.add_argument("--no-memory", action="store_true", help="skip the peak-memory subprocesses")
    ap.add_argument("--results", default=str(HERE / "results.md"))
    ap.add_argument("--chart", default=str(HERE / "speedups.png"))
    ap.add_argument("--compare-with", metavar="PYTHON",
                    help="also compare run() with the velmora installed for this interpreter")
    args = ap.parse_args(argv)

    import velmora

    started = time.perf_counter()
    ds = datagen.generate("small" if args.small else "default", args.seed)
    assoc_path, closure_path = datagen.write_files(ds)
    print(ds.summary())
    machine_at_start = machine_info()
    for line in machine_at_start:
        print(line)

    cases = build_cases(ds, assoc_path, closure_path, velmora)
    disagreements = 0
    for case in cases:
        try:
            reason = case.check()
            case.status = "ok" if reason is None else f"disagrees: {reason}"
            disagreements += reason is not None
        except NotAvailable:
            case.status = "not available"
        except Exception as e:  # noqa: BLE001 - reported, never fatal
            case.status = f"error: {e}"
        repeat = args.repeat or (5 if case.slow else 7)
        timed = case.status == "ok" or case.status.startswith("disagrees")
        fns = ([case.velmora] if timed else []) + [b.fn for b in case.baselines]
        medians = measure(fns, repeat, args.min_time)
        if timed:
            case.seconds = medians.pop(0)
        for b, m in zip(case.baselines, medians):
            b.seconds = m * b.scale
        print_case(case)

    memory = {}
    if not args.no_memory:
        for kind in ("idle", "velmora", "python"):
            memory[kind] = peak_memory_kib(kind, assoc_path, closure_path)
        print("\nrun — peak memory (peak RSS of a fresh process):")
        for kind, (kib, err) in memory.items():
            print(f"  {kind:<10} {f'{kib / 1024:.0f} MiB' if kib else err}")

    extra = flood_lines(flood.timings(velmora))
    print("\n".join(extra))
    if hasattr(velmora, "TermSetIndex"):
        lines, agreed = rank_phenomizer.section(ds, assoc_path, closure_path, velmora)
        disagreements += not agreed
        print("\n" + "\n".join(lines))
        extra += lines
    if args.compare_with:
        cmp = compare_builds(args.compare_with, assoc_path, closure_path)
        lines = comparison_lines(cmp, args.compare_with)
        print("\n".join(lines))
        extra += lines

    elapsed = time.perf_counter() - started
    command = "python benchmarks/run.py" + (" --small" if args.small else "") + (
        f" --compare-with {args.compare_with}" if args.compare_with else "")
    write_results(Path(args.results), cases, memory, ds, command, elapsed, machine_at_start, extra)
    charted = plot(Path(args.chart), cases)
    print(f"\nwrote {args.results}" + (f" and {args.chart}" if charted else " (no chart: matplotlib missing)"))
    print(f"total {elapsed:.0f} s")
    return 1 if disagreements else 0


if __name__ == "__main__":
    sys.exit(main())
