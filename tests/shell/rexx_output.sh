#!/usr/bin/env bash
# RX_RSYNC_GDIFF's output file where a write could hang, kill or tear:
# a FIFO that no one reads (an error at once, not a wait for ever), a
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

# A FIFO without a reader.
mkfifo fifo
rc=0
got=$(timeout 300 regina ./delta.rexx new1.bin old.sig fifo) || rc=$?
[ $rc -eq 0 ] || fail "RX_RSYNC_GDIFF to a FIFO without a reader: regina exited $rc (124: it waited)"
[ "$got" = "ERROR could not open output file: fifo" ] || fail "to a FIFO without a reader: '$got'"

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
