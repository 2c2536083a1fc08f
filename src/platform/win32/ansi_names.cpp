// Names in the ANSI code page, as a Windows interpreter's stream functions
// read a script's strings, to and from the UTF-8 the rest of the seam takes.
#include "platform/platform.h"
#include "platform/win32/win32_support.h"

#include <new>

namespace vortlin::platform {

namespace {

// The page the narrow file calls (CreateFileA, and the C runtime's fopen
// and _sopen on them) read names in.
UINT file_api_page() noexcept { return ::AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

std::wstring widen(std::string_view text, UINT page) {
    if (text.empty()) return {};
    const int n = ::MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) throw std::bad_alloc();
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string narrow(const std::wstring& wide, UINT page) {
    if (wide.empty()) return {};
    const int n = ::WideCharToMultiByte(page, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) throw std::bad_alloc();
    std::string text(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(page, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
    return text;
}

}  // namespace

std::string ansi_to_utf8(std::string_view name) { return narrow(widen(name, file_api_page()), CP_UTF8); }

std::string utf8_to_ansi(std::string_view text) { return narrow(widen(text, CP_UTF8), file_api_page()); }

}  // namespace vortlin::platform
