// Files changed in place, on Windows: CreateFileW for reading and writing
// (sharing as inputs are shared), FlushFileBuffers, DeleteFileW. Folders
// need no flush there.
#include "platform/platform.h"
#include "platform/win32/win32_support.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

namespace vortlin::platform {

int open_read_write(const char* path, bool create, int& fd) noexcept {
    fd = -1;
    std::wstring wide;
    if (!wide_name(path, wide)) return ENOENT;
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win32_errno(::GetLastError());
    return adopt_handle(h, _O_RDWR, fd);
}

int sync_file(int fd) noexcept { return ::FlushFileBuffers(handle_of(fd)) ? 0 : win32_errno(::GetLastError()); }

int sync_folder_of(const char*) noexcept { return 0; }

int remove_file(const char* path) noexcept {
    std::wstring wide;
    if (!wide_name(path, wide)) return ENOENT;
    return ::DeleteFileW(wide.c_str()) ? 0 : win32_errno(::GetLastError());
}

}  // namespace vortlin::platform
