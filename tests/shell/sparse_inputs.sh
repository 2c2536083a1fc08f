#!/usr/bin/env bash
# Sparse inputs past 4 GiB: signing, the delta and the whole-file MD4 read
# a file's holes as zeros without reading them, and give exactly the bytes
# they give for the same content read through a pipe (every byte read):
# vortlin signature, delta and md4, RX_RSYNC_SIGNATURE and RX_FILE_MD4;
# patch --in-place reads the holes of FILE as zeros too.
# Data begins and ends at offsets no block size divides, one stretch
# straddles 2^32, and the file ends in a hole a block does not fill.
. "${VORTLIN_SOURCE_DIR:?}/tests/shell/lib/common.sh"

size=$((4294967296 + 300000 + 17))
if ! truncate -s "$size" sp 2>/dev/null; then
  echo "sparse_inputs: no sparse files here; not tried"
  exit 0
fi
put() { gen "$2" "$3" | dd of=sp bs=1M oflag=seek_bytes seek="$1" conv=notrunc status=none; }
put 12345 102400 00112233445566778899aabbccddeeff
put $((3221225472 + 1)) 4096 0102030405060708090a0b0c0d0e0f10
put $((4294967296 - 5000)) 10000 a0a1a2a3a4a5a6a7a8a9aaabacadaeaf
put $((size - 299000)) 3000 f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff

for b in 4000 65600; do
  "$vortlin" signature -q -b $b sp sp$b.sig || fail "signature -b $b: rc $?"
  cat sp | "$vortlin" signature -q -b $b - pipe$b.sig || fail "signature -b $b of a pipe: rc $?"
  cmp -s sp$b.sig pipe$b.sig || fail "signature -b $b: the sparse file's list differs from the pipe's"
done

want=$(cat sp | "$vortlin" md4 - | cut -d' ' -f1)
got=$("$vortlin" md4 sp | cut -d' ' -f1)
[ "$got" = "$want" ] || fail "md4 of the sparse file $got, of the pipe $want"

# OLD: the first MiB with an edit, so that the delta has COPY and DATA.
part sp 0 1048576 > old
printf 'edit' | dd of=old bs=1 seek=20000 conv=notrunc status=none
"$vortlin" signature -q -b 4000 old old.sig
d1=$("$vortlin" delta -q old.sig sp sp.gdiff) || fail "delta of the sparse file: rc $?"
d2=$(cat sp | "$vortlin" delta -q old.sig - pipe.gdiff) || fail "delta of a pipe: rc $?"
[ "$d1" = "$want" ] && [ "$d2" = "$want" ] || fail "delta digests $d1 and $d2, the file's $want"
cmp -s sp.gdiff pipe.gdiff || fail "the sparse file's delta differs from the pipe's"
rebuilt=$("$vortlin" patch -q old sp.gdiff - | "$vortlin" md4 - | cut -d' ' -f1)
[ "$rebuilt" = "$want" ] || fail "patched result has MD4 $rebuilt, NEW $want"

cat > rx.rexx <<'REXX'
options NOEXT_COMMANDS_AS_FUNCS
parse arg file out .
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then
  if RxFuncQuery('VortlinLoad') <> 0 then exit 2
call VortlinLoad
say RX_FILE_MD4(file)
call charout out, RX_RSYNC_SIGNATURE(file, 65600)
call charout out
exit 0
REXX
rx=$(regina ./rx.rexx sp rx.sig 2>err.txt) || fail "RX_FILE_MD4, RX_RSYNC_SIGNATURE: $(cat err.txt)"
[ "$rx" = "$want" ] || fail "RX_FILE_MD4 gave $rx, the pipe's MD4 $want"
cmp -s rx.sig sp65600.sig || fail "RX_RSYNC_SIGNATURE's list differs from vortlin signature's"

# The holes are not read: the bytes a command reads (rchar of /proc/PID/io,
# which counts its children once they end) stay far below the file's size,
# where the file system tells holes (SEEK_DATA finds none in an empty file).
truncate -s 1M empty
if [ -r /proc/self/io ] && ! perl -e 'open(my $f, "<", $ARGV[0]) or die; exit(defined sysseek($f, 0, 3) ? 0 : 1)' empty; then
  reads() { bash -c '"$@" > /dev/null; sed -n "s/^rchar: //p" /proc/$$/io' _ "$@"; }
  limit=$((64 << 20))
  for cmd in "$vortlin signature -q -f -b 4000 sp s.sig" "$vortlin md4 sp" \
             "$vortlin delta -q -f old.sig sp d.gdiff" "regina ./rx.rexx sp rx2.sig"; do
    n=$(reads $cmd)
    [ "$n" -lt "$limit" ] || fail "$cmd read $n bytes of a file of $size with 120 KiB of data"
  done
  # A patch in place reads FILE twice (the check, then the writing), its
  # holes as zeros both times.
  cp --sparse=always sp ip
  cp --sparse=always sp ipnew
  printf 'in place' | dd of=ipnew bs=1 seek=3221225472 conv=notrunc status=none
  "$vortlin" signature -q -b 65600 ip ip.sig
  ipmd4=$("$vortlin" delta -q --in-place ip.sig ipnew ip.gdiff) || fail "delta --in-place of the sparse file: rc $?"
  n=$(reads "$vortlin" patch -q --in-place --md4 "$ipmd4" ip ip.gdiff)
  [ "$n" -lt "$limit" ] || fail "patch --in-place read $n bytes of a file of $size with 120 KiB of data"
  cmp -s ip ipnew || fail "patch --in-place of the sparse file: not NEW"
else
  echo "sparse_inputs: this file system tells no holes; the bytes read are not checked"
fi

finish sparse_inputs
