"""Benchmark velmora against plain Python and DuckDB.

    python benchmarks/run.py [--small] [--repeat N] [--no-memory]

Generates the data (benchmarks/datagen.py), checks that velmora and the
baselines (benchmarks/baselines.py) agree on it, then times both in this
process (median of several repetitions) and measures the peak memory of
``run`` in separate processes. Prints one table per function and writes
benchmarks/results.md and benchmarks/speedups.png.

Timings are reported, never asserted: the exit status is 0 whatever the
numbers are (it is 1 only when velmora disagrees with a baseline).
Functions that the installed velmora does not provide yet are reported as
"not available".
"""
from __future__ import annotations

import argparse
import datetime as _dt
import gc
import importlib.metadata
import math
import os
import platform
import resource
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import baselines  # noqa: E402
import datagen  # noqa: E402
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
        [Baseline("plain Python best-match average",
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
        [Baseline("plain Python best-match average",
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
    return cases


# --- peak memory of run (child processes) -------------------------------------

def memory_child(kind: str, assoc: str, closure: str) -> None:
    if kind == "velmora":
        import velmora
        scores = {r.get_set_id(): r.get_best_score() for r in velmora.run(assoc, closure)}
    elif kind == "python":
        scores = baselines.run(assoc, closure)
    elif kind == "idle":
        scores = {}
    else:
        raise SystemExit(f"unknown kind {kind}")
    print(len(scores), peak_rss_kib())


def peak_rss_kib() -> int:
    """Peak resident set size of this process in KiB. On Linux VmHWM is read
    first: ru_maxrss can carry over the parent's peak through fork + exec."""
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def peak_memory_kib(kind: str, assoc: Path, closure: Path) -> tuple[int | None, str]:
    proc = subprocess.run([sys.executable, __file__, "--memory-child", kind, str(assoc), str(closure)],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        last = (proc.stderr.strip().splitlines() or ["failed"])[-1]
        return None, "not available" if "NotImplementedError" in last else last
    return int(proc.stdout.split()[1]), ""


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


def write_results(path: Path, cases: list[Case], memory: dict, ds: datagen.Dataset,
                  command: str, elapsed: float, machine_at_start: list[str],
                  sections: list[str] = ()) -> None:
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
                  "Peak resident set size (VmHWM, else ru_maxrss) of a fresh interpreter that runs the "
                  "function once on the files and keeps the scores as a dict.", "",
                  "| process | peak RSS |", "|---|---:|"]
        for kind, name in (("idle", "interpreter only (reference)"), ("velmora", "velmora.run"),
                           ("python", "plain Python run")):
            kib, err = memory.get(kind, (None, "skipped"))
            lines.append(f"| {name} | {f'{kib / 1024:.0f} MiB' if kib else err} |")
    notes = [f"`{c.function}`: {n}" for c in cases for n in c.notes]
    notes += [f"`{c.function}` ({c.label}): {c.status}" for c in cases
              if c.status not in ("ok", "not available")]
    lines += [""] + list(sections)
    if notes:
        lines += ["", "## Notes", ""] + [f"- {n}" for n in notes]
    lines += ["", "![speed-ups](speedups.png)", ""]
    path.write_text("\n".join(lines), encoding="utf-8")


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
    ap.add_argument("--hpo3-python", help="interpreter of a separate venv with hpo3, to time it "
                    "side by side with TermSetIndex phenomizer ranking")
    ap.add_argument("--results", default=str(HERE / "results.md"))
    ap.add_argument("--chart", default=str(HERE / "speedups.png"))
    ap.add_argument("--memory-child", nargs=3, metavar=("KIND", "ASSOC", "CLOSURE"), help=argparse.SUPPRESS)
    args = ap.parse_args(argv)
    if args.memory_child:
        memory_child(*args.memory_child)
        return 0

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
            b.seconds = m
        print_case(case)

    memory = {}
    if not args.no_memory:
        for kind in ("idle", "velmora", "python"):
            memory[kind] = peak_memory_kib(kind, assoc_path, closure_path)
        print("\nrun — peak memory (peak RSS of a fresh process):")
        for kind, (kib, err) in memory.items():
            print(f"  {kind:<10} {f'{kib / 1024:.0f} MiB' if kib else err}")

    sections = []
    if hasattr(velmora, "TermSetIndex"):
        sections, agreed = rank_phenomizer.section(ds, assoc_path, closure_path, velmora,
                                                   args.hpo3_python)
        disagreements += not agreed
        print("\n" + "\n".join(sections))

    elapsed = time.perf_counter() - started
    command = "python benchmarks/run.py" + (" --small" if args.small else "")
    write_results(Path(args.results), cases, memory, ds, command, elapsed, machine_at_start,
                  sections)
    charted = plot(Path(args.chart), cases)
    print(f"\nwrote {args.results}" + (f" and {args.chart}" if charted else " (no chart: matplotlib missing)"))
    print(f"total {elapsed:.0f} s")
    return 1 if disagreements else 0


if __name__ == "__main__":
    sys.exit(main())
