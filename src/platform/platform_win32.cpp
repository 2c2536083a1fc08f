// The operating-system seam on Windows (built with MinGW-w64). Descriptors
// are the C runtime's, opened from Win32 handles in binary mode; every
// read and write goes to the handle itself, so no text-mode translation
// (^Z, CR LF) ever touches the bytes. Names arrive as UTF-8 and are handed
// to the wide-character calls. Win32 errors become errno values through
// one table (win32_errno), so the texts above the seam stay the same.
#include "platform/platform.h"
#include "platform/win32/win32_support.h"

#include <fcntl.h>
#include <io.h>
#include <winioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>

namespace vortlin::platform {

namespace {

constexpr DWORD kMaxIo = DWORD{1} << 30;  // per ReadFile or WriteFile

}  // namespace

int win32_errno(unsigned long code) noexcept {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    // Another open of the file that does not share what this one needs:
    // Regina's and ooRexx's streams share reading and writing, not delete,
    // so a file a script keeps open cannot be replaced.
    case ERROR_SHARING_VIOLATION: return EBUSY;
    case ERROR_ACCESS_DENIED:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CANNOT_MAKE: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK: return EINVAL;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_FILE_TOO_LARGE: return EFBIG;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED: return ENOSYS;
    default: return EIO;
    }
}

bool wide_name(const char* utf8, std::wstring& wide) noexcept {
    // UTF-8 only: the tool's arguments come from the wide command line, and
    // the REXX binding reads a script's names in the ANSI code page before
    // they get here (ansi_to_utf8), so that one name is one file.
    try {
        const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
        if (n <= 0) return false;
        wide.assign(static_cast<std::size_t>(n), L'\0');
        if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide.data(), n) != n) return false;
        wide.pop_back();  // the terminating NUL counted by the call
        // Past MAX_PATH (248 for a folder) the plain form fails: the
        // absolute \\?\ form has no such limit (but no "." or "/" either,
        // hence made from the full path).
        if (wide.compare(0, 4, L"\\\\?\\") == 0 || wide.compare(0, 4, L"\\\\.\\") == 0) return true;
        const DWORD need = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
        if (need < MAX_PATH - 12) return true;
        std::wstring full(need, L'\0');
        const DWORD got = ::GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
        if (got == 0 || got >= need) return true;
        full.resize(got);
        if (full.compare(0, 2, L"\\\\") == 0)
            wide = L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
        else
            wide = L"\\\\?\\" + full;
        return true;
    } catch (...) {
        return false;
    }
}

int adopt_handle(HANDLE h, int flags, int& fd) noexcept {
    fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
    if (fd >= 0) return 0;
    ::CloseHandle(h);
    return EMFILE;
}

HANDLE handle_of(int fd) noexcept { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

std::string error_text(int error) {
    if (held_open_elsewhere(error))
        return "is open in another program or in this script: close it first, e.g. `call stream name, 'c', 'close'`";
    return std::strerror(error);
}

bool held_open_elsewhere(int error) noexcept { return error == EBUSY; }

void debug_message(const char* text) noexcept { ::OutputDebugStringA(text); }

int open_read(const char* path, OpenWait, int& fd) noexcept {
    fd = -1;
    std::wstring wide;
    if (!wide_name(path, wide)) return ENOENT;
    // Backup semantics so that a folder opens too and is then reported as
    // one ("is a directory") rather than as a refusal.
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win32_errno(::GetLastError());
    return adopt_handle(h, _O_RDONLY, fd);
}

int open_anonymous_temporary(const std::string& folder, bool, int& fd) noexcept {
    fd = -1;
    std::wstring dir;
    if (folder.empty()) {
        wchar_t buf[MAX_PATH + 1];
        const DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
        if (n == 0 || n > MAX_PATH) return win32_errno(::GetLastError());
        dir.assign(buf, n);
    } else if (!wide_name(folder.c_str(), dir)) {
        return ENOENT;
    }
    if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    // Deleted when closed, by the system, even when the process is killed.
    for (int attempt = 0; attempt < 100; ++attempt) {
        LARGE_INTEGER t;
        ::QueryPerformanceCounter(&t);
        wchar_t name[64];
        std::swprintf(name, 64, L".vortlin-%08lx-%08lx", static_cast<unsigned long>(::GetCurrentProcessId()),
                      static_cast<unsigned long>(t.LowPart + static_cast<DWORD>(attempt)));
        HANDLE h = ::CreateFileW((dir + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) return adopt_handle(h, _O_RDWR, fd);
        const DWORD e = ::GetLastError();
        if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) return win32_errno(e);
    }
    return EEXIST;
}

int close(int fd) noexcept { return ::_close(fd) == 0 ? 0 : errno; }

int describe(int fd, FileInfo& info) noexcept {
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return EBADF;
    info = FileInfo{};
    switch (::GetFileType(h)) {
    case FILE_TYPE_CHAR: info.kind = FileKind::character_device; return 0;
    case FILE_TYPE_PIPE: info.kind = FileKind::fifo; return 0;
    case FILE_TYPE_DISK: break;
    default: info.kind = FileKind::other; return 0;
    }
    FILE_BASIC_INFO times{};
    if (::GetFileInformationByHandleEx(h, FileBasicInfo, &times, sizeof times)) {
        info.modified = times.LastWriteTime.QuadPart;
        info.changed = times.ChangeTime.QuadPart;
    }
    BY_HANDLE_FILE_INFORMATION bh;
    if (!::GetFileInformationByHandle(h, &bh)) {
        // Wine tells no identity of a standard handle inherited from a Unix
        // file (ERROR_INVALID_HANDLE) but knows its size: a file with no
        // identity to compare, then.
        const DWORD e = ::GetLastError();
        FILE_STANDARD_INFO si{};
        if (!::GetFileInformationByHandleEx(h, FileStandardInfo, &si, sizeof si)) return win32_errno(e);
        info.kind = si.Directory ? FileKind::directory : FileKind::regular;
        info.size = static_cast<std::uint64_t>(si.EndOfFile.QuadPart);
        return 0;
    }
    info.kind = (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::directory : FileKind::regular;
    info.size = (std::uint64_t{bh.nFileSizeHigh} << 32) | bh.nFileSizeLow;
    info.id.device = bh.dwVolumeSerialNumber;
    info.id.number = (std::uint64_t{bh.nFileIndexHigh} << 32) | bh.nFileIndexLow;
    info.identified = true;
    return 0;
}

int identify(const char* path, FileIdentity& id) noexcept {
    HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
    if (path != nullptr) {
        std::wstring wide;
        if (!wide_name(path, wide)) return ENOENT;
        h = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return win32_errno(::GetLastError());
    }
    BY_HANDLE_FILE_INFORMATION bh;
    const bool ok = ::GetFileInformationByHandle(h, &bh) != 0;
    const DWORD e = ::GetLastError();
    if (path != nullptr) ::CloseHandle(h);
    if (!ok) return win32_errno(e);
    id.device = bh.dwVolumeSerialNumber;
    id.number = (std::uint64_t{bh.nFileIndexHigh} << 32) | bh.nFileIndexLow;
    return 0;
}

int read_some(int fd, void* to, std::size_t want, std::size_t& got) noexcept {
    got = 0;
    DWORD n = 0;
    if (!::ReadFile(handle_of(fd), to, static_cast<DWORD>(std::min<std::size_t>(want, kMaxIo)), &n, nullptr)) {
        const DWORD e = ::GetLastError();
        if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return 0;  // the writer is gone: the end
        return win32_errno(e);
    }
    got = n;
    return 0;
}

namespace {

// Runs `io(overlapped)` at `offset` and puts the file pointer back where it
// was: a positioned call on a synchronous handle moves it.
template <class F>
int at_offset(HANDLE h, std::uint64_t offset, F io) noexcept {
    LARGE_INTEGER zero{}, was{};
    if (!::SetFilePointerEx(h, zero, &was, FILE_CURRENT)) return win32_errno(::GetLastError());
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const int rc = io(&ov);
    ::SetFilePointerEx(h, was, nullptr, FILE_BEGIN);
    return rc;
}

}  // namespace

int read_at(int fd, void* to, std::size_t want, std::uint64_t offset, std::size_t& got) noexcept {
    got = 0;
    HANDLE h = handle_of(fd);
    return at_offset(h, offset, [&](OVERLAPPED* ov) {
        DWORD n = 0;
        if (!::ReadFile(h, to, static_cast<DWORD>(std::min<std::size_t>(want, kMaxIo)), &n, ov)) {
            const DWORD e = ::GetLastError();
            return e == ERROR_HANDLE_EOF ? 0 : win32_errno(e);
        }
        got = n;
        return 0;
    });
}

int write_some(int fd, const void* data, std::size_t len, std::size_t& put) noexcept {
    put = 0;
    DWORD n = 0;
    if (!::WriteFile(handle_of(fd), data, static_cast<DWORD>(std::min<std::size_t>(len, kMaxIo)), &n, nullptr))
        return win32_errno(::GetLastError());
    if (n == 0 && len != 0) return EIO;
    put = n;
    return 0;
}

int write_at(int fd, const void* data, std::size_t len, std::uint64_t offset, std::size_t& put) noexcept {
    put = 0;
    HANDLE h = handle_of(fd);
    return at_offset(h, offset, [&](OVERLAPPED* ov) {
        DWORD n = 0;
        if (!::WriteFile(h, data, static_cast<DWORD>(std::min<std::size_t>(len, kMaxIo)), &n, ov))
            return win32_errno(::GetLastError());
        if (n == 0 && len != 0) return EIO;
        put = n;
        return 0;
    });
}

int write_pieces(int fd, const Piece* pieces, int count, std::size_t& put) noexcept {
    // No gathered write for ordinary handles: the pieces one by one, up to
    // the first short write.
    put = 0;
    for (int i = 0; i < count; ++i) {
        std::size_t n = 0;
        if (const int e = write_some(fd, pieces[i].data, pieces[i].len, n); e != 0) return put != 0 ? 0 : e;
        put += n;
        if (n != pieces[i].len) break;
    }
    return put != 0 ? 0 : EIO;
}

int position(int fd, std::uint64_t& at) noexcept {
    HANDLE h = handle_of(fd);
    if (::GetFileType(h) != FILE_TYPE_DISK) return ESPIPE;
    LARGE_INTEGER zero{}, now{};
    if (!::SetFilePointerEx(h, zero, &now, FILE_CURRENT)) return win32_errno(::GetLastError());
    at = static_cast<std::uint64_t>(now.QuadPart);
    return 0;
}

int seek(int fd, std::uint64_t at) noexcept {
    HANDLE h = handle_of(fd);
    if (::GetFileType(h) != FILE_TYPE_DISK) return ESPIPE;
    if (at > static_cast<std::uint64_t>(INT64_MAX)) return EINVAL;
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(at);
    return ::SetFilePointerEx(h, to, nullptr, FILE_BEGIN) ? 0 : win32_errno(::GetLastError());
}

Extent extent_at(int fd, std::uint64_t offset) noexcept {
    Extent data;  // data to UINT64_MAX: what is said when nothing is known
    HANDLE h = handle_of(fd);
    if (::GetFileType(h) != FILE_TYPE_DISK) return data;
    // Only a file marked sparse is asked: any other holds no holes.
    BY_HANDLE_FILE_INFORMATION bh;
    if (!::GetFileInformationByHandle(h, &bh) || (bh.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) == 0 ||
        (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return data;
    const std::uint64_t size = (static_cast<std::uint64_t>(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow;
    if (offset >= size) return data;
    FILE_ALLOCATED_RANGE_BUFFER query{}, range{};
    query.FileOffset.QuadPart = static_cast<LONGLONG>(offset);
    query.Length.QuadPart = static_cast<LONGLONG>(size - offset);
    DWORD got = 0;
    // One range is enough: the first allocated range at or after `offset`.
    if (!::DeviceIoControl(h, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, &range, sizeof range, &got,
                           nullptr) &&
        ::GetLastError() != ERROR_MORE_DATA)
        return data;
    if (got == 0) return Extent{true, size};  // nothing allocated from `offset` on
    if (got < sizeof range) return data;
    const std::uint64_t start = static_cast<std::uint64_t>(range.FileOffset.QuadPart);
    const std::uint64_t end = start + static_cast<std::uint64_t>(range.Length.QuadPart);
    if (start > offset) return Extent{true, std::min(start, size)};
    if (end > offset) return Extent{false, end};
    return data;
}

void advise_sequential(int) noexcept {}

std::uint64_t file_size_limit() noexcept { return UINT64_MAX; }

bool copies_through_page_cache(int) noexcept { return true; }

int copy_range(int, std::uint64_t, int, std::size_t, std::size_t& done) noexcept {
    done = 0;
    return ENOSYS;
}

bool start_write_back(int, std::uint64_t, std::uint64_t) noexcept { return false; }

// No mapped road here: the patch copies through its buffer.
const void* map_read(int, std::uint64_t, std::size_t) noexcept { return nullptr; }
void unmap(const void*, std::size_t) noexcept {}
void populate(const void*, std::size_t) noexcept {}
void advise_huge_pages(void*, std::size_t) noexcept {}

bool several_processors() noexcept {
    DWORD_PTR process = 0, system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return true;
    return (process & (process - 1)) != 0;
}

bool is_terminal(int fd) noexcept {
    HANDLE h = handle_of(fd);
    DWORD mode = 0;
    if (!::GetConsoleMode(h, &mode)) return false;
    // A console screen counts only where it understands the terminal
    // sequences the progress line uses (binary_standard_streams asks for
    // them); an input console always.
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(h, &info)) return true;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int check_writable(int fd) noexcept { return handle_of(fd) == INVALID_HANDLE_VALUE ? EBADF : 0; }

int terminal_columns(int fd) noexcept {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(handle_of(fd), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void* loaded_library_symbol(const char* library, const char* symbol) noexcept {
    HMODULE module = ::GetModuleHandleA(library);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(module, symbol));
}

void binary_standard_streams() noexcept {
    ::_setmode(kStandardInput, _O_BINARY);
    ::_setmode(kStandardOutput, _O_BINARY);
    // The progress line clears itself with a terminal sequence, which a
    // console (Windows 10 on) follows once asked to.
    for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE h = ::GetStdHandle(which);
        DWORD mode = 0;
        if (h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode))
            ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

// ---- the tool's console events -----------------------------------------------
//
// Ctrl-C, Ctrl-Break and the console closing arrive on a thread of their own.
// The handler removes the doomed file, if one is named, and lets the system
// end the program as it would have. A SignalHold holds the same lock, so an
// event during one waits for it to end, as a held signal does on POSIX.

namespace {

SRWLOCK g_doom_lock = SRWLOCK_INIT;
wchar_t g_doomed[32768];
bool g_doomed_set = false;

BOOL WINAPI remove_doomed(DWORD) {
    ::AcquireSRWLockExclusive(&g_doom_lock);
    if (g_doomed_set) ::DeleteFileW(g_doomed);
    g_doomed_set = false;
    ::ReleaseSRWLockExclusive(&g_doom_lock);
    return FALSE;  // the default handler ends the program
}

}  // namespace

void install_tool_signals() noexcept { ::SetConsoleCtrlHandler(remove_doomed, TRUE); }

// Called inside a SignalHold, which holds the lock.
void doom_on_signal(const std::string& name) noexcept {
    std::wstring wide;
    g_doomed_set = !name.empty() && wide_name(name.c_str(), wide) && wide.size() < std::size(g_doomed);
    if (g_doomed_set) std::wmemcpy(g_doomed, wide.c_str(), wide.size() + 1);
}

SignalHold::SignalHold() noexcept { ::AcquireSRWLockExclusive(&g_doom_lock); }
SignalHold::~SignalHold() { ::ReleaseSRWLockExclusive(&g_doom_lock); }

}  // namespace vortlin::platform
