#!/usr/bin/env bash
# Installs, with apt-get, whatever this project needs that the machine lacks.
# Safe to run again: it installs nothing when everything is present.
#   scripts/install-deps.sh [--bench] [--windows]
# --bench adds what only scripts/bench.sh needs (gnuplot for its picture,
# rsync for the whole-sync row against rsync's own delta).
# --windows adds the Windows cross-build and its test runner: MinGW-w64
# (posix threads), GoogleTest's sources to build for it, and wine.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  regina-rexx libregina3-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  libssl-dev zlib1g-dev openssl
  clang libclang-rt-14-dev valgrind
  rdiff hyperfine time bc strace xz-utils
  attr acl
)
for arg in "$@"; do
  case "$arg" in
    --bench) packages+=(gnuplot-nox rsync) ;;
    --windows) packages+=(g++-mingw-w64-x86-64-posix googletest wine wine64) ;;
    *) echo "install-deps.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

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
