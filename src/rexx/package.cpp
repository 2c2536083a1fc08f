// Registration of the package: the table of its functions, the two loader
// functions that register and deregister them all, and VortlinVersion.
#include "rexx/frame.h"
#include "rexx/host_api.h"
#include "platform/platform.h"

namespace vortlin::rexx {
namespace {

// Every function of the package, in registration order (rexx/functions.def).
// Each is known to the interpreter by the same name as its export.
constexpr const char* RXFNCTABLE[] = {
#define VORTLIN_FUNCTION(function) #function,
#include "rexx/functions.def"
#undef VORTLIN_FUNCTION
};

}  // namespace
}  // namespace vortlin::rexx

using namespace vortlin::rexx;

/* call VortlinLoad */
RxReturn APIENTRY VortlinLoad(PCSZ, RxCount argc, PRXSTRING, PCSZ, PRXSTRING retstr) {
    retstr->strlength = 0;
    if (argc > 0) return kLoaderArguments;
    // Loaded by the other interpreter (Windows): nothing is registered and
    // the call fails, so that a script's load check says the package cannot
    // be loaded rather than finding none of its functions later. Which DLL
    // to use goes to the system's debugger output; the result is left
    // alone, its layout being that other interpreter's.
    if (!host_present()) {
        vortlin::platform::debug_message(wrong_host_text());
        return kWrongHost;
    }
    // A name that is already registered (VortlinLoad itself, or the whole
    // table on a second call) must not stop the loop: answers are ignored.
    for (const char* fn : RXFNCTABLE) host_register(fn, kModuleName, fn);
    return kOk;
}

/* call VortlinDrop */
RxReturn APIENTRY VortlinDrop(PCSZ, RxCount argc, PRXSTRING, PCSZ, PRXSTRING retstr) {
    retstr->strlength = 0;
    if (argc > 0) return kLoaderArguments;
    for (const char* fn : RXFNCTABLE) host_deregister(fn);
    return kOk;
}

/* VortlinVersion() */
RxReturn APIENTRY VortlinVersion(PCSZ, RxCount argc, PRXSTRING, PCSZ, PRXSTRING retstr) {
    // Given arguments, like its sibling loader functions: error 40.
    if (argc > 0) return kLoaderArguments;
    static constexpr char kVersion[] = VORTLIN_VERSION;
    if (!COPYRESULT(kVersion, sizeof kVersion - 1, retstr)) return kNoMemory;
    return kOk;
}
