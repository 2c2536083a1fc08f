#!/usr/bin/env bash
# examples/apply.rexx on an OLD of 3 GiB (sparse): COPY commands past
# 2 GiB, one starting at 2^31 - 1 and one across 2^31, give the same file
# as `vortlin patch`, checked by the digest; `apply.rexx -l` reads their
# 8-byte positions in plain REXX. Regina's own charin reads nothing past
# 2 GiB, which the script leaves to RX_GDIFF_PATCH.
. "${VORTLIN_SOURCE_DIR:?}/tests/shell/lib/common.sh"
apply=${VORTLIN_SOURCE_DIR:?}/examples/apply.rexx

size=$((3 << 30))
truncate -s $size old
marks() {  # writes text $2 into old at offset $1
  printf '%s' "$2" | dd of=old bs=1 seek="$1" conv=notrunc status=none
}
marks $((size - 9)) 'TAIL-MARK'
marks $(((1 << 31) - 1)) 'AT-2G-1'
marks $(((1 << 31) - 3)) 'xx'

be() {  # $1 as a big-endian field of $2 bytes, in printf's \x form
  local v=$1 n=$2 out=''
  for ((i = 0; i < n; i++)); do out="\\x$(printf %02x $((v & 255)))$out"; v=$((v >> 8)); done
  printf '%s' "$out"
}
copy() { printf "\\xff$(be "$1" 8)$(be "$2" 4)"; }  # command 255: 8-byte position, 4-byte length
{
  printf '\xd1\xff\xd1\xff\x04'
  copy $((size - 9)) 9                   # the last 9 bytes
  printf '\x03new'                       # 3 literal bytes
  copy $(((1 << 31) - 1)) 7              # from 2^31 - 1
  copy $(((1 << 31) - 3)) 4096           # across 2^31
  copy $((size - 65536)) 65536           # the last 64 KiB
  printf '\x00'
} > d.gdiff

"$vortlin" -q patch old d.gdiff want || fail "vortlin patch"
digest=$("$vortlin" md4 want | cut -c1-32)
[ "$(head -c 9 want)" = TAIL-MARK ] && [ "$(head -c 19 want | tail -c 10)" = newAT-2G-1 ] ||
  fail "the tool's result is not the marks: $(head -c 19 want | od -c | head -2)"

rc=0; regina "$apply" old d.gdiff new "$digest" > out.txt 2> err.txt || rc=$?
[ $rc -eq 0 ] || fail "apply.rexx on a 3 GiB OLD exited $rc: $(cat err.txt)"
[ "$(cat out.txt)" = "OK $digest" ] || fail "apply.rexx answered '$(cat out.txt)'"
cmp -s new want || fail "apply.rexx: not the tool's file"
[ "$(ls -A | sort | tr '\n' ' ')" = "d.gdiff err.txt new old out.txt want " ] || fail "files left: $(ls -A)"

regina "$apply" -l d.gdiff > list.txt 2> err.txt || fail "apply.rexx -l: $(cat err.txt)"
grep -q "COPY 9 bytes from position $((size - 9)) (255)" list.txt &&
  grep -q "COPY 4096 bytes from position $(((1 << 31) - 3)) (255)" list.txt || fail "apply.rexx -l: $(cat list.txt)"

finish apply_large_old
