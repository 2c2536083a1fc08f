#!/usr/bin/env bash
# Side-by-side benchmarks on this machine: vortlin and RX_RSYNC_GDIFF against
# rdiff (librsync), the whole sync against rdiff's three steps and rsync's
# own delta, MD4 against OpenSSL, Adler-32 against zlib.
#   scripts/bench.sh [ROUNDS]
# Builds in Release, makes its test data from fixed seeds (once, under
# build-bench/data), runs every command ROUNDS times (default 5) interleaved,
# and prints the median wall time, the median CPU time (user + system, all
# threads), the median peak memory and the ratios, checks the targets, and
# draws bench/delta_by_size.svg: time and peak memory of a delta against
# NEW's size, vortlin and rdiff.
#   SIZES="64M 256M 1G 4G"  NEW sizes for the picture (changed files)
#   LARGE=1                 the 1 GiB and sparse 5 GiB rows (LARGE=0: not)
#   IMAGE=1                 last, the disk-image rows of scripts/bench_image.sh
#                           (an 8 GiB sparse image; IMAGE=0: not)
#   IMAGE_DENSE=1           then the same rows on an 8 GiB image fully
#                           written (24 GiB of disk; IMAGE_DENSE=0: not)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-5}
sizes=${SIZES:-64M 256M 1G 4G}
large=${LARGE:-1}
image=${IMAGE:-1}
image_dense=${IMAGE_DENSE:-0}

./scripts/install-deps.sh --bench >/dev/null

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVORTLIN_TESTS=OFF -DVORTLIN_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null
bin=$root/build-bench
vortlin=$bin/bin/vortlin
gendata=$bin/bench/tools/gendata
export LD_LIBRARY_PATH=$bin

data=$bin/data
mkdir -p "$data"
cd "$data"
gen() { [ -f "$1" ] || "$gendata" "${@:2}" "$1"; }
echo "making test data in $data (fixed seeds) ..."
gen old.bin        random 256M 1
gen new.bin        mutate old.bin 2000 2
gen other.bin      random 256M 3
# Hostile 1: 100,000 old blocks of 64 bytes sharing one rolling checksum,
# and a desired file made of further blocks with that checksum.
gen samesum.old    samesum-old 100000 4
gen samesum.new    samesum-new 64M 4
gen plain64.old    random 6400000 5
gen plain64.new    random 64M 6
# Hostile 2: block size 4,000,000 on a 16 MiB desired file sharing nothing.
gen big16.old      random 16M 7
gen big16.new      random 16M 8
# Hostile 3: a desired file of zeros; the old file starts with a block of
# 2,048 bytes of 0x80, whose rolling checksum is 0 like every window of zeros.
if [ ! -f x80.old ]; then
  "$gendata" fill 2048 128 x80.head
  "$gendata" random 1M 9 x80.tail
  cat x80.head x80.tail > x80.old && rm -f x80.head x80.tail
fi
gen zeros.new      fill 64M 0
# Hostile 4: a desired file of "ab" repeated, against a list whose one
# entry has the rolling checksum of the pattern's windows at even offsets
# and a digest that matches nothing, and against one with an entry for
# each of the two phases.
gen ab.new         repeat 4M ab
gen ab1.vsig       phase-list ab.new 2048 1
gen ab2.vsig       phase-list ab.new 2048 2
gen plain4.new     random 4M 10
gen plain4.vsig    phase-list plain4.new 2048 1
# Hostile 6: NEW repeating a 65-byte pattern (a period longer than the
# short-period checks), against a list with an entry for every phase (the
# right rolling checksum, a digest that matches nothing): block 65,536 on
# 1 MiB and block 1 MiB on 3 MiB; beside random files of the same sizes
# against lists of their own first 65 windows.
p65=0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+-.
gen p65.new        repeat 1M "$p65"
gen p65.vsig       phase-list p65.new 65536 65
gen p65big.new     repeat 3M "$p65"
gen p65big.vsig    phase-list p65big.new 1048576 65
gen plain1m.new    random 1M 15
gen plain1m.vsig   phase-list plain1m.new 65536 65
gen plain3m.new    random 3M 16
gen plain3m.vsig   phase-list plain3m.new 1048576 65
# Hostile 5: lists of 1,000,000 entries with 2 and 7 distinct lookup keys
# (an old file of two kinds of block), against one of random keys.
gen keys2.vsig     keys-list 1000000 2 12
gen keys7.vsig     keys-list 1000000 7 13
gen keys0.vsig     keys-list 1000000 0 14
# NEW of each size for the picture: a random OLD and 2,000 edits per 256 MiB.
bytes_of() { numfmt --from=iec "$1"; }
for z in $sizes; do
  edits=$(( $(bytes_of "$z") / 134217 ))
  gen "old-$z.bin" random "$z" 11
  gen "new-$z.bin" mutate "old-$z.bin" "$edits" 12
done
# The large rows: 1 GiB changed (from the series), and a sparse 5 GiB NEW of
# zeros with a few edits against a 1 MiB OLD of zeros.
if [ "$large" = 1 ]; then
  gen old-1G.bin random 1G 11
  gen new-1G.bin mutate old-1G.bin 8000 12
  if [ ! -f sparse5g.new ]; then
    truncate -s 5G sparse5g.new
    for at in 0 1000000 2147483645 4294967290 5368709000; do
      printf 'edit' | dd of=sparse5g.new bs=1 seek=$at conv=notrunc status=none
    done
  fi
  gen zeros1m.old fill 1M 0
  # A 3 GiB stretch that matches nothing (zeros against a random OLD),
  # its delta into a pipe: the stretch is written once it ends.
  [ -f zeros3g.new ] || truncate -s 3G zeros3g.new
  # A list of 15,000,000 entries (a 7 GiB OLD at block 512, 29 GiB at
  # 2,048), past the size whose index-sort keys fit beside the table.
  gen keys15m.vsig   keys-list 15000000 0 17
fi

# Signatures the delta runs read.
sig() { [ -f "$2" ] || "$vortlin" signature -b "$3" "$1" "$2"; }
sig old.bin old.vsig 2048
sig samesum.old samesum.vsig 64
sig plain64.old plain64.vsig 64
sig big16.old big16-4m.vsig 4000000
sig big16.old big16.vsig 2048
sig x80.old x80.vsig 2048
[ -f old.rsig ] || rdiff -H md4 -R rollsum -b 2048 signature old.bin old.rsig
rsig() { [ -f "$2" ] || rdiff -H md4 -R rollsum -b "$3" signature "$1" "$2"; }
for z in $sizes; do
  sig "old-$z.bin" "old-$z.vsig" 2048
  rsig "old-$z.bin" "old-$z.rsig" 2048
done
if [ "$large" = 1 ]; then
  sig old-1G.bin old-1G.vsig 2048
  rsig old-1G.bin old-1G.rsig 2048
  sig zeros1m.old zeros1m.vsig 65536
  rsig zeros1m.old zeros1m.rsig 65536
fi

rx_delta() { regina "$root/bench/rx_delta.rexx" "$@"; }

# name|command; every command runs in $data.
cases=(
  "delta changed: vortlin|$vortlin delta old.vsig new.bin d1.gdiff"
  "delta changed: RX_RSYNC_GDIFF|rx_delta new.bin old.vsig d1rx.gdiff"
  "delta changed: rdiff|rdiff -H md4 -R rollsum delta old.rsig new.bin d1.rdiff"
  "delta unrelated: vortlin|$vortlin delta old.vsig other.bin d2.gdiff"
  "delta unrelated: RX_RSYNC_GDIFF|rx_delta other.bin old.vsig d2rx.gdiff"
  "delta unrelated: rdiff|rdiff -H md4 -R rollsum delta old.rsig other.bin d2.rdiff"
  "signature: vortlin|$vortlin signature -b 2048 old.bin s.vsig"
  "signature: rdiff|rdiff -H md4 -R rollsum -b 2048 signature old.bin s.rsig"
  "patch: vortlin|$vortlin patch old.bin d1.gdiff p1.bin"
  "patch: rdiff|rdiff patch old.bin d1.rdiff p1r.bin"
  "hostile same checksum: vortlin|$vortlin delta samesum.vsig samesum.new h1.gdiff"
  "ordinary same sizes: vortlin|$vortlin delta plain64.vsig plain64.new o1.gdiff"
  "hostile block 4000000: vortlin|$vortlin delta big16-4m.vsig big16.new h2.gdiff"
  "ordinary same sizes: vortlin |$vortlin delta big16.vsig big16.new o2.gdiff"
  "hostile zeros vs 0x80 block: vortlin|$vortlin delta x80.vsig zeros.new h3.gdiff"
  "ordinary same sizes: vortlin  |$vortlin delta x80.vsig plain64.new o3.gdiff"
  "delta changed, one core: vortlin|taskset -c 0 $vortlin delta old.vsig new.bin d1p.gdiff"
  "delta changed, one core: rdiff|taskset -c 0 rdiff -H md4 -R rollsum delta old.rsig new.bin d1p.rdiff"
  "hostile ab, one phase: vortlin|$vortlin delta ab1.vsig ab.new h4.gdiff"
  "hostile ab, two phases: vortlin|$vortlin delta ab2.vsig ab.new h5.gdiff"
  "ordinary same sizes: vortlin   |$vortlin delta plain4.vsig plain4.new o4.gdiff"
  "hostile 2 keys: vortlin|$vortlin delta keys2.vsig plain4.new h6.gdiff"
  "hostile 7 keys: vortlin|$vortlin delta keys7.vsig plain4.new h7.gdiff"
  "ordinary same sizes: vortlin    |$vortlin delta keys0.vsig plain4.new o5.gdiff"
  "hostile period 65, block 64 KiB: vortlin|$vortlin delta p65.vsig p65.new h8.gdiff"
  "ordinary same sizes: vortlin     |$vortlin delta plain1m.vsig plain1m.new o6.gdiff"
  "hostile period 65, block 1 MiB: vortlin|$vortlin delta p65big.vsig p65big.new h9.gdiff"
  "ordinary same sizes: vortlin      |$vortlin delta plain3m.vsig plain3m.new o7.gdiff"
  "whole sync: vortlin|$vortlin signature -b 2048 old.bin w.vsig && $vortlin delta w.vsig new.bin w.gdiff && $vortlin patch old.bin w.gdiff w.bin"
  "whole sync: rdiff|rdiff -H md4 -R rollsum -b 2048 signature old.bin w.rsig && rdiff -H md4 -R rollsum delta w.rsig new.bin w.rdiff && rdiff patch old.bin w.rdiff wr.bin"
  "whole sync: rsync's delta|rsync --no-whole-file -B 2048 --only-write-batch=w.batch new.bin old-copy.bin"
)
groups=("0 3" "3 3" "6 2" "8 2" "10 2" "12 2" "14 2" "16 2" "18 3" "21 3" "24 2" "26 2" "28 3")
# Untimed steps before a case: its earlier outputs removed (neither tool
# replaces a file), and for rsync a fresh copy of OLD to sync against.
declare -A prep=(
  ["whole sync: vortlin"]="rm -f w.vsig w.gdiff w.bin"
  ["whole sync: rdiff"]="rm -f w.rsig w.rdiff wr.bin"
  ["whole sync: rsync's delta"]="rm -f w.batch w.batch.sh old-copy.bin && cp old.bin old-copy.bin"
)
if [ "$large" = 1 ]; then
  groups+=("${#cases[@]} 3")
  cases+=(
    "delta 1 GiB changed: vortlin|$vortlin delta old-1G.vsig new-1G.bin g1.gdiff"
    "delta 1 GiB changed: RX_RSYNC_GDIFF|rx_delta new-1G.bin old-1G.vsig g1rx.gdiff"
    "delta 1 GiB changed: rdiff|rdiff -H md4 -R rollsum delta old-1G.rsig new-1G.bin g1.rdiff"
  )
  groups+=("${#cases[@]} 3")
  cases+=(
    "delta 5 GiB sparse: vortlin|$vortlin delta zeros1m.vsig sparse5g.new g5.gdiff"
    "delta 5 GiB sparse: RX_RSYNC_GDIFF|rx_delta sparse5g.new zeros1m.vsig g5rx.gdiff"
    "delta 5 GiB sparse: rdiff|rdiff -H md4 -R rollsum delta zeros1m.rsig sparse5g.new g5.rdiff"
  )
  groups+=("${#cases[@]} 2")
  cases+=(
    "3 GiB unmatched into a pipe: vortlin|$vortlin delta old.vsig zeros3g.new - 2>/dev/null | wc -c > u3.count"
    "3 GiB unmatched, NEW a pipe too: vortlin|cat zeros3g.new | $vortlin delta old.vsig - - 2>/dev/null | wc -c > u3p.count"
  )
  groups+=("${#cases[@]} 1")
  cases+=("list of 15,000,000 entries: vortlin|$vortlin delta keys15m.vsig plain4.new k15.gdiff")
fi
for z in $sizes; do
  groups+=("${#cases[@]} 2")
  cases+=(
    "size $z: vortlin|$vortlin delta old-$z.vsig new-$z.bin s-$z.gdiff"
    "size $z: rdiff|rdiff -H md4 -R rollsum delta old-$z.rsig new-$z.bin s-$z.rdiff"
  )
done

# Cases compared with each other, as index ranges into cases: each round
# rotates the order inside a group, so that no case always runs first (on
# memory freed long ago, say, which some virtual machines hand back to
# their host and fault in again slowly) or always right after its rival.

results=$(mktemp)
trap 'rm -f "$results"' EXIT
for ((r = 1; r <= rounds; r++)); do
  echo "round $r of $rounds ..."
  order=()
  for g in "${groups[@]}"; do
    read -r first count <<<"$g"
    for ((k = 0; k < count; k++)); do order+=("${cases[first + (k + r - 1) % count]}"); done
  done
  for c in "${order[@]}"; do
    name=${c%%|*}
    cmd=${c#*|}
    if [ -n "${prep[$name]:-}" ]; then
      bash -c "${prep[$name]}"
    else
      rm -f "${cmd##* }"  # every command's output is its last word; rdiff refuses to replace a file
    fi
    /usr/bin/time -f "%e %M %U %S" -o time.out bash -c "$(declare -f rx_delta); export root=$root; $cmd" >/dev/null
    echo "$name|$(cat time.out)" >>"$results"
  done
done

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
declare -A secs cpu mem
for c in "${cases[@]}"; do
  name=${c%%|*}
  secs[$name]=$(grep -F "$name|" "$results" | cut -d'|' -f2 | cut -d' ' -f1 | median)
  mem[$name]=$(grep -F "$name|" "$results" | cut -d'|' -f2 | cut -d' ' -f2 | median)
  cpu[$name]=$(grep -F "$name|" "$results" | cut -d'|' -f2 | awk '{print $3 + $4}' | median)
done

echo
echo "Machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; medians of $rounds interleaved runs"
printf '%-44s %9s %9s %12s\n' "case" "seconds" "CPU s" "peak MiB"
for c in "${cases[@]}"; do
  name=${c%%|*}
  printf '%-44s %9.3f %9.3f %12.1f\n' "$name" "${secs[$name]}" "${cpu[$name]}" "$(echo "${mem[$name]} / 1024" | bc -l)"
done

# A case under GNU time's 10 ms has no ratio worth the name.
ratio() {
  if [ "$(echo "${secs[$2]} == 0" | bc -l)" = 1 ]; then echo "n/a (both under 10 ms)"; return; fi
  echo "scale=2; ${secs[$1]} / ${secs[$2]}" | bc -l
}
cpu_ratio() { echo "scale=2; ${cpu[$1]} / ${cpu[$2]}" | bc -l; }
echo
target() {  # ratio minimum text
  if [ "$(echo "$1 >= $2" | bc -l)" = 1 ]; then echo "met ($1x, at least $2x): $3"; else echo "MISSED ($1x, at least $2x): $3"; fi
}
echo "rdiff / vortlin (higher is better for vortlin):"
echo "  delta changed:   vortlin $(ratio 'delta changed: rdiff' 'delta changed: vortlin')x, RX_RSYNC_GDIFF $(ratio 'delta changed: rdiff' 'delta changed: RX_RSYNC_GDIFF')x" \
     "(CPU time: $(cpu_ratio 'delta changed: rdiff' 'delta changed: vortlin')x, $(cpu_ratio 'delta changed: rdiff' 'delta changed: RX_RSYNC_GDIFF')x)"
echo "  delta unrelated: vortlin $(ratio 'delta unrelated: rdiff' 'delta unrelated: vortlin')x, RX_RSYNC_GDIFF $(ratio 'delta unrelated: rdiff' 'delta unrelated: RX_RSYNC_GDIFF')x"
echo "  signature:       $(ratio 'signature: rdiff' 'signature: vortlin')x"
echo "  patch:           $(ratio 'patch: rdiff' 'patch: vortlin')x"
echo "  changed, both pinned to one core: $(ratio 'delta changed, one core: rdiff' 'delta changed, one core: vortlin')x"
echo "  whole sync:      $(ratio 'whole sync: rdiff' 'whole sync: vortlin')x rdiff's three steps, $(ratio "whole sync: rsync's delta" 'whole sync: vortlin')x rsync's delta"
echo "targets:"
echo "  $(target "$(ratio 'delta changed: rdiff' 'delta changed: vortlin')" 2.6 'changed file, vortlin delta')"
echo "  $(target "$(ratio 'delta changed: rdiff' 'delta changed: RX_RSYNC_GDIFF')" 2.5 'changed file, RX_RSYNC_GDIFF')"
echo "  $(target "$(ratio 'delta unrelated: rdiff' 'delta unrelated: vortlin')" 6 'unrelated file, vortlin delta')"
echo "  $(target "$(ratio 'delta changed, one core: rdiff' 'delta changed, one core: vortlin')" 1.8 'changed file, one core (taskset -c 0)')"
echo "  $(target "$(ratio 'signature: rdiff' 'signature: vortlin')" 5 'signature')"
echo "  $(target "$(ratio 'whole sync: rdiff' 'whole sync: vortlin')" 2.5 "whole sync against rdiff's three steps")"
echo "  $(target "$(ratio "whole sync: rsync's delta" 'whole sync: vortlin')" 4 "whole sync against rsync's delta")"
echo "hostile / ordinary (at most 3):"
echo "  same checksum:   $(ratio 'hostile same checksum: vortlin' 'ordinary same sizes: vortlin')"
echo "  block 4000000:   $(ratio 'hostile block 4000000: vortlin' 'ordinary same sizes: vortlin ')"
echo "  zeros vs 0x80:   $(ratio 'hostile zeros vs 0x80 block: vortlin' 'ordinary same sizes: vortlin  ')"
echo "  ab, one phase:   $(ratio 'hostile ab, one phase: vortlin' 'ordinary same sizes: vortlin   ')"
echo "  ab, two phases:  $(ratio 'hostile ab, two phases: vortlin' 'ordinary same sizes: vortlin   ')"
echo "  2 keys:          $(ratio 'hostile 2 keys: vortlin' 'ordinary same sizes: vortlin    ')"
echo "  7 keys:          $(ratio 'hostile 7 keys: vortlin' 'ordinary same sizes: vortlin    ')"
echo "  period 65, 64 KiB blocks: $(ratio 'hostile period 65, block 64 KiB: vortlin' 'ordinary same sizes: vortlin     ')"
echo "  period 65, 1 MiB blocks:  $(ratio 'hostile period 65, block 1 MiB: vortlin' 'ordinary same sizes: vortlin      ')"

echo
echo "checks:"
cmp -s d1.gdiff d1rx.gdiff && echo "  vortlin and RX_RSYNC_GDIFF deltas identical" || echo "  MISMATCH: vortlin and RX_RSYNC_GDIFF deltas differ"
cmp -s p1.bin new.bin && echo "  vortlin patch rebuilt the changed file" || echo "  MISMATCH: vortlin patch result differs"
cmp -s w.bin new.bin && cmp -s wr.bin new.bin && echo "  whole sync: both rebuilt the changed file" || echo "  MISMATCH: a whole sync's result differs"
entries() { head -c 97 "$1" | tail -c 9 | tr -d ' '; }
blocksize() { head -c 88 "$1" | tail -c 7 | tr -d ' '; }
# Peak memory of a delta: at most 28 bytes per signature entry + 2 x block
# size + 32 MiB whatever NEW's size; RX_RSYNC_GDIFF may add the list, which
# the interpreter holds as the call's argument.
memcheck() {  # case-name sigfile [list-too]
  local limit=$(( (28 * $(entries "$2") + 2 * $(blocksize "$2") + 32 * 1048576) / 1024 ))
  [ -n "${3:-}" ] && limit=$(( limit + $(stat -c %s "$2") / 1024 ))
  local m=${mem[$1]%.*} verdict
  [ "$m" -le "$limit" ] && verdict="within" || verdict="OVER"
  echo "  $1: peak memory $m KiB, $verdict the limit of $limit KiB"
}
memcheck 'delta changed: vortlin' old.vsig
memcheck 'delta changed: RX_RSYNC_GDIFF' old.vsig list
memcheck 'delta unrelated: vortlin' old.vsig
if [ "$large" = 1 ]; then
  memcheck 'delta 1 GiB changed: vortlin' old-1G.vsig
  memcheck 'delta 1 GiB changed: RX_RSYNC_GDIFF' old-1G.vsig list
  memcheck 'delta 5 GiB sparse: vortlin' zeros1m.vsig
  memcheck 'delta 5 GiB sparse: RX_RSYNC_GDIFF' zeros1m.vsig list
  memcheck '3 GiB unmatched into a pipe: vortlin' old.vsig
  memcheck '3 GiB unmatched, NEW a pipe too: vortlin' old.vsig
  memcheck 'list of 15,000,000 entries: vortlin' keys15m.vsig
  cmp -s g1.gdiff g1rx.gdiff && cmp -s g5.gdiff g5rx.gdiff && echo "  large rows: vortlin and RX_RSYNC_GDIFF deltas identical" ||
    echo "  MISMATCH: large rows, vortlin and RX_RSYNC_GDIFF deltas differ"
fi
for z in $sizes; do memcheck "size $z: vortlin" "old-$z.vsig"; done
echo "  delta sizes: vortlin $(stat -c %s d1.gdiff), rdiff $(stat -c %s d1.rdiff) bytes"
echo "  delta digests (must not change between versions):"
sha256sum d1.gdiff d2.gdiff h1.gdiff h2.gdiff h3.gdiff h4.gdiff h5.gdiff h6.gdiff h7.gdiff h8.gdiff h9.gdiff | sed 's/^/    /'

# The picture: time and peak memory against NEW's size.
series=$data/by_size.dat
{
  echo "# NEW MiB, vortlin s, rdiff s, vortlin peak MiB, rdiff peak MiB"
  for z in $sizes; do
    echo "$(( $(bytes_of "$z") / 1048576 )) ${secs[size $z: vortlin]} ${secs[size $z: rdiff]}" \
         "$(echo "${mem[size $z: vortlin]} / 1024" | bc -l) $(echo "${mem[size $z: rdiff]} / 1024" | bc -l)"
  done
} > "$series"
gnuplot <<GP
set terminal svg size 900,380 dynamic font "sans,11"
set output "$root/bench/delta_by_size.svg"
set multiplot layout 1,2 title "Delta of a changed file (2,000 edits per 256 MiB, block 2,048): vortlin against rdiff, medians of $rounds runs"
set logscale xy 2
set xlabel "NEW (MiB)"
set key top left
set grid
set ylabel "seconds"
plot "$series" using 1:2 with linespoints title "vortlin delta", "$series" using 1:3 with linespoints title "rdiff delta"
set ylabel "peak memory (MiB)"
plot "$series" using 1:4 with linespoints title "vortlin delta", "$series" using 1:5 with linespoints title "rdiff delta"
unset multiplot
GP
echo "  picture: bench/delta_by_size.svg (data: $series)"

echo
echo "MD4 and Adler-32 against OpenSSL and zlib (Google Benchmark):"
"$bin/bench/vortlin_bench" --benchmark_filter='MD4|Md4|Adler|adler' 2>/dev/null | sed 's/^/  /' || true

if [ "$image" = 1 ]; then
  echo
  VORTLIN_BENCH_BUILT=1 "$root/scripts/bench_image.sh" "$rounds"
fi
if [ "$image_dense" = 1 ]; then
  echo
  DENSE=1 VORTLIN_BENCH_BUILT=1 "$root/scripts/bench_image.sh" "$rounds"
fi
