#!/usr/bin/env bash
# examples/sign.rexx and `vortlin signature` write the same list, byte for
# byte, for every file and block size here, with and without a block size;
# sign.rexx also works as a routine and reports its errors.
. "${VORTLIN_SOURCE_DIR:?}/tests/shell/lib/common.sh"
sign=${VORTLIN_SOURCE_DIR:?}/examples/sign.rexx

: > empty
printf 'x' > one
gen 1000 01 > k1
gen 70001 02 > k70
gen 300000 03 > k300
cp /usr/bin/regina binary 2>/dev/null || gen 50000 04 > binary

for f in empty one k1 k70 k300 binary; do
  for b in 1 63 64 700 1000 65536 ""; do
    [ "$b" = 1 ] && [ "$(stat -c %s $f)" -gt 2000 ] && continue   # one block per byte: only small files
    rm -f r.sig c.sig
    regina "$sign" "$f" r.sig $b 2>err.txt || fail "sign.rexx $f $b: $(cat err.txt)"
    "$vortlin" signature -f ${b:+-b $b} "$f" c.sig || fail "vortlin signature $f $b"
    cmp -s r.sig c.sig || fail "lists differ for $f, block size ${b:-default}"
  done
done

# Called as a routine it returns the block count, or an ERROR text.
cat > call.rexx <<EOF
options NOEXT_COMMANDS_AS_FUNCS
call value 'REGINA_MACROS', '${VORTLIN_SOURCE_DIR}/examples', 'ENVIRONMENT'
call 'sign.rexx' 'k1', 'routine.sig', 100
if result \\= 10 then do; say 'count' result; exit 1; end
call 'sign.rexx' 'no-such-file', 'x.sig', 100
if result \\== 'ERROR no-such-file: No such file or directory' then do; say 'missing file:' result; exit 1; end
call 'sign.rexx' 'k1', 'x.sig', 0
if result \\== "ERROR bad block size: '0' (a whole number from 1 to 9999999)" then do; say 'size 0:' result; exit 1; end
exit 0
EOF
regina "$PWD/call.rexx" || fail "sign.rexx as a routine"
"$vortlin" signature -f -b 100 k1 c.sig
cmp -s routine.sig c.sig || fail "routine list differs"

# A block size in any form REXX gives a whole number goes into the header
# in plain digits; a fraction is refused and leaves no list.
for pair in 64.0:64 6.4E1:64 1e2:100 +8:8 0064:64; do
  rm -f r.sig c.sig
  regina "$sign" k1 r.sig "${pair%%:*}" 2>err.txt || fail "sign.rexx block size ${pair%%:*}: $(cat err.txt)"
  "$vortlin" signature -b "${pair##*:}" k1 c.sig
  cmp -s r.sig c.sig || fail "block size ${pair%%:*}: list differs from -b ${pair##*:}"
done
rc=0; regina "$sign" k1 x.sig 64.5 2>err.txt || rc=$?
[ $rc -eq 1 ] && grep -q "whole number" err.txt || fail "sign.rexx block size 64.5: rc $rc"
[ ! -e x.sig ] && [ ! -e x.sig.part ] || fail "a refused block size left a list"

# As a command: exit 1 and a message.
rc=0; regina "$sign" no-such-file x.sig 100 2>err.txt || rc=$?
[ $rc -eq 1 ] && grep -qx "sign.rexx: no-such-file: No such file or directory" err.txt || fail "sign.rexx missing file: rc $rc, $(cat err.txt)"
rc=0; regina "$sign" k1 x.sig abc 2>err.txt || rc=$?
[ $rc -eq 1 ] && grep -q "whole number" err.txt || fail "sign.rexx bad block size: rc $rc"

finish signatures
