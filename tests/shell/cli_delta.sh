#!/usr/bin/env bash
# vortlin signature | delta | patch round trips over a table of file pairs
# and block sizes, the digest delta prints, the standard streams, and the
# refusals: a list that is not one.
. "${VORTLIN_SOURCE_DIR:?}/tests/shell/lib/common.sh"

# old/new pairs: name, then how to make new from old.
gen 200000 11 > base
: > empty
pair() {  # name old-file new-file
  cp "$2" "$1.old"
  cp "$3" "$1.new"
}
pair same base base
(head -c 1000 base; printf 'INSERTED'; tail -c +1001 base) > t && pair insert base t
(head -c 50000 base; tail -c +60001 base) > t && pair delete base t
(head -c 150000 base; gen 10 12; tail -c +150011 base) > t && pair overwrite base t
(tail -c 100000 base; head -c 100000 base) > t && pair swap base t
gen 5000 13 > t && pair from-empty empty t
pair to-empty base empty
pair both-empty empty empty
tail -c 77 base > t && pair last-block base t
gen 100000 14 > t && pair unrelated base t

for name in same insert delete overwrite swap from-empty to-empty both-empty last-block unrelated; do
  for b in 64 1000 ""; do
    rm -f s d r
    "$vortlin" signature -f ${b:+-b $b} "$name.old" s
    digest=$("$vortlin" delta -f s "$name.new" d) || { fail "delta $name $b"; continue; }
    [ "$digest" = "$("$vortlin" md4 "$name.new" | cut -c1-32)" ] || fail "$name $b: delta printed $digest"
    "$vortlin" patch -f "$name.old" d r --md4 "$digest" || fail "patch $name $b"
    cmp -s r "$name.new" || fail "$name $b: wrong result"
    # --quick gives the same here (no 4-byte digest collisions in these files).
    "$vortlin" delta -f --quick s "$name.new" dq > /dev/null
    cmp -s d dq || fail "$name $b: --quick delta differs"
  done
done

# An unchanged file costs one COPY command.
"$vortlin" signature -f -b 1000 same.old s
"$vortlin" delta -f s same.new d > /dev/null
[ "$(od -An -tx1 d | tr -d ' \n')" = "d1ffd1ff04fb000000030d4000" ] || fail "same file: $(od -An -tx1 d)"

# Standard streams: the list from stdin, NEW from stdin, the delta to
# stdout (the digest then goes to standard error).
"$vortlin" signature -f -b 1000 insert.old s
"$vortlin" delta -f s insert.new d > dig1
"$vortlin" delta - insert.new d2 < s > dig2
cat insert.new | "$vortlin" delta s - d3 > dig3
"$vortlin" delta s insert.new - > d4 2> dig4
for i in 2 3 4; do
  cmp -s d "d$i" || fail "delta through standard streams ($i)"
  cmp -s dig1 "dig$i" || fail "digest through standard streams ($i)"
done
rc=0; "$vortlin" delta - - d5 < s 2> err.txt || rc=$?
[ $rc -eq 2 ] && grep -q "cannot both be standard input" err.txt || fail "both stdin: rc $rc"

# Refusals: exit code, message, no delta left.
rc=0; "$vortlin" delta insert.new insert.new d6 2> err.txt || rc=$?
[ $rc -eq 4 ] && grep -q "insert.new: not a signature list" err.txt || fail "bad list: rc $rc $(cat err.txt)"
[ ! -e d6 ] || fail "bad list left a delta"
printf 'short' > tiny
rc=0; "$vortlin" delta tiny insert.new d6 2> err.txt || rc=$?
[ $rc -eq 4 ] || fail "short list: rc $rc"
rc=0; "$vortlin" delta s missing d6 2> err.txt || rc=$?
[ $rc -eq 3 ] && grep -q "missing: No such file or directory" err.txt || fail "missing NEW: rc $rc"
[ -z "$(ls -A | grep vortlin-)" ] || fail "temporary files left: $(ls -A | grep vortlin-)"

finish cli_delta
