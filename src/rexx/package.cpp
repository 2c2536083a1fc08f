// Registration of the package: the table of its seven functions and the
// two loader functions that register and deregister them all.
#include "rexx/frame.h"

namespace vortlin::rexx {
namespace {

// Every function of the package, in registration order. Each is known to
// the interpreter by the same name as its export.
constexpr const char* RXFNCTABLE[] = {
    "VortlinLoad", "VortlinDrop", "RX_MD4", "RX_RSYNC32", "RX_ADLER32", "RX_RSYNC32_MD4", "RX_RSYNC_GDIFF",
};

}  // namespace
}  // namespace vortlin::rexx

using namespace vortlin::rexx;

/* call VortlinLoad */
APIRET APIENTRY VortlinLoad(PCSZ, ULONG argc, PRXSTRING, PCSZ, PRXSTRING retstr) {
    retstr->strlength = 0;
    if (argc > 0) return kLoaderArguments;
    // A name that is already registered (VortlinLoad itself, or the whole
    // table on a second call) must not stop the loop: answers are ignored.
    for (const char* fn : RXFNCTABLE) RexxRegisterFunctionDll(fn, kModuleName, fn);
    return kOk;
}

/* call VortlinDrop */
APIRET APIENTRY VortlinDrop(PCSZ, ULONG argc, PRXSTRING, PCSZ, PRXSTRING retstr) {
    retstr->strlength = 0;
    if (argc > 0) return kLoaderArguments;
    for (const char* fn : RXFNCTABLE) RexxDeregisterFunction(fn);
    return kOk;
}
