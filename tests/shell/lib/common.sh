# Shared by the shell tests: sourced first, it sets strict mode, names the
# built tool, moves into a scratch folder that is removed on exit, and
# gives the failure counter and the data makers.
set -euo pipefail
vortlin=${VORTLIN_BINARY_DIR:?}/bin/vortlin
work=$(mktemp -d)
# A test may lock folders inside the scratch folder; unlock before removing.
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"

fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

# Deterministic bytes: AES-CTR over zeros with a fixed key ($2).
gen() { head -c "$1" /dev/zero | openssl enc -aes-128-ctr -nosalt -K "$2" -iv 0 2>/dev/null; }
# Bytes of file $1 from offset $2, $3 of them (to the end without $3).
part() { dd if="$1" iflag=skip_bytes,count_bytes skip="$2" ${3:+count="$3"} status=none; }

# expect CODE MESSAGE-PART -- command...: runs it, checks its exit code and
# that standard error holds MESSAGE-PART.
expect() {
  local code=$1 part=$2; shift 3
  local rc=0
  "$@" 2>err.txt >out.txt || rc=$?
  [ "$rc" -eq "$code" ] || fail "$* exited $rc, expected $code ($(cat err.txt))"
  grep -qF -- "$part" err.txt || fail "$*: stderr lacks '$part': $(cat err.txt)"
}

# Sets `interpreters` to the REXX interpreters a test runs its scripts
# under: regina, and ooRexx's rexx when one is at hand (not under the
# sanitizers, whose runtimes are preloaded into regina alone). ooRexx
# starts its rxapi daemon with the first script: the one this test
# started is stopped, by its process id, when the test ends.
rexx_interpreters() {
  interpreters=(regina)
  oorexx=${VORTLIN_OOREXX:-${VORTLIN_BINARY_DIR}/oorexx/inst/bin/rexx}
  if [ -x "$oorexx" ] && [ -z "${VORTLIN_SANITIZE:-}" ]; then
    interpreters+=("$oorexx")
    sh "$VORTLIN_SOURCE_DIR/tests/oorexx_daemon.sh" start "$oorexx" "$work/daemons.txt"
    trap 'sh "$VORTLIN_SOURCE_DIR/tests/oorexx_daemon.sh" stop "$oorexx" "$work/daemons.txt" >/dev/null;
          chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
  fi
}

# Ends the test: non-zero exit when any check failed.
finish() {
  if [ "$fails" -ne 0 ]; then
    echo "$fails check(s) failed" >&2
    exit 1
  fi
  echo "$1: all checks passed"
}
