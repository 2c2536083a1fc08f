#!/usr/bin/env bash
# The Windows stage of the test command: a MinGW-w64 cross-build run under
# wine and held to the Linux build's results.
#   tests/windows/run_stage.sh LINUX_BUILD WINDOWS_BUILD
# LINUX_BUILD has bin/vortlin and libVORTLIN.so; WINDOWS_BUILD is a built
# cross-build (bin/vortlin.exe, regina/ and oorexx/VORTLIN.DLL,
# tests/windows/). In order:
#   1. core_tests.exe, platform_tests.exe and frame_tests*.exe (CTest in
#      WINDOWS_BUILD);
#   2. command-line round trips: signature, delta, patch and md4 on files of
#      0 B, a few KiB, 1 MiB and 64 MiB, CRLF text and text with ^Z bytes,
#      block sizes default, 700 and 64, each output compared (cmp) with the
#      Linux tool's;
#      then each command through standard input and output, and past 4 GiB
#      (the MD4 of a 5 GiB sparse file, a COPY at 4.5 GiB);
#   3. the exit codes of failing commands, compared with the Linux tool's;
#   4. vortlin.exe delta 50 times on each of two files under timeout (a
#      hang fails the stage);
#   5. the host harness for each VORTLIN.DLL, its output compared with the
#      same table of calls run by regina against the Linux library;
#   6. Regina for Windows (regina.exe from VORTLIN_REGINA_WIN64, by default
#      ../shared/regina-win64 beside the sources) with the Regina DLL: the
#      REXX scripts that make sense on Windows, the Windows cases, the
#      README's load snippet with each DLL, every example on real files,
#      compared with Regina on Linux;
#   7. the zip of the package target: its files, and programs that need no
#      library beside them;
#   8. each VORTLIN.DLL's exports, compared with src/rexx/functions.def.
# Everything runs in one wine prefix inside WINDOWS_BUILD, with one wine
# server kept up for the whole stage. Exit status 0 when all passed.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 LINUX_BUILD WINDOWS_BUILD" >&2
  exit 2
fi
linux=$(cd "$1" && pwd)
win=$(cd "$2" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
tool=$linux/bin/vortlin
exe=$win/bin/vortlin.exe
tests=$win/tests/windows
for f in "$tool" "$exe" "$tests/host_harness.exe" "$linux/libVORTLIN.so"; do
  [ -e "$f" ] || { echo "run_stage: $f is missing (build both trees first)" >&2; exit 2; }
done

export WINEDEBUG=-all
export WINEPREFIX=$win/wineprefix
# No Mono or Gecko prompts when the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
stage_start=$SECONDS
step_start=$SECONDS
step() {
  echo "== windows: $* (at $((SECONDS - stage_start)) s)"
  step_start=$SECONDS
}

# One wine server for the whole stage: each program then starts in a
# fraction of the time a cold start takes. Stopped at the end, with every
# wine process of this prefix (no other uses it).
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
step "wine prefix"
wine cmd /c exit 0 >/dev/null 2>&1 || true
echo "   ready in $((SECONDS - step_start)) s"

# A Windows name for a file here (wine maps drive Z: to /).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# --- 1. The C++ tests -----------------------------------------------------
step "core and frame tests"
if ! ctest --test-dir "$win" --output-on-failure -j 2; then
  fail "core or frame tests under wine"
fi

# --- 2. Command-line round trips -------------------------------------------
work=$win/stage-work
rm -rf "$work"
mkdir -p "$work/in" "$work/lin" "$work/win"
cd "$work/in"

# Pseudo-random bytes, the same on every run: AES-CTR of zeros.
random_file() {  # NAME BYTES SEED
  head -c "$2" /dev/zero | openssl enc -aes-128-ctr -K "$(printf '%032x' "$3")" -iv 00000000000000000000000000000000 > "$1"
}
# NEW from OLD: a cut, an insertion, a deletion and an appended tail.
changed_file() {  # OLD NEW
  local size a b
  size=$(stat -c %s "$1")
  a=$((size / 3))
  b=$((size / 2))
  { head -c "$a" "$1"; printf 'INSERTED\r\n\032'; tail -c +"$((b + 1))" "$1"; printf 'the end\n'; } > "$2"
}

step "round-trip files"
: > empty.old
printf 'a new file from nothing\r\n' > empty.new
random_file small.old 5000 1
random_file mib.old $((1 << 20)) 2
random_file big.old $((64 << 20)) 3
awk 'BEGIN { for (i = 1; i <= 4000; i++) printf "line %d of a text with CRLF line ends\r\n", i }' > crlf.old
awk 'BEGIN { for (i = 1; i <= 4000; i++) printf "line %d\032 holds ^Z\032\032 and a lone LF\n", i }' > ctrlz.old
for f in small mib big crlf ctrlz; do changed_file $f.old $f.new; done
sets="empty small mib big crlf ctrlz"
echo "   made in $((SECONDS - step_start)) s"

# The Linux tool's outputs: the expected bytes.
step "expected outputs (Linux tool)"
cd "$work/lin"
for s in $sets; do
  for bs in default 700 64; do
    opt=()
    [ "$bs" = default ] || opt=(-b "$bs")
    "$tool" signature -q "${opt[@]}" ../in/$s.old $s.$bs.sig
    "$tool" delta -q $s.$bs.sig ../in/$s.new $s.$bs.gdiff > $s.$bs.digest
    "$tool" patch -q ../in/$s.old $s.$bs.gdiff $s.$bs.rebuilt --md4 "$(cut -c1-32 $s.$bs.digest)"
  done
  (cd ../in && "$tool" md4 $s.old $s.new) > $s.md4
done

# The Windows tool; its exit status in rc.
win_tool() {
  rc=0
  wine "$exe" "$@" || rc=$?
}

step "round trips under wine"
cd "$work/win"
trips=0
for s in $sets; do
  for bs in default 700 64; do
    opt=()
    [ "$bs" = default ] || opt=(-b "$bs")
    t=$s.$bs
    win_tool signature -q "${opt[@]}" ../in/$s.old $t.sig
    if [ $rc -ne 0 ]; then
      fail "$t: signature exited $rc"
    elif ! cmp -s $t.sig ../lin/$t.sig; then
      fail "$t: signature differs"
    fi
    win_tool delta -q ../lin/$t.sig ../in/$s.new $t.gdiff > $t.digest
    if [ $rc -ne 0 ]; then
      fail "$t: delta exited $rc"
    elif ! cmp -s $t.gdiff ../lin/$t.gdiff; then
      fail "$t: delta differs"
    elif ! cmp -s $t.digest ../lin/$t.digest; then
      fail "$t: delta printed $(cat $t.digest), not $(cat ../lin/$t.digest)"
    fi
    win_tool patch -q ../in/$s.old ../lin/$t.gdiff $t.rebuilt --md4 "$(cut -c1-32 ../lin/$t.digest)"
    if [ $rc -ne 0 ]; then
      fail "$t: patch exited $rc"
    elif ! cmp -s $t.rebuilt ../in/$s.new; then
      fail "$t: patch did not rebuild NEW"
    fi
    trips=$((trips + 1))
  done
  rc=0
  (cd ../in && wine "$exe" md4 $s.old $s.new) > $s.md4 || rc=$?
  if [ $rc -ne 0 ]; then
    fail "$s: md4 exited $rc"
  elif ! cmp -s $s.md4 ../lin/$s.md4; then
    fail "$s: md4 printed $(cat $s.md4), not $(cat ../lin/$s.md4)"
  fi
done
echo "   $trips round trips in $((SECONDS - step_start)) s"

# Standard input and output carry bytes unchanged (no CRLF, ^Z is a byte):
# each command with - for a file, on the text files and the small one.
step "standard streams under wine"
for s in crlf ctrlz small; do
  t=$s.700
  rc=0
  wine "$exe" signature -b 700 - - < ../in/$s.old > $t.stdout.sig || rc=$?
  [ $rc -eq 0 ] && cmp -s $t.stdout.sig ../lin/$t.sig || fail "$s: signature - - (exit $rc) differs"
  rc=0
  wine "$exe" delta ../lin/$t.sig - - < ../in/$s.new > $t.stdout.gdiff 2> $t.stderr || rc=$?
  [ $rc -eq 0 ] && cmp -s $t.stdout.gdiff ../lin/$t.gdiff || fail "$s: delta to - (exit $rc) differs"
  rc=0
  wine "$exe" patch ../in/$s.old - - < ../lin/$t.gdiff > $t.stdout.new || rc=$?
  [ $rc -eq 0 ] && cmp -s $t.stdout.new ../in/$s.new || fail "$s: patch - - (exit $rc) differs"
  rc=0
  wine "$exe" md4 < ../in/$s.old > $s.stdin.md4 || rc=$?
  [ $rc -eq 0 ] && [ "$(cut -c1-32 $s.stdin.md4)" = "$(head -n 1 ../lin/$s.md4 | cut -c1-32)" ] ||
    fail "$s: md4 of standard input (exit $rc): $(cat $s.stdin.md4)"
done

# A name with a backslash: printed as it stands (the folder separator, not
# md5sum's escape), and read back by md4 -c in that form and in md5sum's.
step "md4 and a name with a backslash"
mkdir -p "My Data"
cp ../in/small.old "My Data/new.txt"
sum=$(head -n 1 ../lin/small.md4 | cut -c1-32)
rc=0
wine "$exe" md4 'My Data\new.txt' > backslash.md4 || rc=$?
[ $rc -eq 0 ] && [ "$(cat backslash.md4)" = "$sum  My Data\new.txt" ] ||
  fail "md4 of My Data\\new.txt (exit $rc) printed $(cat backslash.md4)"
printf '\\%s  My Data\\\\new.txt\n' "$sum" > escaped.md4
for list in backslash.md4 escaped.md4; do
  rc=0
  out=$(wine "$exe" md4 -c $list) || rc=$?
  [ $rc -eq 0 ] && [ "$out" = 'My Data\new.txt: OK' ] || fail "md4 -c $list (exit $rc): $out"
done

# Past 4 GiB: the MD4 of a 5 GiB sparse file, and a delta whose COPY reads
# at 4.5 GiB (a 64-bit GDIFF position), applied by both tools.
step "a 5 GiB sparse file"
truncate -s 5G ../in/sparse.old
printf 'marked at 4.5 GiB' | dd of=../in/sparse.old bs=1 seek=$((4608 << 20)) conv=notrunc status=none
{
  printf '\xd1\xff\xd1\xff\x04'
  printf '\xff\x00\x00\x00\x01\x20\x00\x00\x00\x00\x00\x00\x11'  # COPY 17 bytes at 4.5 GiB
  printf '\x04, ok'                                                        # DATA 4 bytes
  printf '\xff\x00\x00\x00\x01\x3f\xff\xff\xf0\x00\x00\x00\x10'  # the last 16 bytes of 5 GiB
  printf '\x00'
} > ../in/far.gdiff
(cd ../lin && "$tool" md4 ../in/sparse.old > sparse.md4 && "$tool" patch -q ../in/sparse.old ../in/far.gdiff far.new)
rc=0
wine "$exe" md4 ../in/sparse.old > sparse.md4 || rc=$?
[ $rc -eq 0 ] && cmp -s sparse.md4 ../lin/sparse.md4 || fail "md4 of 5 GiB (exit $rc): $(cat sparse.md4), not $(cat ../lin/sparse.md4)"
rc=0
wine "$exe" patch -q ../in/sparse.old ../in/far.gdiff far.new || rc=$?
[ $rc -eq 0 ] && cmp -s far.new ../lin/far.new || fail "patch with a COPY at 4.5 GiB (exit $rc) differs"
rm -f ../in/sparse.old
echo "   in $((SECONDS - step_start)) s"

# --- 3. Exit codes -----------------------------------------------------------
# Each case runs in a fresh folder of its own on each side, from the same
# files; the codes must agree.
step "exit codes"
exit_cases=(
  "patch old bad.gdiff out"                      # malformed delta
  "patch old good.gdiff out --md4 00000000000000000000000000000000"  # wrong digest
  "patch old good.gdiff old"                     # in place without --md4
  "patch old good.gdiff good.gdiff"              # output is an input
  "delta nosuch.sig new out.gdiff"               # missing input
  "delta bad.sig new out.gdiff"                  # malformed list
  "signature old exists"                         # output exists, no -f
  "signature -f old exists"                      # ... with -f
  "signature -b 0 old out.sig"                   # bad block size
  "signature old"                                # missing argument
  "md4 nosuch"                                   # missing file
  "frobnicate"                                   # no such command
  "delta good.sig new new"                       # output is the desired file
)
exits=$work/exits
mkdir -p "$exits"
cp ../in/small.old "$exits/old"
cp ../in/small.new "$exits/new"
cp ../lin/small.700.sig "$exits/good.sig"
cp ../lin/small.700.gdiff "$exits/good.gdiff"
printf 'not a delta' > "$exits/bad.gdiff"
printf 'not a list' > "$exits/bad.sig"
printf 'already here' > "$exits/exists"
n=0
for c in "${exit_cases[@]}"; do
  n=$((n + 1))
  read -r -a words <<< "$c"
  for side in lin win; do
    rm -rf "$work/exit-$side"
    cp -r "$exits" "$work/exit-$side"
  done
  set +e
  (cd "$work/exit-lin" && "$tool" "${words[@]}" > stdout 2> stderr)
  want=$?
  (cd "$work/exit-win" && wine "$exe" "${words[@]}" > stdout 2> stderr)
  got=$?
  set -e
  if [ "$got" != "$want" ]; then
    fail "vortlin $c: exit $got under wine, $want on Linux ($(cat "$work/exit-win/stderr"))"
  fi
  if ! diff -r -q -x stdout -x stderr "$work/exit-lin" "$work/exit-win" > /dev/null; then
    fail "vortlin $c: the folder differs afterwards: $(diff -r -q -x stdout -x stderr "$work/exit-lin" "$work/exit-win" || true)"
  fi
done
echo "   $n cases in $((SECONDS - step_start)) s"

# --- 4. The delta, many times ------------------------------------------------
# 16 MiB against a list of 23,968 blocks of 700 bytes, and the 64 MiB file
# against its default list: the digest thread and the parallel sort both
# run. Each run must finish within the timeout with the same bytes.
step "vortlin.exe delta 50 times on each of two files"
cd "$work/win"
random_file ../in/repeat.old $((16 << 20)) 4
changed_file ../in/repeat.old ../in/repeat.new
"$tool" signature -q -b 700 ../in/repeat.old ../lin/repeat.sig
"$tool" delta -q ../lin/repeat.sig ../in/repeat.new ../lin/repeat.gdiff > ../lin/repeat.digest
cp ../lin/big.default.sig ../lin/big.sig
cp ../lin/big.default.gdiff ../lin/big.gdiff
cp ../lin/big.default.digest ../lin/big.digest
hangs=0 wrong=0 runs=0 silent=0
for s in repeat big; do
  for i in $(seq 1 50); do
    rc=0
    timeout -k 5 120 wine "$exe" delta -q -f ../lin/$s.sig ../in/$s.new $s.gdiff > $s.digest 2> $s.err || rc=$?
    runs=$((runs + 1))
    if [ "$rc" -eq 1 ] && [ ! -s $s.err ]; then
      # Status 1 with nothing said: no road of the tool ends so (each
      # failure names itself on standard error), but wine was seen once in
      # about 1,600 runs to end a program so. Said below and tried once more.
      silent=$((silent + 1))
      rc=0
      timeout -k 5 120 wine "$exe" delta -q -f ../lin/$s.sig ../in/$s.new $s.gdiff > $s.digest 2> $s.err || rc=$?
    fi
    if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
      hangs=$((hangs + 1))
      fail "delta run $i on $s did not finish within 120 s"
    elif [ "$rc" -ne 0 ]; then
      fail "delta run $i on $s exited $rc: $(head -c 300 $s.err)"
    elif ! cmp -s $s.gdiff ../lin/$s.gdiff || ! cmp -s $s.digest ../lin/$s.digest; then
      wrong=$((wrong + 1))
      fail "delta run $i on $s gave other bytes"
    fi
  done
done
echo "   $runs runs in $((SECONDS - step_start)) s: $hangs hung, $wrong wrong, $silent ended with status 1 saying nothing (run again)"

# --- 5. The host harness -----------------------------------------------------
step "host harness"
table=$src/tests/windows/calls.txt
mkdir -p "$work/harness-linux"
(cd "$work/harness-linux" && LD_LIBRARY_PATH=$linux regina "$src/tests/windows/host_calls.rexx" "$table" > ../harness-linux.txt)
for host in regina oorexx; do
  dll=$win/$host/VORTLIN.DLL
  if [ ! -f "$dll" ]; then
    # The ooRexx DLL is built only with ooRexx's headers at hand.
    if [ $host = oorexx ]; then
      echo "   note: no $dll (configured without VORTLIN_OOREXX_INCLUDE_DIR): not tested"
    else
      fail "no $dll"
    fi
    continue
  fi
  mkdir -p "$work/harness-$host"
  rc=0
  (cd "$work/harness-$host" &&
    wine "$(winpath "$tests/host_harness.exe")" $host "$(winpath "$dll")" "$(winpath "$table")") \
    > "$work/harness-$host.txt" 2> "$work/harness-$host.err" || rc=$?
  if [ "$rc" -ne 0 ]; then
    fail "host harness ($host) exited $rc: $(cat "$work/harness-$host.err")"
  fi
  if ! diff -u "$work/harness-linux.txt" "$work/harness-$host.txt" > "$work/harness-$host.diff"; then
    fail "host harness ($host): results differ from Linux:"
    cut -c1-200 "$work/harness-$host.diff"
  fi
done
# Each DLL loaded by the other host refuses VortlinLoad with 40 and
# registers nothing.
if [ -f "$win/oorexx/VORTLIN.DLL" ]; then
  printf 'wrong VortlinLoad !40\n' > "$work/wrong-host.txt"
  for pair in "regina oorexx" "oorexx regina"; do
    read -r host other <<< "$pair"
    rc=0
    out=$(cd "$work/harness-$host" &&
      wine "$(winpath "$tests/host_harness.exe")" $host "$(winpath "$win/$other/VORTLIN.DLL")" "$(winpath "$work/wrong-host.txt")" 2>&1) || rc=$?
    [ $rc -eq 0 ] && [ "$out" = "wrong VortlinLoad rc=40" ] || fail "the $other DLL in a $host host (exit $rc): $out"
  done
fi
echo "   in $((SECONDS - step_start)) s"

# --- 6. Regina for Windows --------------------------------------------------
# The real interpreter: Regina 3.9.5 built for 64-bit Windows (regina.exe,
# regina.dll), with the Regina VORTLIN.DLL and vortlin.exe beside it, runs
# the REXX scripts of tests/rexx that make sense on Windows, the Windows
# cases (tests/windows/regina_cases.rexx), the README's load snippet with
# each DLL, and every example on real files, each compared with the same
# run under Regina on Linux. Left out: apply_messages, example_scripts and
# example_string_functions (they start the examples and the tool through
# Unix command lines; the examples run here instead), faults and
# host_safety (FIFOs, /dev/full, /proc, devices, pipes into head, sparse
# files made by truncate), host_process (/proc/self/maps) and
# patch_in_place (inode numbers, hard links and times through stat, ln and
# touch).
step "Regina for Windows: REXX scripts, Windows cases, load snippet, examples"
regina_kit=${VORTLIN_REGINA_WIN64:-$src/../shared/regina-win64}
regina_tar=$regina_kit/regina-3.9.5-win64-bin.tar.xz
if [ ! -f "$regina_tar" ]; then
  fail "no $regina_tar (VORTLIN_REGINA_WIN64 names the folder that holds it)"
else
  rw=$work/regina
  rm -rf "$rw"
  mkdir -p "$rw"
  tar -xJf "$regina_tar" -C "$rw"
  rgdir=$rw/regina-3.9.5-win64
  cp "$win/regina/VORTLIN.DLL" "$exe" "$rgdir/"
  rgexe=$rgdir/regina.exe
  # The scripts' commands find vortlin.exe on the Windows PATH.
  export WINEPATH
  WINEPATH=$(winpath "$rgdir")

  # The REXX scripts, each in a folder of its own.
  ran=0
  for n in adler32 md4 rsync32 rsync32_md4 load_drop three_calls gdiff_road file_md4; do
    mkdir -p "$rw/rexx-$n"
    rc=0
    # (VORTLIN_SOURCE_DIR as Windows names it: load_drop.rexx reads the
    # list of functions from the sources.)
    (cd "$rw/rexx-$n" && VORTLIN_SOURCE_DIR=$(winpath "$src") wine "$rgexe" "$(winpath "$src/tests/rexx/$n.rexx")") \
      > "$rw/rexx-$n.out" 2>&1 || rc=$?
    [ $rc -eq 0 ] || fail "tests/rexx/$n.rexx under regina.exe exited $rc: $(grep -m 3 FAIL "$rw/rexx-$n.out" | cut -c1-200)"
    ran=$((ran + 1))
  done
  mkdir -p "$rw/cases"
  rc=0
  (cd "$rw/cases" && wine "$rgexe" "$(winpath "$src/tests/windows/regina_cases.rexx")") > "$rw/cases.out" 2>&1 || rc=$?
  [ $rc -eq 0 ] || fail "regina_cases.rexx exited $rc: $(grep -m 5 FAIL "$rw/cases.out" | cut -c1-200)"
  leftovers=$(cd "$rw/cases" && ls -A | grep '^\.vtl' || true)
  [ -z "$leftovers" ] || fail "regina_cases.rexx left $leftovers behind"

  # The load snippet: with the Regina DLL it loads; with ooRexx's DLL beside
  # regina.exe VortlinLoad refuses, and the snippet says it cannot load.
  awk '/^<!-- load snippet/ { want = 1; next }
       want && /^```rexx$/ { inside = 1; want = 0; next }
       inside && /^```$/ { exit }
       inside { print }' "$src/README.md" > "$rw/snippet.rexx"
  want=$(cd "$rw" && LD_LIBRARY_PATH=$linux regina ./snippet.rexx 2>&1) || true
  out=$(cd "$rw" && wine "$rgexe" snippet.rexx 2>&1) && rc=0 || rc=$?
  [ $rc -eq 0 ] && [ "$(tr -d '\r' <<<"$out")" = "$want" ] ||
    fail "the load snippet with the Regina DLL (exit $rc) printed $out, not $want"
  if [ -f "$win/oorexx/VORTLIN.DLL" ]; then
    mkdir -p "$rw/wrong"
    cp "$rgdir/regina.exe" "$rgdir/regina.dll" "$rw/snippet.rexx" "$rw/wrong/"
    cp "$win/oorexx/VORTLIN.DLL" "$rw/wrong/"
    out=$(cd "$rw/wrong" && wine regina.exe snippet.rexx 2>&1) && rc=0 || rc=$?
    [ $rc -eq 1 ] && [ "$(tr -d '\r' <<<"$out")" = "cannot load the VORTLIN function package" ] ||
      fail "the load snippet with ooRexx's DLL beside regina.exe (exit $rc): $out"
  fi

  # Every example on real files: the same command in two copies of one
  # folder, by Regina on Linux and by regina.exe; what each prints, its exit
  # code and the folder afterwards must agree.
  ex=$rw/examples-in
  mkdir -p "$ex"
  cp "$work/in/crlf.old" "$ex/old.bin"
  cp "$work/in/crlf.new" "$ex/new.bin"
  "$tool" signature -q -b 700 "$ex/old.bin" "$ex/list.sig"
  digest=$("$tool" delta -q "$ex/list.sig" "$ex/new.bin" "$ex/new.gdiff" | cut -c1-32)
  example_cases=(
    "sign.rexx old.bin made.sig"
    "sign.rexx old.bin made.sig 700"
    "delta.rexx list.sig new.bin made.gdiff"
    "apply.rexx old.bin new.gdiff rebuilt.bin $digest"
    "apply.rexx old.bin new.gdiff old.bin $digest"
    "apply.rexx -f old.bin new.gdiff old.bin $digest"
    "apply.rexx old.bin new.gdiff list.sig $digest"
    "sign.rexx -c old.bin list.sig"
    "apply.rexx -l new.gdiff"
    "sync.rexx old.bin new.bin"
    "sync.rexx old.bin new.bin 64"
    "sync.rexx new.bin new.bin"
    "string_functions.rexx new.bin 64"
  )
  n=0
  for c in "${example_cases[@]}"; do
    n=$((n + 1))
    read -r -a words <<< "$c"
    for side in lin win; do
      rm -rf "$rw/ex-$side"
      cp -r "$ex" "$rw/ex-$side"
    done
    set +e
    (cd "$rw/ex-lin" && LD_LIBRARY_PATH=$linux regina "$src/examples/${words[0]}" "${words[@]:1}" > ../ex-lin.out 2>&1)
    want=$?
    (cd "$rw/ex-win" && wine "$rgexe" "$(winpath "$src/examples/${words[0]}")" "${words[@]:1}" > ../ex-win.raw 2>&1)
    got=$?
    set -e
    # The same text but for line ends and the times a run took ("(0.01s)").
    tr -d '\r' < "$rw/ex-win.raw" | sed 's/([0-9.]*s)/(TIME)/g' > "$rw/ex-win.out"
    sed -i 's/([0-9.]*s)/(TIME)/g' "$rw/ex-lin.out"
    [ "$got" = "$want" ] || fail "examples/$c: exit $got under regina.exe, $want on Linux ($(head -3 "$rw/ex-win.out"))"
    cmp -s "$rw/ex-lin.out" "$rw/ex-win.out" ||
      fail "examples/$c printed other text under regina.exe: $(diff "$rw/ex-lin.out" "$rw/ex-win.out" | head -6)"
    diff -r -q "$rw/ex-lin" "$rw/ex-win" > /dev/null ||
      fail "examples/$c: the folder differs afterwards: $(diff -r -q "$rw/ex-lin" "$rw/ex-win" || true)"
  done
  # Names past ASCII from the command line: regina.exe gets them in the
  # ANSI code page, in which its streams and the package both read them, so
  # sync.rexx syncs as on Linux (exit code and folder compared; the names
  # it prints are in the ANSI code page, so not its text).
  for side in lin win; do
    rm -rf "$rw/ex-$side"
    mkdir -p "$rw/ex-$side"
    cp "$work/in/mib.old" "$rw/ex-$side/alt-ä.bin"
    cp "$work/in/mib.new" "$rw/ex-$side/neu-ü.bin"
  done
  set +e
  (cd "$rw/ex-lin" && LD_LIBRARY_PATH=$linux regina "$src/examples/sync.rexx" alt-ä.bin neu-ü.bin > ../ex-lin.out 2>&1)
  want=$?
  (cd "$rw/ex-win" && wine "$rgexe" "$(winpath "$src/examples/sync.rexx")" alt-ä.bin neu-ü.bin > ../ex-win.out 2>&1)
  got=$?
  set -e
  [ "$got" = 0 ] && [ "$want" = 0 ] || fail "sync.rexx alt-ä.bin neu-ü.bin: exit $got under regina.exe, $want on Linux ($(head -3 "$rw/ex-win.out"))"
  diff -r -q "$rw/ex-lin" "$rw/ex-win" > /dev/null ||
    fail "sync.rexx alt-ä.bin neu-ü.bin: the folder differs afterwards: $(diff -r -q "$rw/ex-lin" "$rw/ex-win" || true)"
  n=$((n + 1))
  echo "   $ran scripts, the Windows cases, the load snippet, $n example runs in $((SECONDS - step_start)) s"
fi

# --- 7. The download -----------------------------------------------------------
step "the zip (package target)"
rc=0
cmake --build "$win" --target package > "$work/package.log" 2>&1 || rc=$?
zips=("$win"/vortlin-*-win64.zip)
if [ "$rc" -ne 0 ] || [ ! -f "${zips[0]}" ]; then
  fail "the package target failed: $(tail -5 "$work/package.log")"
else
  listing=$(cmake -E tar tf "${zips[0]}")
  top=$(basename "${zips[0]}" .zip)
  want=("$top/vortlin.exe" "$top/regina/VORTLIN.DLL" "$top/README.md" "$top/LICENSE"
        "$top/examples/sync.rexx" "$top/examples/sign.rexx" "$top/examples/delta.rexx" "$top/examples/apply.rexx")
  [ -f "$win/oorexx/VORTLIN.DLL" ] && want+=("$top/oorexx/VORTLIN.DLL")
  for entry in "${want[@]}"; do
    grep -qxF -- "$entry" <<<"$listing" || fail "the zip lacks $entry"
  done
  # Each program needs nothing beside it but the system's own libraries.
  for f in "$exe" "$win"/regina/VORTLIN.DLL "$win"/oorexx/VORTLIN.DLL; do
    [ -f "$f" ] || continue
    imports=$(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
    for dll in $imports; do
      case $dll in
        kernel32.dll | msvcrt.dll | shell32.dll) ;;
        *) fail "$(basename "$f") needs $dll" ;;
      esac
    done
  done
fi
echo "   in $((SECONDS - step_start)) s"

# --- 7. The exports ------------------------------------------------------------
step "each VORTLIN.DLL exports the functions of src/rexx/functions.def"
sed -n 's/^VORTLIN_FUNCTION(\([A-Za-z0-9_]*\))$/\1/p' "$src/src/rexx/functions.def" | sort > "$work/listed.txt"
for dll in "$win"/regina/VORTLIN.DLL "$win"/oorexx/VORTLIN.DLL; do
  [ -f "$dll" ] || continue
  x86_64-w64-mingw32-objdump -p "$dll" |
    awk '/\[Ordinal\/Name Pointer\] Table/ {t = 1; next} t && /^[[:space:]]*\[ *[0-9]+\]/ {print $NF; next} t {t = 0}' |
    sort > "$work/exports.txt"
  if ! diff "$work/listed.txt" "$work/exports.txt" > "$work/exports.diff" || [ ! -s "$work/listed.txt" ]; then
    fail "${dll#"$win"/}: exports differ from src/rexx/functions.def (< listed only, > exported only): $(cat "$work/exports.diff")"
  fi
done
echo "   in $((SECONDS - step_start)) s"

echo "== windows: $failures failure(s), $((SECONDS - stage_start)) s in all"
[ "$failures" -eq 0 ]
