// Files changed in place, on POSIX systems: open(2) for reading and
// writing, fsync(2) of a file and of its folder, unlink(2).
#include "platform/platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vortlin::platform {

int open_read_write(const char* path, bool create, int& fd) noexcept {
    const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
    do fd = ::open(path, flags, 0600);
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? errno : 0;
}

int sync_file(int fd) noexcept {
    int rc;
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

int sync_folder_of(const char* path) noexcept {
    try {
        std::string folder(path);
        const std::size_t slash = folder.find_last_of('/');
        folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : folder.substr(0, slash);
        const int fd = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return errno;
        // Some file systems do not sync folders (EINVAL): nothing to wait for.
        const int rc = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
        ::close(fd);
        return rc;
    } catch (...) {
        return ENOMEM;
    }
}

int remove_file(const char* path) noexcept { return ::unlink(path) == 0 ? 0 : errno; }

}  // namespace vortlin::platform
