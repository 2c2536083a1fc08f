// File access on the reading side: the held desired file read whole into
// memory, and the name check. Output files live in output_file.cpp.
#include "core/file_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace vortlin {
namespace {

struct HeldFile {
    int fd = -1;
    std::string name;
    FileId id;

    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        name.clear();
    }
};

std::mutex held_lock;
HeldFile held;


}  // namespace

// The advice covers every page the buffer touches, from the page of
// its first byte: a large buffer is a mapping of its own whose start is
// usually 2 MiB aligned, and a range cut at the first 2 MiB boundary inside
// the buffer would leave up to 2 MiB at its head to 4 KiB pages.
void advise_huge_pages(void* p, std::size_t size) noexcept {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    if (size < kHuge || page == 0 || (page & (page - 1)) != 0) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + size + page - 1) & ~(page - 1);
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)size;
#endif
}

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
                          st.st_dev == held.id.dev && st.st_ino == held.id.ino;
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

bool to_path(std::string_view name, std::string& path) noexcept {
    if (name.find('\0') != std::string_view::npos) return false;
    try {
        path.assign(name);
    } catch (...) {
        return false;
    }
    return true;
}

bool names_file(std::string_view name, const FileId& id) noexcept {
    std::string path;
    if (!to_path(name, path)) return false;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == id.dev && st.st_ino == id.ino;
}

}  // namespace vortlin
