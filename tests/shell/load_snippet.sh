#!/usr/bin/env bash
# The README's load snippets (each rexx block after a "<!-- load snippet"
# line) under Regina and, when the build names one, ooRexx: with the
# library nowhere to be found, the script prints its own message and exits
# 1 (ooRexx must not end it with error 43.1, exit 213); with the library,
# it loads the package and exits 0. An earlier registration of VortlinLoad
# is what ooRexx's rxapi daemon keeps between scripts: the runs with the
# library come first, so the runs without it meet that registration too.
. "${VORTLIN_SOURCE_DIR:?}/tests/shell/lib/common.sh"
readme=$VORTLIN_SOURCE_DIR/README.md
library_dir=${LD_LIBRARY_PATH%%:*}

awk '/^<!-- load snippet/ { want = 1; next }
     want && /^```rexx$/ { n++; file = "snippet" n ".rex"; inside = 1; want = 0; next }
     inside && /^```$/ { inside = 0; close(file); next }
     inside { print > file }' "$readme"
snippets=$(ls snippet*.rex 2>/dev/null || true)
[ -n "$snippets" ] || fail "no load snippet found in README.md"

interpreters=(regina)
if [ -n "${VORTLIN_OOREXX:-}" ]; then interpreters+=("$VORTLIN_OOREXX"); else echo "note: no ooRexx: Regina only"; fi
mkdir nowhere
for rexx in "${interpreters[@]}"; do
  for s in $snippets; do
    what="$s under $(basename "$rexx")"
    rc=0; LD_LIBRARY_PATH=$library_dir "$rexx" "./$s" > out.txt 2> err.txt || rc=$?
    [ $rc -eq 0 ] || fail "$what with the library: exit $rc: $(cat out.txt err.txt)"
    grep -q 'cannot load' out.txt && fail "$what with the library: $(cat out.txt)"
    rc=0; LD_LIBRARY_PATH=$work/nowhere "$rexx" "./$s" > out.txt 2> err.txt || rc=$?
    [ $rc -eq 1 ] || fail "$what without the library: exit $rc, expected 1: $(cat out.txt err.txt)"
    [ "$(cat out.txt)" = "cannot load the VORTLIN function package" ] ||
      fail "$what without the library printed: $(cat out.txt err.txt)"
  done
done

finish load_snippet
