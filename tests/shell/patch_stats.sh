#!/usr/bin/env bash
# vortlin patch -s/-v: COPY and DATA counted apart; an in-place patch of a
# file that is already the result leaves it untouched (inode, time, hard
# link) and says so; a delta that is not an exact cover of OLD, or an
# output that is not OLD itself, is written as usual; the delta's share of
# NEW in `delta -s` never rounds to 0.
. "${VORTLIN_SOURCE_DIR:?}/tests/shell/lib/common.sh"

gen 300000 000102030405060708090a0b0c0d0e0f > old
old_md4=$("$vortlin" md4 old | cut -c1-32)
hdr='\xd1\xff\xd1\xff\x04'
copy() { printf '\xfe'; printf "%08x%08x" "$1" "$2" | xxd -r -p; }  # COPY 254: position, length
facts() { stat -c '%i %y %h' "$1"; }

# ---- COPY and DATA apart --------------------------------------------------
{ printf "$hdr"; copy 0 100000; printf '\x03abc'; copy 200000 50000; printf '\x00'; } > mixed.gdiff
"$vortlin" patch -s old mixed.gdiff new 2>err.txt || fail "mixed: $(cat err.txt)"
{ part old 0 100000; printf abc; part old 200000 50000; } | cmp -s - new || fail "mixed: wrong result"
grep -qF "patch: read 28 bytes of delta: 2 COPY (150000 bytes (146.5 KiB)), 1 DATA (3 bytes)" err.txt ||
  fail "mixed: no COPY and DATA line: $(cat err.txt)"
grep -qF "patch: wrote 150003 bytes (146.5 KiB);" err.txt || fail "mixed: no bytes written: $(cat err.txt)"

# ---- in place, already the result -------------------------------------------
# One COPY of all of OLD, and three that abut (as runs over 2 GiB are cut).
{ printf "$hdr"; copy 0 300000; printf '\x00'; } > one.gdiff
{ printf "$hdr"; copy 0 1000; copy 1000 200000; copy 201000 99000; printf '\x00'; } > three.gdiff
for d in one three; do
  for opt in -v -s; do
    cp old f && ln -f f f.link && touch -d '2020-01-02 03:04:05' f
    before=$(facts f)
    rc=0
    "$vortlin" patch $opt -f f $d.gdiff f --md4 "$old_md4" 2>err.txt || rc=$?
    [ "$rc" -eq 0 ] || fail "$d $opt: exit $rc: $(cat err.txt)"
    [ "$(facts f)" = "$before" ] || fail "$d $opt: f was rewritten ($before, now $(facts f))"
    cmp -s f old || fail "$d $opt: f changed"
    grep -qF "f is already the result (the delta rebuilds OLD exactly): left untouched" err.txt ||
      fail "$d $opt: not said: $(cat err.txt)"
  done
done
# Without -v nothing is said; a wrong digest is still refused (exit 5).
cp old f && before=$(facts f)
"$vortlin" patch -f f three.gdiff f --md4 "$old_md4" 2>err.txt || fail "quiet no-op: $(cat err.txt)"
[ -s err.txt ] && fail "quiet no-op printed: $(cat err.txt)"
[ "$(facts f)" = "$before" ] || fail "quiet no-op: f was rewritten"
expect 5 "not 00000000000000000000000000000000; f left unchanged" -- \
  "$vortlin" patch -f f one.gdiff f --md4 00000000000000000000000000000000
[ "$(facts f)" = "$before" ] || fail "wrong digest: f was rewritten"

# ---- written as usual --------------------------------------------------------
# A delta that is not an exact cover (the last byte left out; the halves
# swapped), in place: f is rewritten with the result.
{ printf "$hdr"; copy 0 299999; printf '\x00'; } > short.gdiff
{ printf "$hdr"; copy 150000 150000; copy 0 150000; printf '\x00'; } > swapped.gdiff
head -c 299999 old > want.short
{ part old 150000; head -c 150000 old; } > want.swapped
for d in short swapped; do
  cp old f && ln -f f f.link && before=$(facts f)
  "$vortlin" patch -f f $d.gdiff f --md4 "$("$vortlin" md4 want.$d | cut -c1-32)" 2>err.txt ||
    fail "$d: $(cat err.txt)"
  cmp -s f want.$d || fail "$d: wrong result"
  [ "$(facts f)" = "$before" ] && fail "$d: f was not rewritten"
  [ "$(stat -c %h f.link)" = 1 ] || fail "$d: f.link should now be alone"
done
# An exact cover into another file that equals OLD: written as usual.
cp old other && before=$(facts other)
"$vortlin" patch -v -f old one.gdiff other 2>err.txt || fail "other: $(cat err.txt)"
cmp -s other old || fail "other: wrong result"
[ "$(facts other)" = "$before" ] && fail "other: not written"
grep -qF "already the result" err.txt && fail "other: said untouched: $(cat err.txt)"

# ---- the delta's share of NEW -----------------------------------------------
gen 33554432 0f0e0d0c0b0a09080706050403020100 > big
"$vortlin" signature -q big big.sig
"$vortlin" delta -s big.sig big big.gdiff 2>err.txt >/dev/null || fail "delta -s: $(cat err.txt)"
# 13 bytes of 32 MiB: 0.000039%, not 0.0%.
grep -qF "wrote 13 bytes of delta, 0.000039% of NEW" err.txt || fail "delta -s share: $(cat err.txt)"

finish patch_stats
