#!/usr/bin/env bash
# Every function called tens of thousands of times: the process must not
# grow, and valgrind must find no leak and no invalid access (a shorter run).
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
script=$VORTLIN_SOURCE_DIR/tests/soak/growth.rexx

# The sanitizers hold freed memory back in quarantine, so under them the
# growth check would measure their bookkeeping; the calls still run.
if [ -n "${VORTLIN_SANITIZE:-}" ]; then
  regina "$script" 30000 1000000
else
  regina "$script" 30000 1024
fi

# valgrind cannot run under the sanitizers' preloaded runtimes.
if [ -z "${VORTLIN_SANITIZE:-}" ]; then
  valgrind --quiet --leak-check=full --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=definite,indirect --error-exitcode=9 \
    regina "$script" 2000 100000
fi
