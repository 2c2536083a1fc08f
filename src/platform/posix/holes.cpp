// Holes in files written, on POSIX systems: the file system's block size,
// seeking past the end, ftruncate, and on Linux fallocate's punched holes.
#include "platform/platform.h"
#include "platform/posix/linux_roads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vortlin::platform {

// Apart from this query, where 0 means no usable block size (fstat failed or not a regular file),
// the calls return 0 or an errno value and leave the descriptor open.
std::uint32_t hole_block_size(int fd) noexcept {
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_blksize <= 0) return 0;
    return static_cast<std::uint32_t>(st.st_blksize);
}

// Moves only the offset: the file grows at the next write or through set_length, so a gap left at
// the very end needs set_length.
int skip_ahead(int fd, std::uint64_t len) noexcept {
    // A length of 2^63 would turn negative in the cast and seek backwards.
    if (len > static_cast<std::uint64_t>(INT64_MAX)) return EOVERFLOW;
    return ::lseek(fd, static_cast<off_t>(len), SEEK_CUR) < 0 ? errno : 0;
}

int set_length(int fd, std::uint64_t len) noexcept {
    if (len > static_cast<std::uint64_t>(INT64_MAX)) return EFBIG;
    int rc;
    do rc = ::ftruncate(fd, static_cast<off_t>(len));
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

int punch_hole(int fd, std::uint64_t offset, std::uint64_t len) noexcept {
#if defined(VORTLIN_LINUX_ROADS) && defined(FALLOC_FL_PUNCH_HOLE)
    // fallocate refuses a zero length with EINVAL.
    if (len == 0) return 0;
    int rc;
    do rc = ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                        static_cast<off_t>(len));
    while (rc != 0 && errno == EINTR);
    if (rc == 0) return 0;
    // ENOSYS is folded into EOPNOTSUPP, the value builds without hole punching return, so callers
    // test one code.
    return errno == ENOSYS || errno == EOPNOTSUPP ? EOPNOTSUPP : errno;
#else
    (void)fd, (void)offset, (void)len;
    return EOPNOTSUPP;
#endif
}

}  // namespace vortlin::platform
