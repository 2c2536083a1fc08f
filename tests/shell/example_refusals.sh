#!/usr/bin/env bash
# The examples refuse what the tool refuses: one table of cases, each run
# through `vortlin` and through examples/sign.rexx or examples/apply.rexx
# (under Regina) on the same fresh files. For every case both succeed or
# both refuse, the table says which, the messages agree after the
# program's name (where the example names an argument the tool names as
# an option, the table gives its words), and the folders are left
# identical: every file's name, kind and bytes. Every folder holds files
# of the user's own named as the scripts once named their temporary files
# (s.sig.part, out.part, v.txt.part), which must stay as they are.
. "${VORTLIN_SOURCE_DIR:?}/tests/shell/lib/common.sh"
examples=${VORTLIN_SOURCE_DIR:?}/examples

gen 20000 31 > v.ref
{ part v.ref 0 5000; printf 'EDITED'; part v.ref 6000; gen 700 32; } > n.ref
"$vortlin" signature v.ref s.ref
digest=$("$vortlin" delta s.ref n.ref d.ref)
wrong=31d6cfe0d16ae931b73c59d7e0c089c0

# A fresh folder $1 of fixture $2: base (OLD v.txt, its list s.sig, the
# delta d.gdiff to n.txt, a link to v.txt, a folder, the user's notes),
# out (and an existing out), patched (v.txt already the new file).
fixture() {
  mkdir "$1"
  cp v.ref "$1/v.txt"; cp n.ref "$1/n.txt"; cp s.ref "$1/s.sig"; cp d.ref "$1/d.gdiff"
  ln -s v.txt "$1/link"; mkdir "$1/dir"
  for f in s.sig.part out.part v.txt.part new.sig.part; do echo "notes of mine: $f" > "$1/$f"; done
  case $2 in
    out) echo "an earlier out" > "$1/out" ;;
    patched) cp n.ref "$1/v.txt" ;;
  esac
}

# Every entry of folder $1: kind, name, link target or checksum.
listing() {
  (cd "$1" && find . -mindepth 1 -printf '%y %p %l\n' | sort | while read -r kind name target; do
    if [ "$kind" = f ]; then echo "f $name $(sha1sum < "$name" | cut -c1-40)"; else echo "$kind $name $target"; fi
  done)
}

# fixture | tool arguments | example and its arguments | ok or refused |
# the example's message where its words differ (DIGEST and WRONG stand for
# the digests). NAME in a message is the case's file.
cases=(
  "base|signature v.txt v.txt|sign.rexx v.txt v.txt|refused|"
  "base|signature -f v.txt v.txt|sign.rexx -f v.txt v.txt|refused|"
  "base|signature -f v.txt link|sign.rexx -f v.txt link|refused|"
  "base|signature v.txt s.sig|sign.rexx v.txt s.sig|refused|"
  "base|signature -f v.txt s.sig|sign.rexx -f v.txt s.sig|ok|"
  "base|signature -b 64 v.txt new.sig|sign.rexx v.txt new.sig 64|ok|"
  "base|signature v.txt new.sig|sign.rexx v.txt new.sig|ok|"
  "base|signature missing new.sig|sign.rexx missing new.sig|refused|"
  "base|signature -f v.txt dir|sign.rexx -f v.txt dir|refused|"
  "base|patch v.txt d.gdiff v.txt|apply.rexx v.txt d.gdiff v.txt|refused|v.txt: patching the old file in place needs the MD4 digest of the result, so that a delta is never applied twice"
  "base|patch -f v.txt d.gdiff v.txt|apply.rexx -f v.txt d.gdiff v.txt|refused|v.txt: patching the old file in place needs the MD4 digest of the result, so that a delta is never applied twice"
  "base|patch v.txt d.gdiff v.txt --md4 DIGEST|apply.rexx v.txt d.gdiff v.txt DIGEST|refused|"
  "base|patch -f v.txt d.gdiff v.txt --md4 DIGEST|apply.rexx -f v.txt d.gdiff v.txt DIGEST|ok|"
  "patched|patch -f v.txt d.gdiff v.txt --md4 DIGEST|apply.rexx -f v.txt d.gdiff v.txt DIGEST|refused|"
  "base|patch -f v.txt d.gdiff link --md4 DIGEST|apply.rexx -f v.txt d.gdiff link DIGEST|ok|"
  "base|patch v.txt d.gdiff d.gdiff --md4 DIGEST|apply.rexx v.txt d.gdiff d.gdiff DIGEST|refused|"
  "base|patch -f v.txt d.gdiff d.gdiff|apply.rexx -f v.txt d.gdiff d.gdiff|refused|"
  "base|patch v.txt d.gdiff out|apply.rexx v.txt d.gdiff out|ok|"
  "out|patch v.txt d.gdiff out|apply.rexx v.txt d.gdiff out|refused|"
  "out|patch -f v.txt d.gdiff out --md4 DIGEST|apply.rexx -f v.txt d.gdiff out DIGEST|ok|"
  "out|patch -f v.txt d.gdiff out --md4 WRONG|apply.rexx -f v.txt d.gdiff out WRONG|refused|"
  "base|patch v.txt d.gdiff dir|apply.rexx v.txt d.gdiff dir|refused|"
  "base|patch missing d.gdiff out|apply.rexx missing d.gdiff out|refused|"
)

n=0
for c in "${cases[@]}"; do
  IFS='|' read -r fix tool_args example_args want words <<< "$c"
  n=$((n + 1))
  sub() { local s=${1//DIGEST/$digest}; echo "${s//WRONG/$wrong}"; }
  fixture "t$n" "$fix"; fixture "e$n" "$fix"
  read -r -a targs <<< "$(sub "$tool_args")"
  read -r -a eargs <<< "$(sub "$example_args")"
  script=${eargs[0]}
  trc=0; (cd "t$n" && "$vortlin" "${targs[0]}" -q "${targs[@]:1}") > /dev/null 2> "t$n.err" || trc=$?
  erc=0; (cd "e$n" && regina "$examples/$script" "${eargs[@]:1}") > /dev/null 2> "e$n.err" || erc=$?
  what="case $n ($tool_args | $example_args)"
  case $want in
    ok) [ $trc -eq 0 ] && [ $erc -eq 0 ] || fail "$what: should succeed: vortlin $trc ($(cat "t$n.err")), $script $erc ($(cat "e$n.err"))" ;;
    refused)
      [ $trc -ne 0 ] || fail "$what: vortlin did not refuse"
      [ $erc -eq 1 ] || fail "$what: $script exited $erc, not 1"
      tmsg=$(sed -n '1s/^vortlin: //p' "t$n.err")
      emsg=$(sed -n "1s/^$script: //p" "e$n.err")
      expected=${words:-$tmsg}
      [ -n "$tmsg" ] && [ "$emsg" = "$(sub "$expected")" ] ||
        fail "$what: vortlin says '$tmsg', $script '$emsg'${words:+, expected '$words'}"
      [ "$(wc -l < "e$n.err")" -eq 1 ] || fail "$what: $script printed more than one line: $(cat "e$n.err")" ;;
  esac
  diff <(listing "t$n") <(listing "e$n") > diff.txt || fail "$what: the folders differ (< vortlin, > $script): $(cat diff.txt)"
  for f in s.sig.part out.part v.txt.part new.sig.part; do
    [ "$(cat "e$n/$f" 2>/dev/null)" = "notes of mine: $f" ] || fail "$what: $script changed $f"
  done
done

# What the successful cases wrote: the list and the new file.
cmp -s t6/new.sig e6/new.sig && "$vortlin" signature -b 64 v.ref s64.ref && cmp -s e6/new.sig s64.ref ||
  fail "sign.rexx -b 64: not the tool's list"
cmp -s e13/v.txt n.ref || fail "apply.rexx in place: not the new file"
[ "$(readlink e15/link)" = v.txt ] && cmp -s e15/v.txt n.ref || fail "apply.rexx through a link: the link was not kept"
cmp -s e18/out n.ref || fail "apply.rexx: not the new file"

finish example_refusals
