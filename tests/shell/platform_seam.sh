#!/usr/bin/env bash
# The operating system is reached only through src/platform: no other
# source file includes a system header (POSIX, Linux or Windows), so that
# the core, the REXX binding and the tool build for every system unchanged;
# and src/platform includes nothing of src/core, which is built on it.
source "$(dirname "$0")/lib/common.sh"
src=${VORTLIN_SOURCE_DIR:?}/src

pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd\.h|fcntl\.h|signal\.h|dlfcn\.h|pthread\.h|sched\.h|windows\.h|io\.h|shellapi\.h|sys/[^>]*|linux/[^>]*)>'
found=$(grep -rEn --include='*.cpp' --include='*.h' "$pattern" "$src" | grep -v "^$src/platform/" || true)
[ -z "$found" ] || fail "system headers outside src/platform:
$found"

# Each side of the seam keeps to its own system.
posix_in_win=$(grep -rEln '#[[:space:]]*include[[:space:]]*<(unistd\.h|sys/[^>]*|signal\.h)>' "$src/platform/win32" "$src/platform/platform_win32.cpp" || true)
[ -z "$posix_in_win" ] || fail "POSIX headers on the Windows side: $posix_in_win"
win_in_posix=$(grep -rEln '#[[:space:]]*include[[:space:]]*<windows\.h>' "$src/platform/posix" "$src/platform/platform_posix.cpp" || true)
[ -z "$win_in_posix" ] || fail "windows.h on the POSIX side: $win_in_posix"

# The seam lies below the core: nothing in src/platform includes a header
# of src/core (the core builds on the platform, never the other way).
core_in_platform=$(grep -rEn '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]core/' "$src/platform" || true)
[ -z "$core_in_platform" ] || fail "src/core included from src/platform:
$core_in_platform"

finish platform_seam
