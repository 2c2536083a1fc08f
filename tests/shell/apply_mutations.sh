#!/usr/bin/env bash
# apply.rexx and vortlin patch judge damaged deltas alike: for deltas with a
# byte changed or cut short at fixed pseudo-random places, either both
# refuse (leaving no NEW) or both give the same result.
. "${VORTLIN_SOURCE_DIR:?}/tests/shell/lib/common.sh"
apply_rexx=${VORTLIN_SOURCE_DIR:?}/examples/apply.rexx

gen 70000 31 > old
# Many short commands: blocks of OLD out of order, a few literal bytes
# between them, so that damage often lands on a command or its fields.
for k in $(seq 1 30); do
  dd if=old bs=512 skip=$(((k * 37) % 136)) count=1 status=none
  gen $((k % 5 + 1)) $((40 + k))
done > new
"$vortlin" signature -b 512 old sig
"$vortlin" delta sig new delta > /dev/null
size=$(stat -c %s delta)

RANDOM=4242
for i in $(seq 1 40); do
  cp delta bad
  if ((i % 4 == 0)); then
    truncate -s $((RANDOM % size)) bad
    what="cut to $(stat -c %s bad) bytes"
  else
    at=$((RANDOM % size))
    printf "\\$(printf %03o $((RANDOM % 256)))" | dd of=bad bs=1 seek=$at conv=notrunc status=none
    what="byte $at changed"
  fi
  rm -f c.out r.out
  crc=0; "$vortlin" patch old bad c.out 2> c.err || crc=$?
  rrc=0; regina "$apply_rexx" old bad r.out > /dev/null 2> r.err || rrc=$?
  if [ $crc -eq 0 ] && [ $rrc -eq 0 ]; then
    cmp -s c.out r.out || fail "$what: both applied it, with different results"
  elif [ $crc -ne 0 ] && [ $rrc -ne 0 ]; then
    [ ! -e c.out ] && [ ! -e r.out ] && [ ! -e r.out.part ] || fail "$what: a refused delta left a file"
  else
    fail "$what: vortlin exit $crc ($(cat c.err)), apply.rexx exit $rrc ($(cat r.err))"
  fi
done

finish apply_mutations
