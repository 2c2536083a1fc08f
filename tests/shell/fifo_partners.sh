#!/usr/bin/env bash
# Two programs meeting through a FIFO, whichever opens it first: each side
# waits for its partner, so no start order and no delay between the two
# ever fails. VORTLIN_FIFO_RUNS rounds of each pair (50 unless told; run
# it 1,000 times beside a build to try it on a loaded machine). No timing
# is asserted; `timeout` only turns a hang into a failure.
. "${VORTLIN_SOURCE_DIR:?}/tests/shell/lib/common.sh"
runs=${VORTLIN_FIFO_RUNS:-50}
t() { timeout 300 "$@"; }

gen 200000 00112233445566778899aabbccddeeff > old
{ head -c 50000 old; printf 'an edit'; tail -c 100000 old; gen 100000 0f0e0d0c0b0a09080706050403020100; } > new
"$vortlin" signature -b 512 old sig
md4=$("$vortlin" delta sig new d)
cat > md4.rexx <<'REXX'
options NOEXT_COMMANDS_AS_FUNCS
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then exit 1
call VortlinLoad
say RX_FILE_MD4('f')
REXX
mkfifo f

# name | the first program (started in the background) | the second | check
pairs=(
  "cat to md4|t cat new > f|t \"\$vortlin\" md4 f > got.txt|[ \"\$(cut -c1-32 got.txt)\" = $md4 ]"
  "delta to cat|t cat f > out|t \"\$vortlin\" delta sig new f > /dev/null|cmp -s out d"
  "delta to patch|t \"\$vortlin\" delta sig new f > /dev/null|t \"\$vortlin\" patch old f out|cmp -s out new"
  "patch from delta|t \"\$vortlin\" patch old f out|t \"\$vortlin\" delta sig new f > /dev/null|cmp -s out new"
  "signature to delta|t \"\$vortlin\" signature -b 512 old f|t \"\$vortlin\" delta f new out > /dev/null|cmp -s out d"
  "cat to RX_FILE_MD4|t cat new > f|t regina ./md4.rexx > got.txt|[ \"\$(cat got.txt)\" = $md4 ]"
)
for pair in "${pairs[@]}"; do
  IFS='|' read -r name first second check <<< "$pair"
  failed=0
  for _ in $(seq "$runs"); do
    rm -f out got.txt
    rc=0
    eval "$first" 2> err1.txt &
    eval "$second" 2> err2.txt || rc=$?
    wait $! || rc=$?
    if [ $rc -ne 0 ] || ! eval "$check"; then
      failed=$((failed + 1))
      [ $failed -gt 1 ] || echo "$name: exit $rc: $(cat err1.txt err2.txt)" >&2
    fi
  done
  echo "$name: $failed of $runs failed"
  [ $failed -eq 0 ] || fail "$name: $failed of $runs rounds failed"
done

finish fifo_partners
