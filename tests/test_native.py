"""Native tests of the Python-free core: the C++ programs tests/native/*_test.cpp,
which link velmora_core.  Built once per session with CMake, without Python,
in a temporary folder or in the one VELMORA_NATIVE_BUILD_DIR names (kept, so
that CI's later builds of the module link the core built there); or, when
VELMORA_NATIVE_TESTS_DIR names a folder where they are built already, those
programs are run as they are."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
NATIVE = ROOT / "tests/native"
TESTS = sorted(source.stem for source in NATIVE.glob("*_test.cpp"))
PREBUILT = os.environ.get("VELMORA_NATIVE_TESTS_DIR")
# The test extra's cmake wheel installs next to this interpreter, which
# need not be on PATH.
CMAKE = shutil.which("cmake", path=Path(sys.executable).parent) or shutil.which("cmake")

pytestmark = pytest.mark.skipif(CMAKE is None and not PREBUILT, reason="needs CMake")


@pytest.fixture(scope="module")
def native_build(tmp_path_factory):
    if PREBUILT:
        return Path(PREBUILT)
    boost_headers = pytest.importorskip("boost_headers")  # the core's hash maps
    kept = os.environ.get("VELMORA_NATIVE_BUILD_DIR")
    build = Path(kept) if kept else tmp_path_factory.mktemp("native")
    for step in ([CMAKE, "-S", NATIVE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                  f"-DVELMORA_BOOST_INCLUDE={boost_headers.get_include()}"],
                 [CMAKE, "--build", build, "-j2"]):
        done = subprocess.run(step, capture_output=True, text=True)
        assert done.returncode == 0, done.stdout + done.stderr
    return build


@pytest.mark.parametrize("test", TESTS)
def test_native(native_build, test):
    """Each program checks itself and prints "ok"."""
    result = subprocess.run([native_build / test], capture_output=True,
                            text=True, timeout=600)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"
