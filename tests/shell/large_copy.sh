#!/usr/bin/env bash
# NEW holding more than 2,147,483,647 bytes of OLD unchanged and in order:
# the COPY run is written as commands of at most that many bytes (the GDIFF
# length field is signed 32-bit). Sparse OLD files whose 1 MiB block k
# starts with the 8-byte big-endian counter k (the rest zeros), block size
# 1,048,576:
#   - NEW == OLD of 4,300,000,000 bytes (past 2^32),
#   - NEW == OLD of 2,500,000,000 bytes (past 2^31) and one line appended.
# The delta from vortlin delta equals RX_RSYNC_GDIFF's, and rebuilds NEW
# through vortlin patch and RX_GDIFF_PATCH (under regina, and ooRexx when
# at hand), with and without the digest. Every rebuilt NEW goes through a
# pipe into an MD4, so nothing of gigabytes is written to disk.
. "${VORTLIN_SOURCE_DIR:?}/tests/shell/lib/common.sh"
examples=${VORTLIN_SOURCE_DIR}/examples

if ! truncate -s 1G probe 2>/dev/null; then
  echo "large_copy: no sparse files here; not tried"
  exit 0
fi
rm -f probe

rexx_interpreters

# RX_GDIFF_PATCH(old, delta, '/dev/stdout' [, md4]): NEW to standard
# output (a pipe here), the answer into the file named last.
cat > patch.rexx <<'EOF'
options NOEXT_COMMANDS_AS_FUNCS
parse arg old delta md4 answer .
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then
  if RxFuncQuery('VortlinLoad') <> 0 then exit 2
call VortlinLoad
if md4 = '-' then r = RX_GDIFF_PATCH(old, delta, '/dev/stdout')
else r = RX_GDIFF_PATCH(old, delta, '/dev/stdout', md4)
call lineout answer, r
call lineout answer
if word(r, 1) \== 'OK' then exit 1
exit 0
EOF

# make_old NAME SIZE: sparse, block k of 1 MiB starting with counter k.
make_old() {
  truncate -s "$2" "$1"
  perl -e 'open(my $f, "+<", $ARGV[0]) or die; for (my $k = 0; $k * 1048576 < $ARGV[1]; ++$k) {
             seek($f, $k * 1048576, 0); print $f pack("Q>", $k) }' "$1" "$2"
}

# COPY commands of the delta (after the 5-byte header), as "command position length".
copies() {
  perl -e 'local $/; open(my $f, "<", $ARGV[0]) or die; my $d = <$f>; my $i = 5;
    my %w = (249 => [2,1], 250 => [2,2], 251 => [2,4], 252 => [4,1], 253 => [4,2], 254 => [4,4], 255 => [8,4]);
    my $be = sub { my ($at, $n) = @_; my $v = 0; $v = $v * 256 + ord(substr($d, $at + $_, 1)) for 0 .. $n - 1; $v };
    while ($i < length $d) { my $c = ord(substr($d, $i++, 1)); last if $c == 0;
      if ($c <= 246) { $i += $c } elsif ($c == 247) { $i += 2 + $be->($i, 2) } elsif ($c == 248) { $i += 4 + $be->($i, 4) }
      else { my ($pw, $lw) = @{$w{$c}}; my $p = $be->($i, $pw); my $l = $be->($i + $pw, $lw); $i += $pw + $lw; print "$c $p $l\n" } }' "$1"
}

# check NAME OLD NEW EXPECTED-COPIES
check() {
  local name=$1 old=$2 new=$3 want_copies=$4
  rm -f old.sig d.gdiff rx.gdiff
  "$vortlin" signature -b 1048576 "$old" old.sig || { fail "$name: signature rc $?"; return; }
  local want
  want=$("$vortlin" delta old.sig "$new" d.gdiff) || { fail "$name: vortlin delta rc $?"; return; }
  local got_copies
  got_copies=$(copies d.gdiff | tr '\n' ';')
  [ "$got_copies" = "$want_copies" ] || fail "$name: COPY commands $got_copies, expected $want_copies"

  local rx
  rx=$(regina "$examples/delta.rexx" old.sig "$new" rx.gdiff 2>err.txt) || fail "$name: delta.rexx: $(cat err.txt)"
  [ "$rx" = "$want" ] || fail "$name: RX_RSYNC_GDIFF gave $rx, vortlin delta $want"
  cmp -s d.gdiff rx.gdiff || fail "$name: vortlin delta and RX_RSYNC_GDIFF deltas differ"

  local got
  for md4 in "" "--md4 $want"; do
    # shellcheck disable=SC2086
    got=$("$vortlin" patch $md4 "$old" d.gdiff - | "$vortlin" md4 - | cut -d' ' -f1) || fail "$name: patch $md4: rc $?"
    [ "$got" = "$want" ] || fail "$name: vortlin patch ${md4:-without --md4} rebuilt MD4 $got, NEW is $want"
  done
  for rexx in "${interpreters[@]}"; do
    for md4 in - "$want"; do
      got=$("$rexx" "$work/patch.rexx" "$old" d.gdiff "$md4" result.txt | "$vortlin" md4 - | cut -d' ' -f1) ||
        fail "$name: RX_GDIFF_PATCH under $rexx ($md4): $(cat result.txt 2>/dev/null)"
      [ "$(cat result.txt)" = "OK $want" ] || fail "$name: RX_GDIFF_PATCH under $rexx ($md4): $(cat result.txt)"
      [ "$got" = "$want" ] || fail "$name: RX_GDIFF_PATCH under $rexx ($md4) rebuilt MD4 $got, NEW is $want"
      rm -f result.txt
    done
  done
}

max=2147483647
# NEW == OLD past 2^32: two full commands and the rest, each beginning
# where the one before ended.
make_old old4 4300000000
check "4,300,000,000 bytes" old4 old4 "251 0 $max;254 $max $max;255 $((2 * max)) $((4300000000 - 2 * max));"
rm -f old4

# NEW == OLD past 2^31 and a line: one full command, the rest, then DATA
# for OLD's short last block with the line.
make_old old2 2500000000
cp --sparse=always old2 new2
echo "one more line" >> new2
whole=$((2500000000 / 1048576 * 1048576))
check "2,500,000,000 bytes and a line" old2 new2 "251 0 $max;254 $max $((whole - max));"

finish large_copy
