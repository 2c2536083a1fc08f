#!/usr/bin/env bash
# patch --in-place refuses before anything is written: each case's exit
# code and message, FILE byte for byte as it was and no journal left. A
# journal of another patch is refused with what to do, and the patch it
# records is then finished. RX_GDIFF_PATCH with mode I answers the same.
. "${VORTLIN_SOURCE_DIR:?}/tests/shell/lib/common.sh"

gen 33554432 0b > old
perl -e '
  open(my $f, "<", "old") or die; binmode $f; local $/; my $b = <$f>;
  substr($b, 1000000, 4096) = "x" x 4096;
  substr($b, 20000000, 0) = "inserted" x 100;
  open(my $o, ">", "new") or die; binmode $o; print $o $b;'
"$vortlin" signature old old.sig
md4=$("$vortlin" delta --in-place old.sig new in.gdiff)
cp new new2
printf 'Y' | dd of=new2 bs=1 seek=3000000 conv=notrunc status=none
"$vortlin" delta --in-place old.sig new2 in2.gdiff > /dev/null
"$vortlin" delta old.sig new plain.gdiff > /dev/null
other=$(printf '%032d' 1)
head -c 100 in.gdiff > cut.gdiff
printf '\xd1\xff\xd1\xff\x04\xfe\x00\x00\x00\x00\x7f\x00\x00\x00\x00' > past.gdiff  # COPY past the end
cp old changed
printf 'X' | dd of=changed bs=1 seek=5000000 conv=notrunc status=none  # inside a COPY
mkdir folder

# exit code | message part | FILE | arguments after FILE
cp old file
while IFS="|" read -r code part file args; do
  [ -n "$code" ] || continue
  if [ -f "$file" ]; then cp -p "$file" before; fi
  # shellcheck disable=SC2086
  expect "$code" "$part" -- "$vortlin" patch --in-place $args
  if [ -f "$file" ]; then cmp -s "$file" before || fail "$args: $file was changed"; fi
  [ ! -e "$file.vortlin-journal" ] || fail "$args: a journal was left"
  rm -f before
done <<CASES
2|needs the MD4 digest|file|file in.gdiff
2|an MD4 digest has 32 hexadecimal digits|file|--md4 12345 file in.gdiff
2|takes FILE and DELTA only|file|--md4 $md4 file in.gdiff new
2|reads named files only|file|--md4 $md4 file -
3|none: No such file|none|--md4 $md4 none in.gdiff
3|is a directory|folder|--md4 $md4 folder in.gdiff
3|missing.gdiff: No such file|file|--md4 $md4 file missing.gdiff
4|make it with \`vortlin delta --in-place\`|file|--md4 $md4 file plain.gdiff
4|truncated delta|file|--md4 $md4 file cut.gdiff
4|past the end of the old file|file|--md4 $md4 file past.gdiff
5|file left unchanged|file|--md4 $other file in.gdiff
5|changed left unchanged|changed|--md4 $md4 changed in.gdiff
CASES
# Without --in-place, NEW left out is standard output: FILE stays as it was.
"$vortlin" patch -q --md4 "$md4" file in.gdiff > out.std || fail "patch to standard output failed"
cmp -s out.std new || fail "patch to standard output: not NEW"
cmp -s file old || fail "patch without NEW: file was changed"

# A journal of another patch: made by killing a run as soon as FILE is
# first written (its first step is then whole in the journal), then met
# with another digest and another delta.
made=0
for try in $(seq 1 20); do
  cp old file
  was=$(stat -c %y file)
  "$vortlin" patch --in-place --fsync --md4 "$md4" file in.gdiff 2>/dev/null &
  pid=$!
  while kill -0 "$pid" 2>/dev/null && [ "$(stat -c %y file)" = "$was" ]; do :; done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ -s file.vortlin-journal ]; then made=1; break; fi
done
if [ "$made" = 1 ]; then
  cp file before
  expect 2 "records an unfinished patch in place of file" -- "$vortlin" patch --in-place --md4 "$other" file in.gdiff
  grep -qF "finish it by running that patch again" err.txt || fail "another digest: no road given: $(cat err.txt)"
  expect 2 "with another delta" -- "$vortlin" patch --in-place --md4 "$md4" file in2.gdiff
  cmp -s file before || fail "a journal of another patch: FILE was changed"
  "$vortlin" patch --in-place --md4 "$md4" file in.gdiff || fail "finishing the recorded patch: rc $?"
  cmp -s file new || fail "finishing the recorded patch: FILE is not NEW"
  [ ! -e file.vortlin-journal ] || fail "finishing the recorded patch: the journal is left"
else
  echo "in_place_refusals: no run was caught with its journal; that case was not tried"
fi

# Run again on NEW: already the result, nothing written.
"$vortlin" patch --in-place --md4 "$md4" file in.gdiff || fail "on NEW itself: rc $?"
cmp -s file new || fail "on NEW itself: FILE changed"

# RX_GDIFF_PATCH and RX_RSYNC_GDIFF with mode I.
cat > rx.rexx <<'REXX'
options NOEXT_COMMANDS_AS_FUNCS
parse arg md4 .
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then
  if RxFuncQuery('VortlinLoad') <> 0 then exit 2
call VortlinLoad
say RX_RSYNC_GDIFF('new', charin('old.sig', 1, chars('old.sig')), 'rx.gdiff', , 'i')
say RX_GDIFF_PATCH('file', 'plain.gdiff', 'file', md4, , 'I')
say RX_GDIFF_PATCH('file', 'rx.gdiff', 'file', md4, , 'IF')
REXX
cp old file
regina "$work/rx.rexx" "$md4" > rx.txt || fail "rx.rexx: rc $?"
sed -n 1p rx.txt | grep -qx "OK $md4" || fail "RX_RSYNC_GDIFF mode I: $(sed -n 1p rx.txt)"
cmp -s rx.gdiff in.gdiff || fail "RX_RSYNC_GDIFF mode I and delta --in-place differ"
sed -n 2p rx.txt | grep -qF 'make it with `vortlin delta --in-place`' || fail "RX_GDIFF_PATCH of a plain delta: $(sed -n 2p rx.txt)"
sed -n 3p rx.txt | grep -qx "OK $md4" || fail "RX_GDIFF_PATCH mode IF: $(sed -n 3p rx.txt)"
cmp -s file new || fail "RX_GDIFF_PATCH mode IF: FILE is not NEW"

finish in_place_refusals
