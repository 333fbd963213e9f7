"""Native tests of the Python-free core: C++ programs under tests/native
that link velmora_core, built once per session with CMake."""
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
# The test extra's cmake wheel installs next to this interpreter, which
# need not be on PATH.
CMAKE = shutil.which("cmake", path=Path(sys.executable).parent) or shutil.which("cmake")

pytestmark = pytest.mark.skipif(CMAKE is None, reason="needs CMake")


@pytest.fixture(scope="module")
def native_build(tmp_path_factory):
    pytest.importorskip("boost_headers")  # the core's hash maps
    build = tmp_path_factory.mktemp("native")
    for step in ([CMAKE, "-S", ROOT / "tests/native", "-B", build,
                  f"-DPython_EXECUTABLE={sys.executable}",
                  "-DCMAKE_BUILD_TYPE=Release"],
                 [CMAKE, "--build", build, "-j2"]):
        done = subprocess.run(step, capture_output=True, text=True)
        assert done.returncode == 0, done.stdout + done.stderr
    return build


@pytest.mark.parametrize("test", ["workers_test", "term_pair_rank_test", "rank_top_test",
                                  "index_state_test", "term_hash_test"])
def test_native(native_build, test):
    """Each program checks itself and prints "ok"."""
    result = subprocess.run([native_build / test], capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"
