#!/usr/bin/env bash
# A delta written where a DATA length cannot be filled in afterwards (a
# pipe, /dev/null), with unmatched stretches a few MiB longer than the
# 1 MiB the scan holds: the stretch is read back from NEW, or spilled to an
# unnamed temporary file when NEW is a pipe too. The delta is byte for
# byte the one written to a file, from vortlin delta and from
# RX_RSYNC_GDIFF (regina, and ooRexx when at hand); nothing is left in
# $TMPDIR; a $TMPDIR that cannot take the spill is a clean I/O error.
# Memory is the benchmark's business (scripts/bench.sh).
. "${VORTLIN_SOURCE_DIR:?}/tests/shell/lib/common.sh"

gen 65536 31 > old
{ head -c 16384 old; gen 3145728 32; part old 16384 16384; gen 2621440 33; tail -c +40961 old; gen 1500000 34; } > new
"$vortlin" signature -b 1024 old sig
want=$("$vortlin" delta sig new d.gdiff)
"$vortlin" patch old d.gdiff r.bin > /dev/null && cmp -s r.bin new || fail "the delta does not rebuild NEW"

mkdir tmp
# name|command whose standard output is the delta
cases=(
  "NEW a file, DELTA a pipe|\"\$vortlin\" delta sig new -"
  "NEW a pipe, DELTA a pipe|cat new | \"\$vortlin\" delta sig - -"
  "NEW standard input from a file, DELTA a pipe|\"\$vortlin\" delta sig - - < new"
)
for c in "${cases[@]}"; do
  name=${c%%|*}
  rc=0
  got=$(TMPDIR=$work/tmp bash -c "set -o pipefail; vortlin=$vortlin; ${c#*|} 2>digest.txt | cat > p.gdiff") || rc=$?
  [ $rc -eq 0 ] || fail "$name: rc $rc ($(cat digest.txt))"
  [ "$(cat digest.txt)" = "$want" ] || fail "$name: digest $(cat digest.txt), expected $want"
  cmp -s p.gdiff d.gdiff || fail "$name: the delta differs from the one written to a file"
  [ -z "$(ls -A tmp)" ] || fail "$name: left in \$TMPDIR: $(ls -A tmp)"
done
got=$(cat new | TMPDIR=$work/tmp "$vortlin" delta sig - /dev/null 2>&1) || fail "NEW a pipe, DELTA /dev/null: rc $?"
[ "$got" = "$want" ] || fail "NEW a pipe, DELTA /dev/null: $got"

# A $TMPDIR that is missing: the spill fails cleanly, the delta gets no end command.
rc=0
cat new | TMPDIR=$work/missing "$vortlin" delta sig - - 2>err.txt | cat > x.gdiff || rc=$?
[ $rc -eq 3 ] || fail "spill into a missing \$TMPDIR: rc $rc, expected 3"
grep -qF "temporary file for an unmatched stretch: No such file or directory" err.txt ||
  fail "spill into a missing \$TMPDIR: $(cat err.txt)"
[ "$(tail -c 1 x.gdiff | od -An -tx1 | tr -d ' ')" != 00 ] || fail "an abandoned delta ends with the end command"

# RX_RSYNC_GDIFF into a pipe (its standard output); the answer into a file.
cat > delta.rexx <<'EOF'
options NOEXT_COMMANDS_AS_FUNCS
parse arg new sig answer .
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then
  if RxFuncQuery('VortlinLoad') <> 0 then exit 2
call VortlinLoad
list = charin(sig, 1, chars(sig))
call lineout answer, RX_RSYNC_GDIFF(new, list, '/dev/stdout')
call lineout answer
exit 0
EOF
rexx_interpreters
for rexx in "${interpreters[@]}"; do
  rm -f answer.txt
  "$rexx" "$work/delta.rexx" new sig answer.txt | cat > rx.gdiff || fail "$rexx: rc $?"
  [ "$(cat answer.txt)" = "OK $want" ] || fail "RX_RSYNC_GDIFF into a pipe under $rexx: $(cat answer.txt)"
  cmp -s rx.gdiff d.gdiff || fail "RX_RSYNC_GDIFF into a pipe under $rexx: the delta differs from the file's"
done

finish unmatched_pipe
