#!/usr/bin/env bash
# patch --in-place killed at random moments: 30 runs, each killed (SIGKILL)
# at a moment drawn from the length of an unbroken run, then the same
# command again, which finds the journal, finishes, and leaves exactly NEW
# and no journal. The same once with a sparse FILE past 4 GiB whose
# changes lie past 4 GiB, through RX_GDIFF_PATCH (mode I) after the kill:
# exactly NEW, holes kept (blocks on disk at most 1.1 times NEW's).
. "${VORTLIN_SOURCE_DIR:?}/tests/shell/lib/common.sh"

# OLD: 96 MiB; NEW: 40 scattered changes, an insertion at 30 MiB (all
# that follows is DATA in an in-place delta), a deletion, and 2 MiB of
# zeros.
gen 100663296 0a > old
perl -e '
  open(my $f, "<", "old") or die; binmode $f; local $/; my $b = <$f>;
  srand(7);
  for my $i (1 .. 40) { my $at = int(rand(length($b) - 70000)); substr($b, $at, 4096) = pack("N*", map { int(rand(2**32)) } 1 .. 1024) }
  substr($b, 60000000, 2097152) = "\0" x 2097152;
  substr($b, 31457280, 0) = "inserted " x 1000;
  substr($b, 80000000, 5000) = "";
  open(my $o, ">", "new") or die; binmode $o; print $o $b;'
"$vortlin" signature old old.sig
md4=$("$vortlin" delta --in-place old.sig new d.gdiff)

# The length of an unbroken run, in milliseconds.
cp old file
t0=$(date +%s%N)
"$vortlin" patch --in-place --md4 "$md4" file d.gdiff || fail "unbroken run: rc $?"
span=$(( ($(date +%s%N) - t0) / 1000000 + 1 ))
cmp -s file new || fail "unbroken run: FILE is not NEW"

killed_mid=0
for i in $(seq 1 30); do
  cp old file
  "$vortlin" patch --in-place --md4 "$md4" file d.gdiff 2>/dev/null &
  pid=$!
  ms=$(( RANDOM % span ))
  sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -e file.vortlin-journal ] && killed_mid=$((killed_mid + 1))
  rc=0
  "$vortlin" patch --in-place --md4 "$md4" file d.gdiff 2>err.txt || rc=$?
  [ "$rc" -eq 0 ] || fail "run $i (killed after $ms ms): the second run exited $rc: $(cat err.txt)"
  cmp -s file new || fail "run $i (killed after $ms ms): FILE is not NEW"
  [ ! -e file.vortlin-journal ] || fail "run $i (killed after $ms ms): the journal is left"
done
echo "in_place_kills: $killed_mid of 30 runs were killed with their journal on disk"

# Past 4 GiB, sparse: 4.5 GiB with data at 100 MiB and past 4 GiB.
if truncate -s 1G probe 2>/dev/null; then
  rm -f probe old file new d.gdiff old.sig
  size=4831838208
  truncate -s "$size" old
  gen 8388608 01 | dd of=old bs=1M seek=100 conv=notrunc iflag=fullblock status=none
  gen 8388608 02 | dd of=old bs=1M seek=4300 conv=notrunc iflag=fullblock status=none
  cp --sparse=always old new
  gen 1048576 03 | dd of=new bs=1M seek=4302 conv=notrunc iflag=fullblock status=none
  printf 'changed' | dd of=new bs=1 seek=4400000000 conv=notrunc status=none
  dd if=/dev/zero of=new bs=1M seek=4304 count=2 conv=notrunc status=none  # data turned to zeros
  truncate -s $((size - 12345)) new
  "$vortlin" signature -b 65536 old old.sig
  md4=$("$vortlin" delta --in-place old.sig new d.gdiff)
  cp --sparse=always old file
  cat > patch.rexx <<'REXX'
options NOEXT_COMMANDS_AS_FUNCS
parse arg file delta md4 .
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then
  if RxFuncQuery('VortlinLoad') <> 0 then exit 2
call VortlinLoad
say RX_GDIFF_PATCH(file, delta, file, md4, , 'I')
REXX
  "$vortlin" patch --in-place --md4 "$md4" file d.gdiff 2>/dev/null &
  pid=$!
  sleep 0.$((RANDOM % 10))
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  got=$(regina "$work/patch.rexx" file d.gdiff "$md4")
  [ "$got" = "OK $md4" ] || fail "past 4 GiB: RX_GDIFF_PATCH after a kill gave '$got'"
  [ "$("$vortlin" md4 file | cut -d' ' -f1)" = "$md4" ] || fail "past 4 GiB: FILE is not NEW"
  [ "$(stat -c %s file)" = "$(stat -c %s new)" ] || fail "past 4 GiB: FILE's length $(stat -c %s file)"
  [ ! -e file.vortlin-journal ] || fail "past 4 GiB: the journal is left"
  b=$(stat -c %b file) nb=$(stat -c %b new)
  [ "$b" -le $((nb * 11 / 10 + 8)) ] || fail "past 4 GiB: $b blocks on disk, NEW $nb"
fi

finish in_place_kills
