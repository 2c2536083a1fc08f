// Result services and argument views of the calling frame.
#include "rexx/frame.h"
#include "rexx/host_api.h"

#include <cstring>

#include "platform/memory.h"

namespace vortlin::rexx {
namespace {

// What an omitted argument's view points at: read-only, zero bytes long.
constexpr std::uint8_t kNoBytes[1] = {0};

}  // namespace

ArgView arg_view(const RXSTRING* argv, RxCount index) noexcept {
    const RXSTRING& s = argv[index];
    if (s.strptr == nullptr) return ArgView{kNoBytes, 0};
    return ArgView{reinterpret_cast<const std::uint8_t*>(s.strptr), static_cast<std::size_t>(s.strlength)};
}

std::string_view file_name(const ArgView& a) noexcept {
    std::string_view s(a.chars(), a.size);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}

std::size_t text_length(const char* text, std::size_t len) noexcept {
    while (len != 0 && text[len - 1] == ' ') --len;
    return len;
}

}  // namespace vortlin::rexx

void SETNULLRXSTRING(PRXSTRING retstr) noexcept {
    if (retstr->strptr != nullptr) retstr->strptr[0] = '\0';
    retstr->strlength = 0;
}

bool COPYRESULT(const char* text, std::size_t length, PRXSTRING retstr) noexcept {
    if (length == 0) {
        SETNULLRXSTRING(retstr);
        return true;
    }
    if (retstr->strptr != nullptr && length < retstr->strlength) {
        std::memcpy(retstr->strptr, text, length);
        retstr->strptr[length] = '\0';
        retstr->strlength = length;
        return true;
    }
    SETNULLRXSTRING(retstr);
    // Result memory counts as an allocation for the refusal hook, so a test
    // can refuse it just like a work text.
    if ((length > vortlin::rexx::kReginaLargestResult && length > vortlin::rexx::host_largest_result()) ||
        vortlin::alloc_refused())
        return false;
    auto* memory = static_cast<char*>(vortlin::rexx::host_allocate(static_cast<vortlin::rexx::RxLength>(length) + 1));
    if (memory == nullptr) return false;
    std::memcpy(memory, text, length);
    memory[length] = '\0';
    retstr->strptr = memory;
    retstr->strlength = length;
    return true;
}
