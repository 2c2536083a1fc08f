// What the Windows side of the seam shares between its files: the error
// table, UTF-8 names to wide ones, and C runtime descriptors over Win32
// handles. Only code under src/platform includes this header.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace vortlin::platform {

// The errno value for a Win32 error code (EIO for codes with no closer one).
int win32_errno(unsigned long code) noexcept;
// The wide form of a UTF-8 name; false when it is not UTF-8. A name whose full path is too long for the plain form comes back as
// the absolute \\?\ form.
bool wide_name(const char* utf8, std::wstring& wide) noexcept;
// A binary C runtime descriptor for `h` with the _O_* `flags`; 0, or the
// error (then `h` is closed).
int adopt_handle(HANDLE h, int flags, int& fd) noexcept;
// The Win32 handle under descriptor `fd` (INVALID_HANDLE_VALUE for none).
HANDLE handle_of(int fd) noexcept;

}  // namespace vortlin::platform
