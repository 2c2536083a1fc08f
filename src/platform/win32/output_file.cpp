// The system calls of output files on Windows (the calls of platform.h
// that output_file.cpp makes its decisions on): opening, and outputs that
// take their name only when complete. The temporary file beside the target
// is marked for deletion as soon as it is made, so the system removes it
// when its handle goes, even when the process is killed; name_output
// clears the mark and renames the file through its own handle, which works
// while the target is open elsewhere (inputs here are opened sharing
// delete). The one place that creates files.
#include "platform/output_hooks.h"

#include "platform/platform.h"
#include "platform/win32/win32_support.h"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace vortlin {
namespace {


// FILE_RENAME_INFO with the flags word of Windows 10 (the union with
// ReplaceIfExists shares its first bytes), followed by room for the name.
struct RenameInfo {
    DWORD flags;
    HANDLE root;
    DWORD name_bytes;
    WCHAR name[1];
};
static_assert(offsetof(RenameInfo, name) == offsetof(FILE_RENAME_INFO, FileName));
// FileRenameInfoEx, which the headers name only for Windows 10 targets.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplace = 0x1;          // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
constexpr DWORD kRenamePosix = 0x2;            // FILE_RENAME_FLAG_POSIX_SEMANTICS
constexpr DWORD kRenameIgnoreReadOnly = 0x40;  // FILE_RENAME_FLAG_IGNORE_READONLY_ATTRIBUTE

// Attributes a replacing file takes over from the file it replaces.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The folder part of a path with its separator ("a\b" -> "a\", "C:b" ->
// "C:"), or "" for a name in the current folder. Both separators count.
std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    if (slash != std::string::npos) return path.substr(0, slash + 1);
    if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    return std::string();
}

bool utf8_name(const std::wstring& wide, std::string& utf8) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0,
                                        nullptr, nullptr);
    if (n <= 0 && !wide.empty()) return false;
    utf8.assign(static_cast<std::size_t>(n), '\0');
    return wide.empty() || ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()),
                                                 utf8.data(), n, nullptr, nullptr) == n;
}

// The absolute form of `wide` (GetFullPathNameW: "." and ".." resolved,
// device names such as NUL turned into \\.\NUL). False on failure.
bool full_path(const std::wstring& wide, std::wstring& full) {
    DWORD size = MAX_PATH;
    for (int tries = 0; tries < 3; ++tries) {
        full.assign(size, L'\0');
        const DWORD n = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
        if (n == 0) return false;
        if (n < size) {
            full.resize(n);
            return true;
        }
        size = n + 1;
    }
    return false;
}

// ".vtl" and 6 random letters or digits: short, so that the temporary name
// fits wherever the target's name does.
std::string temp_name_in(const std::string& folder) {
    static std::atomic<unsigned> counter{0};
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    LARGE_INTEGER t{};
    ::QueryPerformanceCounter(&t);
    std::uint64_t r = static_cast<std::uint64_t>(t.QuadPart) * 0x9E3779B97F4A7C15u ^
                      static_cast<std::uint64_t>(::GetCurrentProcessId()) << 20 ^ counter.fetch_add(1) * 0x2545F491u;
    r ^= r >> 29;
    std::string name = folder + ".vtl";
    for (int i = 0; i < 6; ++i, r /= 36) name += kChars[r % 36];
    return name;
}

// Sets or clears the mark that deletes the file when its last handle goes.
bool mark_for_deletion(HANDLE h, bool on) {
    FILE_DISPOSITION_INFO d{};
    d.DeleteFile = on ? TRUE : FALSE;
    return ::SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d) != 0;
}

// Renames the file open as `h` (with DELETE access) to `target`, an
// absolute name: POSIX semantics first, so that a target open elsewhere
// (sharing delete) is replaced all the same; then the older rename by
// handle, then MoveFileExW by the temporary file's name. With `replace`
// false an existing target is kept: ERROR_ALREADY_EXISTS. Returns the
// Win32 error, 0 on success.
DWORD rename_by_handle(HANDLE h, const std::wstring& temp, const std::wstring& target, bool replace) {
    const std::size_t bytes = target.size() * sizeof(WCHAR);
    std::vector<unsigned char> buf(offsetof(RenameInfo, name) + bytes + sizeof(WCHAR), 0);
    auto* info = reinterpret_cast<RenameInfo*>(buf.data());
    info->root = nullptr;
    info->name_bytes = static_cast<DWORD>(bytes);
    std::memcpy(info->name, target.c_str(), bytes + sizeof(WCHAR));
    const auto size = static_cast<DWORD>(buf.size());
    // The renames that a system may not know: tried in turn while the
    // answer says the call or its flags are not understood.
    auto unknown = [](DWORD e) {
        return e == ERROR_INVALID_PARAMETER || e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION ||
               e == ERROR_CALL_NOT_IMPLEMENTED;
    };
    const DWORD base = kRenamePosix | (replace ? kRenameReplace : 0);
    for (DWORD flags : {base | kRenameIgnoreReadOnly, base}) {
        info->flags = flags;
        if (::SetFileInformationByHandle(h, kFileRenameInfoEx, info, size)) return 0;
        const DWORD e = ::GetLastError();
        if (!unknown(e)) return e;
    }
    info->flags = replace ? 1 : 0;  // ReplaceIfExists, a BOOLEAN in the first byte
    if (::SetFileInformationByHandle(h, FileRenameInfo, info, size)) return 0;
    if (const DWORD e = ::GetLastError(); !unknown(e)) return e;
    if (::MoveFileExW(temp.c_str(), target.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) return 0;
    return ::GetLastError();
}

// The name of the file open as `h`, or "" when it cannot be told.
std::wstring name_of(HANDLE h) {
    std::wstring name(MAX_PATH, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
    if (n >= name.size()) {
        name.assign(n + 1, L'\0');
        n = ::GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
    }
    if (n == 0 || n >= name.size()) return std::wstring();
    name.resize(n);
    return name;
}

// Replaces `target`, which the system would not rename over because it is
// open elsewhere (Wine; Windows before 10 1709): the earlier file is first
// renamed aside to a hidden name in `folder` (a file open sharing delete
// can be renamed), the new one takes the name, and the earlier file is
// marked for deletion (it goes when its last reader closes it). A kill
// between the two renames leaves the earlier file under that hidden name.
// Should the second rename fail, the earlier file gets its name back.
// Returns the Win32 error, 0 on success.
DWORD replace_open_target(HANDLE h, const std::wstring& temp, const std::wstring& target, const std::string& folder) {
    HANDLE old = ::CreateFileW(target.c_str(), DELETE | FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (old == INVALID_HANDLE_VALUE) return ::GetLastError();
    DWORD e = ERROR_FILE_EXISTS;
    std::wstring aside;
    for (int tries = 0; tries < 100 && (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS); ++tries) {
        std::wstring relative;
        if (!platform::wide_name(temp_name_in(folder).c_str(), relative) || !full_path(relative, aside)) {
            e = ERROR_NOT_ENOUGH_MEMORY;
            break;
        }
        e = rename_by_handle(old, target, aside, false);
    }
    if (e != 0) {
        ::CloseHandle(old);
        return e;
    }
    e = rename_by_handle(h, temp, target, false);
    if (e != 0) {
        // The earlier file gets its name back, unless another writer's
        // file took the name meanwhile: it was being replaced anyway. (Any
        // other failure leaves it under the hidden name, never deleted.)
        const DWORD back = rename_by_handle(old, aside, target, false);
        if (back != ERROR_ALREADY_EXISTS && back != ERROR_FILE_EXISTS) {
            ::CloseHandle(old);
            return e;
        }
    }
    bool marked = mark_for_deletion(old, true);
    if (!marked) {
        // A read-only file cannot be deleted: made writable first.
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        marked = ::SetFileInformationByHandle(old, FileBasicInfo, &basic, sizeof basic) && mark_for_deletion(old, true);
    }
    ::CloseHandle(old);
    if (!marked) ::DeleteFileW(aside.c_str());
    return e;
}

// The identity of the file `wide` names, links followed. False when it
// cannot be opened.
bool identity_of(const std::wstring& wide, platform::FileIdentity& id) {
    HANDLE h = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION bh;
    const bool ok = ::GetFileInformationByHandle(h, &bh) != 0;
    ::CloseHandle(h);
    if (ok) id = {bh.dwVolumeSerialNumber, (std::uint64_t{bh.nFileIndexHigh} << 32) | bh.nFileIndexLow};
    return ok;
}

// The name a link (a reparse point that is a symbolic link) leads to, as
// the system resolves it; `path` is left alone when that cannot be told.
void resolve_link(std::wstring& path) {
    HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    std::wstring final = name_of(h);
    ::CloseHandle(h);
    if (!final.empty()) path = std::move(final);
}

}  // namespace

namespace platform {

int open_output(const char* path, int& fd) noexcept {
    fd = -1;
    std::wstring wide;
    if (!wide_name(path, wide)) return ENOENT;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
    // OPEN_ALWAYS, never CREATE_ALWAYS: nothing is emptied here.
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win32_errno(::GetLastError());
    return adopt_handle(h, _O_WRONLY, fd);
}

int duplicate_for_writing(int fd, int& copy) noexcept {
    copy = -1;
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return EBADF;
    if (::GetFileType(h) == FILE_TYPE_DISK) {
        // A handle not open for writing refuses even an empty write (which,
        // to a disk file, changes nothing, its position included).
        DWORD n = 0;
        if (!::WriteFile(h, "", 0, &n, nullptr)) {
            const DWORD e = ::GetLastError();
            if (e == ERROR_ACCESS_DENIED || e == ERROR_INVALID_HANDLE) return EBADF;
        }
    }
    // The duplicate is the same file object: it shares the position.
    HANDLE dup = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return win32_errno(::GetLastError());
    return adopt_handle(dup, _O_WRONLY, copy);
}

int descriptor_named(const std::string&) { return -1; }

int open_write_in_place(const char* path, int& fd) noexcept {
    fd = -1;
    std::wstring wide;
    if (!wide_name(path, wide)) return ENOENT;
    // Opened by the name as given: "CON" is the console's output only when
    // so named.
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win32_errno(::GetLastError());
    if (::GetFileType(h) == FILE_TYPE_DISK) {
        ::CloseHandle(h);
        return EINVAL;  // a volume or a disk, never written here
    }
    return adopt_handle(h, _O_WRONLY, fd);
}

int look_up_output(const char* path, OutputLookUp& found) {
    found = OutputLookUp{};
    std::wstring wide, full;
    if (!wide_name(path, wide)) return ENOENT;
    if (!full_path(wide, full)) return win32_errno(::GetLastError());
    // A device (NUL, CON, COM1, a named pipe): written as it is.
    if (full.compare(0, 4, L"\\\\.\\") == 0) {
        found.exists = true;
        found.kind = FileKind::character_device;
        return 0;
    }
    const DWORD attributes = ::GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = ::GetLastError();
        return e == ERROR_FILE_NOT_FOUND ? 0 : win32_errno(e);
    }
    found.exists = true;
    found.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::directory : FileKind::regular;
    found.identified = identity_of(full, found.id);
    return 0;
}

int resolve_output(const char* path, bool exists, std::string& target) {
    std::wstring wide, full;
    if (!wide_name(path, wide)) return ENOENT;
    if (!full_path(wide, full)) return win32_errno(::GetLastError());
    if (exists) {
        // A symbolic link: the file it leads to is replaced, the link stays.
        const DWORD attributes = ::GetFileAttributesW(full.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            resolve_link(full);
    }
    return utf8_name(full, target) ? 0 : ENOENT;
}

int create_temporary_beside(const std::string& target, TemporaryOutput& made) {
    made = TemporaryOutput{};
    const std::string folder = folder_of(target);
    HANDLE h = INVALID_HANDLE_VALUE;
    std::string temp;
    for (int tries = 0; h == INVALID_HANDLE_VALUE && tries < 100; ++tries) {
        temp = temp_name_in(folder);
        std::wstring wide_temp;
        if (!wide_name(temp.c_str(), wide_temp)) return ENOENT;
        h = ::CreateFileW(wide_temp.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD e = ::GetLastError();
            if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) return win32_errno(e);
        }
    }
    if (h == INVALID_HANDLE_VALUE) return EEXIST;
    // Marked for deletion at once: until name_output clears the mark, the
    // file goes with its handle, whatever ends the process. Where the mark
    // cannot be set (or a test asks), the file is removed by name.
    const bool marked = output_hooks::unnamed_allowed() && mark_for_deletion(h, true);
    int fd = -1;
    if (const int e = adopt_handle(h, _O_RDWR, fd); e != 0) {
        if (!marked) {
            std::wstring wide_temp;
            if (wide_name(temp.c_str(), wide_temp)) ::DeleteFileW(wide_temp.c_str());
        }
        return e;
    }
    made.fd = fd;
    // A marked file needs no name kept for removal (as an unnamed file on
    // Linux).
    if (!marked) made.name = std::move(temp);
    made.unnamed = marked;
    return 0;
}

int take_over_attributes(int, const OutputLookUp&, const std::string&, std::string&) { return 0; }

int sync_output(int fd) noexcept {
    if (::FlushFileBuffers(handle_of(fd))) return 0;
    const DWORD e = ::GetLastError();
    return e == ERROR_INVALID_FUNCTION || e == ERROR_NOT_SUPPORTED ? 0 : win32_errno(e);
}

int name_output(PendingOutput& output) noexcept {
    // Where the POSIX side closes the file before it has a name: a close
    // failure (the test hook; CloseHandle itself reports none for a file
    // written and flushed) leaves the earlier file as it was.
    if (const int hooked = output_hooks::take_close_failure(); hooked != 0) return hooked;
    // No folder is flushed: Windows cannot open one to flush it, and NTFS
    // logs the rename itself.
    try {
        HANDLE h = handle_of(output.fd);
        std::wstring wide_temp, wide_target;
        if (!wide_name(output.target.c_str(), wide_target)) return ENOENT;
        // The temporary file's own name, for the last fallback only.
        if (output.name.empty()) wide_temp = name_of(h);
        else if (!wide_name(output.name.c_str(), wide_temp)) return ENOENT;
        // The replaced file's attributes (read-only, hidden, ...) are kept,
        // set once the file has its name (a read-only file could not be
        // marked for deletion again should the rename fail).
        const DWORD old = output.existed ? ::GetFileAttributesW(wide_target.c_str()) : INVALID_FILE_ATTRIBUTES;
        if (output.unnamed) {
            if (!mark_for_deletion(h, false)) return win32_errno(::GetLastError());
            output.unnamed = false;
        }
        DWORD e = 0;
        for (int tries = 0; tries < 20; ++tries) {
            e = rename_by_handle(h, wide_temp, wide_target, output.replace);
            if (e != ERROR_ACCESS_DENIED || !output.replace) break;
            e = replace_open_target(h, wide_temp, wide_target, folder_of(output.target));
            // Another writer moved the name between the steps: again.
            if (e != ERROR_FILE_NOT_FOUND && e != ERROR_ALREADY_EXISTS && e != ERROR_FILE_EXISTS) break;
        }
        if (e != 0) return e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? EEXIST : win32_errno(e);
        output.name.clear();
        output.settled = true;
        if (old != INVALID_FILE_ATTRIBUTES && (old & kKeptAttributes) != 0) {
            FILE_BASIC_INFO basic{};  // times of 0: left as they are
            basic.FileAttributes = old & kKeptAttributes;
            ::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
        }
        // The data went with the writes (and FlushFileBuffers): the caller
        // closes the handle, which sends nothing more.
        return 0;
    } catch (...) {
        return ENOMEM;
    }
}

void doom_temporary(int fd, std::string& name) noexcept {
    // Marked again in case name_output cleared the mark before failing;
    // else removed by name once closed.
    if (mark_for_deletion(handle_of(fd), true) || !name.empty()) return;
    const std::wstring wide = name_of(handle_of(fd));
    std::string utf8;
    if (!wide.empty() && utf8_name(wide, utf8)) name = std::move(utf8);
}

}  // namespace platform
}  // namespace vortlin
