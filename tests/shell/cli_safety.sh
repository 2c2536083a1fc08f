#!/usr/bin/env bash
# vortlin never destroys a file: every swapped or repeated order of the
# arguments of signature, delta and patch leaves each input byte-identical,
# refusals say why with their exit code, and an in-place patch still works.
# Then: a killed patch leaves nothing beside NEW, a file-size limit, long
# names, dangling links, owners and modes, FIFOs and /dev/stdout as named
# outputs, failed writes to standard output, outputs left out (standard
# output, never a terminal), a delta whose digest cannot be printed, names
# md4 must escape.
. "${VORTLIN_SOURCE_DIR:?}/tests/shell/lib/common.sh"

note() { echo "note: $*"; }
# The folder's entries, hidden ones too, on one line.
entries() { ls -A "${1:-.}" | sort | tr '\n' ' '; }

chmod 755 "$work"  # for the case run as another user
# NEW is OLD's halves swapped and a tail: the delta applied to its own
# result gives something else.
gen 300000 00112233445566778899aabbccddeeff > old.bin
{ tail -c 150000 old.bin; head -c 150000 old.bin; gen 40000 ffeeddccbbaa99887766554433221100; } > new.bin
"$vortlin" signature -b 512 old.bin sig
md4=$("$vortlin" delta sig new.bin d.gdiff)
ln old.bin hard.bin
ln -s old.bin soft.bin
mkdir keep
cp -p old.bin new.bin sig d.gdiff keep/
sums() { md5sum old.bin new.bin sig d.gdiff; }
want_sums=$(sums)
: > err.txt; : > out.txt  # made by expect
want_entries=$(entries)

# ---- argument orders ----------------------------------------------------------
# exit code | part of the message | the arguments. Each runs in this folder,
# whose files must all be as they were afterwards.
while IFS='|' read -r code part args; do
  [ -n "$args" ] || continue
  # shellcheck disable=SC2086
  expect "$code" "$part" -- "$vortlin" $args
  [ "$(sums)" = "$want_sums" ] || fail "vortlin $args changed an input"
  [ "$(entries)" = "$want_entries" ] || fail "vortlin $args left: $(entries)"
  [ -L soft.bin ] || fail "vortlin $args replaced the link soft.bin"
done <<'EOF'
3|old.bin: is also an input|signature old.bin old.bin
3|old.bin: is also an input|signature -f old.bin old.bin
3|hard.bin: is also an input|signature -f old.bin hard.bin
3|soft.bin: is also an input|signature -f old.bin soft.bin
3|sig: already exists; use -f (--force)|signature old.bin sig
3|old.bin: already exists; use -f (--force)|signature sig old.bin
3|new.bin: is also an input|delta sig new.bin new.bin
3|new.bin: is also an input|delta -f sig new.bin new.bin
3|sig: is also an input|delta -f sig new.bin sig
3|hard.bin: is also an input|delta -f sig soft.bin hard.bin
3|d.gdiff: already exists; use -f (--force)|delta sig new.bin d.gdiff
3|new.bin: already exists; use -f (--force)|delta sig d.gdiff new.bin
4|not a signature list|delta new.bin sig out
4|not a signature list|delta -f d.gdiff new.bin old.bin
3|d.gdiff: is also an input|patch -f old.bin d.gdiff d.gdiff
3|new.bin: already exists; use -f (--force)|patch old.bin d.gdiff new.bin
2|needs --md4|patch old.bin d.gdiff old.bin
2|needs --md4|patch -f old.bin d.gdiff old.bin
2|needs --md4|patch -f old.bin d.gdiff hard.bin
3|old.bin: already exists; use -f (--force)|patch old.bin d.gdiff old.bin --md4 00000000000000000000000000000000
4|not a GDIFF delta|patch d.gdiff old.bin out
4|not a GDIFF delta|patch old.bin old.bin out
4|not a GDIFF delta|patch -f old.bin sig new.bin
EOF

# In place with --force and --md4: OLD becomes NEW (through a link too).
for name in old.bin soft.bin; do
  cp keep/old.bin old.bin
  "$vortlin" patch -f old.bin d.gdiff "$name" --md4 "$md4" 2> err.txt || fail "patch in place to $name: $(cat err.txt)"
  cmp -s old.bin new.bin || fail "patch in place to $name: wrong result"
  [ -L soft.bin ] || fail "patch in place to $name replaced the link"
  # Run again, the delta meets its own result: the digest check stops it.
  expect 5 "left unchanged" -- "$vortlin" patch -f old.bin d.gdiff "$name" --md4 "$md4"
  cmp -s old.bin new.bin || fail "a second patch in place changed the result"
done
cp -p keep/old.bin old.bin
rm -f hard.bin && ln old.bin hard.bin

# ---- a killed patch leaves nothing beside NEW ---------------------------------
if python3 -c 'import os; os.close(os.open(".", os.O_TMPFILE | os.O_WRONLY, 0o600))' 2> /dev/null; then
  mkdir killed
  printf 'earlier' > killed/new.bin
  mkfifo killed-delta
  for sig in KILL TERM USR1 ALRM; do
    exec 3<> killed-delta  # a writer that stays: the patch waits for more of the delta
    "$vortlin" patch -f old.bin killed-delta killed/new.bin 2> /dev/null &
    pid=$!
    # 16 MiB of DATA, then the delta stalls: NEW is being written when the signal comes.
    { printf '\xd1\xff\xd1\xff\x04\xf8\x01\x00\x00\x00'; head -c 16777216 /dev/zero; } >&3
    for _ in $(seq 1200); do  # until NEW is open (ends at once then; 2 minutes at most)
      ls -l /proc/$pid/fd 2> /dev/null | grep -q killed/ && break
      sleep 0.1
    done
    kill -"$sig" $pid
    wait $pid 2> /dev/null || true
    exec 3>&-
    # Without unnamed temporaries (the portable build), SIGKILL, which no
    # handler sees, leaves the named one: the documented exception.
    [ "${VORTLIN_PORTABLE:-}" = 1 ] && [ "$sig" = KILL ] && rm -f killed/.vtl??????
    [ "$(entries killed)" = "new.bin " ] || fail "SIG$sig during a patch left: $(entries killed)"
    [ "$(cat killed/new.bin)" = earlier ] || fail "SIG$sig during a patch changed NEW"
  done
  rm -rf killed killed-delta
else
  note "this file system has no O_TMPFILE: a killed patch leaves its temporary file, not tried"
fi

# ---- a file-size limit ----------------------------------------------------------
printf 'earlier' > limited
for args in "signature -b 16 -f old.bin limited" "delta -f sig new.bin limited" "patch -f old.bin d.gdiff limited"; do
  rc=0
  # shellcheck disable=SC2086
  (ulimit -f 16; "$vortlin" $args > /dev/null 2> err.txt) || rc=$?
  [ $rc -eq 3 ] && grep -q "^vortlin: limited: .*File too large" err.txt ||
    fail "vortlin $args under ulimit -f: exit $rc, $(cat err.txt)"
  [ "$(cat limited)" = earlier ] || fail "vortlin $args under ulimit -f changed the earlier file"
done
rm limited

# ---- long names, dangling links ------------------------------------------------
long=$(printf 'n%.0s' $(seq 250))
for name in "$long" "${long}abcde"; do
  "$vortlin" signature -b 512 old.bin "$name" && cmp -s "$name" sig || fail "signature to a ${#name}-byte name"
  "$vortlin" patch -f old.bin d.gdiff "$name" && cmp -s "$name" new.bin || fail "patch to a ${#name}-byte name"
  rm -f "$name"
done
mkdir dangle
ln -s target dangle/link
ln -s ../dangle/target2 dangle/link2
"$vortlin" patch old.bin d.gdiff dangle/link || fail "patch to a dangling link"
"$vortlin" signature -b 512 old.bin dangle/link2 || fail "signature to a dangling link"
[ -L dangle/link ] && [ -L dangle/link2 ] || fail "a dangling link was replaced by a file"
cmp -s dangle/target new.bin || fail "patch through a dangling link: wrong result"
cmp -s dangle/target2 sig || fail "signature through a dangling link: wrong result"
rm -rf dangle

# ---- modes and owners ----------------------------------------------------------
mkdir modes
"$vortlin" signature old.bin modes/s
chmod 640 modes/s
"$vortlin" signature -f -b 1024 old.bin modes/s
[ "$(stat -c %a modes/s)" = 640 ] || fail "a replaced file's mode became $(stat -c %a modes/s)"
(umask 077; "$vortlin" signature old.bin modes/fresh)
[ "$(stat -c %a modes/fresh)" = 600 ] || fail "a new file under umask 077 has mode $(stat -c %a modes/fresh)"
if [ "$(id -u)" -eq 0 ] && command -v setpriv > /dev/null; then
  cp new.bin modes/setid
  chown 1234:5678 modes/setid
  chmod 6755 modes/setid
  "$vortlin" patch -f old.bin d.gdiff modes/setid
  [ "$(stat -c '%u:%g %a' modes/setid)" = "1234:5678 6755" ] || fail "root replacing: $(stat -c '%u:%g %a' modes/setid)"
  # Another user cannot keep root's ownership: no set-ID bits on its file.
  chown 0:0 modes/setid
  chmod 777 modes
  chmod 644 old.bin d.gdiff
  setpriv --reuid=65534 --regid=65534 --clear-groups "$vortlin" patch -f old.bin d.gdiff modes/setid 2> err.txt ||
    fail "patch as user 65534: $(cat err.txt)"
  [ "$(stat -c '%u %a' modes/setid)" = "65534 755" ] || fail "user 65534 replacing: $(stat -c '%u %a' modes/setid)"
else
  note "not root: owners and set-ID bits not tried"
fi
rm -rf modes

# ---- FIFOs and /dev/stdout as named outputs ------------------------------------
mkfifo fifo
# No reader comes: the tool waits for one until a signal ends it (a
# background job of a script ignores SIGINT, so SIGTERM and SIGHUP here).
for sig in TERM HUP; do
  timeout 120 "$vortlin" signature -f old.bin fifo 2> err.txt &
  pid=$!
  sleep 0.2
  kill -$sig $pid
  rc=0
  wait $pid || rc=$?
  [ $rc -ne 124 ] && [ $rc -ge 128 ] || fail "signature to a FIFO without a reader, SIG$sig: exit $rc, $(cat err.txt)"
done
# OLD as a file and as a pipe; the reader started before or after the tool.
for feed in "" "cat old.bin |"; do
  src=old.bin
  [ -z "$feed" ] || src=-
  for order in reader-first tool-first; do
    rm -f from-fifo
    rc=0
    if [ $order = reader-first ]; then
      timeout 120 cat fifo > from-fifo &
      timeout 120 sh -c "$feed \"\$0\" signature -b 512 $src fifo" "$vortlin" 2> err.txt || rc=$?
      wait $!
    else
      timeout 120 sh -c "$feed \"\$0\" signature -b 512 $src fifo" "$vortlin" 2> err.txt &
      timeout 120 cat fifo > from-fifo
      wait $! || rc=$?
    fi
    [ $rc -eq 0 ] || fail "$feed signature to a FIFO, $order: $(cat err.txt)"
    cmp -s from-fifo sig || fail "$feed signature to a FIFO, $order: a different list"
  done
  sh -c "$feed \"\$0\" signature -b 512 $src /dev/stdout" "$vortlin" | cat > from-stdout ||
    fail "$feed signature to /dev/stdout"
  cmp -s from-stdout sig || fail "$feed signature to /dev/stdout: a different list"
done
rm -f fifo from-fifo from-stdout

# ---- failed writes to standard output --------------------------------------------
if [ -w /dev/full ]; then
  for args in "md4 old.bin" "adler32 old.bin" "signature old.bin -" "delta -f sig new.bin d2" "delta sig new.bin -" \
              "patch old.bin d.gdiff -" "--version"; do
    # shellcheck disable=SC2086
    expect 3 "" -- sh -c '"$0" "$@" > /dev/full' "$vortlin" $args
    grep -q "standard output\|No space left" err.txt || fail "vortlin $args > /dev/full: $(cat err.txt)"
  done
  rm -f d2
fi

# ---- an output left out is standard output, never a terminal ---------------------
# The same bytes as the named forms, to a file and through a pipe; the
# delta's digest on standard error.
"$vortlin" signature -b 512 old.bin > left.sig || fail "signature OLD > SIGFILE: exit $?"
cmp -s left.sig sig || fail "signature OLD > SIGFILE: a different list"
"$vortlin" signature -b 512 - < old.bin | cat > left.sig || fail "signature - | cat: exit $?"
cmp -s left.sig sig || fail "signature - | cat: a different list"
"$vortlin" delta sig new.bin > left.gdiff 2> left.md4 || fail "delta SIGFILE NEW > DELTA: exit $?"
cmp -s left.gdiff d.gdiff || fail "delta SIGFILE NEW > DELTA: a different delta"
[ "$(cat left.md4)" = "$md4" ] || fail "delta SIGFILE NEW > DELTA: digest on standard error: $(cat left.md4)"
"$vortlin" delta sig new.bin 2> /dev/null | cat > left.gdiff || fail "delta SIGFILE NEW | cat: exit $?"
"$vortlin" patch old.bin left.gdiff --md4 "$md4" > left.new || fail "patch OLD DELTA > NEW: exit $?"
cmp -s left.new new.bin || fail "patch OLD DELTA > NEW: a different result"
# Standard output that is OLD or an input is refused as a named one is.
cp old.bin left.old
expect 3 "standard output: is also an input" -- sh -c '"$0" patch left.old d.gdiff >> left.old' "$vortlin"
expect 3 "standard output: is also an input" -- sh -c '"$0" signature left.old >> left.old' "$vortlin"
cmp -s left.old old.bin || fail "an output left out that is OLD changed OLD"
rm -f left.sig left.gdiff left.md4 left.new left.old
if script -qec true /dev/null > /dev/null 2>&1; then
  while IFS='|' read -r args name; do
    out=$(script -qec "\"$vortlin\" $args; echo \"exit \$?\"" /dev/null < /dev/null | tr -d '\r')
    want="vortlin: standard output is a terminal: give $name or redirect it (vortlin ${args%% *} ... > $name)"
    [ "$out" = "$(printf '%s\nexit 2' "$want")" ] || fail "vortlin $args on a terminal: $out"
  done <<'EOF'
signature old.bin|SIGFILE
delta sig new.bin|DELTA
patch old.bin d.gdiff --md4 0123456789abcdef0123456789abcdef|NEW
EOF
else
  note "no script(1) here: an output left out on a terminal not checked"
fi

# ---- delta: NEW's digest cannot be printed ----------------------------------------
# Standard output closed, open for reading only or full: refused before
# DELTA is written (exit 3), and a DELTA that exists stays as it was; the
# digest's stream is standard error when the delta is standard output.
printf 'earlier delta' > d2.keep
while IFS='|' read -r redirect part; do
  for force in "" "-f"; do
    if [ -z "$force" ]; then rm -f d2; else cp d2.keep d2; fi
    expect 3 "$part" -- sh -c "\"\$0\" delta $force sig new.bin d2 $redirect" "$vortlin"
    if [ -z "$force" ]; then
      [ ! -e d2 ] || fail "delta with standard output $redirect left d2"
    else
      cmp -s d2 d2.keep || fail "delta -f with standard output $redirect changed d2"
    fi
  done
done <<'EOF'
>&-|standard output: Bad file descriptor (NEW's MD4 is printed there); nothing written
1<new.bin|standard output: Bad file descriptor (NEW's MD4 is printed there); nothing written
>/dev/full|standard output: No space left on device (NEW's MD4); d2 not written
EOF
rc=0
"$vortlin" delta sig new.bin - > d2 2>&- || rc=$?
[ "$rc" -eq 3 ] && [ ! -s d2 ] || fail "delta to standard output with standard error closed: exit $rc"
rm -f d2 d2.keep

# ---- names that md4 and adler32 escape as md5sum does ------------------------------
printf abc > "$(printf 'a\nb')"
printf abc > 'c\d'
[ "$("$vortlin" md4 "$(printf 'a\nb')" 'c\d')" = "$(printf '%s\n' \
  '\a448017aaf21d8525fc10ae87aa6729d  a\nb' '\a448017aaf21d8525fc10ae87aa6729d  c\\d')" ] ||
  fail "md4 escapes: $("$vortlin" md4 "$(printf 'a\nb')" 'c\d' 2>&1)"
[ "$("$vortlin" adler32 'c\d')" = '\024D0127  c\\d' ] || fail "adler32 escapes: $("$vortlin" adler32 'c\d')"

# ---- numbers, versions, quiet and stats --------------------------------------------
# -b VALUE | exit code | the list's size, or part of the message
while IFS='|' read -r b code want; do
  rc=0
  "$vortlin" signature -f -b "$b" old.bin s 2> err.txt || rc=$?
  [ $rc -eq "$code" ] || fail "-b $b: exit $rc"
  if [ "$code" -eq 0 ]; then
    [ "$(stat -c %s s)" = "$want" ] || fail "-b $b: a list of $(stat -c %s s) bytes"
  else
    grep -qF "$want" err.txt || fail "-b $b: $(cat err.txt)"
  fi
done <<'EOF'
010|0|600132
08|0|750132
0000512|0|11852
0x400|2|'0x400' is not a decimal number
1e3|2|'1e3' is not a decimal number
+5|2|'+5' is not a decimal number
0|2|'0' is not in range 1 to 9999999
10000000|2|'10000000' is not in range 1 to 9999999
EOF
rm -f s
for v in -V --version -v --verbose; do
  [ "$("$vortlin" $v)" = "$("$vortlin" --version)" ] || fail "vortlin $v"
done
# Not a terminal: no progress line, with or without -q; -s and -v give the summary.
"$vortlin" signature old.bin s1 2> err.txt && [ ! -s err.txt ] || fail "signature wrote on standard error: $(cat err.txt)"
"$vortlin" signature -q old.bin s2 2> err.txt && [ ! -s err.txt ] || fail "signature -q: $(cat err.txt)"
"$vortlin" signature -s old.bin s3 2> err.txt && grep -q "^vortlin: signature: read 300000 bytes .* blocks of " err.txt ||
  fail "signature -s: $(cat err.txt)"
"$vortlin" delta --stats sig new.bin d3 > /dev/null 2> err.txt &&
  grep -q "^vortlin: delta: wrote .* of delta, .*% of NEW" err.txt || fail "delta --stats: $(cat err.txt)"
"$vortlin" -v patch old.bin d.gdiff p3 2> err.txt && grep -q "^vortlin: patch: read .* of delta" err.txt ||
  fail "vortlin -v patch: $(cat err.txt)"
rm -f s1 s2 s3 d3 p3

# ---- --fsync flushes the file and its folder ----------------------------------------
if command -v strace > /dev/null && strace -f -qq -e trace=fsync true 2> /dev/null; then
  # LeakSanitizer (in a sanitizer build) cannot run under ptrace.
  ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=fsync,openat -o trace.txt "$vortlin" signature --fsync old.bin synced || fail "--fsync"
  [ "$(grep -c '^.*fsync(' trace.txt)" -ge 2 ] || fail "--fsync: file and folder not both flushed: $(grep fsync trace.txt)"
  rm -f trace.txt synced
else
  note "no strace here: --fsync's folder flush not checked"
fi

finish cli_safety
