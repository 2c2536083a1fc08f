// The host's SAA services, called directly where the host supplies the
// names (shared objects), or found in the interpreter's API library by
// name where the system needs every name settled at link time (Windows).
#include "rexx/host_api.h"

#if defined(_WIN32)
#include "platform/platform.h"
#endif

namespace vortlin::rexx {

#if defined(_WIN32)
namespace {

// The library that holds the SAA calls of the interpreter this build is for.
#if defined(VORTLIN_OOREXX)
constexpr const char kHostLibrary[] = "rexxapi.dll";
#else
constexpr const char kHostLibrary[] = "regina.dll";
#endif

// The host's service `name`, typed as this build's header declares it (F).
template <typename F>
F* host_service(const char* name) noexcept {
    return reinterpret_cast<F*>(platform::loaded_library_symbol(kHostLibrary, name));
}

}  // namespace

void* host_allocate(RxLength size) noexcept {
    auto* allocate = host_service<decltype(RexxAllocateMemory)>("RexxAllocateMemory");
    return allocate != nullptr ? allocate(size) : nullptr;
}

void host_register(const char* function, const char* module, const char* entry) noexcept {
    if (auto* add = host_service<decltype(RexxRegisterFunctionDll)>("RexxRegisterFunctionDll")) add(function, module, entry);
}

void host_deregister(const char* function) noexcept {
    if (auto* drop = host_service<decltype(RexxDeregisterFunction)>("RexxDeregisterFunction")) drop(function);
}

#else

void* host_allocate(RxLength size) noexcept { return RexxAllocateMemory(size); }

void host_register(const char* function, const char* module, const char* entry) noexcept {
    RexxRegisterFunctionDll(function, module, entry);
}

void host_deregister(const char* function) noexcept { RexxDeregisterFunction(function); }

#endif

}  // namespace vortlin::rexx
