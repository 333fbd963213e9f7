"""The type stubs match the built module (stubtest) and type-check a typed
use of it (mypy --strict)."""
import subprocess
import sys
from pathlib import Path

TYPED = Path(__file__).resolve().parent / "typed"


def mypy(tmp_path, module, *args):
    done = subprocess.run(
        [sys.executable, "-m", module, *map(str, args)],
        cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


def test_stubs_match_the_module(tmp_path):
    mypy(tmp_path, "mypy.stubtest", "velmora", "--allowlist",
         TYPED / "stubtest_allowlist.txt")


def test_typed_usage_passes_strict_mypy(tmp_path):
    mypy(tmp_path, "mypy", "--strict", "--cache-dir", tmp_path / "cache",
         TYPED / "usage.py")
