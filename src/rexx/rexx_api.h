// The one place that includes the interpreter's header. The binding builds
// against Regina's rexxsaa.h or, with VORTLIN_OOREXX defined, against Open
// Object Rexx's rexx.h, which has the same SAA calls and RXSTRING but not
// the OS/2 names APIRET, ULONG, PCSZ and APIENTRY; they are supplied here
// with the types ooRexx uses. The binding itself speaks in RxReturn,
// RxCount and RxLength, each host's own types: they differ where Regina's
// ULONG is 32-bit (64-bit Windows) and ooRexx's size_t is not.
#pragma once

#include <climits>
#include <cstddef>

#if defined(VORTLIN_OOREXX)
#include <rexx.h>
typedef std::size_t APIRET;  // ooRexx's RexxFunctionHandler returns size_t
typedef const char* PCSZ;
#define APIENTRY REXXENTRY
#else
#define INCL_RXFUNC
#include <rexxsaa.h>
#endif

namespace vortlin::rexx {

// What an exported function returns, its argument count, and the length of
// an RXSTRING (and of memory from RexxAllocateMemory), as the host has them.
using RxReturn = APIRET;
using RxLength = decltype(RXSTRING{}.strlength);
#if defined(VORTLIN_OOREXX)
using RxCount = std::size_t;
#else
using RxCount = ULONG;
#endif

// The longest result each host can take, in bytes (host_largest_result
// says which applies). Regina copies a function's result into a string of
// its own whose size, the length plus its 9-byte header (1 + 2 *
// sizeof(int), STRHEAD in its strengs.h), is an int, on every system: a
// longer result overflows that size and crashes the interpreter. ooRexx's
// strings have size_t lengths and take whatever memory allows (a 4.4 GB
// result works on Linux), so only the RXSTRING length bounds it (COPYRESULT
// keeps one value for the terminating NUL).
inline constexpr std::size_t kReginaLargestResult = INT_MAX - 9;
inline constexpr std::size_t kRxStringLargest = static_cast<std::size_t>(static_cast<RxLength>(-1)) - 1;

}  // namespace vortlin::rexx
