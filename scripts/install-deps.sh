#!/usr/bin/env bash
# Installs, with apt-get, whatever this project needs that the machine lacks.
# Safe to run again: it installs nothing when everything is present.
#   scripts/install-deps.sh [--test] [--bench] [--windows]
# With no option: what building and installing needs (the compiler, CMake,
# Regina and its headers, CLI11).
# --test adds what scripts/test.sh needs: GoogleTest, Google Benchmark,
# OpenSSL and zlib (the benchmarks are built there too), clang and its
# fuzzing runtime, valgrind, rdiff, strace, xz.
# --bench adds what only scripts/bench.sh needs: Google Benchmark, OpenSSL
# and zlib, rdiff, GNU time, bc, hyperfine, gnuplot for its picture, rsync
# for the whole-sync row against rsync's own delta.
# --windows adds the Windows cross-build, MinGW-w64 (posix threads); with
# --test also GoogleTest's sources to build for it, and wine.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  regina-rexx libregina3-dev
  libcli11-dev
)
test=0 windows=0
for arg in "$@"; do
  case "$arg" in
    --test) test=1; packages+=(libgtest-dev libgmock-dev libbenchmark-dev libssl-dev zlib1g-dev openssl
                               clang libclang-rt-14-dev valgrind rdiff strace xz-utils attr acl) ;;
    --bench) packages+=(libbenchmark-dev libssl-dev zlib1g-dev openssl rdiff time bc hyperfine xz-utils
                        gnuplot-nox rsync) ;;
    --windows) windows=1; packages+=(g++-mingw-w64-x86-64-posix) ;;
    -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    *) echo "install-deps.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done
if ((test && windows)); then packages+=(googletest wine wine64); fi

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
