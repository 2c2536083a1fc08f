#!/usr/bin/env bash
# RX_RSYNC_GDIFF's output file in the cases that could hang, kill or tear:
# a FIFO (the call waits for its reader, and a Ctrl-C or SIGTERM to the
# interpreter ends the wait, RX_FILE_MD4's for a writer too), a
# file-size limit (the write-error result, the interpreter alive, the
# earlier file unchanged) and two calls racing for one name (one whole
# delta that rebuilds the bytes of one of the two calls).
. "${VORTLIN_SOURCE_DIR:?}/tests/shell/lib/common.sh"

gen 4000000 000102030405060708090a0b0c0d0e0f > new1.bin
gen 4000000 0f0e0d0c0b0a09080706050403020100 > new2.bin
head -c 2000000 new1.bin > old.bin
"$vortlin" signature -b 1024 old.bin old.sig

cat > delta.rexx <<'REXX'
options NOEXT_COMMANDS_AS_FUNCS
parse arg desired sigfile output
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then exit 1
call VortlinLoad
list = charin(sigfile, 1, chars(sigfile))
call stream sigfile, 'c', 'close'
say RX_RSYNC_GDIFF(desired, list, output)
exit 0
REXX

# The folder holds no temporary file.
no_temporaries() { ! ls -A | grep -q '^\.vtl' || fail "temporary files left: $(ls -A | grep '^\.vtl')"; }

# A FIFO: the call waits for a reader, started before or after it.
mkfifo fifo
"$vortlin" delta old.sig new1.bin want.gdiff > /dev/null
for order in reader-first call-first; do
  rm -f got.gdiff
  rc=0
  if [ $order = reader-first ]; then
    timeout 120 cat fifo > got.gdiff &
    got=$(timeout 120 regina ./delta.rexx new1.bin old.sig fifo) || rc=$?
    wait $! || fail "RX_RSYNC_GDIFF to a FIFO, $order: the reader failed"
  else
    timeout 120 regina ./delta.rexx new1.bin old.sig fifo > got.txt &
    timeout 120 cat fifo > got.gdiff || fail "RX_RSYNC_GDIFF to a FIFO, $order: the reader failed"
    wait $! || rc=$?
    got=$(cat got.txt)
  fi
  [ $rc -eq 0 ] && [ "${got%% *}" = OK ] || fail "RX_RSYNC_GDIFF to a FIFO, $order: regina exited $rc, '$got'"
  cmp -s got.gdiff want.gdiff || fail "RX_RSYNC_GDIFF to a FIFO, $order: another delta"
done
# No reader comes: Ctrl-C (SIGINT) or SIGTERM ends the wait, the call gives
# its ERROR text and the interpreter ends the script as interrupted. The
# script says when it is about to call; a signal that comes before the call
# begins ends the script as well (which is all that can be asked then).
cat > waiting.rexx <<'REXX'
options NOEXT_COMMANDS_AS_FUNCS
parse arg fn
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then exit 1
call VortlinLoad
signal on halt
r = '(no result)'
list = charin('old.sig', 1, chars('old.sig'))
call lineout 'ready.txt', 'ready'
call lineout 'ready.txt'
if fn = 'md4' then r = RX_FILE_MD4('fifo')
else r = RX_RSYNC_GDIFF('new1.bin', list, 'fifo')
say 'returned' r
exit 0
halt:
say 'halted' r
exit 5
REXX
rexx_interpreters
for interpreter in "${interpreters[@]}"; do
  for sig in INT TERM; do
    for fn in md4 gdiff; do
      rm -f ready.txt
      # (Under the sanitizers without leak detection: its stop-the-world
      # at exit can deadlock in a process that has just handled a signal.
      # timeout's SIGTERM is Regina's halt, which a hung host ignores: -k.)
      ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
        timeout -k 10 120 "$interpreter" ./waiting.rexx $fn > got.txt 2>&1 &
      pid=$!
      while [ ! -s ready.txt ] && kill -0 $pid 2> /dev/null; do sleep 0.05; done
      sleep 0.2
      kill -$sig $pid 2> /dev/null || true
      rc=0
      wait $pid || rc=$?
      [ $rc -ne 124 ] || fail "$interpreter, $fn on a FIFO without a partner: SIG$sig did not end it (ended by timeout)"
      case $fn in md4) want="ERROR fifo: Interrupted system call" ;; *) want="ERROR could not open output file: fifo" ;; esac
      grep -qxF "halted $want" got.txt || grep -qxF "halted (no result)" got.txt ||
        fail "$interpreter, $fn on a FIFO without a partner, SIG$sig: exit $rc, $(cat got.txt)"
    done
  done
done

# A file-size limit below the delta's size (about 2 MB; the limit is 100 KiB).
printf 'earlier' > limited.gdiff
rc=0
got=$(ulimit -f 100; regina ./delta.rexx new1.bin old.sig limited.gdiff) || rc=$?
[ $rc -eq 0 ] || fail "RX_RSYNC_GDIFF under ulimit -f: regina exited $rc (153: killed by SIGXFSZ)"
[ "$got" = "ERROR writing to output file.           27" ] || fail "under ulimit -f: '$got'"
[ "$(cat limited.gdiff)" = earlier ] || fail "under ulimit -f the earlier output file was changed"
no_temporaries

# Two calls racing for one output name, four times.
for round in 1 2 3 4; do
  regina ./delta.rexx new1.bin old.sig race.gdiff > r1.txt &
  regina ./delta.rexx new2.bin old.sig race.gdiff > r2.txt &
  wait
  grep -q '^OK ' r1.txt && grep -q '^OK ' r2.txt || fail "racing calls, round $round: $(cat r1.txt r2.txt)"
  "$vortlin" patch old.bin race.gdiff rebuilt.bin 2> err.txt || fail "round $round: the delta does not apply: $(cat err.txt)"
  cmp -s rebuilt.bin new1.bin || cmp -s rebuilt.bin new2.bin || fail "round $round: a delta that rebuilds neither file"
  rm -f rebuilt.bin
done
no_temporaries

finish rexx_output
