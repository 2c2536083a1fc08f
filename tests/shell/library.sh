#!/usr/bin/env bash
# The built library as the interpreters find it: named libVORTLIN.so, with
# that soname, exporting the package's functions and linking no REXX
# interpreter (the host process provides the SAA calls), so that it loads
# where Regina is not installed.
. "${VORTLIN_SOURCE_DIR:?}/tests/shell/lib/common.sh"
lib=${LD_LIBRARY_PATH%%:*}/libVORTLIN.so

[ -f "$lib" ] || fail "no $lib"
readelf -d "$lib" > dyn.txt
grep -q 'Library soname: \[libVORTLIN.so\]' dyn.txt || fail "soname: $(grep SONAME dyn.txt)"
if grep NEEDED dyn.txt | grep -Eiq 'regina|rexx'; then
  fail "links an interpreter: $(grep NEEDED dyn.txt | tr -s ' ')"
fi
# The interpreter's calls are left for the host to provide.
# (nm's output goes to a file first: grep -q stopping early would end nm
# by SIGPIPE, which pipefail reports as a failure.)
nm -D --undefined-only "$lib" > undefined.txt
grep -q ' RexxRegisterFunctionDll$' undefined.txt || fail "RexxRegisterFunctionDll not left undefined"
# The functions it exports are exactly those of src/rexx/functions.def (the
# C-named exports of the REXX shape, RX_* and Vortlin*; the core's C++
# symbols are not compared).
sed -n 's/^VORTLIN_FUNCTION(\([A-Za-z0-9_]*\))$/\1/p' "$VORTLIN_SOURCE_DIR/src/rexx/functions.def" | sort > listed.txt
[ -s listed.txt ] || fail "no functions read from src/rexx/functions.def"
nm -D --defined-only "$lib" | awk '$2 == "T" {print $3}' | grep -E '^(RX_|Vortlin)' | sort > exports.txt || true
diff listed.txt exports.txt > exports.diff || fail "exports differ from src/rexx/functions.def (< listed only, > exported only): $(cat exports.diff)"

finish library
