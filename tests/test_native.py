"""Native tests of the Python-free core, compiled against src/ directly."""
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
COMPILER = shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")


@pytest.mark.skipif(COMPILER is None, reason="needs a C++20 compiler")
def test_worker_failures_and_stops(tmp_path):
    binary = tmp_path / "workers_test"
    subprocess.run([COMPILER, "-std=c++20", "-O1", "-pthread", f"-I{ROOT / 'src'}",
                    str(ROOT / "tests/native/workers_test.cpp"),
                    str(ROOT / "src/batch/workers.cpp"), "-o", str(binary)],
                   check=True)
    result = subprocess.run([str(binary)], capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"
