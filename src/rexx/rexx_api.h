// The one place that includes the interpreter's header. The binding builds
// against Regina's rexxsaa.h or, with VORTLIN_OOREXX defined, against Open
// Object Rexx's rexx.h, which has the same SAA calls and RXSTRING but not
// the OS/2 names APIRET, ULONG, PCSZ and APIENTRY; they are supplied here
// with the types ooRexx uses (on Linux the same sizes as Regina's).
#pragma once

#include <cstddef>

#if defined(VORTLIN_OOREXX)
#include <rexx.h>
typedef std::size_t APIRET;  // ooRexx's RexxFunctionHandler returns size_t
typedef std::size_t ULONG;   // its argument count and RXSTRING length
typedef const char* PCSZ;
#define APIENTRY REXXENTRY
#else
#define INCL_RXFUNC
#include <rexxsaa.h>
#endif

static_assert(sizeof(APIRET) == sizeof(std::size_t) && sizeof(ULONG) == sizeof(std::size_t),
              "the two interpreters' calling frames agree only where these are word-sized");
