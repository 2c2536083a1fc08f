#!/usr/bin/env bash
# Builds everything and runs every test: the README's test command.
# Each build asks for the tests (a plain build makes only what is
# installed); the Release build for the benchmarks too, so that they keep
# compiling.
#   1. Release build: the whole suite (C++ tests, REXX scripts under regina,
#      command-line and whole-road checks), with the REXX scripts also run
#      under Open Object Rexx when one is at hand: the rexx that
#      VORTLIN_OOREXX names, or else the build in ../shared/oorexx/,
#      unpacked into the build tree. Without either that stage is skipped.
#   2. The same suite again, built with AddressSanitizer and
#      UndefinedBehaviorSanitizer.
#   3. Each fuzz target for a short bounded time (clang, libFuzzer).
#   4. The Release suite once more with VORTLIN_PORTABLE=ON: only the
#      portable roads of the POSIX layer, as a macOS build has them.
#   5. Windows: a cross-build with MinGW-w64 (VORTLIN.DLL for Regina and,
#      with ooRexx's headers at hand, for ooRexx; vortlin.exe; the C++
#      tests) run under wine by tests/windows/run_stage.sh against the
#      Release build of stage 1.
#   scripts/test.sh [STAGE...]
# runs only the stages named (release, sanitize, fuzz, portable, windows),
# in the order above; with none, all five. The windows stage without the
# release stage builds the Release tree it is held to, without its tests.
# Exit status 2, nothing run, for a name that is not a stage.
set -euo pipefail
cd "$(dirname "$0")/.."
all_stages=(release sanitize fuzz portable windows)
stages=("$@")
((${#stages[@]} > 0)) || stages=("${all_stages[@]}")
for stage in "${stages[@]}"; do
  if [[ " ${all_stages[*]} " != *" $stage "* ]]; then
    echo "test.sh: '$stage' is not a stage (${all_stages[*]})" >&2
    exit 2
  fi
done
# Whether stage $1 runs. (The stages' lines below are not indented under
# their test, so that each stage stays as it is written.)
wanted() { [[ " ${stages[*]} " == *" $1 "* ]]; }

./scripts/install-deps.sh --test --windows

jobs=$(nproc)

oorexx=${VORTLIN_OOREXX:-}
if [ -z "$oorexx" ]; then
  tarball=$(ls ../shared/oorexx/oorexx-*.tar.xz 2>/dev/null | head -n 1 || true)
  if [ -n "$tarball" ]; then
    if [ ! -x build/oorexx/inst/bin/rexx ]; then
      mkdir -p build/oorexx
      tar -xJf "$tarball" -C build/oorexx
    fi
    oorexx=$PWD/build/oorexx/inst/bin/rexx
  fi
fi
oorexx_args=(-DVORTLIN_OOREXX="$oorexx")
oorexx_include=""
if [ -n "$oorexx" ]; then
  # Its rexx.h too: the binding is compiled against it as well.
  include=$(dirname "$(readlink -f "$(command -v "$oorexx")")")/../include
  if [ -f "$include/rexx.h" ]; then
    oorexx_include=$(cd "$include" && pwd)
    oorexx_args+=(-DVORTLIN_OOREXX_INCLUDE_DIR="$oorexx_include")
  fi
  echo "== ooRexx: $oorexx ($("$oorexx" -v 2>&1 | head -n 1))"
else
  echo "== note: no ooRexx (set VORTLIN_OOREXX to its rexx): the REXX scripts run under regina only"
fi

if wanted release || wanted windows; then
echo "== release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVORTLIN_TESTS=ON -DVORTLIN_BENCH=ON "${oorexx_args[@]}"
cmake --build build -j "$jobs"
if wanted release; then ctest --test-dir build --output-on-failure -j "$jobs"; fi
fi

if wanted sanitize; then
echo "== sanitizer build (ASan + UBSan) and tests"
# (regina only: the sanitizer runtimes are preloaded into regina alone)
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORTLIN_SANITIZE=ON -DVORTLIN_TESTS=ON -DVORTLIN_BENCH=OFF
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
fi

if wanted fuzz && [ -f fuzz/CMakeLists.txt ]; then
  echo "== fuzz targets (bounded run)"
  ./scripts/fuzz.sh "${VORTLIN_FUZZ_SECONDS:-20}"
fi

if wanted portable; then
echo "== portable build (no Linux fast paths, as on macOS) and the Release suite"
cmake -S . -B build-portable -DCMAKE_BUILD_TYPE=Release -DVORTLIN_PORTABLE=ON -DVORTLIN_TESTS=ON -DVORTLIN_BENCH=OFF "${oorexx_args[@]}"
cmake --build build-portable -j "$jobs"
ctest --test-dir build-portable --output-on-failure -j "$jobs"
fi

if wanted windows; then
echo "== windows: cross-build (MinGW-w64) and its tests under wine"
# (ooRexx's rexx.h serves the cross-build too: only its types are used.)
win_args=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVORTLIN_TESTS=ON -DVORTLIN_BENCH=OFF)
if [ -n "$oorexx_include" ]; then
  win_args+=(-DVORTLIN_OOREXX_INCLUDE_DIR="$oorexx_include")
else
  echo "== note: no ooRexx headers: VORTLIN.DLL is built and tested for Regina only"
fi
cmake -S . -B build-win "${win_args[@]}"
cmake --build build-win -j "$jobs"
tests/windows/run_stage.sh build build-win
fi
