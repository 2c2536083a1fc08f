// The MD4 digest of a file through one bounded buffer.
#include "core/file_md4.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_io.h"
#include "core/memory.h"
#include "platform/platform.h"

namespace vortlin {

int md4_of_descriptor(int fd, Md4Digest& digest) noexcept {
    HeapPtr<std::uint8_t> buf = try_alloc_array<std::uint8_t>(kFileMd4Buffer);
    if (!buf) return ENOMEM;
    // Only a hint, for a file read once from front to back.
    platform::advise_sequential(fd);
    Md4 md4;
    for (;;) {
        std::size_t n = 0;
        if (const int e = platform::read_some(fd, buf.get(), kFileMd4Buffer, n); e != 0) return e;
        if (n == 0) break;
        md4.update(buf.get(), n);
    }
    digest = md4.finish();
    return 0;
}

namespace {

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) platform::close(fd);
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
    // Opening a FIFO does not wait for a writer; the reads that follow
    // wait as usual.
    if (const int e = platform::open_read(path.c_str(), platform::OpenWait::never, file.fd); e != 0)
        return failed(FileMd4Error::open, e);
    platform::FileInfo info;
    if (const int e = platform::describe(file.fd, info); e != 0) return failed(FileMd4Error::open, e);
    if (info.kind == platform::FileKind::directory) return failed(FileMd4Error::directory, EISDIR);
    FileMd4 r;
    const int rc = md4_of_descriptor(file.fd, r.digest);
    if (rc != 0) return failed(rc == ENOMEM ? FileMd4Error::no_memory : FileMd4Error::read, rc);
    return r;
}

}  // namespace vortlin
