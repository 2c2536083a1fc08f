#!/usr/bin/env bash
# The main job: installs what is missing, builds libvortlin.so and runs
# examples/string_functions.rexx under Regina on a sample file (by default
# this README), showing the package's string functions at work.
#   usage: scripts/demo.sh [FILE [BLOCKSIZE]]
set -euo pipefail
file=${1:+$(realpath "$1")}
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target vortlin -j "$(nproc)" >/dev/null

file=${file:-README.md}
blocksize=${2:-512}
echo "== examples/string_functions.rexx $file $blocksize"
LD_LIBRARY_PATH="$PWD/build${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  regina "$PWD/examples/string_functions.rexx" "$file" "$blocksize"
