// Holes in files written, on Windows: files are written without holes
// (NTFS keeps them only in files marked sparse); skipping past the end
// and setting the length move the handle's pointer and its end of file.
#include "platform/platform.h"
#include "platform/win32/win32_support.h"

#include <cerrno>
#include <cstdint>

namespace vortlin::platform {

std::uint32_t hole_block_size(int) noexcept { return 0; }

int skip_ahead(int fd, std::uint64_t len) noexcept {
    if (len > static_cast<std::uint64_t>(INT64_MAX)) return EOVERFLOW;
    LARGE_INTEGER by{};
    by.QuadPart = static_cast<LONGLONG>(len);
    return ::SetFilePointerEx(handle_of(fd), by, nullptr, FILE_CURRENT) ? 0 : win32_errno(::GetLastError());
}

int set_length(int fd, std::uint64_t len) noexcept {
    if (len > static_cast<std::uint64_t>(INT64_MAX)) return EFBIG;
    HANDLE h = handle_of(fd);
    LARGE_INTEGER was{}, zero{}, to{};
    if (!::SetFilePointerEx(h, zero, &was, FILE_CURRENT)) return win32_errno(::GetLastError());
    to.QuadPart = static_cast<LONGLONG>(len);
    int rc = 0;
    if (!::SetFilePointerEx(h, to, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) rc = win32_errno(::GetLastError());
    ::SetFilePointerEx(h, was, nullptr, FILE_BEGIN);
    return rc;
}

int punch_hole(int, std::uint64_t, std::uint64_t) noexcept { return EOPNOTSUPP; }

}  // namespace vortlin::platform
