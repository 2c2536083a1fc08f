#!/usr/bin/env bash
# vortlin delta on inputs that are not plain files of their stated size:
# NEW from a pipe and a NEW that reports size 0 (/proc/version), DELTA to a
# pipe, and signature lists that are endless (/dev/zero, a FIFO fed
# forever), that announce fewer entries than follow, or that announce more
# than memory holds. Each with its expected outcome.
. "${VORTLIN_SOURCE_DIR:?}/tests/shell/lib/common.sh"

# NEW: 12 MiB that match nothing (longer than the reader's buffer), then
# most of OLD, a short edit, and another unmatched stretch.
gen 3000000 21 > old
{ gen 12582912 22; head -c 2000000 old; printf 'edit'; tail -c +1000001 old; gen 3000000 23; } > new
"$vortlin" signature -b 4096 old sig
want=$("$vortlin" delta sig new d.gdiff)
"$vortlin" patch old d.gdiff r.bin > /dev/null && cmp -s r.bin new || fail "the delta does not rebuild NEW"

got=$(cat new | "$vortlin" delta sig - p.gdiff) || fail "NEW from a pipe: rc $?"
[ "$got" = "$want" ] && cmp -s p.gdiff d.gdiff || fail "NEW from a pipe gave another delta or digest"
"$vortlin" delta sig new - 2>/dev/null | cat > s.gdiff
cmp -s s.gdiff d.gdiff || fail "DELTA to a pipe differs from DELTA to a file"

if [ -r /proc/version ]; then
  cat /proc/version > pv
  : > empty
  "$vortlin" signature empty empty.sig
  got=$("$vortlin" delta empty.sig /proc/version pv.gdiff) || fail "/proc/version: rc $?"
  [ "$got" = "$("$vortlin" md4 pv | cut -d' ' -f1)" ] || fail "/proc/version: digest $got is not that of its content"
  "$vortlin" patch empty pv.gdiff pv.out > /dev/null && cmp -s pv.out pv || fail "/proc/version: delta does not rebuild it"
fi

# Lists: the header is read first, then only the entries it announces.
entries=$(head -c 97 sig | tail -c 9 | tr -d ' ')
fewer=$((entries - 100))
{ head -c 88 sig; printf '%9d' $fewer; part sig 97 35; } > fewer.sig
tail -c +133 sig >> fewer.sig                         # all the entries follow
head -c $((132 + 20 * fewer)) fewer.sig > exact.sig   # only the announced ones
"$vortlin" delta fewer.sig new f1.gdiff > /dev/null || fail "list with more entries than announced: rc $?"
"$vortlin" delta exact.sig new f2.gdiff > /dev/null || fail "list cut to the announced entries: rc $?"
cmp -s f1.gdiff f2.gdiff || fail "entries after the announced ones were used"

expect 4 "not a signature list" -- timeout 300 "$vortlin" delta /dev/zero new z.gdiff
[ ! -e z.gdiff ] || fail "/dev/zero as list left a delta"

if mkfifo fifo 2>/dev/null; then
  { cat sig; cat /dev/zero; } > fifo 2>/dev/null &
  feeder=$!
  got=$(timeout 300 "$vortlin" delta fifo new q.gdiff) || fail "endless FIFO as list: rc $?"
  [ "$got" = "$want" ] && cmp -s q.gdiff d.gdiff || fail "endless FIFO as list gave another delta"
  kill "$feeder" 2>/dev/null || true
  wait "$feeder" 2>/dev/null || true
fi

# An entry count that memory cannot hold, from a pipe: out of memory
# (exit 1), found out with nothing of the list read past its header. As a
# regular file too short for its count, the same list is not one (exit 4).
{ head -c 88 sig; printf '%9d' 999999999; part sig 97 35; printf 'x'; } > huge.sig
# (Not under the sanitizers: their shadow memory cannot live under ulimit -v.)
if [ -z "${VORTLIN_SANITIZE:-}" ]; then
  expect 1 "out of memory" -- bash -c "ulimit -v 400000; cat huge.sig | exec \"$vortlin\" delta - new h.gdiff"
fi
expect 4 "not a signature list" -- "$vortlin" delta huge.sig new h.gdiff

finish delta_inputs
