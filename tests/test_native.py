"""Native tests of the Python-free core, compiled against src/ directly."""
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
COMPILER = shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")

pytestmark = pytest.mark.skipif(COMPILER is None, reason="needs a C++20 compiler")


def run_native(tmp_path, test, sources, flags=()):
    """Builds tests/native/<test>.cpp with `sources` (under src/) and runs
    it; it must print "ok"."""
    binary = tmp_path / test
    subprocess.run([COMPILER, "-std=c++20", "-O1", "-pthread", f"-I{ROOT / 'src'}", *flags,
                    str(ROOT / "tests/native" / f"{test}.cpp"),
                    *(str(ROOT / "src" / source) for source in sources), "-o", str(binary)],
                   check=True)
    result = subprocess.run([str(binary)], capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


def test_worker_failures_and_stops(tmp_path):
    run_native(tmp_path, "workers_test", ["batch/workers.cpp"])


def test_resnik_scores_equal_phenomizer_score(tmp_path):
    boost_headers = pytest.importorskip("boost_headers")
    run_native(tmp_path, "resnik_rank_test", ["batch/resnik_rank.cpp", "utils/fault.cpp",
                                                 "utils/term_pool.cpp"],
               [f"-isystem{boost_headers.get_include()}"])
