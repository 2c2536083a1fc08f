#!/usr/bin/env bash
# vortlin's command line: a command's options mean the same before and
# after the command (same output, messages, exit code and file written),
# "--" ends the options wherever the files stand, an unknown long option
# gets the nearest known one and every other refusal reads the same way,
# md4 reads standard input and checks its own lists (-c) as md5sum does,
# with md5sum's options, and the help fits 80 columns (or the
# terminal) and lists for each command only what applies to it.
. "${VORTLIN_SOURCE_DIR:?}/tests/shell/lib/common.sh"

note() { echo "note: $*"; }

gen 300000 00112233445566778899aabbccddeeff > old
{ head -c 200000 old; gen 5000 ffeeddccbbaa99887766554433221100; tail -c 90000 old; } > new
"$vortlin" signature -b 700 old sig
md4=$("$vortlin" delta sig new d)
cp -- old -old  # a name that looks like an option

# ---- argument orders ---------------------------------------------------------------
# group | exit code | arguments. Every row of a group gives the same standard
# output, standard error (times blanked), exit code and output file `out`,
# which holds "precious" before each run.
run_row() {  # arguments...
  printf precious > out
  local rc=0
  "$vortlin" "$@" > row.out 2> row.err || rc=$?
  sed -i 's/[0-9.]* s$/T s/' row.err
  { echo "exit $rc"; cat row.out; echo "--- stderr"; cat row.err; echo "--- out"; md5sum < out; } > row.txt
  return $rc
}
group=''
while IFS='|' read -r g code args; do
  [ -n "$g" ] || continue
  rc=0
  # shellcheck disable=SC2086
  run_row $args || rc=$?
  [ "$rc" -eq "$code" ] || fail "vortlin $args: exit $rc, expected $code ($(cat row.err))"
  if [ "$g" != "$group" ]; then
    group=$g
    cp row.txt "want-$g.txt"
  else
    cmp -s row.txt "want-$g.txt" || fail "vortlin $args differs from the first row of group $g: $(diff "want-$g.txt" row.txt | head -8)"
  fi
done <<EOF
sig-f|0|signature -f old out
sig-f|0|-f signature old out
sig-f|0|--force signature old out
sig-f|0|signature old out --force
sig-f|0|-f signature -- old out
sig-nof|3|signature old out
sig-nof|3|-q signature old out
sig-b|0|signature -f -b 512 old out
sig-b|0|-b 512 signature -f old out
sig-b|0|-f -b 512 signature old out
sig-b|0|-fb 512 signature old out
sig-b|0|-b512 -f signature old out
sig-b|0|--block-size=512 -f signature old out
sig-b|0|--block-size 512 signature old out -f
sig-b|0|-f signature old out --block-size 0512
sig-b|0|-b 512 -f signature -- old out
sig-s|0|signature -s -f -b 512 old out
sig-s|0|-s signature -f -b 512 old out
sig-s|0|--stats -f signature -b 512 old out
sig-s|0|-v -f -b 512 signature old out
sig-s|0|--verbose signature -b 512 -f old out
sig-s|0|-sfb 512 signature old out
sig-s|0|-f -q -s -b 512 signature old out
sig-s|0|--fsync -s -f -b 512 signature old out
sig-dash|0|signature -f -b 700 -- -old out
sig-dash|0|-f -b 700 signature -- -old out
sig-dash|0|-f signature -b 700 -- -old out
sig-dash|0|-b 700 -f signature -- -old out
sig-bad-b|2|signature -f -b 0 old out
sig-bad-b|2|-b 0 signature -f old out
sig-bad-b|2|-f --block-size=0 signature old out
delta-s|0|delta -s -f sig new out
delta-s|0|-s delta -f sig new out
delta-s|0|-v -f delta sig new out
delta-s|0|--stats --force delta sig new out
delta-s|0|-sf delta sig new out
delta-s|0|-f delta sig new out --verbose
delta-s|0|-q -s --fsync -f delta sig new out
delta-quick|0|delta --quick -f sig new out
delta-quick|0|--quick -f delta sig new out
delta-quick|0|-f --quick delta -- sig new out
delta-nof|3|delta sig new out
delta-nof|3|-s delta sig new out
patch-s|0|patch -f -s old d out
patch-s|0|-f -s patch old d out
patch-s|0|patch old d out -fs
patch-s|0|-v patch -f old d out
patch-s|0|-fv patch -- old d out
patch-md4|0|patch -f old d out --md4 $md4
patch-md4|0|--md4 $md4 -f patch old d out
patch-md4|0|-f patch --md4=$md4 old d out
patch-md4|0|--md4=$md4 patch -f -- old d out
patch-bad-md4|5|patch -f old d out --md4 31d6cfe0d16ae931b73c59d7e0c089c0
patch-bad-md4|5|--md4 31d6cfe0d16ae931b73c59d7e0c089c0 -f patch old d out
typo|2|--blocksize 700 signature -f old out
typo|2|signature --blocksize 700 -f old out
typo|2|signature -f old out --blocksize=700
typo|2|-f signature old --blocksize 700 out
not-delta|2|-b 700 delta sig new out
not-delta|2|delta -b 700 sig new out
not-delta|2|delta sig new out -b 700
not-md4|2|-f md4 old
not-md4|2|md4 -f old
not-md4|2|md4 old -f
not-md4-v|2|-v md4 old
not-md4-v|2|md4 -v old
bogus|2|bogus old
bogus|2|-f bogus old
EOF
grep -q "^vortlin: --blocksize: did you mean --block-size?$" want-typo.txt || fail "typo: $(cat want-typo.txt)"
grep -q "^vortlin: -b: not an option of delta$" want-not-delta.txt || fail "-b for delta: $(cat want-not-delta.txt)"
grep -q "^vortlin: -f: not an option of md4$" want-not-md4.txt || fail "-f for md4: $(cat want-not-md4.txt)"
grep -q "^vortlin: unknown command 'bogus'" want-bogus.txt || fail "bogus: $(cat want-bogus.txt)"
grep -q "^vortlin: signature: read 300000 bytes" want-sig-s.txt || fail "-s before signature: $(cat want-sig-s.txt)"
grep -q "^vortlin: delta: wrote" want-delta-s.txt || fail "-s before delta: $(cat want-delta-s.txt)"
grep -q "already exists" want-sig-nof.txt || fail "no -f: $(cat want-sig-nof.txt)"
# The -b rows wrote a list of 512-byte blocks, the -- rows one of -old.
"$vortlin" signature -b 512 old want.sig
[ "$(grep -A1 -e '--- out' want-sig-b.txt | tail -1)" = "$(md5sum < want.sig)" ] || fail "-b 512 before the command"
rm -f row.out row.err row.txt want-*.txt want.sig out

# ---- the nearest known option --------------------------------------------------------
# typed | command line around it | the suggestion
while IFS='|' read -r typed cmd want; do
  # shellcheck disable=SC2086
  expect 2 "vortlin: $typed: did you mean $want?" -- "$vortlin" $cmd $typed
done <<'EOF'
--blocksize|signature old out|--block-size
--block_size|signature old out|--block-size
--stat|signature old out|--stats
--froce|signature old out|--force
--verbos|delta sig new out|--verbose
--quik|delta sig new out|--quick
--fsyn|patch old d out|--fsync
--md5|patch old d out|--md4
--chek|md4|--check
--hlep|md4|--help
EOF
# Every other refusal in the same words, exit 2: nothing near, a short
# option in a cluster, a value missing, given twice or given to a flag, an
# argument too many or missing.
while IFS='|' read -r args want; do
  [ -n "$args" ] || continue
  # shellcheck disable=SC2086
  expect 2 "$want" -- "$vortlin" $args
  [ "$(head -1 err.txt)" = "$want" ] || fail "vortlin $args: $(cat err.txt)"
done <<'EOF'
signature old out --frobnicate|vortlin: --frobnicate: not an option of signature
--frobnicate signature old out|vortlin: --frobnicate: not an option of signature
--frobnicate|vortlin: --frobnicate: not an option of any command
md4 -c --stat list|vortlin: --stat: did you mean --status?
signature -x old out|vortlin: -x: not an option of signature
md4 -cz old|vortlin: -z: not an option of md4
signature old out -b|vortlin: --block-size: needs a value
patch old d out --md4|vortlin: --md4: needs a value
signature -b 512 -b 700 old out|vortlin: --block-size: given more than once
signature --force=0 old out|vortlin: --force: takes no value
md4 --check=yes old|vortlin: --check: takes no value
--version=1|vortlin: --version: takes no value
patch old d out extra|vortlin: extra: one argument too many; patch takes OLD DELTA [NEW]
patch old|vortlin: DELTA: missing; patch takes OLD DELTA [NEW]
EOF
# A file name after -- is no option.
expect 3 "--blocksize: No such file or directory" -- "$vortlin" md4 old -- --blocksize
# A value that looks like an option stays a value.
expect 2 "'--stats' is not a decimal number" -- "$vortlin" -b --stats signature old out
[ ! -e out ] || fail "a refused command line wrote out"

# ---- md4: standard input -----------------------------------------------------------------
printf abc > abc
abc_md4=a448017aaf21d8525fc10ae87aa6729d
for args in "md4" "md4 -" "md4 -- -"; do
  # shellcheck disable=SC2086
  [ "$("$vortlin" $args < abc)" = "$abc_md4  -" ] || fail "vortlin $args < abc: $("$vortlin" $args < abc 2>&1)"
done
[ "$(printf abc | "$vortlin" adler32)" = "024D0127  -" ] || fail "adler32 from standard input"
[ "$(printf abc | "$vortlin" md4 abc - abc)" = "$(printf '%s  abc\n%s  -\n%s  abc' $abc_md4 $abc_md4 $abc_md4)" ] ||
  fail "md4 abc - abc"

# ---- md4 -c ------------------------------------------------------------------------------
# Its own output read back, names escaped as md5sum escapes them included.
printf abc > "$(printf 'new\nline')"
printf abc > 'back\slash'
printf abc > "$(printf 'carriage\rreturn')"
printf abc > -dash
printf abc > changed
"$vortlin" md4 abc "$(printf 'new\nline')" 'back\slash' "$(printf 'carriage\rreturn')" changed -- -dash > list
printf xyz > changed
{
  cat list
  echo "# a comment line"
  echo
  echo "$abc_md4  missing"
  echo "not a digest line"
  echo "A448017AAF21D8525FC10AE87AA6729D *abc"     # upper case, md5sum's binary mark
  printf '%s  abc\r\n' $abc_md4                    # a list that went through a CRLF system
  printf '\\%s  bad\\qescape\n' $abc_md4           # \q is no escape
} > check.list
rc=0
"$vortlin" md4 -c check.list > got.txt 2> err.txt || rc=$?
[ "$rc" -eq 1 ] || fail "md4 -c with failures: exit $rc"
printf '%s\n' "abc: OK" '\new\nline: OK' 'back\slash: OK' "$(printf 'carriage\rreturn'): OK" "changed: FAILED" \
  "-dash: OK" "missing: FAILED open or read" "abc: OK" "abc: OK" > want.txt
cmp -s got.txt want.txt || fail "md4 -c output: $(diff want.txt got.txt)"
printf '%s\n' "vortlin: missing: No such file or directory" \
  "vortlin: WARNING: 2 lines are improperly formatted" \
  "vortlin: WARNING: 1 listed file could not be read" \
  "vortlin: WARNING: 1 computed checksum did NOT match" > want.txt
cmp -s err.txt want.txt || fail "md4 -c warnings: $(diff want.txt err.txt)"
# md5sum checks the same list the same way (its digests differ: every line FAILED).
if command -v md5sum > /dev/null; then
  md5sum -c check.list 2> /dev/null | sed 's/: .*//' > md5sum-names.txt || true
  sed 's/: .*//' got.txt > our-names.txt
  cmp -s md5sum-names.txt our-names.txt || fail "md4 -c names differ from md5sum -c's: $(diff md5sum-names.txt our-names.txt)"
fi
# Every line good: exit 0, from a file, standard input, --check and "-".
printf abc > changed
for args in "-c list" "--check list" "-c" "-c -" "--check -- list"; do
  rc=0
  # shellcheck disable=SC2086
  "$vortlin" md4 $args < list > got.txt 2> err.txt || rc=$?
  [ "$rc" -eq 0 ] && [ ! -s err.txt ] && [ "$(grep -c ': OK$' got.txt)" -eq 6 ] ||
    fail "md4 $args: exit $rc: $(cat got.txt err.txt)"
done
# md5sum's options for -c, held to md5sum itself on lists of the same shape
# (a file that matches, one changed, one missing, one improperly formatted
# line; or only missing files): the same lines on standard output and
# error, and the same exit code as md5sum --strict gives (md4 -c always
# fails on an improperly formatted line).
mkdir opts && (
  cd opts
  printf one > a; printf two > b
  "$vortlin" md4 a b > all.md4; md5sum a b > all.md5
  printf '%s  c\nnot a digest line\n' $abc_md4 >> all.md4
  printf '%s  c\nnot a digest line\n' d41d8cd98f00b204e9800998ecf8427e >> all.md5
  printf '%s  c\n' $abc_md4 > gone.md4; printf '%s  c\n' d41d8cd98f00b204e9800998ecf8427e > gone.md5
  printf changed > b
)
while IFS='|' read -r list opts; do
  [ -n "$list" ] || continue
  rc=0; want_rc=0
  # shellcheck disable=SC2086
  (cd opts && "$vortlin" md4 -c $opts $list.md4) > got.txt 2>&1 || rc=$?
  # shellcheck disable=SC2086
  (cd opts && md5sum -c --strict $opts $list.md5) 2>&1 | sed 's/^md5sum:/vortlin:/; s/MD5/MD4/' > want.txt || true
  (cd opts && md5sum -c --strict $opts $list.md5 > /dev/null 2>&1) || want_rc=$?
  sed -i "s/\.md5/.md4/" want.txt
  [ "$rc" -eq "$want_rc" ] || fail "md4 -c $opts $list.md4: exit $rc, md5sum gives $want_rc"
  cmp -s got.txt want.txt || fail "md4 -c $opts $list.md4 differs from md5sum: $(diff want.txt got.txt)"
done <<'EOF2'
all|
all|--quiet
all|--status
all|-w
all|--warn --quiet
all|--quiet --warn
all|--status -w
all|-w --status
all|--strict
all|--ignore-missing
all|--ignore-missing --quiet
all|--ignore-missing --status
gone|--ignore-missing
gone|--ignore-missing -w
gone|--ignore-missing --status
EOF2
[ "$(cd opts && rm -f b && "$vortlin" md4 -c --ignore-missing --status all.md4 2>&1; echo "exit $?")" = "exit 1" ] ||
  fail "md4 -c --ignore-missing --status with a bad line did not fail quietly"
for opt in --quiet --status -w --warn --ignore-missing --strict; do
  expect 2 "vortlin: ${opt/#-w/--warn}: only with -c (--check)" -- "$vortlin" md4 $opt abc
done
rm -rf opts
# The list itself unreadable: exit 3; no digest lines at all: exit 1.
expect 3 "no-such-list: No such file or directory" -- "$vortlin" md4 -c no-such-list
printf 'hello\n' > junk.list
expect 1 "junk.list: no properly formatted MD4 checksum lines found" -- "$vortlin" md4 -c junk.list
expect 1 "standard input: no properly formatted MD4 checksum lines found" -- sh -c '"$0" md4 -c < /dev/null' "$vortlin"

# ---- help -----------------------------------------------------------------------------------
for cmd in "" signature delta patch md4 adler32; do
  # shellcheck disable=SC2086
  "$vortlin" $cmd --help > help.txt || fail "vortlin $cmd --help: exit $?"
  long=$(awk 'length($0) > 80' help.txt)
  [ -z "$long" ] || fail "vortlin $cmd --help: lines over 80 columns: $long"
  grep -q "^Exit codes:" help.txt || fail "vortlin $cmd --help lists no exit codes"
done
"$vortlin" --help > help.txt
grep -q "^Usage: vortlin \[OPTIONS\] COMMAND$" help.txt || fail "top-level usage: $(grep Usage help.txt)"
grep -q "before or after" help.txt || fail "top-level help does not say options may come before the command"
for cmd in md4 adler32; do
  "$vortlin" $cmd --help > help.txt
  for word in force fsync -q, stats --md4 "  4  " "  5  " malformed "FILE of -"; do
    ! grep -qF -- "$word" help.txt || fail "$cmd --help mentions $word"
  done
done
# (each help is read whole first: grep -q leaving early would be a write
# error for the tool under pipefail)
"$vortlin" md4 --help > h.txt; grep -q -- "-c,--check" h.txt || fail "md4 --help lacks --check"
"$vortlin" signature --help > h.txt; grep -q -- "-b,--block-size BLOCKSIZE" h.txt || fail "signature --help lacks -b"
"$vortlin" delta --help > h.txt; ! grep -q -- "block-size" h.txt || fail "delta --help lists -b"
"$vortlin" patch --help > help.txt
grep "^  OLD" help.txt | grep -q "standard input" && fail "patch --help: OLD is said to take standard input"
! grep -q "FILE of -" help.txt || fail "patch --help says any FILE of - is standard input"
grep -A1 "^  DELTA" help.txt | grep -q "standard input" || fail "patch --help: DELTA of - not described"
# On a terminal: its width.
if script -qec true /dev/null > /dev/null 2>&1; then
  script -qec "stty cols 60; \"$vortlin\" patch --help" /dev/null | tr -d '\r' > help.txt
  long=$(awk 'length($0) > 60' help.txt)
  [ -z "$long" ] || fail "patch --help on a 60-column terminal: $long"
  script -qec "stty cols 200; \"$vortlin\" patch --help" /dev/null | tr -d '\r' > help.txt
  [ "$(awk 'length($0) > 80' help.txt | wc -l)" -gt 0 ] || fail "patch --help on a 200-column terminal is still cut at 80"
else
  note "no script(1) here: help on a terminal not checked"
fi

finish cli_options
