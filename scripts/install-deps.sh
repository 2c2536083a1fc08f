#!/usr/bin/env bash
# Installs, with apt-get, whatever this project needs that the machine lacks.
# Safe to run again: it installs nothing when everything is present.
#   scripts/install-deps.sh [--bench]
# --bench adds what only scripts/bench.sh needs (gnuplot for its picture,
# rsync for the whole-sync row against rsync's own delta).
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  regina-rexx libregina3-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  libssl-dev zlib1g-dev openssl
  clang libclang-rt-14-dev valgrind
  rdiff hyperfine time bc strace xz-utils
)
[ "${1:-}" = "--bench" ] && packages+=(gnuplot-nox rsync)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
