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
nm -D --defined-only "$lib" | awk '{print $3}' | sort > exports.txt
for f in VortlinLoad VortlinDrop VortlinVersion RX_MD4 RX_RSYNC32 RX_ADLER32 RX_RSYNC32_MD4 RX_RSYNC_GDIFF \
         RX_RSYNC_SIGNATURE RX_GDIFF_PATCH RX_FILE_MD4; do
  grep -qx "$f" exports.txt || fail "$f not exported"
done

finish library
