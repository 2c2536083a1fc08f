// The three services the package asks of its host interpreter: memory for a
// result the interpreter frees, and registering and deregistering the
// package's functions. A shared object leaves these SAA calls undefined for
// the interpreter's process to supply. A Windows DLL cannot leave a name
// undefined, so there each call finds its service in the interpreter's API
// library, already loaded in the process (Regina's regina.dll, ooRexx's
// rexxapi.dll), at the moment it is needed; nothing is kept between calls.
#pragma once

#include "rexx/rexx_api.h"

namespace vortlin::rexx {

// True when the process holds the API library of the interpreter this
// build is for. Always on POSIX, where one build serves both interpreters;
// on Windows false when the other interpreter has loaded this DLL (the
// Regina build in ooRexx, or the ooRexx build in Regina), whose lengths
// and counts this build would misread.
bool host_present() noexcept;
// What to say when it is not: which of the package's DLLs this interpreter
// needs. Empty on POSIX.
const char* wrong_host_text() noexcept;

// The longest result the host takes (rexx_api.h): ooRexx's bound for the
// ooRexx build; for the Regina build Regina's, unless ooRexx is the process
// (on POSIX one shared object serves both, and ooRexx's API is then found
// in the process).
std::size_t host_largest_result() noexcept;

// RexxAllocateMemory: nullptr when refused, or when the host has no such
// service loaded.
void* host_allocate(RxLength size) noexcept;
// RexxRegisterFunctionDll and RexxDeregisterFunction; their answers are
// ignored (a name already registered must not stop the loader's loop).
void host_register(const char* function, const char* module, const char* entry) noexcept;
void host_deregister(const char* function) noexcept;

}  // namespace vortlin::rexx
