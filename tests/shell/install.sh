#!/usr/bin/env bash
# cmake --install into a private prefix: the library, the tool, the manual
# page and the examples land where they belong, the tool runs from there,
# and the install step says how Regina finds a library outside the
# loader's folders.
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
out=$(cmake --install "${VORTLIN_BINARY_DIR:?}" --prefix "$work/inst" 2>&1)
restore_manifest
fails=0
if [ -f "$work/manifest.saved" ]; then
  cmp -s "$work/manifest.saved" "$manifest" || { echo "FAIL: install_manifest.txt changed" >&2; fails=$((fails + 1)); }
else
  [ ! -e "$manifest" ] || { echo "FAIL: install_manifest.txt left behind" >&2; fails=$((fails + 1)); }
fi
for f in lib/libVORTLIN.so bin/vortlin share/man/man1/vortlin.1 \
         share/doc/vortlin/examples/sign.rexx share/doc/vortlin/examples/sync.rexx; do
  [ -f "$work/inst/$f" ] || { echo "FAIL: $f not installed" >&2; fails=$((fails + 1)); }
done
"$work/inst/bin/vortlin" --version | grep -q '^vortlin ' || { echo "FAIL: installed vortlin" >&2; fails=$((fails + 1)); }
grep -q "which the dynamic loader does not search: set LD_LIBRARY_PATH=$work/inst/lib" <<<"$out" ||
  { echo "FAIL: no LD_LIBRARY_PATH advice in: $out" >&2; fails=$((fails + 1)); }
[ "$fails" -eq 0 ] && echo "install: all checks passed"
