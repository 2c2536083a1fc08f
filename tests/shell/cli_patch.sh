#!/usr/bin/env bash
# vortlin patch, md4, adler32 and signature on hand-made inputs: every GDIFF
# command, the malformed deltas it must refuse (with a clear message, exit
# code 4 and no NEW left behind), --md4 and the warning without it, standard
# streams, a position past 4 GiB, and the exit codes. examples/apply.rexx
# runs through the same tables of valid and malformed deltas (it exits 1 on
# a bad delta).
. "${VORTLIN_SOURCE_DIR:?}/tests/shell/lib/common.sh"
apply_rexx=${VORTLIN_SOURCE_DIR:?}/examples/apply.rexx

# Nothing but the named files may be in the folder (no temporary files).
only() {
  local have
  have=$(ls -A | sort | tr '\n' ' ')
  [ "$have" = "$* " ] || fail "folder holds: $have; expected: $*"
}

# 300 bytes of OLD: 0..255 then 0..43.
for i in $(seq 0 299); do printf "\\$(printf %03o $((i % 256)))"; done > old
hdr='\xd1\xff\xd1\xff\x04'

# ---- valid deltas, one per command ----------------------------------------
check_valid() {  # name delta-printf expected-printf
  printf "$hdr$2" > d
  printf "$3" > want
  rm -f new
  "$vortlin" patch -f old d new 2>err.txt || fail "$1: $(cat err.txt)"
  cmp -s new want || fail "$1: wrong result"
  rm -f new
  regina "$apply_rexx" old d new >/dev/null 2>err.txt || fail "$1 (apply.rexx): $(cat err.txt)"
  cmp -s new want || fail "$1 (apply.rexx): wrong result"
}
check_valid "empty" '\x00' ''
check_valid "DATA 2" '\x02AB\x00' 'AB'
check_valid "DATA 247" '\xf7\x00\x03xyz\x00' 'xyz'
check_valid "DATA 248" '\xf8\x00\x00\x00\x01q\x00' 'q'
check_valid "COPY 249" '\xf9\x00\x41\x03\x00' 'ABC'
check_valid "COPY 250" '\xfa\x01\x00\x00\x02\x00' '\x00\x01'
check_valid "COPY 251" '\xfb\x00\x61\x00\x00\x00\x01\x00' 'a'
check_valid "COPY 252" '\xfc\x00\x00\x00\x30\x02\x00' '01'
check_valid "COPY 253" '\xfd\x00\x00\x01\x29\x00\x03\x00' '\x29\x2a\x2b'
check_valid "COPY 254" '\xfe\x00\x00\x00\x7a\x00\x00\x00\x01\x00' 'z'
check_valid "COPY 255" '\xff\x00\x00\x00\x00\x00\x00\x00\x78\x00\x00\x00\x02\x00' 'xy'
check_valid "mixed" '\x01<\xf9\x00\x41\x02\x01>\x00' '<AB>'
rm -f d want new err.txt

# ---- malformed deltas: exit 4, a clear message, no NEW --------------------
check_bad() {  # name delta-printf message-part
  printf "$2" > bad
  rm -f new
  expect 4 "$3" -- "$vortlin" patch -f old bad new
  [ ! -e new ] || fail "$1: NEW left behind"
  only bad err.txt old out.txt
  expect 1 "$3" -- regina "$apply_rexx" old bad new
  [ ! -e new ] || fail "$1 (apply.rexx): NEW left behind"
  only bad err.txt old out.txt
}
check_bad "empty delta" '' "truncated delta: it ends inside the 5-byte header"
check_bad "bad magic" '\xd1\xff\xd1\xfe\x04\x00' "not a GDIFF delta: bad magic D1 FF D1 FE"
check_bad "rdiff delta" 'rs\x026\x00' "not a GDIFF delta"
check_bad "version 3" '\xd1\xff\xd1\xff\x03\x00' "unsupported GDIFF version 3"
check_bad "no end command" "$hdr"'\x02AB' "no end command"
check_bad "cut in DATA" "$hdr"'\x05AB' "truncated delta: it ends inside command 5 at offset 5"
check_bad "cut in COPY" "$hdr"'\xfa\x00\x01\x00' "missing COPY length"
check_bad "COPY past the end" "$hdr"'\xf9\x01\x2b\x02\x00' "reads 2 bytes at position 299, past the end of the old file (300 bytes)"
check_bad "COPY from beyond" "$hdr"'\xfc\x00\x00\x01\x2d\x00\x00' "past the end of the old file"
check_bad "trailing bytes" "$hdr"'\x01A\x00\x00' "bytes follow the end command at delta offset 7"
check_bad "negative length" "$hdr"'\xf8\xff\xff\xff\xff\x00' "negative DATA length"

# A failed patch leaves an existing NEW exactly as it was.
printf 'precious' > new
printf "$hdr"'\xf9\x01\x2b\x02\x00' > bad
expect 4 "past the end" -- "$vortlin" patch -f old bad new
[ "$(cat new)" = precious ] || fail "existing NEW was changed by a failed patch"
only bad err.txt new old out.txt
rm -f bad new

# ---- --md4 -----------------------------------------------------------------
printf "$hdr"'\x03abc\x00' > d
expect 5 "the result's MD4 is a448017aaf21d8525fc10ae87aa6729d, not 31d6cfe0d16ae931b73c59d7e0c089c0" -- \
  "$vortlin" patch -f old d new --md4 31d6cfe0d16ae931b73c59d7e0c089c0
[ ! -e new ] || fail "NEW left behind after an MD4 mismatch"
"$vortlin" patch -f old d new --md4 A448017AAF21D8525FC10AE87AA6729D || fail "--md4 in upper case refused"
[ "$(cat new)" = abc ] || fail "--md4 patch gave the wrong result"
expect 2 "32 hexadecimal digits" -- "$vortlin" patch -f old d new --md4 abc
rm -f new
"$vortlin" patch -f --fsync old d new || fail "patch --fsync failed"
[ "$(cat new)" = abc ] || fail "patch --fsync gave the wrong result"

# Without --md4 nothing checks the result: a delta applied to an OLD with
# one byte changed since it was signed writes a wrong NEW and exits 0, as
# rdiff does. Unless -q, a line on standard error says it was not checked.
cp old old-edited
printf 'X' | dd of=old-edited bs=1 seek=100 conv=notrunc status=none
"$vortlin" signature old sig.tmp
{ cat old; printf 'tail'; } > want
wmd4=$("$vortlin" delta sig.tmp want d.edit)
warning="result not checked (a GDIFF delta holds no digest of it); give --md4 with the digest that 'vortlin delta' printed"
# arguments | exit code | standard error
while IFS='|' read -r args code want_err; do
  [ -n "$args" ] || continue
  rm -f new
  rc=0
  # shellcheck disable=SC2086
  "$vortlin" patch old-edited d.edit $args > out.txt 2> err.txt || rc=$?
  [ "$rc" -eq "$code" ] || fail "patch old-edited d.edit $args: exit $rc, expected $code"
  [ "$(cat err.txt)" = "${want_err//@W/$warning}" ] || fail "patch old-edited d.edit $args: stderr: $(cat err.txt)"
done <<EOF
new|0|vortlin: new: @W
new -q|0|
-|0|vortlin: standard output: @W
new --md4 $wmd4|5|vortlin: the result's MD4 is $("$vortlin" patch old-edited d.edit - -q | "$vortlin" md4 | cut -c1-32), not $wmd4; new left unchanged
EOF
"$vortlin" patch -f old d.edit new --md4 "$wmd4" 2> err.txt && [ ! -s err.txt ] || fail "patch --md4: $(cat err.txt)"
rm -f old-edited sig.tmp want new out.txt d.edit

# ---- standard streams ------------------------------------------------------
[ "$("$vortlin" patch -f old - - < d)" = abc ] || fail "patch from stdin to stdout"
expect 2 "OLD cannot be standard input" -- "$vortlin" patch - d new
expect 3 "missing-old: No such file or directory" -- "$vortlin" patch missing-old d new
expect 3 "missing-delta: No such file or directory" -- "$vortlin" patch old missing-delta new
expect 3 "not a regular file" -- "$vortlin" patch <(cat old) d new
mkdir sub
expect 3 "is a directory" -- "$vortlin" patch old d sub
expect 3 "no/such/dir/new: No such file or directory" -- "$vortlin" patch old d no/such/dir/new
rmdir sub

# ---- a position beyond 4 GiB (sparse OLD, COPY 255) ------------------------
if truncate -s 5G big 2>/dev/null; then
  printf 'FAR' | dd of=big bs=1 seek=$((4 * 1024 * 1024 * 1024 + 7)) conv=notrunc status=none
  printf "$hdr"'\xff\x00\x00\x00\x01\x00\x00\x00\x07\x00\x00\x00\x03\x00' > far
  [ "$("$vortlin" patch big far -)" = FAR ] || fail "COPY 255 beyond 4 GiB"
  printf "$hdr"'\xff\x00\x00\x00\x01\x40\x00\x00\x00\x00\x00\x00\x01\x00' > far
  expect 4 "past the end of the old file (5368709120 bytes)" -- "$vortlin" patch big far out
  rm -f big far
fi

# ---- a patch stopped by a signal leaves no temporary file -----------------
# The delta is a FIFO whose writer stays: the signal comes once the patch
# has its output open and waits for more of the delta.
mkdir stopdir
mkfifo stalled
exec 3<> stalled
"$vortlin" patch old stalled stopdir/stopped 2>/dev/null &
pid=$!
printf "$hdr"'\x01A' >&3
for _ in $(seq 1200); do
  ls -l /proc/$pid/fd 2>/dev/null | grep -q stopdir/ && break
  sleep 0.1
done
kill -TERM $pid 2>/dev/null || true
wait $pid 2>/dev/null || true
exec 3>&-
[ -z "$(ls -A stopdir)" ] || fail "a stopped patch left $(ls -A stopdir)"
rm -rf stopdir stalled

# ---- md4, adler32 -----------------------------------------------------------
printf 'abc' > abc
[ "$("$vortlin" md4 abc)" = "a448017aaf21d8525fc10ae87aa6729d  abc" ] || fail "md4 abc"
[ "$(printf '' | "$vortlin" md4 -)" = "31d6cfe0d16ae931b73c59d7e0c089c0  -" ] || fail "md4 of empty stdin"
[ "$("$vortlin" adler32 abc)" = "024D0127  abc" ] || fail "adler32 abc"
printf 'Wikipedia' > wiki
[ "$("$vortlin" adler32 wiki -  < abc)" = "$(printf '11E60398  wiki\n024D0127  -')" ] || fail "adler32 two files"
expect 3 "nothing: No such file or directory" -- "$vortlin" md4 abc nothing
grep -q "^a448017aaf21d8525fc10ae87aa6729d  abc$" out.txt || fail "md4 goes on after a missing file"

# ---- signature: options and exit codes -------------------------------------
"$vortlin" signature -b 100 old s1
"$vortlin" signature -b 100 - s2 < old
cat old | "$vortlin" signature -b 100 - - > s3
cat old | "$vortlin" signature -b 100 - s6
cmp -s s1 s2 && cmp -s s1 s3 && cmp -s s1 s6 || fail "signature of a file, a redirect and a pipe differ"
[ "$(stat -c %s s1)" -eq $((132 + 20 * 3)) ] || fail "signature size"
[ "$(head -c 97 s1 | tail -c 16)" = "    100        3" ] || fail "signature header fields"
"$vortlin" signature old s4
[ "$(head -c 97 s4 | tail -c 16)" = "    256        2" ] || fail "default block size for 300 bytes"
expect 2 "block-size" -- "$vortlin" signature -b 0 old s5
expect 2 "block-size" -- "$vortlin" signature -b 10000000 old s5
expect 3 "missing: No such file or directory" -- "$vortlin" signature missing s5
expect 2 "vortlin: OLD: missing; signature takes OLD" -- "$vortlin" signature
expect 2 "vortlin: A subcommand is required" -- "$vortlin"
expect 2 "unknown command 'bogus'" -- "$vortlin" bogus
[ ! -e s5 ] || fail "a failed signature left a file"
"$vortlin" --version | grep -q '^vortlin [0-9]' || fail "--version"
"$vortlin" --help | grep -q "Exit codes" || fail "--help lists the exit codes"

finish cli_patch
