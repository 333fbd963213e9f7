"""The benchmark baselines compute what velmora computes.

Runs the benchmark's own agreement checks on a tiny generated data set, so a
baseline that drifts from velmora (or velmora from them) is caught before
anyone reads a speed-up off it.
"""
import math
import sys
from pathlib import Path

import pytest

import velmora

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "benchmarks"))
import baselines  # noqa: E402
import datagen  # noqa: E402
import run as bench  # noqa: E402


@pytest.fixture(scope="module")
def cases(tmp_path_factory):
    ds = datagen.generate("tiny", seed=7)
    assoc, closure = datagen.write_files(ds, tmp_path_factory.mktemp("bench-data"))
    return {f"{c.function}: {c.label}": c for c in bench.build_cases(ds, assoc, closure, velmora)}


def test_generated_data_is_ontology_shaped():
    ds = datagen.generate("tiny", seed=7)
    assert ds.closure == datagen.generate("tiny", seed=7).closure  # deterministic
    assert "set1" in ds.associations
    for term in ds.terms:
        assert {term, ds.root, datagen.ROOT_THING} <= ds.closure[term]
        for parent in ds.parents[term]:
            assert ds.closure[parent] <= ds.closure[term]
            assert ds.level[parent] < ds.level[term]
    assert all(5 <= len(s) <= 60 for s in ds.associations.values())


def test_plain_and_duckdb_run_agree(tmp_path):
    pytest.importorskip("duckdb")
    ds = datagen.generate("tiny", seed=11)
    assoc, closure = datagen.write_files(ds, tmp_path)
    plain = baselines.run(assoc, closure)
    assert plain["set1"] == 1.0
    assert bench.same_scores(baselines.run_duckdb(assoc, closure), plain) is None


def test_baselines_follow_documented_edge_cases():
    table = {"A": {"P": {"A", "X", "owl:Thing"}}, "B": {"P": {"B", "X", "owl:Thing"}},
             "X": {"P": {"X", "owl:Thing"}}, "owl:Thing": {"P": {"owl:Thing"}}}
    assert baselines.max_information_content(table, "A", "B") == pytest.approx(1.584962500721156)
    assert str(baselines.max_information_content({"A": {"P": {"A"}}}, "A", "A")) == "0.0"
    assert math.isnan(baselines.semantic_jaccard_similarity(table, "A", "A", set()))
    scores = {"A": {"X": 0.8, "Y": 0.2}, "B": {"X": 0.2, "Y": 0.4},
              "X": {"A": 0.8, "B": 0.2}, "Y": {"A": 0.2, "B": 0.4}}
    assert baselines.phenomizer_score(scores, {"A", "B"}, {"X"}) == pytest.approx(0.65)
    assert baselines.mrca_and_score({"a": 0.3, "b": -0.9}) == ("b", -0.9)
    assert baselines.mrca_and_score({"a": 1.0, "b": float("nan")})[0] == "b"


@pytest.mark.parametrize("name", [
    "jaccard_similarity", "get_intersection", "semantic_jaccard_similarity",
    "max_information_content", "mrca_and_score", "phenomizer_score",
    "relationships_to_closure_table", "run"])
def test_velmora_agrees_with_baseline(cases, name):
    for key, case in cases.items():
        if case.function != name:
            continue
        reason = case.check()
        assert reason is None, f"{key}: {reason}"


BENCHMARKS = Path(__file__).resolve().parents[1] / "benchmarks"


@pytest.mark.parametrize("script", sorted(
    p.name for p in BENCHMARKS.glob("*.py")
    if p.name not in ("baselines.py", "memory_child.py", "flood.py")
    and not p.name.startswith("peer_")))
def test_benchmark_script_starts_as_its_header_says(script):
    # `python benchmarks/X.py --help` with the installed velmora: a script
    # that puts the source tree first on sys.path imports a velmora without
    # its compiled module.
    import subprocess
    done = subprocess.run([sys.executable, str(BENCHMARKS / script), "--help"],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "usage:" in done.stdout


def test_rank_output_benchmark_runs_the_command_loop(index):
    # A tiny run of the whole script: it drives the command's own output
    # loop, and breaks when that loop's arguments or rows change under it.
    import subprocess
    done = subprocess.run(
        [sys.executable, str(BENCHMARKS / "rank_output.py"), "--index",
         str(index), "--profiles", "3", "--rounds", "1"],
        capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert "| native tsv -> file |" in done.stdout
