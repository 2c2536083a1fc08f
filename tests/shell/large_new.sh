#!/usr/bin/env bash
# A NEW far past 2 GiB (5 GiB, sparse, with a few small edits, one of them
# straddling 2^31 and one 2^32) through vortlin delta and RX_RSYNC_GDIFF:
# both give the same delta, which vortlin patch turns back into NEW. The
# result is checked by its MD4 (against the digest of what was read)
# through a pipe, so nothing of 5 GiB is
# written to disk. Memory is the benchmark's business, not this test's.
. "${VORTLIN_SOURCE_DIR:?}/tests/shell/lib/common.sh"
examples=${VORTLIN_SOURCE_DIR}/examples

if ! truncate -s 5G new 2>/dev/null; then
  echo "large_new: no sparse files here; not tried"
  exit 0
fi
for at in 0 1000000 2147483645 4294967290 5368709000; do
  printf 'edit' | dd of=new bs=1 seek=$at conv=notrunc status=none
done
head -c 1048576 /dev/zero > old
"$vortlin" signature -b 65536 old old.sig

want=$("$vortlin" delta old.sig new d.gdiff) || fail "vortlin delta: rc $?"
[ "$(stat -c %s d.gdiff)" -lt 1000000 ] || fail "delta of zeros larger than expected: $(stat -c %s d.gdiff)"

rx=$(regina "$examples/delta.rexx" old.sig new rx.gdiff 2>err.txt) || fail "delta.rexx: $(cat err.txt)"
[ "$rx" = "$want" ] || fail "RX_RSYNC_GDIFF gave $rx, vortlin delta $want"
cmp -s d.gdiff rx.gdiff || fail "vortlin delta and RX_RSYNC_GDIFF deltas differ"

rebuilt=$("$vortlin" patch old d.gdiff - | "$vortlin" md4 - | cut -d' ' -f1) || fail "patch: rc $?"
[ "$rebuilt" = "$want" ] || fail "patched result has MD4 $rebuilt, the delta's NEW $want"

finish large_new
