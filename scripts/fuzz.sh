#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# SECONDS defaults to 20; with no TARGET every target runs. The seed corpora
# in fuzz/corpus/TARGET are copied to build-fuzz/corpus/TARGET, where new
# inputs accumulate between runs; the repository's corpora are not changed.
# For a long run by hand: scripts/fuzz.sh 600 fuzz_gdiff_apply
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true

CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORTLIN_FUZZ=ON -DVORTLIN_TESTS=OFF -DVORTLIN_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)"

shopt -s nullglob
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in fuzz/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

status=0
for t in "${targets[@]}"; do
  work=build-fuzz/corpus/$t
  mkdir -p "$work"
  [ -d "fuzz/corpus/$t" ] && cp -n fuzz/corpus/"$t"/* "$work"/ 2>/dev/null || true
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="$PWD/fuzz/$t.dict")
  echo "-- $t: ${seconds}s"
  if ! (cd build-fuzz && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 \
        -artifact_prefix="$PWD/artifacts-$t-" "${dict[@]}" "corpus/$t" \
        2>"fuzz-$t.log"); then
    echo "FAILED: $t (see build-fuzz/fuzz-$t.log)"
    tail -40 "build-fuzz/fuzz-$t.log"
    status=1
  else
    grep -E "stat::number_of_executed_units|Done " "build-fuzz/fuzz-$t.log" | tail -2
  fi
done
exit $status
