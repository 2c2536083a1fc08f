// The MD4 digest of a file through one bounded buffer.
#include "core/file_md4.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/file_io.h"
#include "core/memory.h"

namespace vortlin {

int md4_of_descriptor(int fd, Md4Digest& digest) noexcept {
    HeapPtr<std::uint8_t> buf = try_alloc_array<std::uint8_t>(kFileMd4Buffer);
    if (!buf) return ENOMEM;
    // Only a hint, for a file read once from front to back.
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Md4 md4;
    for (;;) {
        const ssize_t n = ::read(fd, buf.get(), kFileMd4Buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        md4.update(buf.get(), static_cast<std::size_t>(n));
    }
    digest = md4.finish();
    return 0;
}

namespace {

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

FileMd4 failed(FileMd4Error e, int errno_value) {
    FileMd4 r;
    r.error = e;
    r.errno_value = errno_value;
    return r;
}

}  // namespace

FileMd4 file_md4(std::string_view name) noexcept {
    if (std::memchr(name.data(), '\0', name.size()) != nullptr) return failed(FileMd4Error::nul_in_name, 0);
    std::string path;
    if (!to_path(name, path)) return failed(FileMd4Error::no_memory, ENOMEM);
    Descriptor file;
    // O_NONBLOCK so that opening a FIFO does not wait for a writer; the
    // reads that follow wait as usual.
    do file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0) return failed(FileMd4Error::open, errno);
    struct stat st;
    if (::fstat(file.fd, &st) != 0) return failed(FileMd4Error::open, errno);
    if (S_ISDIR(st.st_mode)) return failed(FileMd4Error::directory, EISDIR);
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return failed(FileMd4Error::open, errno);
    FileMd4 r;
    const int rc = md4_of_descriptor(file.fd, r.digest);
    if (rc != 0) return failed(rc == ENOMEM ? FileMd4Error::no_memory : FileMd4Error::read, rc);
    return r;
}

}  // namespace vortlin
