// File access on the reading side, on Windows: inputs, the held desired
// file and the name check. Output files live in output_file.cpp.
//
// Every file is opened sharing read, write and delete, so that a file held
// open here can still be replaced under its name (an in-place patch, or a
// script that replaces the desired file the library keeps open). A file's
// identity is its volume serial number and file index.
#include "platform/file_io.h"

#include "platform/platform.h"
#include "platform/win32/win32_support.h"

#include <cerrno>
#include <cwchar>
#include <mutex>
#include <string>

namespace vortlin {
namespace {

struct HeldFile {
    int fd = -1;
    std::string name;
    platform::FileIdentity id;

    void close() {
        if (fd >= 0) platform::close(fd);
        fd = -1;
        name.clear();
    }
};

std::mutex held_lock;
HeldFile held;

bool same_id(const platform::FileIdentity& a, const platform::FileIdentity& b) { return a == b; }

// True when the file under `fd` has been deleted by someone while it is
// held open: where deletion waits for the last handle (Wine, older
// Windows), its name still finds it, but for the script it is gone.
bool delete_pending(int fd) {
    FILE_STANDARD_INFO info{};
    return ::GetFileInformationByHandleEx(platform::handle_of(fd), FileStandardInfo, &info, sizeof info) &&
           info.DeletePending;
}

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

// Whether the character device open as `h` is the null device, however it
// was named ("NUL", "nul:", or standard input redirected from NUL): the
// same object as NUL opened here.
bool is_null_device(HANDLE h) {
    DWORD mode = 0;
    if (::GetFileType(h) != FILE_TYPE_CHAR || ::GetConsoleMode(h, &mode)) return false;
    const std::wstring name = object_name(h);
    if (name.empty()) return false;
    HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    if (null == INVALID_HANDLE_VALUE) return false;
    const bool same = object_name(null) == name;
    ::CloseHandle(null);
    return same;
}

}  // namespace

std::string file_error_text(int error) {
    if (error == EISDIR) return "is a directory";
    if (error == kInputNoWriter) return "a FIFO that no program is writing to";
    return platform::error_text(error);
}

int describe_input(int fd, InputInfo& info) noexcept {
    platform::FileInfo fi;
    if (const int e = platform::describe(fd, fi); e != 0) return e;
    if (fi.kind == platform::FileKind::directory) return EISDIR;
    info.id = {fi.id.device, fi.id.number};
    info.size = 0;
    info.size_known = false;
    if (fi.kind == platform::FileKind::regular) {
        info.kind = InputKind::regular;
        // Counted from the current position: standard input may have been
        // read partly before this program started.
        std::uint64_t at = 0;
        if (platform::position(fd, at) != 0) at = 0;
        info.size = fi.size > at ? fi.size - at : 0;
        info.size_known = fi.size != 0;
    } else if (is_null_device(platform::handle_of(fd))) {
        info.kind = InputKind::empty_device;
        info.size_known = true;
    } else {
        // Pipes, the console and other devices are read to their end.
        info.kind = InputKind::stream;
    }
    return 0;
}

// Never kInputNoWriter here: opening a named pipe does not wait for its
// writer, and a pipe whose writer has gone reads as its end.
int open_input(std::string_view name, InputInfo& info, FifoWait) noexcept {
    std::string path;
    if (!to_path(name, path)) return ENOENT;
    int fd = -1;
    if (const int e = platform::open_read(path.c_str(), platform::OpenWait::never, fd); e != 0) return e;
    if (const int e = describe_input(fd, info); e != 0) {
        platform::close(fd);
        return e;
    }
    info.fd = fd;
    return 0;
}

void advise_huge_pages(void* p, std::size_t size) noexcept { platform::advise_huge_pages(p, size); }

DesiredFile open_desired_file(std::string_view name) noexcept {
    DesiredFile out;
    out.lock = std::unique_lock<std::mutex>(held_lock);
    std::string path;
    if (!to_path(name, path)) {
        out.status = DesiredStatus::open_failed;
        out.error = ENOENT;
        return out;
    }
    bool deleted = false;
    if (held.fd >= 0) {
        deleted = delete_pending(held.fd);
        platform::FileIdentity now;
        const bool same =
            !deleted && held.name == path && platform::identify(path.c_str(), now) == 0 && same_id(now, held.id);
        if (!same) held.close();
    }
    if (held.fd < 0) {
        int fd = -1;
        if (const int e = platform::open_read(path.c_str(), platform::OpenWait::never, fd); e != 0) {
            out.status = DesiredStatus::open_failed;
            // The held file deleted: its name, kept until the handle just
            // closed lets go, may still refuse the open for a moment.
            out.error = deleted && e == EACCES ? ENOENT : e;
            return out;
        }
        platform::FileInfo fi;
        const int e = platform::describe(fd, fi);
        if (e != 0 || fi.kind != platform::FileKind::regular) {
            out.status = DesiredStatus::open_failed;
            out.error = e != 0 ? e : EINVAL;
            platform::close(fd);
            return out;
        }
        try {
            held.name = path;
        } catch (...) {
            platform::close(fd);
            out.status = DesiredStatus::no_memory;
            out.error = ENOMEM;
            return out;
        }
        held.fd = fd;
        held.id = {fi.id.device, fi.id.number};
    }
    out.id = held.id;
    HANDLE h = platform::handle_of(held.fd);
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) {
        out.status = DesiredStatus::rewind_failed;
        out.error = platform::win32_errno(::GetLastError());
        return out;
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h, &size)) {
        out.status = DesiredStatus::rewind_failed;
        out.error = platform::win32_errno(::GetLastError());
        return out;
    }
    out.file_size = static_cast<std::uint64_t>(size.QuadPart);
    out.fd = held.fd;
    return out;
}

void close_held_desired_file() noexcept {
    std::lock_guard<std::mutex> guard(held_lock);
    held.close();
}

}  // namespace vortlin
