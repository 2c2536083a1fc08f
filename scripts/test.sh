#!/usr/bin/env bash
# Builds everything and runs every test: the README's test command.
#   1. Release build: the whole suite (C++ tests, REXX scripts under regina,
#      command-line and whole-road checks).
#   2. The same suite again, built with AddressSanitizer and
#      UndefinedBehaviorSanitizer.
#   3. Each fuzz target for a short bounded time (clang, libFuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc)

echo "== release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== sanitizer build (ASan + UBSan) and tests"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORTLIN_SANITIZE=ON -DVORTLIN_BENCH=OFF
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

if [ -f fuzz/CMakeLists.txt ]; then
  echo "== fuzz targets (bounded run)"
  ./scripts/fuzz.sh "${VORTLIN_FUZZ_SECONDS:-20}"
fi
