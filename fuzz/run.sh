#!/usr/bin/env bash
# Builds the fuzz targets and runs each for FUZZ_SECONDS (default 60) on a
# scratch copy of its corpus in fuzz/corpus.  A finding fails the run; the
# input that found it is left in build/fuzz/findings (see fuzz/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS=${FUZZ_SECONDS:-60}
CLANGXX=${CLANGXX:-clang++-16}

# libFuzzer ships with clang's runtime libraries (Debian: libclang-rt-16-dev).
if ! command -v "$CLANGXX" >/dev/null 2>&1 ||
   [[ ! -f $("$CLANGXX" -print-file-name=libclang_rt.fuzzer-x86_64.a) ]]; then
  echo "installing clang-16 and libclang-rt-16-dev"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-16 libclang-rt-16-dev >/dev/null
fi

# An interpreter with velmora installed, given as FUZZ_PYTHON (CI passes the
# one of its first leg), gets the fuzz extra's other requirements; else a
# venv of its own gets velmora with that extra.
if [[ -n ${FUZZ_PYTHON:-} ]]; then
  mapfile -t extra < <("$FUZZ_PYTHON" -c 'import tomllib
with open("pyproject.toml", "rb") as f:
    print("\n".join(tomllib.load(f)["project"]["optional-dependencies"]["fuzz"]))')
  "$FUZZ_PYTHON" -m pip install --quiet "${extra[@]}"
else
  python3 -m venv .venv-fuzz
  .venv-fuzz/bin/pip install --quiet ".[fuzz]"
  FUZZ_PYTHON=.venv-fuzz/bin/python
fi

# The core library needs no Python; only the Boost headers, from the wheel.
CXX=$CLANGXX cmake -S fuzz -B build/fuzz -DVELMORA_BOOST_INCLUDE="$("$FUZZ_PYTHON" -c \
  'import boost_headers; print(boost_headers.get_include())')" >/dev/null
cmake --build build/fuzz -j2 >/dev/null

findings=build/fuzz/findings
rm -rf build/fuzz/work "$findings"
for name in reader state calibration python profiles phenopackets; do
  mkdir -p "$findings" "build/fuzz/work/$name"
  cp fuzz/corpus/$name/* "build/fuzz/work/$name/"
done

# Runs one target with its log in build/fuzz/NAME.log; prints the summary,
# or the end of the log and the finding when it fails.
run_target() {
  local name=$1 status=0
  shift
  echo "-- $name, ${FUZZ_SECONDS} s"
  "$@" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 \
    -artifact_prefix="$findings/$name-" >"build/fuzz/$name.log" 2>&1 || status=$?
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units)' "build/fuzz/$name.log" || true
  if [[ $status -ne 0 ]]; then
    grep -v '^velmora: fault' "build/fuzz/$name.log" | tail -40 >&2
    echo "$name found a fault; the input is in $findings: $(ls "$findings")" >&2
    exit 1
  fi
}

run_target reader build/fuzz/reader_fuzzer -max_len=16384 build/fuzz/work/reader
run_target state build/fuzz/state_fuzzer -max_len=4096 build/fuzz/work/state
run_target calibration build/fuzz/calibration_fuzzer -max_len=8192 \
  build/fuzz/work/calibration
run_target python "$FUZZ_PYTHON" fuzz/python_surface.py -max_len=512 \
  build/fuzz/work/python
run_target profiles "$FUZZ_PYTHON" fuzz/profile_tables.py -max_len=512 \
  build/fuzz/work/profiles
run_target phenopackets "$FUZZ_PYTHON" fuzz/phenopacket_files.py -max_len=512 \
  build/fuzz/work/phenopackets
