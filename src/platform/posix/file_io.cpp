// File access on the reading side: inputs (a FIFO waited on for its writer),
// the held desired file, and the name check. Output files live in
// output_file.cpp.
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace vortlin {
namespace {

struct HeldFile {
    int fd = -1;
    std::string name;
    platform::FileIdentity id;

    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        name.clear();
    }
};

std::mutex held_lock;
HeldFile held;


// The null device (character device 1, 3): a file that is always empty.
bool is_null_device(const struct stat& st) { return S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3); }

}  // namespace

std::string file_error_text(int error) {
    if (error == EISDIR) return "is a directory";
    if (error == kInputNoWriter) return "a FIFO that no program is writing to";
    return std::strerror(error);
}

int describe_input(int fd, InputInfo& info) noexcept {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    info.id = {st.st_dev, st.st_ino};
    info.size = 0;
    info.size_known = false;
    if (S_ISREG(st.st_mode)) {
        info.kind = InputKind::regular;
        // Counted from the current offset: standard input may have been
        // read partly before this program started.
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        const auto size = static_cast<std::uint64_t>(st.st_size);
        const auto from = at > 0 ? static_cast<std::uint64_t>(at) : 0;
        info.size = size > from ? size - from : 0;
        info.size_known = size != 0;
    } else if (is_null_device(st)) {
        info.kind = InputKind::empty_device;
        info.size_known = true;
    } else {
        info.kind = InputKind::stream;
    }
    return 0;
}

int open_input(std::string_view name, InputInfo& info, FifoWait wait) noexcept {
    std::string path;
    if (!to_path(name, path)) return ENOENT;
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    int e = describe_input(fd, info);
    // Opened without waiting, a FIFO with no writer reads as empty: it is
    // waited on until a writer comes, or refused. One already open
    // (standard input) is read as it is.
    struct stat st;
    if (e == 0 && info.kind == InputKind::stream && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))
        e = wait == FifoWait::for_partner ? platform::wait_for_writer(fd)
            : platform::fifo_has_writer(fd) ? 0
                                            : kInputNoWriter;
    if (e == 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) e = errno;
    }
    if (e != 0) {
        ::close(fd);
        return e;
    }
    info.fd = fd;
    return 0;
}

// The advice covers every page the buffer touches, from the page of
// its first byte: a large buffer is a mapping of its own whose start is
// usually 2 MiB aligned, and a range cut at the first 2 MiB boundary inside
// the buffer would leave up to 2 MiB at its head to 4 KiB pages.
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
    if (held.fd >= 0) {
        struct stat st;
        const bool same = held.name == path && ::stat(path.c_str(), &st) == 0 &&
                          st.st_dev == held.id.device && st.st_ino == held.id.number;
        if (!same) held.close();
    }
    if (held.fd < 0) {
        // O_NONBLOCK: opening a FIFO must not wait for a writer.
        int fd;
        do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            out.status = DesiredStatus::open_failed;
            out.error = errno;
            return out;
        }
        struct stat st;
        const bool stat_ok = ::fstat(fd, &st) == 0;
        if (!stat_ok || !S_ISREG(st.st_mode)) {
            out.status = DesiredStatus::open_failed;
            out.error = stat_ok ? EINVAL : errno;
            ::close(fd);
            return out;
        }
        try {
            held.name = path;
        } catch (...) {
            ::close(fd);
            out.status = DesiredStatus::no_memory;
            out.error = ENOMEM;
            return out;
        }
        held.fd = fd;
        held.id = {st.st_dev, st.st_ino};
    }
    out.id = held.id;
    if (::lseek(held.fd, 0, SEEK_SET) != 0) {
        out.status = DesiredStatus::rewind_failed;
        out.error = errno;
        return out;
    }
    struct stat st;
    if (::fstat(held.fd, &st) != 0) {
        out.status = DesiredStatus::rewind_failed;
        out.error = errno;
        return out;
    }
    out.file_size = static_cast<std::uint64_t>(st.st_size);
    out.fd = held.fd;
    return out;
}

void close_held_desired_file() noexcept {
    std::lock_guard<std::mutex> guard(held_lock);
    held.close();
}

}  // namespace vortlin
