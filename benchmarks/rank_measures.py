"""Every measure of TermSetIndex on the real HPO, beside hpo3 on the same
data.

    python benchmarks/rank_measures.py --index DIR --hpo-data DIR \\
        [--hpo3-python PATH] [--profiles 200] [--rounds 3]

--index is a directory written by `velmora prepare --aspects all --sources
OMIM,ORPHA` from the hp.obo and phenotype.hpoa in --hpo-data: then
velmora's sets are exactly hpo3's OMIM and ORPHA diseases (the script
checks the count).  For each measure and combination it times, on one
thread, rank() of one 10-term patient (10 terms of Marfan syndrome,
OMIM:154700, seeded) against every set, the median of 30 random 10-term
profiles, and rank_many(top=10) over --profiles random profiles on 1 and 2
threads in alternating rounds (the fastest of --rounds each, so that the
machine's load falls on both alike).  With --hpo3-python it runs hpo3's
HPOSet.similarity_scores for the same patient against the same diseases,
with the same measure and combination and information content counted over
OMIM (kind="omim", ic_source="OMIM"), on one rayon thread, and compares the
scores (hpo3 uses natural logs and 32-bit floats: resnik is scaled by ln 2
for the comparison; jc depends on the base and is not compared).  Prints a
Markdown table; timings are reported, never asserted.
"""
from __future__ import annotations

import argparse
import json
import math
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
PATIENT_OF = "OMIM:154700"
PROFILE_SIZE = 10
MANY_TOP = 10
TARGET_MS = 10.0
CHOICES = [("jaccard", None), ("simgic", None)] + [
    (m, c) for m in ("resnik", "lin", "jc", "rel")
    for c in ("funSimAvg", "funSimMax", "bma")]
HPO3_COMBINE = {"funSimAvg": "funSimAvg", "funSimMax": "funSimMax", "bma": "BMA"}


def load() -> str:
    return "%.2f %.2f %.2f" % os.getloadavg()


def kwargs_of(measure, combine):
    out = {"measure": measure, "combine": combine}
    if measure != "jaccard":
        out["ic_source"] = "OMIM"
    return out


def timed_ms(fn, calls) -> str:
    """"fastest / median" milliseconds of fn(call) over `calls`: on a
    loaded machine the fastest shows the work, the median the waiting."""
    times = []
    for call in calls:
        t0 = time.perf_counter()
        fn(call)
        times.append(time.perf_counter() - t0)
    return f"{min(times) * 1e3:.2f} / {statistics.median(times) * 1e3:.2f}"


def rank_many_times(index, batch, kwargs, rounds):
    """Per thread count, the fastest round's (wall, CPU) seconds.  CPU time
    that stays the same on 2 threads means the work divides cleanly: a
    smaller speed-up is then the machine's other load, not the code."""
    best = {}
    for _ in range(rounds):
        for threads in (1, 2):
            c0, t0 = time.process_time(), time.perf_counter()
            index.rank_many(batch, top=MANY_TOP, threads=threads, **kwargs)
            took = (time.perf_counter() - t0, time.process_time() - c0)
            best[threads] = min(best.get(threads, took), took)
    return best


def hpo3_data(hpo_data: Path) -> tempfile.TemporaryDirectory:
    """A folder with the HPO files and the empty gene tables hpo3 wants."""
    folder = tempfile.TemporaryDirectory()
    for name in ("hp.obo", "phenotype.hpoa"):
        os.symlink(hpo_data / name, Path(folder.name) / name)
    (Path(folder.name) / "genes_to_phenotype.txt").write_text(
        "ncbi_gene_id\tgene_symbol\thpo_id\thpo_name\tfrequency\tdisease_id\n")
    (Path(folder.name) / "phenotype_to_genes.txt").write_text(
        "ncbi_gene_id\tgene_symbol\thpo_id\thpo_name\n")
    return folder


def run_hpo3(python, hpo_data, patient, choices):
    wanted = ",".join(f"{m}:{HPO3_COMBINE[c]}" for m, c in choices)
    with hpo3_data(hpo_data) as folder:
        proc = subprocess.run(
            [python, str(HERE / "peer_hpo3.py"), folder, ",".join(patient), wanted],
            capture_output=True, text=True,
            env=dict(os.environ, RAYON_NUM_THREADS="1"))
    if proc.returncode != 0:
        raise SystemExit("hpo3 failed: " + proc.stderr.strip()[-500:])
    return json.loads(proc.stdout)


def agreement(measure, ours, theirs) -> str:
    """The largest difference of velmora's scores (resnik scaled to nats)
    from hpo3's over the OMIM sets, and how many other sets differ: hpo3
    gives a term that no OMIM disease holds IC 0, velmora +inf, which
    changes lin and rel for ORPHA diseases with such terms."""
    if measure == "jc":
        return "log base differs"
    scale = math.log(2) if measure == "resnik" else 1.0
    diff = {s: abs(ours[s] * scale - theirs[s]) for s in theirs}
    omim = max(d for s, d in diff.items() if s.startswith("OMIM:"))
    others = sum(d > 1e-5 for s, d in diff.items() if not s.startswith("OMIM:"))
    return f"OMIM: max diff {omim:.1e}; other sets off by > 1e-5: {others}"


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--index", required=True, type=Path)
    ap.add_argument("--hpo-data", required=True, type=Path)
    ap.add_argument("--hpo3-python")
    ap.add_argument("--profiles", type=int, default=200)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seed", type=int, default=14)
    ap.add_argument("--out", type=Path, help="also write the report to this file")
    args = ap.parse_args(argv)
    import velmora

    load_before = load()
    t0 = time.perf_counter()
    index = velmora.TermSetIndex(str(args.index / "associations.csv"),
                                 str(args.index / "closure.csv"))
    built = time.perf_counter() - t0
    own = {}
    with open(args.index / "associations.csv", encoding="utf-8") as handle:
        for line in handle:
            set_id, term = line.rstrip("\n").split(",")
            own.setdefault(set_id, []).append(term)
    rng = random.Random(args.seed)
    patient = rng.sample(own[PATIENT_OF], PROFILE_SIZE)
    annotated = sorted({t for terms in own.values() for t in terms})
    randoms = [rng.sample(annotated, PROFILE_SIZE) for _ in range(30)]
    batch = [rng.sample(annotated, PROFILE_SIZE) for _ in range(args.profiles)]

    t0 = time.perf_counter()
    index.rank(patient, top=1, measure="resnik", ic_source="OMIM")
    model = time.perf_counter() - t0
    peer = (run_hpo3(args.hpo3_python, args.hpo_data, patient,
                     [s for s in CHOICES if s[1]]) if args.hpo3_python else None)

    rows = []
    for measure, combine in CHOICES:
        kwargs = kwargs_of(measure, combine)
        one = timed_ms(lambda p: index.rank(p, **kwargs), [patient] * 7)
        spread = timed_ms(lambda p: index.rank(p, **kwargs), randoms)
        many = rank_many_times(index, batch, kwargs, args.rounds)
        row = (f"| {measure} | {combine or '–'} | {one} | {spread} | "
               f"{many[1][0] * 1e3 / len(batch):.2f} | {many[1][0] / many[2][0]:.2f}x "
               f"(CPU {many[2][1] / many[1][1]:.2f}x) |")
        if peer is not None:
            choice = peer["choices"].get(f"{measure}:{HPO3_COMBINE.get(combine)}")
            if choice is None:
                row += " – | – |"
            else:
                ours = dict(index.rank(patient, **kwargs))
                row += (f" {choice['median_s'] * 1e3:.0f} | "
                        f"{agreement(measure, ours, choice['scores'])} |")
        rows.append(row)
    load_after = load()

    head = ("| measure | combine | patient: rank() ms, fastest / median of 7 "
            "| 30 random profiles: rank() ms, fastest / median "
            f"| rank_many(top={MANY_TOP}) ms per profile, 1 thread | speed-up on 2 threads "
            "(CPU time 2 threads / 1) |")
    rule = "|---|---|---:|---:|---:|---:|"
    if peer is not None:
        head += " hpo3 similarity_scores ms, 1 thread | agreement with hpo3 |"
        rule += "---:|---|"
    report = [
        f"{len(index):,} sets, index loaded in {built:.2f} s; the OMIM "
        f"information content counted in {model * 1e3:.0f} ms on first use. "
        f"Patient: {PROFILE_SIZE} terms of {PATIENT_OF}; IC over OMIM "
        f"(ic_source='OMIM'{', kind=omim' if peer else ''}). Target: "
        f"rank() at most {TARGET_MS:.0f} ms on one core, rank_many at least 1.7x "
        f"on 2 threads. Load average {load_before} before, {load_after} after; "
        f"{os.cpu_count()} cores."]
    if peer is not None:
        report.append(f"hpo3: {peer['diseases']:,} diseases, ontology loaded in "
                      f"{peer['load_s']:.1f} s, {peer['threads']} rayon thread(s), "
                      "median of 3 calls.")
        if peer["diseases"] != len(index):
            report.append("warning: hpo3's diseases are not velmora's sets")
    report += ["", head, rule] + rows
    text = "\n".join(report)
    print(text)
    if args.out:
        args.out.write_text("# Every measure on the real HPO, beside hpo3\n\n"
                            f"`python benchmarks/rank_measures.py {' '.join(argv or sys.argv[1:])}`\n\n"
                            + text + "\n", encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
