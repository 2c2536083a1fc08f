// The store of a long unmatched stretch: read back from the desired file,
// or spilled to an unnamed temporary file.
#include "core/stretch_store.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/adler32.h"

namespace vortlin {

StretchStore::StretchStore(const WindowReader& reader, int fd, Options options) noexcept
    : reader_(reader), fd_(fd), options_(std::move(options)) {
    struct stat st;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    read_back_ = options_.read_back && at >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (read_back_) origin_ = static_cast<std::uint64_t>(at);
}

StretchStore::~StretchStore() {
    if (spill_ >= 0) ::close(spill_);
}

bool StretchStore::fail(Status s, int error) const noexcept {
    if (status_ == Status::ok) {
        status_ = s;
        error_ = error;
    }
    return false;
}

bool StretchStore::open_spill() noexcept {
    try {
        std::string dir = options_.temp_dir;
        if (dir.empty()) {
            const char* env = std::getenv("TMPDIR");
            dir = env != nullptr && *env != '\0' ? env : "/tmp";
        }
        int fd = -1;
#ifdef O_TMPFILE
        if (options_.unnamed) {
            do fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            while (fd < 0 && errno == EINTR);
        }
#endif
        if (fd < 0) {
            // No unnamed files here (or not asked for): a named one that
            // loses its name at once.
            std::string path = dir + "/.vortlin-XXXXXX";
            fd = ::mkostemp(path.data(), O_CLOEXEC);
            if (fd < 0) return fail(Status::spill_failed, errno);
            if (::unlink(path.c_str()) != 0) {
                const int e = errno;
                ::close(fd);
                return fail(Status::spill_failed, e);
            }
        }
        spill_ = fd;
    } catch (...) {
        return fail(Status::no_memory, ENOMEM);
    }
    // Writes never pass the file-size limit, so that the kernel has no
    // cause to end the process with SIGXFSZ.
    struct rlimit lim;
    if (::getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        spill_limit_ = static_cast<std::uint64_t>(lim.rlim_cur);
    return true;
}

bool StretchStore::set_aside(std::uint64_t from, std::uint64_t to) noexcept {
    if (status_ != Status::ok) return false;
    if (from != end_) {
        from_ = end_ = checked_ = from;
        sum_ = check_sum_ = 1;
        checking_ = true;
    }
    if (to <= from) return true;
    if (!piece_) {
        piece_ = try_alloc_array<std::uint8_t>(kGdiffPiece);
        if (!piece_) return fail(Status::no_memory, ENOMEM);
    }
    const std::uint8_t* p = reader_.at(static_cast<std::size_t>(from));
    const std::uint64_t n = to - from;
    if (read_back_) {
        sum_ = adler32_update(sum_, p, static_cast<std::size_t>(n));
    } else {
        if (spill_ < 0 && !open_spill()) return false;
        std::uint64_t at = from - from_;
        if (at + n > spill_limit_) return fail(Status::spill_failed, EFBIG);
        std::uint64_t left = n;
        while (left != 0) {
            const std::size_t want = left > (std::uint64_t{1} << 30) ? std::size_t{1} << 30 : static_cast<std::size_t>(left);
            const ssize_t w = ::pwrite(spill_, p, want, static_cast<off_t>(at));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return fail(Status::spill_failed, w < 0 ? errno : EIO);
            p += w;
            at += static_cast<std::uint64_t>(w);
            left -= static_cast<std::uint64_t>(w);
        }
    }
    end_ = to;
    return true;
}

bool StretchStore::read_stored(std::uint64_t offset, std::uint8_t* to, std::size_t len) const noexcept {
    const int fd = read_back_ ? fd_ : spill_;
    std::uint64_t at = read_back_ ? origin_ + offset : offset - from_;
    while (len != 0) {
        const ssize_t n = ::pread(fd, to, len, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(read_back_ ? Status::read_failed : Status::spill_failed, errno);
        if (n == 0) return read_back_ ? fail(Status::changed, 0) : fail(Status::spill_failed, EIO);
        to += n;
        at += static_cast<std::uint64_t>(n);
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

const std::uint8_t* StretchStore::at(std::uint64_t offset, std::size_t len) const {
    if (status_ != Status::ok) return nullptr;
    if (offset >= end_ || offset < from_) return reader_.at(static_cast<std::size_t>(offset));
    if (len > kGdiffPiece) {
        fail(Status::no_memory, ENOMEM);
        return nullptr;
    }
    std::uint8_t* piece = piece_.get();
    const std::size_t stored = end_ - offset < len ? static_cast<std::size_t>(end_ - offset) : len;
    if (!read_stored(offset, piece, stored)) return nullptr;
    if (read_back_) {
        // The bytes read back must be those the scan saw and the digest
        // covered; the Adler-32 of the whole stretch tells, once it has
        // been read back front to back (as the writer reads it).
        if (checking_ && offset == checked_) {
            check_sum_ = adler32_update(check_sum_, piece, stored);
            checked_ += stored;
            if (checked_ == end_ && check_sum_ != sum_) {
                fail(Status::changed, 0);
                return nullptr;
            }
        } else {
            checking_ = false;
        }
    }
    if (stored < len) std::memcpy(piece + stored, reader_.at(static_cast<std::size_t>(end_)), len - stored);
    return piece;
}

}  // namespace vortlin
