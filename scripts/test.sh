#!/usr/bin/env bash
# Builds everything and runs every test: the README's test command.
#   scripts/test.sh [STAGE...]
# With no STAGE, all five stages below run in this order; otherwise the
# stages named, in the order given (release, sanitize, fuzz, portable,
# windows). Exit status 0 when every stage run passed, 2 for a name that is
# not a stage.
#   release   Release build: the whole suite (C++ tests, REXX scripts under
#             regina, command-line and whole-road checks), with the REXX
#             scripts also run under Open Object Rexx when one is at hand:
#             the rexx that VORTLIN_OOREXX names, or else the build in
#             ../shared/oorexx/, unpacked into the build tree. Without
#             either that part is skipped.
#   sanitize  The same suite again, built with AddressSanitizer and
#             UndefinedBehaviorSanitizer.
#   fuzz      Each fuzz target for a short bounded time (clang, libFuzzer).
#   portable  The Release suite once more with VORTLIN_PORTABLE=ON: only the
#             portable roads of the POSIX layer, as a macOS build has them.
#   windows   A cross-build with MinGW-w64 (VORTLIN.DLL for Regina and,
#             with ooRexx's headers at hand, for ooRexx; vortlin.exe; the
#             C++ tests) run under wine by tests/windows/run_stage.sh
#             against the Release build in build/ (built first when this
#             stage runs without the release stage; its tests do not run).
set -euo pipefail
cd "$(dirname "$0")/.."

all_stages=(release sanitize fuzz portable windows)
stages=("$@")
((${#stages[@]} > 0)) || stages=("${all_stages[@]}")
for stage in "${stages[@]}"; do
  case $stage in
    release | sanitize | fuzz | portable | windows) ;;
    *)
      echo "test.sh: '$stage' is not a stage (${all_stages[*]})" >&2
      exit 2
      ;;
  esac
done

./scripts/install-deps.sh --windows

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

# The Release tree: the release stage tests it, the windows stage holds the
# cross-build to its results.
build_release() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "${oorexx_args[@]}"
  cmake --build build -j "$jobs"
}

stage_release() {
  echo "== release build and tests"
  build_release
  ctest --test-dir build --output-on-failure -j "$jobs"
}

stage_sanitize() {
  echo "== sanitizer build (ASan + UBSan) and tests"
  # (regina only: the sanitizer runtimes are preloaded into regina alone)
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORTLIN_SANITIZE=ON -DVORTLIN_BENCH=OFF
  cmake --build build-sanitize -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
}

stage_fuzz() {
  if [ -f fuzz/CMakeLists.txt ]; then
    echo "== fuzz targets (bounded run)"
    ./scripts/fuzz.sh "${VORTLIN_FUZZ_SECONDS:-20}"
  fi
}

stage_portable() {
  echo "== portable build (no Linux fast paths, as on macOS) and the Release suite"
  cmake -S . -B build-portable -DCMAKE_BUILD_TYPE=Release -DVORTLIN_PORTABLE=ON -DVORTLIN_BENCH=OFF "${oorexx_args[@]}"
  cmake --build build-portable -j "$jobs"
  ctest --test-dir build-portable --output-on-failure -j "$jobs"
}

stage_windows() {
  echo "== windows: cross-build (MinGW-w64) and its tests under wine"
  build_release
  # (ooRexx's rexx.h serves the cross-build too: only its types are used.)
  local win_args=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVORTLIN_BENCH=OFF)
  if [ -n "$oorexx_include" ]; then
    win_args+=(-DVORTLIN_OOREXX_INCLUDE_DIR="$oorexx_include")
  else
    echo "== note: no ooRexx headers: VORTLIN.DLL is built and tested for Regina only"
  fi
  cmake -S . -B build-win "${win_args[@]}"
  cmake --build build-win -j "$jobs"
  tests/windows/run_stage.sh build build-win
}

for stage in "${stages[@]}"; do
  "stage_$stage"
done
