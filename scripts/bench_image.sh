#!/usr/bin/env bash
# Disk-image rows of the benchmark: an 8 GiB sparse image holding 256 MiB
# of data, and a new version with 2,000 scattered 4 KiB changes (half of
# them in the data, half in the holes); with DENSE=1 the same rows on an
# 8 GiB image fully written with random bytes, the changes at the same
# offsets. Signature, delta and patch, each in place where the tool offers
# it, against rdiff (librsync) and against `rsync --inplace
# --no-whole-file` (local, a copy of OLD as the target; rsync signs,
# matches and patches in one run). Block size 4,096 for all three, the
# image's own unit of change. Beside them the MD4 of NEW, the floor of a
# delta and of a patch that checks its digest: a hole is hashed as zeros,
# so it costs the hashing of the file's whole length.
#   scripts/bench_image.sh [ROUNDS]           (scripts/bench.sh runs it last)
#   DENSE=1 scripts/bench_image.sh [ROUNDS]   the fully written image
# For each row: the median wall time of ROUNDS runs, and from the last run
# the bytes written (write_bytes of /proc/PID/io, the command and its
# children: what reached the block layer), the bytes handed to write calls
# (wchar of the same: pipes between processes and the journal included),
# the peak disk use beyond what the folder held before (the folder's files
# and the unnamed temporary files the command holds open, sampled every
# 20 ms) and the blocks on disk of the result. The in-place rows run when
# `vortlin delta --help` lists --in-place, and are skipped with a note
# otherwise. VORTLIN=PATH runs another build of the tool. Data under
# build-bench/image (about 600 MiB on disk) or, dense, under
# build-bench/image-dense (16 GiB, and up to 8 GiB more for one result at
# a time: skipped with a note when the disk has less than 30 GiB free),
# made once from fixed seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-3}
dense=${DENSE:-0}

if [ -z "${VORTLIN_BENCH_BUILT:-}" ]; then
  ./scripts/install-deps.sh --bench >/dev/null
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVORTLIN_TESTS=OFF -DVORTLIN_BENCH=ON >/dev/null
  cmake --build build-bench -j4 >/dev/null
fi
bin=$root/build-bench
vortlin=${VORTLIN:-$bin/bin/vortlin}  # VORTLIN=PATH: another build of the tool
gendata=$bin/bench/tools/gendata
B=4096

data=$bin/image
if [ "$dense" = 1 ]; then
  data=$bin/image-dense
  free=$(df -B1 --output=avail "$bin" | tail -1)
  held=$(du -s -B1 "$data" 2>/dev/null | cut -f1 || echo 0)
  if [ $(( free + ${held:-0} )) -lt $(( 30 << 30 )) ]; then
    echo "dense image rows: skipped, $(( free >> 30 )) GiB free and they need 30 GiB"
    exit 0
  fi
fi
mkdir -p "$data"
cd "$data"
echo "making the image rows' data in $data (fixed seeds) ..."
# OLD, dense: 32 runs of 256 MiB of random bytes, 8 GiB with no hole.
if [ "$dense" = 1 ] && [ ! -f image.old ]; then
  rm -f image.tmp
  for ((i = 0; i < 32; i++)); do
    "$gendata" random 256M $((100 + i)) piece.bin
    cat piece.bin >>image.tmp
  done
  rm -f piece.bin
  mv image.tmp image.old
fi
# OLD, sparse: 256 pieces of 1 MiB, piece k somewhere in the k-th 32 MiB of 8 GiB.
if [ ! -f image.old ]; then
  "$gendata" random 256M 21 pieces.bin
  truncate -s 8G image.tmp
  perl -e 'open(my $in, "<", $ARGV[0]) or die; open(my $out, "+<", $ARGV[1]) or die; binmode $in; binmode $out;
    for my $k (0 .. 255) { read($in, my $b, 1 << 20) == 1 << 20 or die;
      seek($out, $k * (32 << 20) + (($k * 7919) % 31) * (1 << 20), 0); print $out $b }
    close($out) or die' pieces.bin image.tmp
  rm -f pieces.bin
  mv image.tmp image.old
fi
# NEW: OLD with 2,000 changes of 4 KiB at 4 KiB offsets, 1,000 inside the
# sparse image's pieces and 1,000 in the holes between them (the same
# offsets in the dense image).
if [ ! -f image.new ]; then
  "$gendata" random 8000K 22 changes.bin
  cp --sparse=always image.old image.tmp
  perl -e 'open(my $in, "<", $ARGV[0]) or die; open(my $out, "+<", $ARGV[1]) or die; binmode $in; binmode $out;
    my $x = 12345; my $next = sub { $x = ($x * 1103515245 + 12345) % 2147483648; $x };
    for my $i (0 .. 1999) { read($in, my $b, 4096) == 4096 or die;
      my $k = $next->() % 256; my $piece = $k * (32 << 20) + (($k * 7919) % 31) * (1 << 20);
      my $at = $i % 2 == 0 ? $piece + ($next->() % 256) * 4096
                           : $k * (32 << 20) + ($next->() % 8192) * 4096;
      $at = $piece + (1 << 20) + ($next->() % 256) * 4096 if $i % 2 && $at >= $piece && $at < $piece + (1 << 20);
      seek($out, $at, 0); print $out $b }
    close($out) or die' changes.bin image.tmp
  rm -f changes.bin
  mv image.tmp image.new
fi
[ -f image.vsig ] || "$vortlin" signature -q -b $B image.old image.vsig
[ -f image.rsig ] || rdiff -H md4 -R rollsum -b $B signature image.old image.rsig
md4=$("$vortlin" md4 image.new | cut -d' ' -f1)

in_place=0
"$vortlin" delta --help 2>&1 | grep -q -- --in-place && in_place=1

# name|result|untimed preparation|command
cases=(
  "signature: vortlin|s.vsig|rm -f s.vsig|$vortlin signature -q -b $B image.old s.vsig"
  "signature: rdiff|s.rsig|rm -f s.rsig|rdiff -H md4 -R rollsum -b $B signature image.old s.rsig"
  "md4 of NEW: vortlin|-|true|$vortlin md4 image.new"
  "delta: vortlin|d.gdiff|rm -f d.gdiff|$vortlin delta -q image.vsig image.new d.gdiff"
  "delta: rdiff|d.rdiff|rm -f d.rdiff|rdiff -H md4 -R rollsum delta image.rsig image.new d.rdiff"
  "patch: vortlin|p.img|rm -f p.img|$vortlin patch -q image.old d.gdiff p.img"
  "patch: rdiff|pr.img|rm -f pr.img|rdiff patch image.old d.rdiff pr.img"
  "rsync --inplace --no-whole-file|r.img|rm -f r.img && cp --sparse=always image.old r.img|rsync --inplace --no-whole-file -B $B image.new r.img"
)
if [ "$in_place" = 1 ]; then
  cases+=(
    "delta --in-place: vortlin|di.gdiff|rm -f di.gdiff|$vortlin delta -q --in-place image.vsig image.new di.gdiff"
    "patch --in-place: vortlin|t.img|rm -f t.img && cp --sparse=always image.old t.img|$vortlin patch -q --in-place --md4 $md4 t.img di.gdiff"
  )
fi

# The peak disk use of the process tree under $1 while it runs: the bytes on
# disk of the files in this folder, and of the unnamed or deleted files its
# processes hold open, at most; less $2 (what the folder held before).
sampler=$(cat <<'PERL'
my ($top, $base) = @ARGV;
my $peak = 0;
sub alive { open(my $f, "<", "/proc/$top/stat") or return 0; my $s = <$f>; return $s !~ /^\d+ \(.*\) Z /; }
while (alive()) {
  my %kids = ($top => 1);
  my @stats = glob("/proc/[0-9]*/stat");
  for my $round (1 .. 3) {
    for my $st (@stats) { open(my $f, "<", $st) or next; my $s = <$f> // next;
      $kids{$1} = 1 if $s =~ /^(\d+) \(.*\) \S+ (\d+) / && $kids{$2}; }
  }
  my %seen; my $total = 0;
  opendir(my $d, ".") or die; for my $n (readdir $d) { next if $n eq "." || $n eq "..";
    my @s = lstat($n) or next; next if $seen{"$s[0]:$s[1]"}++; $total += $s[12] * 512; }
  for my $p (keys %kids) { for my $fd (glob("/proc/$p/fd/*")) { my $l = readlink($fd) // next;
    next unless $l =~ / \(deleted\)$/; my @s = stat($fd) or next; next if $seen{"$s[0]:$s[1]"}++;
    $total += $s[12] * 512; } }
  $peak = $total if $total > $peak;
  select(undef, undef, undef, 0.02);
}
print $peak > $base ? $peak - $base : 0, "\n";
PERL
)
on_disk() { du -s -B1 . | cut -f1; }

results=$(mktemp)
checks=$(mktemp)
trap 'rm -f "$results" "$checks"' EXIT
for ((r = 1; r <= rounds; r++)); do
  echo "image rows: round $r of $rounds ..."
  for c in "${cases[@]}"; do
    IFS='|' read -r name result prep cmd <<<"$c"
    bash -c "$prep"
    base=$(on_disk)
    /usr/bin/time -f "%e" -o time.out bash -c "$cmd >/dev/null; cat /proc/\$\$/io > io.out" &
    pid=$!
    peak=$(perl -e "$sampler" "$pid" "$base")
    wait "$pid" || echo "  FAILED: $name"
    written=$(sed -n 's/^write_bytes: //p' io.out)
    handed=$(sed -n 's/^wchar: //p' io.out)
    blocks=0
    [ "$result" = - ] || blocks=$(( $(stat -c %b "$result") * 512 ))
    echo "$name|$(cat time.out)|$written|$peak|$blocks|$handed" >>"$results"
    # A patched image is checked in the last round, and goes at once (a
    # patch that fills the holes writes 8 GiB).
    case $result in
      *.img)
        if [ "$r" = "$rounds" ]; then
          cmp -s "$result" image.new && echo "  $name: the result is NEW" >>"$checks" ||
            echo "  MISMATCH: $name: the result differs from NEW" >>"$checks"
        fi
        rm -f "$result" ;;
    esac
  done
done

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
mib() { echo "scale=1; $1 / 1048576" | bc -l; }
declare -A secs
echo
if [ "$dense" = 1 ]; then
  echo "Disk image: 8 GiB fully written, 2,000 changes of 4 KiB; block size $B; medians of $rounds runs"
else
  echo "Disk image: 8 GiB sparse, 256 MiB of data, 2,000 changes of 4 KiB; block size $B; medians of $rounds runs"
fi
echo "NEW: $(mib $(( $(stat -c %b image.new) * 512 ))) MiB on disk; OLD $(mib $(( $(stat -c %b image.old) * 512 ))) MiB"
printf '%-34s %9s %13s %13s %15s %12s\n' "case" "seconds" "written MiB" "wchar MiB" "peak extra MiB" "result MiB"
for c in "${cases[@]}"; do
  IFS='|' read -r name _ <<<"$c"
  secs[$name]=$(grep -F "$name|" "$results" | cut -d'|' -f2 | median)
  IFS='|' read -r _ _ written peak blocks handed <<<"$(grep -F "$name|" "$results" | tail -1)"
  printf '%-34s %9.3f %13s %13s %15s %12s\n' "$name" "${secs[$name]}" "$(mib "$written")" "$(mib "$handed")" "$(mib "$peak")" "$(mib "$blocks")"
done
[ "$in_place" = 1 ] || echo "(delta --in-place and patch --in-place: skipped, this vortlin has no --in-place)"

ratio() { echo "scale=1; ${secs[$1]} / ${secs[$2]}" | bc -l; }
sign=$(ratio 'signature: rdiff' 'signature: vortlin')
if [ "$dense" = 1 ]; then
  echo "signature: rdiff / vortlin ${sign}x (the 20x goal is the sparse image's)"
else
  echo "signature: rdiff / vortlin ${sign}x ($( [ "$(echo "$sign >= 20" | bc -l)" = 1 ] && echo met || echo MISSED ): at least 20x)"
fi
echo "delta: rdiff / vortlin $(ratio 'delta: rdiff' 'delta: vortlin')x; patch: rdiff / vortlin $(ratio 'patch: rdiff' 'patch: vortlin')x"
echo "delta / MD4 of NEW: $(ratio 'delta: vortlin' 'md4 of NEW: vortlin')x"
if [ "$in_place" = 1 ]; then
  echo "patch --in-place / MD4 of NEW: $(ratio 'patch --in-place: vortlin' 'md4 of NEW: vortlin')x (at most 1.2x);" \
       "against rdiff's patch $(ratio 'patch: rdiff' 'patch --in-place: vortlin')x, rsync --inplace" \
       "$(ratio 'rsync --inplace --no-whole-file' 'patch --in-place: vortlin')x (above 1 is faster)"
fi
echo "  delta sizes: vortlin $(stat -c %s d.gdiff), rdiff $(stat -c %s d.rdiff) bytes"
echo "checks:"
cat "$checks"
