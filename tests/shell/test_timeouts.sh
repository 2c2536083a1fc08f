#!/usr/bin/env bash
# Every CTest test of this build has a TIMEOUT: a test that hangs then fails
# instead of holding up the suite. Read from ctest's own description of the
# tests (its JSON, parsed by CMake).
. "${VORTLIN_SOURCE_DIR:?}/tests/shell/lib/common.sh"

ctest --test-dir "${VORTLIN_BINARY_DIR:?}" --show-only=json-v1 > tests.json 2> err.txt ||
  { fail "ctest --show-only: $(cat err.txt)"; finish test_timeouts; }
cat > check.cmake <<'CMAKE'
file(READ tests.json json)
string(JSON count LENGTH "${json}" tests)
math(EXPR last "${count} - 1")
set(missing "")
foreach(i RANGE ${last})
  string(JSON name GET "${json}" tests ${i} name)
  set(limit "")
  string(JSON props ERROR_VARIABLE none GET "${json}" tests ${i} properties)
  if(NOT none)
    string(JSON n LENGTH "${json}" tests ${i} properties)
    math(EXPR n_last "${n} - 1")
    foreach(k RANGE ${n_last})
      string(JSON prop GET "${json}" tests ${i} properties ${k} name)
      if(prop STREQUAL "TIMEOUT")
        string(JSON limit GET "${json}" tests ${i} properties ${k} value)
      endif()
    endforeach()
  endif()
  if(limit STREQUAL "" OR limit LESS_EQUAL 0)
    list(APPEND missing ${name})
  endif()
endforeach()
message("${count} tests")
if(missing)
  message(FATAL_ERROR "tests without a TIMEOUT: ${missing}")
endif()
CMAKE
cmake -P check.cmake > out.txt 2>&1 || fail "$(cat out.txt)"
grep -q "^[1-9][0-9]* tests$" out.txt || fail "no tests seen: $(cat out.txt)"
finish test_timeouts
