#!/usr/bin/env bash
# cmake --install into a private prefix: the library, the tool, the manual
# page, the reference (doc/*.md) and the examples land where they belong, the tool runs from there,
# and the install step says how Regina finds a library outside the
# loader's folders. vortlin-uninstall then removes exactly what the install
# put there and the folders it created, after a second install over the
# first and after a staged (DESTDIR) install elsewhere; folders that were
# there before stay, and so do files of others. A plain build (no options)
# makes no tests and no benchmarks.
set -euo pipefail
work=$(mktemp -d)
# cmake --install rewrites the build folder's install_manifest.txt, which a
# real install of this build needs for its uninstall: keep it as it was.
manifest=${VORTLIN_BINARY_DIR:?}/install_manifest.txt
restore_manifest() {
  if [ -f "$work/manifest.saved" ]; then cp -p "$work/manifest.saved" "$manifest"; else rm -f "$manifest"; fi
}
[ ! -f "$manifest" ] || cp -p "$manifest" "$work/manifest.saved"
trap 'restore_manifest; rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

# Before: the prefix exists with an empty lib/ and a share/doc/ that holds
# a file of another package: all three must outlive the uninstall.
inst=$work/inst
mkdir -p "$inst/lib" "$inst/share/doc/other"
echo other > "$inst/share/doc/other/README"
tree() { (cd "$1" && find . | LC_ALL=C sort); }
before=$(tree "$inst")

out=$(cmake --install "${VORTLIN_BINARY_DIR:?}" --prefix "$inst" 2>&1)
restore_manifest
if [ -f "$work/manifest.saved" ]; then
  cmp -s "$work/manifest.saved" "$manifest" || fail "install_manifest.txt changed"
else
  [ ! -e "$manifest" ] || fail "install_manifest.txt left behind"
fi
for f in lib/libVORTLIN.so bin/vortlin share/man/man1/vortlin.1 bin/vortlin-uninstall share/vortlin/manifest \
         share/doc/vortlin/examples/sign.rexx share/doc/vortlin/examples/sync.rexx; do
  [ -f "$inst/$f" ] || fail "$f not installed"
done
for f in "${VORTLIN_SOURCE_DIR:?}"/doc/*.md; do
  cmp -s "$f" "$inst/share/doc/vortlin/${f##*/}" || fail "doc/${f##*/} not installed in share/doc/vortlin"
done
[[ "$("$inst/bin/vortlin" --version)" == "vortlin "* ]] || fail "installed vortlin"
grep -q "which the dynamic loader does not search: set LD_LIBRARY_PATH=$inst/lib" <<<"$out" ||
  fail "no LD_LIBRARY_PATH advice in: $out"

# The manifest lists every file installed, by its installed path, and no
# folder that was there before.
installed=$( (cd "$inst" && find . -type f ! -path ./share/doc/other/README) | sed "s|^\.|$inst|" | LC_ALL=C sort)
listed=$(sed -n 's/^f //p' "$inst/share/vortlin/manifest" | LC_ALL=C sort)
[ "$installed" = "$listed" ] || fail "the manifest lists: $listed; installed: $installed"
for d in "$inst" "$inst/lib" "$inst/share/doc" "$work"; do
  grep -qx "d $d" "$inst/share/vortlin/manifest" && fail "the manifest lists $d, which was there before"
done

# A staged install elsewhere: its manifest has the installed paths, its
# uninstall empties the stage and leaves the first install alone.
stage=$work/stage
DESTDIR=$stage cmake --install "$VORTLIN_BINARY_DIR" --prefix /usr/local > /dev/null 2>&1
restore_manifest
grep -qx "f /usr/local/bin/vortlin" "$stage/usr/local/share/vortlin/manifest" ||
  fail "staged manifest: $(head -3 "$stage/usr/local/share/vortlin/manifest")"
grep -q "$stage" "$stage/usr/local/share/vortlin/manifest" && fail "the staged manifest names the stage"
"$stage/usr/local/bin/vortlin-uninstall" > /dev/null || fail "staged vortlin-uninstall: exit $?"
[ -z "$(ls -A "$stage")" ] || fail "left in the stage: $(cd "$stage" && find . | head)"
[ -f "$inst/bin/vortlin" ] || fail "the staged uninstall removed the first install"

# Installed again over itself: the folders the first install created are
# still the uninstall's to remove.
cmake --install "$VORTLIN_BINARY_DIR" --prefix "$inst" > /dev/null 2>&1
restore_manifest
"$inst/bin/vortlin-uninstall" -n > /dev/null || fail "vortlin-uninstall -n: exit $?"
[ -f "$inst/bin/vortlin" ] || fail "vortlin-uninstall -n removed something"
# Its help, and what it refuses: exit 0 and 2, nothing removed.
for args in "-h" "--help"; do
  rc=0
  help=$("$inst/bin/vortlin-uninstall" $args 2>&1) || rc=$?
  [ "$rc" -eq 0 ] && grep -q "^usage: vortlin-uninstall " <<<"$help" || fail "vortlin-uninstall $args: exit $rc: $help"
done
for args in "-x" "-n extra"; do
  rc=0
  # shellcheck disable=SC2086
  "$inst/bin/vortlin-uninstall" $args > /dev/null 2>&1 || rc=$?
  [ "$rc" -eq 2 ] || fail "vortlin-uninstall $args: exit $rc, expected 2"
done
[ -f "$inst/bin/vortlin" ] || fail "a refused or --help vortlin-uninstall removed something"
msg=$("$inst/bin/vortlin-uninstall") || fail "vortlin-uninstall: exit $?"
grep -Eq "^vortlin-uninstall: removed [0-9]+ files and [0-9]+ folders$" <<<"$msg" || fail "vortlin-uninstall said: $msg"
after=$(tree "$inst")
[ "$after" = "$before" ] || fail "after the uninstall: $(diff <(echo "$before") <(echo "$after") | tr '\n' ' ')"

# A plain build (the install recipe's) makes only what is installed: no
# tests, no benchmarks.
cmake -S "$VORTLIN_SOURCE_DIR" -B "$work/plain" -DCMAKE_BUILD_TYPE=Release > "$work/plain.log" 2>&1 ||
  fail "a plain configure failed: $(tail -5 "$work/plain.log")"
targets=$(cmake --build "$work/plain" --target help 2>/dev/null | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p' | LC_ALL=C sort)
for t in vortlin vortlin_cli vortlin_core; do
  grep -qx "$t" <<<"$targets" || fail "a plain build lacks $t: $(tr '\n' ' ' <<<"$targets")"
done
for t in core_tests frame_tests vortlin_bench; do
  grep -qx "$t" <<<"$targets" && fail "a plain build makes $t"
done
grep -q "Tests not built: -DVORTLIN_TESTS=ON builds them" "$work/plain.log" || fail "a plain configure does not say how to build the tests"

[ "$fails" -eq 0 ] && echo "install: all checks passed"
