// The calling frame shared by the package's exported functions: return
// codes, argument views, the result services COPYRESULT and
// SETNULLRXSTRING, and the declarations of the exports.
#pragma once

#include "rexx/rexx_api.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(_WIN32)
#define VORTLIN_EXPORT extern "C" __declspec(dllexport)
#else
#define VORTLIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace vortlin::rexx {

// Return codes. Any non-zero code makes the interpreter raise its error 40
// ("Incorrect call to routine") in the calling script.
inline constexpr RxReturn kOk = 0;
inline constexpr RxReturn kLoaderArguments = 40;   // a loader function given arguments
inline constexpr RxReturn kWrongHost = 40;         // VortlinLoad in the other interpreter (Windows)
inline constexpr RxReturn kBadCall = 443;          // wrong argument count or malformed argument
inline constexpr RxReturn kNoMemory = 445;         // work text or result memory refused
inline constexpr RxReturn kFieldWrite = 4462;      // RX_RSYNC32 could not write its result fields

// Module name under which the interpreter loads this library.
inline constexpr const char kModuleName[] = "VORTLIN";

// An argument as the script passed it: exactly `size` bytes at `data`, any
// byte values, no terminator. An omitted argument (null strptr) is empty.
struct ArgView {
    const std::uint8_t* data;
    std::size_t size;
    const char* chars() const noexcept { return reinterpret_cast<const char*>(data); }
};

// View of argv[index]; an omitted argument gives an empty view whose data
// pointer is still valid.
ArgView arg_view(const RXSTRING* argv, RxCount index) noexcept;

// The argument as a file name: its text without leading and trailing
// blanks (as RX_RSYNC_GDIFF takes its names).
std::string_view file_name(const ArgView& a) noexcept;

// Length of the `len` bytes at `text` without their trailing blanks.
std::size_t text_length(const char* text, std::size_t len) noexcept;

}  // namespace vortlin::rexx

// The two result services below are ordinary functions (not macros) whose
// upper-case names are the package's documented names for them; every
// exported function hands its result back through one of the two.

// Makes the result empty: a NUL into the first byte of the buffer when
// there is one, strlength 0, strptr unchanged.
void SETNULLRXSTRING(PRXSTRING retstr) noexcept;

// Sets the result to the first `length` bytes of `text`. An empty result
// obtains no memory. A result shorter than the interpreter's buffer goes
// into it, followed by a NUL. Anything else goes into `length` + 1 bytes of
// new memory from RexxAllocateMemory, which the interpreter releases.
// Returns false, with the result left empty, when that memory is refused
// or the result is longer than the host can take (host_largest_result);
// the caller then returns kNoMemory so the failure is not taken for an
// empty result.
bool COPYRESULT(const char* text, std::size_t length, PRXSTRING retstr) noexcept;

// The result of a file function: the text `make()` returns, through
// COPYRESULT. Only an allocation can fail inside `make`; that failure is
// the result text "ERROR not enough memory", as every other failure a
// script can act on is a text. Returns kOk, or kNoMemory when the result
// memory is refused.
template <class Make>
vortlin::rexx::RxReturn text_result(PRXSTRING retstr, Make make) noexcept {
    using namespace vortlin::rexx;
    try {
        const std::string result = make();
        return COPYRESULT(result.data(), text_length(result.data(), result.size()), retstr) ? kOk : kNoMemory;
    } catch (...) {
        static constexpr char kNoMemoryText[] = "ERROR not enough memory";
        return COPYRESULT(kNoMemoryText, sizeof kNoMemoryText - 1, retstr) ? kOk : kNoMemory;
    }
}

// The exported functions, every one with the interpreter's calling
// convention: one declaration for each line of rexx/functions.def.
#define VORTLIN_FUNCTION(function)                                                                        \
    VORTLIN_EXPORT vortlin::rexx::RxReturn APIENTRY function(PCSZ name, vortlin::rexx::RxCount argc, \
                                                             PRXSTRING argv, PCSZ queuename, PRXSTRING retstr);
#include "rexx/functions.def"
#undef VORTLIN_FUNCTION
