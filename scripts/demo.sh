#!/usr/bin/env bash
# The main job: installs what is missing, builds libVORTLIN.so and vortlin,
# and runs examples/sync.rexx under Regina to bring an old copy of a real
# file up to date in three calls (RX_RSYNC_SIGNATURE signs it,
# RX_RSYNC_GDIFF makes a GDIFF delta, RX_GDIFF_PATCH applies and checks
# it), printing what that saved over sending the whole file.
#   usage: scripts/demo.sh [OLD NEW [BLOCKSIZE]]
# Without OLD and NEW it takes the cmake program as the new file and makes
# the old one from it by a few edits (bytes changed, cut out and inserted).
set -euo pipefail
old=${1:+$(realpath "$1")}
new=${2:+$(realpath "$2")}
blocksize=${3:-}
cd "$(dirname "$0")/.."
root=$PWD

./scripts/install-deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target vortlin vortlin_cli -j "$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "$old" ] || [ -z "$new" ]; then
  new=$(realpath "$(command -v cmake)")
  old=$work/old-$(basename "$new")
  size=$(stat -c %s "$new")
  third=$((size / 3))
  part() { dd if="$new" iflag=skip_bytes,count_bytes skip="$1" ${2:+count="$2"} status=none; }
  {
    part 0 "$third"                                   # unchanged
    printf 'a few bytes changed here'                 # 24 bytes overwritten
    part $((third + 24)) $((third - 24))
    part $((2 * third + 5000))                        # 5,000 bytes cut out
  } > "$old"
  echo "== old: $old (an edited copy of the new file)"
fi

echo "== regina examples/sync.rexx $old $new ${blocksize:-(default block size)}"
cd "$work"
LD_LIBRARY_PATH="$root/build${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  regina "$root/examples/sync.rexx" "$old" "$new" "${blocksize:--}" "$work"

echo
echo "== the same with the command-line tool"
vortlin=$root/build/bin/vortlin
"$vortlin" signature ${blocksize:+-b "$blocksize"} "$old" cli.sig
md4=$("$vortlin" delta cli.sig "$new" cli.gdiff)
"$vortlin" patch "$old" cli.gdiff cli.out --md4 "$md4"
cmp -s cli.out "$new" && echo "vortlin: rebuilt the new file, MD4 $md4"
cmp -s cli.sig sync.sig && cmp -s cli.gdiff sync.gdiff &&
  echo "vortlin wrote the same signature list and delta as the REXX functions"
