// A stand-in for an interpreter's API library on Windows, for the tests:
// the four SAA calls VORTLIN.DLL and the frame tests use, with the types of
// the header it is compiled against. Built as regina.dll against Regina's
// rexxsaa.h (32-bit ULONG lengths on Win64) and as rexxapi.dll against
// ooRexx's rexx.h (size_t lengths, VORTLIN_OOREXX defined). Memory comes
// from malloc; registrations are kept in a list the host harness reads back
// through the two Standin* calls, which only the tests know of.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#if defined(VORTLIN_OOREXX)
#include <rexx.h>
using AllocLength = std::size_t;
using ApiReturn = RexxReturnCode;
using Name = CONSTANT_STRING;
#define STANDIN_ENTRY REXXENTRY
#else
#define INCL_RXFUNC
#include <rexxsaa.h>
using AllocLength = ULONG;
using ApiReturn = APIRET;
using Name = PCSZ;
#define STANDIN_ENTRY APIENTRY
#endif

#define STANDIN_EXPORT extern "C" __declspec(dllexport)

namespace {

struct Registration {
    std::string function, module, entry;
};

// The host's state: what is registered, and the blocks handed out and not
// yet freed.
struct Host {
    std::mutex lock;
    std::vector<Registration> registered;
    std::set<void*> blocks;
};

Host& host() {
    static Host h;
    return h;
}

}  // namespace

STANDIN_EXPORT void* STANDIN_ENTRY RexxAllocateMemory(AllocLength size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) {
        std::lock_guard<std::mutex> g(host().lock);
        host().blocks.insert(p);
    }
    return p;
}

STANDIN_EXPORT ApiReturn STANDIN_ENTRY RexxFreeMemory(void* block) {
    std::lock_guard<std::mutex> g(host().lock);
    if (host().blocks.erase(block) == 0) return 1;  // not ours: leave it alone
    std::free(block);
    return 0;
}

// Registers anew or replaces, as an interpreter does; 0 for a new name, 10
// (RXFUNC_DEFINED) for one registered already.
STANDIN_EXPORT ApiReturn STANDIN_ENTRY RexxRegisterFunctionDll(Name function, Name module, Name entry) {
    std::lock_guard<std::mutex> g(host().lock);
    for (Registration& r : host().registered) {
        if (r.function == function) return 10;
    }
    host().registered.push_back({function, module, entry});
    return 0;
}

// 0 when the name was registered, 30 (RXFUNC_NOTREG) otherwise.
STANDIN_EXPORT ApiReturn STANDIN_ENTRY RexxDeregisterFunction(Name function) {
    std::lock_guard<std::mutex> g(host().lock);
    auto& list = host().registered;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->function == function) {
            list.erase(it);
            return 0;
        }
    }
    return 30;
}

// The registrations, one "function module entry" line each in the order
// made, into `out` (NUL-terminated, cut at `size`); returns their count.
STANDIN_EXPORT int StandinRegistered(char* out, std::size_t size) {
    std::lock_guard<std::mutex> g(host().lock);
    std::string text;
    for (const Registration& r : host().registered) text += r.function + " " + r.module + " " + r.entry + "\n";
    if (size > 0) std::snprintf(out, size, "%s", text.c_str());
    return static_cast<int>(host().registered.size());
}

// Whether `p` is a block from RexxAllocateMemory not yet freed.
STANDIN_EXPORT int StandinOwns(const void* p) {
    std::lock_guard<std::mutex> g(host().lock);
    return host().blocks.count(const_cast<void*>(p)) != 0 ? 1 : 0;
}
