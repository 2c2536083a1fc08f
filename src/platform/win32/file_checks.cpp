// The calls of platform.h that tell what an open file is and move in it,
// on Windows: the null device however it was reached, a file deleted while
// held open, seeking, and the FIFO calls (a named pipe is never waited on).
#include "platform/platform.h"
#include "platform/win32/win32_support.h"

#include <cerrno>
#include <string>

namespace vortlin::platform {
namespace {

// The object name of the handle `h` (\Device\Null for the null device on
// Windows; Wine names it after the Unix file), or "" when not told.
std::wstring object_name(HANDLE h) {
    using Query = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    struct Name {
        USHORT length;  // bytes
        USHORT maximum;
        PWSTR buffer;
    };
    alignas(8) unsigned char buf[1024];
    ULONG got = 0;
    if (query == nullptr || query(h, 1 /* ObjectNameInformation */, buf, sizeof buf, &got) != 0) return {};
    const auto* name = reinterpret_cast<const Name*>(buf);
    return name->buffer != nullptr ? std::wstring(name->buffer, name->length / sizeof(WCHAR)) : std::wstring();
}

}  // namespace

// The null device however it was named ("NUL", "nul:", or standard input
// redirected from NUL): the same object as NUL opened here.
bool is_null_device(int fd) noexcept {
    try {
        HANDLE h = handle_of(fd);
        DWORD mode = 0;
        if (::GetFileType(h) != FILE_TYPE_CHAR || ::GetConsoleMode(h, &mode)) return false;
        const std::wstring name = object_name(h);
        if (name.empty()) return false;
        HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    0, nullptr);
        if (null == INVALID_HANDLE_VALUE) return false;
        const bool same = object_name(null) == name;
        ::CloseHandle(null);
        return same;
    } catch (...) {
        return false;
    }
}

// Where deletion waits for the last handle (Wine, older Windows), a deleted
// file's name still finds it.
bool delete_pending(int fd) noexcept {
    FILE_STANDARD_INFO info{};
    return ::GetFileInformationByHandleEx(handle_of(fd), FileStandardInfo, &info, sizeof info) && info.DeletePending;
}

// Opening a named pipe does not wait for its writer, and a pipe whose
// writer has gone reads as its end: nothing to wait for or refuse.
int wait_for_writer(int) noexcept { return 0; }
bool fifo_has_writer(int) noexcept { return true; }

}  // namespace vortlin::platform
