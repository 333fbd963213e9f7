"""Native tests of the Python-free core: the C++ programs tests/native/*_test.cpp,
which link velmora_core.  Built once per session with CMake, without Python,
in a temporary folder or in the one VELMORA_NATIVE_BUILD_DIR names (kept, so
that CI's later builds of the module link the core built there); or, when
VELMORA_NATIVE_TESTS_DIR names a folder where they are built already, those
programs are run as they are."""
import importlib.metadata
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
                  f"-DVELMORA_BOOST_INCLUDE={boost_headers.get_include()}",
                  "-DVELMORA_CORE_INSTALL=ON"],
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


# Another project's use of the installed core: find_package and one ranking.
CONSUMER_CMAKE = """\
cmake_minimum_required(VERSION 3.18)
project(uses_velmora LANGUAGES CXX)
find_package(velmora {version} CONFIG REQUIRED)
add_executable(app app.cpp)
target_link_libraries(app PRIVATE velmora::core)
"""
CONSUMER_MAIN = """\
#include "batch/term_set_index.hpp"
#include <cstdio>
int main(int, char** argv) {
  auto index = velmora::TermSetIndex::load(argv[1], argv[2]);
  velmora::TermSetIndex::Ranker ranker(*index);
  const velmora::TermId d = index->find_term("D");
  auto ranked = index->rank({&d, 1}, 1, ranker);
  std::puts(index->set_id(ranked.at(0).set) == "s2" ? "ok" : "wrong");
}
"""


def test_installed_core_builds_into_another_project(native_build, tmp_path):
    boost_headers = pytest.importorskip("boost_headers")
    if PREBUILT:  # checked once, by the run that builds the core
        pytest.skip("the native programs are prebuilt")
    prefix, source, build = tmp_path / "prefix", tmp_path / "src", tmp_path / "build"
    source.mkdir()
    # The package's own major.minor: the version file must accept it.
    version = ".".join(importlib.metadata.version("velmora").split(".")[:2])
    (source / "CMakeLists.txt").write_text(CONSUMER_CMAKE.format(version=version))
    (source / "app.cpp").write_text(CONSUMER_MAIN)
    (tmp_path / "sets.csv").write_text("s1,B\ns2,D\n")
    (tmp_path / "closure.csv").write_text("A,A\nB,B\nB,A\nD,D\nD,A\n")
    for step in ([CMAKE, "--install", native_build, "--prefix", prefix],
                 [CMAKE, "-S", source, "-B", build, f"-DCMAKE_PREFIX_PATH={prefix}",
                  f"-DVELMORA_BOOST_INCLUDE={boost_headers.get_include()}",
                  "-DCMAKE_BUILD_TYPE=Release"],
                 [CMAKE, "--build", build]):
        done = subprocess.run(step, capture_output=True, text=True)
        assert done.returncode == 0, done.stdout + done.stderr
    assert not list(prefix.rglob("*binding*")) and not list(prefix.rglob("lib/*.hpp"))
    run = subprocess.run([build / "app", tmp_path / "sets.csv", tmp_path / "closure.csv"],
                         capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stdout.strip()) == (0, "ok"), run.stderr
