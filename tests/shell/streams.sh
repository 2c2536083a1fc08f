#!/usr/bin/env bash
# The tool's streams and the files around them: standard output and names of
# open descriptors written in place (never replaced) and checked against the
# inputs; FIFO inputs (waited on for a writer; OLD a FIFO is refused),
# /dev/null, standard input read from an offset, files that report size 0;
# a reader that goes away (exit 3 with the write error, not a silent
# SIGPIPE death); and a replacing patch killed while its output is being
# closed, or between naming it and its rename. Every command that could
# hang runs under a `timeout` that only a hang reaches, so a regression
# fails instead.
. "${VORTLIN_SOURCE_DIR:?}/tests/shell/lib/common.sh"

note() { echo "note: $*"; }
t() { timeout 120 "$@"; }

gen 300000 00112233445566778899aabbccddeeff > old
{ head -c 100000 old; printf 'an edit'; tail -c 150000 old; gen 2000000 0f0e0d0c0b0a09080706050403020100; } > new
"$vortlin" signature -b 512 old sig
md4=$("$vortlin" delta sig new d)
mkdir keep
cp old new sig d keep/
restore() { cp keep/old keep/new keep/sig keep/d .; }

# ---- standard output and descriptor names are written in place --------------------
# Each writes NEW (or the list, or the delta) between two lines the shell
# writes to the same file: both lines stay, in order.
for name in /dev/stdout - /dev/fd/1 /proc/self/fd/1; do
  for cmd in "patch -f old d $name|new" "signature -b 512 -f old $name|sig" "delta -f sig new $name|d"; do
    args=${cmd%|*} want=${cmd#*|}
    rm -f f
    # shellcheck disable=SC2086
    (echo before; t "$vortlin" $args; echo after) > f 2> err.txt ||
      fail "$args to a redirected standard output: $(cat err.txt)"
    { echo before; cat "$want"; echo after; } | cmp -s - f || fail "vortlin $args: the file holds $(stat -c %s f) bytes, not before, $want, after"
  done
done
# Appending (>>) works the same way.
echo first > f
t "$vortlin" patch old d - >> f || fail "patch to standard output opened for appending"
{ echo first; cat new; } | cmp -s - f || fail "patch >> f: wrong file"
# The delta's digest goes to standard error when the delta is standard output by any name.
t "$vortlin" delta sig new /dev/stdout 2> digest.txt > f &&
  [ "$(cat digest.txt)" = "$md4" ] && cmp -s f d || fail "delta to /dev/stdout: digest $(cat digest.txt), delta $(stat -c %s f) bytes"

# ---- ... and count as outputs: never one of the inputs ------------------------------
# exit code | part of the message | arguments | redirection of standard output
while IFS='|' read -r code part args redir; do
  [ -n "$args" ] || continue
  restore
  rc=0
  # shellcheck disable=SC2086
  eval "t \"\$vortlin\" $args 2> err.txt $redir" || rc=$?
  [ $rc -eq "$code" ] && grep -qF -- "$part" err.txt || fail "vortlin $args $redir: exit $rc, $(cat err.txt)"
  for f in old new sig d; do cmp -s $f keep/$f || fail "vortlin $args $redir changed $f"; done
done <<EOF
3|standard output: is also an input|signature old -|1<>old
3|standard output: is also an input|signature old -|>>old
3|standard output: is also an input|delta sig new -|1<>new
3|standard output: is also an input|delta -f sig new -|1<>sig
3|/dev/stdout: is also an input|signature -f old /dev/stdout|1<>old
3|/dev/fd/1: is also an input|delta -f sig new /dev/fd/1|1<>new
3|standard output: is also an input|patch old d - --md4 $md4|1<>old
3|/dev/stdout: is also an input|patch -f old d /dev/stdout --md4 $md4|1<>old
3|standard output: is also an input|patch old d -|1<>d
EOF
restore

# ---- FIFOs: each side waits for its partner; OLD is refused ---------------------------
# OLD that is a FIFO is refused at once, with a writer or none.
mkfifo fifo
expect 3 "fifo: not a regular file (OLD is read at random positions" -- t "$vortlin" patch fifo d out
exec 3<> fifo
expect 3 "not a regular file" -- t "$vortlin" patch fifo d out
exec 3>&-
[ ! -e out ] || fail "a refused FIFO input left an output"
# The shell writes FILE into the FIFO, started before the tool (which then
# finds a writer) or after it (the tool waits for one). The wait itself is
# tried many times over in fifo_partners.sh.
want_md4=$("$vortlin" md4 new | cut -c1-32)
# file fed | arguments | the file the output must equal (md4: the digest printed)
while IFS='|' read -r file args want; do
  [ -n "$args" ] || continue
  for order in writer-first tool-first; do
    rm -f out
    rc=0
    if [ $order = writer-first ]; then
      t cat "$file" > fifo &
      # shellcheck disable=SC2086
      t "$vortlin" $args > got.txt 2> err.txt || rc=$?
      wait $! || fail "vortlin $args, $order: the writer failed"
    else
      # shellcheck disable=SC2086
      t "$vortlin" $args > got.txt 2> err.txt &
      t cat "$file" > fifo || fail "vortlin $args, $order: the writer failed"
      wait $! || rc=$?
    fi
    [ $rc -eq 0 ] || fail "vortlin $args, $order: exit $rc, $(cat err.txt)"
    if [ "$want" = md4 ]; then
      [ "$(cut -c1-32 got.txt)" = "$want_md4" ] || fail "vortlin $args, $order: printed $(cat got.txt)"
    else
      cmp -s out "$want" || fail "vortlin $args, $order: another output"
    fi
  done
done <<EOF
d|patch old fifo out|new
old|signature -b 512 fifo out|sig
sig|delta fifo new out|d
new|delta sig fifo out|d
new|md4 fifo|md4
EOF
rm -f fifo out

# ---- /dev/null as OLD, and signed as an empty file ----------------------------------
: > empty
"$vortlin" signature empty empty.sig
t "$vortlin" signature /dev/null null.sig 2> err.txt && cmp -s null.sig empty.sig ||
  fail "the list of /dev/null is not that of an empty file: $(cat err.txt)"
"$vortlin" delta empty.sig new from-nothing.gdiff > /dev/null
t "$vortlin" patch /dev/null from-nothing.gdiff made 2> err.txt && cmp -s made new ||
  fail "patch with /dev/null as OLD: $(cat err.txt)"
expect 4 "past the end of the old file (0 bytes)" -- t "$vortlin" patch /dev/null d made2
expect 3 "/dev/zero: not a regular file" -- t "$vortlin" patch /dev/zero d made2
[ ! -e made2 ] || fail "a refused OLD left a NEW"

# ---- standard input from an offset --------------------------------------------------
# Counted from where the caller left standard input, not from the file's start.
tail -c +1001 old > old.tail
"$vortlin" signature -b 512 old.tail tail.sig
{ dd bs=1000 count=1 of=/dev/null status=none; t "$vortlin" signature -b 512 - s.sig; } < old 2> err.txt &&
  cmp -s s.sig tail.sig || fail "signature of standard input from an offset: $(cat err.txt)"
want=$("$vortlin" delta sig old.tail tail.gdiff)
got=$({ dd bs=1000 count=1 of=/dev/null status=none; t "$vortlin" delta sig - o.gdiff; } < old 2> err.txt) &&
  [ "$got" = "$want" ] && cmp -s o.gdiff tail.gdiff || fail "delta of standard input from an offset: $(cat err.txt)"

# ---- files that report size 0 but hold bytes -----------------------------------------
if [ -r /proc/version ] && [ "$(stat -c %s /proc/version)" = 0 ]; then
  cat /proc/version > version.copy
  "$vortlin" signature version.copy want.sig
  t "$vortlin" signature /proc/version pv.sig 2> err.txt && cmp -s pv.sig want.sig ||
    fail "signature of /proc/version: $(cat err.txt)"
  "$vortlin" delta pv.sig /proc/version pv.gdiff > /dev/null && "$vortlin" patch version.copy pv.gdiff pv.out &&
    cmp -s pv.out version.copy || fail "delta of /proc/version against its own list"
else
  note "no /proc/version of size 0 here: not tried"
fi

# ---- a reader that goes away: the write error, exit 3 ---------------------------------
# (before, SIGPIPE ended the tool silently with status 141)
for args in "signature -b 64 new -" "delta sig new -" "patch old d -" "patch old d /dev/stdout"; do
  # shellcheck disable=SC2086
  (set +e +o pipefail; t "$vortlin" $args 2> err.txt | head -c 10 > /dev/null; echo "${PIPESTATUS[0]}" > rc.txt)
  rc=$(cat rc.txt)
  [ "$rc" -eq 3 ] && grep -q "Broken pipe" err.txt || fail "vortlin $args | head -c 10: exit $rc, $(cat err.txt)"
done
expect 3 "standard output: cannot write the result" -- sh -c '"$0" patch old d - > /dev/full' "$vortlin"

# ---- a replacing patch killed while its output is closed ------------------------------
# Every close(2) is held up for a second; the run is killed with SIGKILL as
# soon as a temporary name shows in the folder. The slow close comes before
# the file has a name, so none is ever left behind.
if [ "${VORTLIN_PORTABLE:-}" = 1 ]; then
  note "portable build: named temporaries, which SIGKILL leaves; a slow close not tried"
elif command -v strace > /dev/null && strace -f -qq -o /dev/null -e trace=close -e inject=close:delay_enter=1000 true 2> /dev/null; then
  mkdir slow
  printf 'earlier' > slow/new
  ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=close -e inject=close:delay_enter=1000000 \
    "$vortlin" patch -f old d slow/new 2> /dev/null &
  pid=$!
  for _ in $(seq 300); do
    if [ -n "$(ls -A slow | grep -v '^new$')" ]; then
      pkill -KILL -P $pid 2> /dev/null || true
      kill -KILL $pid 2> /dev/null || true
      break
    fi
    kill -0 $pid 2> /dev/null || break
    sleep 0.02
  done
  wait $pid 2> /dev/null || true
  [ "$(ls -A slow)" = new ] || fail "a patch killed during a slow close left: $(ls -A slow | tr '\n' ' ')"
  cmp -s slow/new new || [ "$(cat slow/new)" = earlier ] || fail "a patch killed during a slow close spoiled NEW"
  rm -rf slow
else
  note "no strace with fault injection here: a slow close not tried"
fi

# ---- a replacing patch killed between naming its file and the rename -----------------
# Every rename is held up for two seconds. A patch killed with SIGKILL as
# soon as its hidden name shows leaves that name; the next replacing run
# in the folder removes it. While a live patch is held up there, another
# one leaves its hidden name alone (its writer holds it locked), and both
# end with their results.
if [ "${VORTLIN_PORTABLE:-}" = 1 ]; then
  note "portable build: named temporaries, which SIGKILL leaves; a kill before the rename not tried"
elif command -v strace > /dev/null && strace -f -qq -o /dev/null -e trace=rename -e inject=rename:delay_enter=1000 true 2> /dev/null; then
  renames=rename,renameat,renameat2
  hidden() { ls -A slow | grep '^\.vtl' || true; }
  # Runs a replacing patch of slow/$1 with its renames held up; waits until
  # its hidden name shows (or it ended), leaving its pid in $pid.
  held_patch() {
    local before
    before=$(hidden)
    ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=$renames -e inject=$renames:delay_enter=2000000 \
      "$vortlin" patch -f old d "slow/$1" 2> /dev/null &
    pid=$!
    for _ in $(seq 3000); do
      hidden | grep -qvxF "$before" && return 0
      kill -0 $pid 2> /dev/null || return 0
      sleep 0.02
    done
  }
  mkdir slow
  printf 'earlier' > slow/new
  held_patch new
  pkill -KILL -P $pid 2> /dev/null || true
  kill -KILL $pid 2> /dev/null || true
  wait $pid 2> /dev/null || true
  ls -A slow | grep -q '^\.vtl-' || note "the kill came too late to leave a hidden name"
  cmp -s slow/new new || [ "$(cat slow/new)" = earlier ] || fail "a patch killed before its rename spoiled NEW"
  printf 'earlier' > slow/other
  held_patch other
  t "$vortlin" patch -f old d slow/new 2> err.txt || fail "the run after a kill: $(cat err.txt)"
  wait $pid || fail "a patch held up before its rename failed beside another run"
  [ "$(ls -A slow | tr '\n' ' ')" = "new other " ] || fail "after the kill and two runs the folder holds: $(ls -A slow | tr '\n' ' ')"
  cmp -s slow/new new && cmp -s slow/other new || fail "after the kill and two runs: wrong results"
  rm -rf slow
else
  note "no strace with fault injection here: a kill before the rename not tried"
fi

finish streams
