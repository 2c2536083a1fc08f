#!/bin/sh
# The rxapi daemon of the ooRexx that the tests run: ooRexx starts it with
# its first script and it outlives the run. "start" notes the daemons of
# that ooRexx already running; "stop" ends, by process id, only one that
# the tests started.
#   oorexx_daemon.sh start|stop REXX NOTEFILE
set -eu
action=$1 rexx=$2 note=$3
daemon=$(dirname "$(readlink -f "$(command -v "$rexx")")")/rxapi

running() {
  for exe in /proc/[0-9]*/exe; do
    [ "$(readlink "$exe" 2>/dev/null)" = "$daemon" ] || continue
    pid=${exe#/proc/}
    echo "${pid%/exe}"
  done
}

case $action in
start) running > "$note" ;;
stop)
  for pid in $(running); do
    grep -qx "$pid" "$note" 2>/dev/null && continue
    kill "$pid" 2>/dev/null || true
    echo "stopped the rxapi daemon the tests started ($pid)"
  done
  ;;
*) echo "usage: $0 start|stop REXX NOTEFILE" >&2; exit 2 ;;
esac
