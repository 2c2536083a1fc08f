#!/usr/bin/env bash
# The whole road through every pairing, on one table of file pairs and block
# sizes: signed by sign.rexx or by vortlin signature, delta by delta.rexx
# (RX_RSYNC_GDIFF) or by vortlin delta, applied by apply.rexx or by vortlin
# patch. Every road gives the new file; the REXX and CLI lists are
# byte-identical, and so are the deltas. Then sync.rexx on a real file.
. "${VORTLIN_SOURCE_DIR:?}/tests/shell/lib/common.sh"
examples=${VORTLIN_SOURCE_DIR:?}/examples

gen 120000 21 > base
: > empty
cp /usr/share/common-licenses/GFDL-1.2 text.old 2>/dev/null || gen 20000 22 > text.old
sed -e 's/Free Software Foundation/FSF/g' -e '40,60d' -e '100r text.old' text.old > text.new
cp base edit.old
{ part base 0 1000; printf 'INSERTED'; part base 1000 50000; part base 61000; gen 333 23; } > edit.new
cp base same.old; cp base same.new
cp empty grow.old; gen 3000 24 > grow.new
cp base shrink.old; cp empty shrink.new
cp base tail.old; part base 119950 > tail.new   # the old file's last 50 bytes

for name in text edit same grow shrink tail; do
  for b in 64 700 -; do
    blk=${b#-}
    # Signatures: both ways, identical.
    regina "$examples/sign.rexx" -f "$name.old" r.sig $blk 2>err.txt || fail "sign.rexx $name $b: $(cat err.txt)"
    "$vortlin" signature -f ${blk:+-b $blk} "$name.old" c.sig
    cmp -s r.sig c.sig || fail "$name $b: lists differ"
    for s in r c; do
      # Deltas from either list, both ways, identical; the digests agree.
      mr=$(regina "$examples/delta.rexx" $s.sig "$name.new" r.gdiff 2>err.txt) || fail "delta.rexx $name $b: $(cat err.txt)"
      mc=$("$vortlin" delta -f $s.sig "$name.new" c.gdiff)
      cmp -s r.gdiff c.gdiff || fail "$name $b $s: deltas differ"
      [ "$mr" = "$mc" ] || fail "$name $b $s: digests $mr and $mc"
      for d in r c; do
        # Applied either way: the new file.
        rm -f out
        regina "$examples/apply.rexx" "$name.old" $d.gdiff out "$mr" > /dev/null 2>err.txt ||
          fail "apply.rexx $name $b $s $d: $(cat err.txt)"
        cmp -s out "$name.new" || fail "$name $b: $s-signed, $d-delta, REXX-applied: wrong result"
        rm -f out
        "$vortlin" patch -f "$name.old" $d.gdiff out --md4 "$mc" || fail "patch $name $b $s $d"
        cmp -s out "$name.new" || fail "$name $b: $s-signed, $d-delta, CLI-applied: wrong result"
      done
    done
  done
done

# The quick comparison, both ways.
regina "$examples/delta.rexx" c.sig text.new rq.gdiff 1 > /dev/null
"$vortlin" delta --quick c.sig text.new cq.gdiff > /dev/null
cmp -s rq.gdiff cq.gdiff || fail "quick deltas differ"

# delta.rexx reports the generator's error; apply.rexx refuses a wrong MD4.
rc=0; regina "$examples/delta.rexx" text.new text.new x.gdiff 2>err.txt || rc=$?
[ $rc -eq 1 ] && grep -q "delta.rexx: ERROR" err.txt || fail "delta.rexx with a bad list: rc $rc $(cat err.txt)"
"$vortlin" signature text.old t.sig
"$vortlin" delta t.sig text.new t.gdiff > /dev/null
rc=0; regina "$examples/apply.rexx" text.old t.gdiff wrong 31d6cfe0d16ae931b73c59d7e0c089c0 2>err.txt || rc=$?
[ $rc -eq 1 ] && grep -q "the result's MD4 is" err.txt || fail "apply.rexx with a wrong MD4: rc $rc"
[ ! -e wrong ] && [ ! -e wrong.part ] || fail "apply.rexx left a file after a wrong MD4"

# The synchronisation demonstration on a real file and an edited copy.
mkdir sync
regina "$examples/sync.rexx" text.old text.new - sync > sync.txt 2>err.txt || fail "sync.rexx: $(cat err.txt)"
cmp -s sync/sync.out text.new || fail "sync.rexx did not rebuild the new file"
grep -q "^saved: .* bytes (.*% of the new file)" sync.txt || fail "sync.rexx report: $(cat sync.txt)"

finish road
