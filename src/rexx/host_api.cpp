// The host's SAA services, called directly where the host supplies the
// names (shared objects), or found in the interpreter's API library by
// name where the system needs every name settled at link time (Windows).
#include "rexx/host_api.h"

#include "platform/platform.h"

namespace vortlin::rexx {

std::size_t host_largest_result() noexcept {
#if defined(VORTLIN_OOREXX)
    return kRxStringLargest;
#elif defined(_WIN32)
    return kReginaLargestResult;  // the ooRexx build serves ooRexx there
#else
    // RexxCreateInterpreter is ooRexx's alone.
    if (platform::loaded_library_symbol(nullptr, "RexxCreateInterpreter") != nullptr) return kRxStringLargest;
    return kReginaLargestResult;
#endif
}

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

// The other interpreter's API library, and the folder of the zip that holds
// the build for it.
#if defined(VORTLIN_OOREXX)
constexpr const char kWrongHostText[] =
    "this VORTLIN.DLL is the build for ooRexx (oorexx\\VORTLIN.DLL): Regina needs regina\\VORTLIN.DLL";
#else
constexpr const char kWrongHostText[] =
    "this VORTLIN.DLL is the build for Regina (regina\\VORTLIN.DLL): ooRexx needs oorexx\\VORTLIN.DLL";
#endif

}  // namespace

bool host_present() noexcept {
    return platform::loaded_library_symbol(kHostLibrary, "RexxRegisterFunctionDll") != nullptr;
}

const char* wrong_host_text() noexcept { return kWrongHostText; }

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

bool host_present() noexcept { return true; }

const char* wrong_host_text() noexcept { return ""; }

void* host_allocate(RxLength size) noexcept { return RexxAllocateMemory(size); }

void host_register(const char* function, const char* module, const char* entry) noexcept {
    RexxRegisterFunctionDll(function, module, entry);
}

void host_deregister(const char* function) noexcept { RexxDeregisterFunction(function); }

#endif

}  // namespace vortlin::rexx
