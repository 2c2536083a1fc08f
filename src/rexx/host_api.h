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

// RexxAllocateMemory: nullptr when refused, or when the host has no such
// service loaded.
void* host_allocate(RxLength size) noexcept;
// RexxRegisterFunctionDll and RexxDeregisterFunction; their answers are
// ignored (a name already registered must not stop the loader's loop).
void host_register(const char* function, const char* module, const char* entry) noexcept;
void host_deregister(const char* function) noexcept;

}  // namespace vortlin::rexx
