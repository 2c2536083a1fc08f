// Output files on Windows: opening, and outputs that take their
// name only when complete. The temporary file beside the target is marked
// for deletion as soon as it is made, so the system removes it when its
// handle goes, even when the process is killed; commit() clears the mark
// and renames the file through its own handle, which works while the
// target is open elsewhere (inputs here are opened sharing delete). The
// one place that creates files.
#include "platform/file_io.h"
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

bool same_file(const platform::FileIdentity& a, const platform::FileIdentity& b) { return a == b; }

bool refused(const platform::FileIdentity& id, const platform::FileIdentity* list, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (same_file(id, list[i])) return true;
    return false;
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

int OutputFile::open(std::string_view name, const platform::FileIdentity* refuse) noexcept {
    close();
    std::string path;
    std::wstring wide;
    if (!to_path(name, path) || !platform::wide_name(path.c_str(), wide)) return ENOENT;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
    // Not CREATE_ALWAYS: the file is emptied only once it is known not to
    // be the refused one.
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return platform::win32_errno(::GetLastError());
    const bool disk = ::GetFileType(h) == FILE_TYPE_DISK;
    if (disk) {
        BY_HANDLE_FILE_INFORMATION bh;
        if (!::GetFileInformationByHandle(h, &bh)) {
            const int e = platform::win32_errno(::GetLastError());
            ::CloseHandle(h);
            return e;
        }
        const platform::FileIdentity id{bh.dwVolumeSerialNumber,
                                        (std::uint64_t{bh.nFileIndexHigh} << 32) | bh.nFileIndexLow};
        if (refuse != nullptr && same_file(id, *refuse)) {
            ::CloseHandle(h);
            return -1;
        }
        if ((bh.nFileSizeHigh != 0 || bh.nFileSizeLow != 0) && !::SetEndOfFile(h)) {
            const int e = platform::win32_errno(::GetLastError());
            ::CloseHandle(h);
            return e;
        }
    }
    int fd = -1;
    if (const int e = platform::adopt_handle(h, _O_WRONLY, fd); e != 0) return e;
    return start(fd, disk);
}

int OutputFile::open_descriptor(int target, const OutputOptions& options) noexcept {
    close();
    HANDLE h = platform::handle_of(target);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return EBADF;
    const DWORD type = ::GetFileType(h);
    const bool disk = type == FILE_TYPE_DISK;
    if (disk) {
        // Wine tells no identity of a standard handle inherited from a Unix
        // file: then there is none to compare.
        BY_HANDLE_FILE_INFORMATION bh;
        if (::GetFileInformationByHandle(h, &bh)) {
            const platform::FileIdentity id{bh.dwVolumeSerialNumber,
                                        (std::uint64_t{bh.nFileIndexHigh} << 32) | bh.nFileIndexLow};
            if (refused(id, options.refuse, options.refuse_count) ||
                refused(id, options.refuse_in_place, options.refuse_in_place_count))
                return kOutputIsInput;
        }
        // A handle not open for writing refuses even an empty write (which,
        // to a disk file, changes nothing, its position included).
        DWORD n = 0;
        if (!::WriteFile(h, "", 0, &n, nullptr)) {
            const DWORD e = ::GetLastError();
            if (e == ERROR_ACCESS_DENIED || e == ERROR_INVALID_HANDLE) return EBADF;
        }
    }
    // The duplicate is the same file object: it shares the position, so
    // the bytes go where the owner's next write would have gone.
    HANDLE dup = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return platform::win32_errno(::GetLastError());
    int fd = -1;
    if (const int e = platform::adopt_handle(dup, _O_WRONLY, fd); e != 0) return e;
    if (target == platform::kStandardOutput) std::fflush(stdout);
    if (target == platform::kStandardError) std::fflush(stderr);
    in_place_ = true;
    pending_ = true;
    descriptor_ = target;
    return start(fd, disk);
}

int OutputFile::open_replacing(std::string_view name, const OutputOptions& options) noexcept {
    close();
    try {
        std::string path;
        std::wstring wide;
        if (!to_path(name, path) || path.empty() || !platform::wide_name(path.c_str(), wide)) return ENOENT;
        std::wstring full;
        if (!full_path(wide, full)) return platform::win32_errno(::GetLastError());

        // A device (NUL, CON, COM1, a named pipe): written as it is.
        if (full.compare(0, 4, L"\\\\.\\") == 0) {
            // Opened by the name as given: "CON" is the console's output
            // only when so named.
            HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE) return platform::win32_errno(::GetLastError());
            if (::GetFileType(h) == FILE_TYPE_DISK) {
                ::CloseHandle(h);
                return EINVAL;  // a volume or a disk, never written here
            }
            int fd = -1;
            if (const int e = platform::adopt_handle(h, _O_WRONLY, fd); e != 0) return e;
            in_place_ = true;
            pending_ = true;
            return start(fd, false);
        }

        const DWORD attributes = ::GetFileAttributesW(full.c_str());
        const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
        if (!exists) {
            const DWORD e = ::GetLastError();
            if (e != ERROR_FILE_NOT_FOUND) return platform::win32_errno(e);
        }
        if (exists) {
            platform::FileIdentity id;
            if (identity_of(full, id) && refused(id, options.refuse, options.refuse_count)) return kOutputIsInput;
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
            if (!options.replace_existing) return EEXIST;
            // A symbolic link: the file it leads to is replaced, the link stays.
            if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) resolve_link(full);
        }
        std::string target;
        if (!utf8_name(full, target)) return ENOENT;
        const std::string folder = folder_of(target);

        HANDLE h = INVALID_HANDLE_VALUE;
        std::string temp;
        for (int tries = 0; h == INVALID_HANDLE_VALUE && tries < 100; ++tries) {
            temp = temp_name_in(folder);
            std::wstring wide_temp;
            if (!platform::wide_name(temp.c_str(), wide_temp)) return ENOENT;
            h = ::CreateFileW(wide_temp.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                const DWORD e = ::GetLastError();
                if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) return platform::win32_errno(e);
            }
        }
        if (h == INVALID_HANDLE_VALUE) return EEXIST;
        // Marked for deletion at once: until commit() clears the mark, the
        // file goes with its handle, whatever ends the process. Where the
        // mark cannot be set (or a test asks), the file is removed by name.
        const bool marked = output_hooks::unnamed_allowed() && mark_for_deletion(h, true);
        int fd = -1;
        if (const int e = platform::adopt_handle(h, _O_RDWR, fd); e != 0) {
            if (!marked) {
                std::wstring wide_temp;
                if (platform::wide_name(temp.c_str(), wide_temp)) ::DeleteFileW(wide_temp.c_str());
            }
            return e;
        }
        target_ = std::move(target);
        // A marked file needs no name kept for removal (temp_name() empty,
        // as for an unnamed file on Linux).
        temp_ = marked ? std::string() : std::move(temp);
        unnamed_ = marked;
        existed_ = exists;
        replace_ = options.replace_existing;
        fsync_ = options.fsync;
        pending_ = true;
        return start(fd, true);
    } catch (...) {
        return ENOMEM;
    }
}

// Gives the written temporary file the target's name, through its handle.
int OutputFile::rename_temp() noexcept {
    try {
        HANDLE h = platform::handle_of(fd_);
        std::wstring wide_temp, wide_target;
        if (!platform::wide_name(target_.c_str(), wide_target)) return fail(ENOENT);
        // The temporary file's own name, for the last fallback only.
        if (temp_.empty()) wide_temp = name_of(h);
        else if (!platform::wide_name(temp_.c_str(), wide_temp)) return fail(ENOENT);
        // The replaced file's attributes (read-only, hidden, ...) are kept,
        // set once the file has its name (a read-only file could not be
        // marked for deletion again should the rename fail).
        const DWORD old = existed_ ? ::GetFileAttributesW(wide_target.c_str()) : INVALID_FILE_ATTRIBUTES;
        if (unnamed_) {
            if (!mark_for_deletion(h, false)) return fail(platform::win32_errno(::GetLastError()));
            unnamed_ = false;
        }
        DWORD e = 0;
        for (int tries = 0; tries < 20; ++tries) {
            e = rename_by_handle(h, wide_temp, wide_target, replace_);
            if (e != ERROR_ACCESS_DENIED || !replace_) break;
            e = replace_open_target(h, wide_temp, wide_target, folder_of(target_));
            // Another writer moved the name between the steps: again.
            if (e != ERROR_FILE_NOT_FOUND && e != ERROR_ALREADY_EXISTS && e != ERROR_FILE_EXISTS) break;
        }
        if (e != 0)
            return fail(e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? EEXIST : platform::win32_errno(e));
        temp_.clear();
        pending_ = false;
        if (old != INVALID_FILE_ATTRIBUTES && (old & kKeptAttributes) != 0) {
            FILE_BASIC_INFO basic{};  // times of 0: left as they are
            basic.FileAttributes = old & kKeptAttributes;
            ::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
        }
        // The data went with the writes (and FlushFileBuffers); closing the
        // handle now sends nothing more.
        return close_descriptor();
    } catch (...) {
        return fail(ENOMEM);
    }
}

int OutputFile::commit() noexcept {
    if (fd_ < 0) return error_ != 0 ? error_ : EBADF;
    if (flush() != 0) return error_;
    if (!pending_ || in_place_) {
        pending_ = false;
        return close();
    }
    if (fsync_ && !::FlushFileBuffers(platform::handle_of(fd_))) {
        const DWORD e = ::GetLastError();
        if (e != ERROR_INVALID_FUNCTION && e != ERROR_NOT_SUPPORTED) return fail(platform::win32_errno(e));
    }
    // Where the POSIX side closes the file before it has a name: a close
    // failure (the test hook; CloseHandle itself reports none for a file
    // written and flushed) leaves the earlier file as it was.
    if (const int hooked = output_hooks::take_close_failure(); hooked != 0) return fail(hooked);
    // No folder is flushed: Windows cannot open one to flush it, and NTFS
    // logs the rename itself.
    return rename_temp();
}

void OutputFile::remove_temp() noexcept {
    if (!temp_.empty()) {
        std::wstring wide;
        if (platform::wide_name(temp_.c_str(), wide)) ::DeleteFileW(wide.c_str());
    }
    temp_.clear();
}

int OutputFile::close() noexcept {
    // An uncommitted temporary file goes with its handle: marked again in
    // case commit() cleared the mark before failing.
    const bool doomed = pending_ && !in_place_;
    if (doomed && fd_ >= 0 && !mark_for_deletion(platform::handle_of(fd_), true) && temp_.empty()) {
        // Removed by name once closed, then.
        const std::wstring name = name_of(platform::handle_of(fd_));
        std::string utf8;
        if (!name.empty() && utf8_name(name, utf8)) temp_ = std::move(utf8);
    }
    const int status = close_descriptor();
    if (doomed) remove_temp();
    pending_ = false;
    in_place_ = false;
    unnamed_ = false;
    descriptor_ = -1;
    return status;
}

}  // namespace vortlin
