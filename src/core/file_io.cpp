// File access: the held desired file and the buffered output file.
#include "core/file_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace vortlin {
namespace {

// A name holding a NUL byte names no file.
bool to_path(std::string_view name, std::string& path) {
    if (name.find('\0') != std::string_view::npos) return false;
    try {
        path.assign(name);
    } catch (...) {
        return false;
    }
    return true;
}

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

// The test hooks' pending failures (see file_io.h).
std::atomic<int> close_failure{0};
std::atomic<long> write_failure_countdown{0};
std::atomic<int> write_failure{0};

// Whether the test hook fails this write(2); counts it.
int hooked_write_failure() noexcept {
    const long n = write_failure_countdown.load();
    if (n <= 0) return 0;
    write_failure_countdown.store(n - 1);
    return n == 1 ? write_failure.load() : 0;
}

constexpr std::size_t kOutputBuffer = 1 << 20;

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

void fail_next_output_close(int error) noexcept { close_failure.store(error); }

void fail_output_write(long n, int error) noexcept {
    write_failure.store(error);
    write_failure_countdown.store(error == 0 || n < 0 ? 0 : n);
}

void close_held_desired_file() noexcept {
    std::lock_guard<std::mutex> guard(held_lock);
    held.close();
}

bool names_file(std::string_view name, const FileId& id) noexcept {
    std::string path;
    if (!to_path(name, path)) return false;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == id.dev && st.st_ino == id.ino;
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

int OutputFile::open(std::string_view name, const FileId* refuse) noexcept {
    std::string path;
    if (!to_path(name, path)) return ENOENT;
    // Not O_TRUNC: the file is emptied only once it is known not to be the
    // refused one.
    int fd;
    do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    if (refuse != nullptr && st.st_dev == refuse->dev && st.st_ino == refuse->ino) {
        ::close(fd);
        return -1;
    }
    if (S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    fd_ = fd;
    error_ = 0;
    used_ = 0;
    flushed_ = 0;
    // Emptied above, or new: the first byte written lands at offset 0.
    patchable_ = S_ISREG(st.st_mode) && (::fcntl(fd, F_GETFL) & O_APPEND) == 0;
    heap_buffer_ = try_alloc_array<std::uint8_t>(kOutputBuffer);
    if (heap_buffer_) {
        buffer_ = heap_buffer_.get();
        capacity_ = kOutputBuffer;
    } else {
        buffer_ = small_buffer_;
        capacity_ = sizeof small_buffer_;
    }
    return 0;
}

// Interim form: writes the named file in place. To become a temporary
// file given its name by commit().
int OutputFile::open_replacing(std::string_view name, const OutputOptions& options) noexcept {
    std::string path;
    if (!to_path(name, path)) return ENOENT;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        for (std::size_t i = 0; i < options.refuse_count; ++i)
            if (st.st_dev == options.refuse[i].dev && st.st_ino == options.refuse[i].ino) return kOutputIsInput;
        if (!options.replace_existing && S_ISREG(st.st_mode)) return EEXIST;
    }
    const int rc = open(name, nullptr);
    if (rc == 0) pending_ = true;
    return rc;
}

int OutputFile::commit() noexcept {
    if (flush() != 0) return error_;
    pending_ = false;
    return close();
}

int write_fully(int fd, const std::uint8_t* data, std::size_t len) noexcept {
    while (len != 0) {
        std::size_t want = len > (std::size_t{1} << 30) ? (std::size_t{1} << 30) : len;
        const ssize_t n = ::write(fd, data, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return 0;
}

int OutputFile::write_all(const std::uint8_t* data, std::size_t len) noexcept {
    if (len != 0)
        if (const int e = hooked_write_failure(); e != 0) return e;
    return write_fully(fd_, data, len);
}

int OutputFile::write(const std::uint8_t* data, std::size_t len) noexcept {
    if (error_ != 0) return error_;
    if (fd_ < 0) return error_ = EBADF;
    if (len <= capacity_ - used_) {
        if (len != 0) std::memcpy(buffer_ + used_, data, len);
        used_ += len;
        return 0;
    }
    if (flush() != 0) return error_;
    if (len >= capacity_) {
        error_ = write_all(data, len);
        if (error_ == 0) flushed_ += len;
        return error_;
    }
    std::memcpy(buffer_, data, len);
    used_ = len;
    return 0;
}

int OutputFile::flush() noexcept {
    if (error_ != 0) return error_;
    if (fd_ < 0) return error_ = EBADF;
    if (used_ != 0) {
        error_ = write_all(buffer_, used_);
        if (error_ == 0) flushed_ += used_;
        used_ = 0;
    }
    return error_;
}

int OutputFile::patch(std::uint64_t offset, const std::uint8_t* data, std::size_t len) noexcept {
    if (error_ != 0) return error_;
    if (fd_ < 0 || !patchable_) return error_ = EBADF;
    if (offset + len > flushed_ + used_) return error_ = EINVAL;
    while (len != 0 && offset < flushed_) {
        std::size_t n = flushed_ - offset < len ? static_cast<std::size_t>(flushed_ - offset) : len;
        const ssize_t w = ::pwrite(fd_, data, n, static_cast<off_t>(offset));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return error_ = w < 0 ? errno : EIO;
        offset += static_cast<std::uint64_t>(w);
        data += w;
        len -= static_cast<std::size_t>(w);
    }
    if (len != 0) std::memcpy(buffer_ + (offset - flushed_), data, len);
    return 0;
}

int OutputFile::close() noexcept {
    if (fd_ < 0) return 0;
    const int fd = fd_;
    fd_ = -1;
    used_ = 0;
    heap_buffer_.reset();
    // Linux releases the descriptor even when close reports an error, so
    // it is never retried.
    const int status = ::close(fd) != 0 ? errno : 0;
    const int hooked = close_failure.exchange(0);
    return hooked != 0 ? hooked : status;
}

}  // namespace vortlin
