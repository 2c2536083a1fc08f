#!/usr/bin/env bash
# Results keep holes: a sparse NEW past 4 GiB (a few MiB of data, the rest
# holes, ending in a hole) rebuilt by `vortlin patch` and RX_GDIFF_PATCH
# (under regina), with and without the digest, is exactly NEW and takes
# at most 1.1 times NEW's blocks on disk (plus one block); a result on
# standard output still carries every byte.
. "${VORTLIN_SOURCE_DIR:?}/tests/shell/lib/common.sh"

if ! truncate -s 1G probe 2>/dev/null; then
  echo "result_holes: no sparse files here; not tried"
  exit 0
fi
rm -f probe

size=4400000000
truncate -s "$size" old
gen 3000000 00 | dd of=old bs=1M seek=10 conv=notrunc status=none
gen 2000000 01 | dd of=old bs=1M seek=4200 conv=notrunc status=none
cp --sparse=always old new
gen 1000000 02 | dd of=new bs=1M seek=2000 conv=notrunc status=none
printf 'changed' | dd of=new bs=1 seek=11000000 conv=notrunc status=none
truncate -s $((size + 123457)) new
blocks() { stat -c %b "$1"; }
new_blocks=$(blocks new)

"$vortlin" signature -b 1048576 old old.sig
want=$("$vortlin" delta old.sig new d.gdiff)

cat > patch.rexx <<'REXX'
options NOEXT_COMMANDS_AS_FUNCS
parse arg old delta new md4 .
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then
  if RxFuncQuery('VortlinLoad') <> 0 then exit 2
call VortlinLoad
if md4 = '-' then r = RX_GDIFF_PATCH(old, delta, new)
else r = RX_GDIFF_PATCH(old, delta, new, md4)
say r
if word(r, 1) \== 'OK' then exit 1
exit 0
REXX

check() {  # NAME: the file out holds NEW, in at most 1.1 times NEW's blocks
  local got
  got=$("$vortlin" md4 out | cut -d' ' -f1)
  [ "$got" = "$want" ] || fail "$1: the result's MD4 is $got, NEW's $want"
  [ "$(stat -c %s out)" = "$(stat -c %s new)" ] || fail "$1: length $(stat -c %s out), NEW's $(stat -c %s new)"
  local b; b=$(blocks out)
  [ "$b" -le $((new_blocks * 11 / 10 + 8)) ] || fail "$1: $b blocks on disk, NEW $new_blocks"
  rm -f out
}
for md4 in "" "--md4 $want"; do
  # shellcheck disable=SC2086
  "$vortlin" patch $md4 old d.gdiff out || fail "vortlin patch $md4: rc $?"
  check "vortlin patch ${md4:-without --md4}"
  arg=-
  [ -z "$md4" ] || arg=$want
  regina "$work/patch.rexx" old d.gdiff out "$arg" > answer.txt ||
    fail "RX_GDIFF_PATCH ${md4:-without the digest}: $(cat answer.txt)"
  check "RX_GDIFF_PATCH ${md4:-without the digest}"
done
got=$("$vortlin" patch old d.gdiff - | "$vortlin" md4 - | cut -d' ' -f1)
[ "$got" = "$want" ] || fail "vortlin patch to standard output: MD4 $got, NEW's $want"

finish result_holes
