// The MD4 digest of a file through one bounded buffer.
#include "core/file_md4.h"

#include <algorithm>
#include <cerrno>

#include "core/sparse_reader.h"
#include "platform/file_io.h"
#include "platform/memory.h"
#include "platform/platform.h"

namespace vortlin {

namespace {

// Zeros to hash a hole from: small enough to stay in the cache.
constexpr std::uint8_t kZeroPage[std::size_t{1} << 16] = {};

}  // namespace

int md4_of_descriptor(int fd, Md4Digest& digest) noexcept {
    HeapPtr<std::uint8_t> buf = try_alloc_array<std::uint8_t>(kFileMd4Buffer);
    if (!buf) return ENOMEM;
    // Only a hint, for a file read once from front to back.
    platform::advise_sequential(fd);
    Md4 md4;
    SparseReader in(fd);
    for (;;) {
        // A hole is zeros: hashed from one page of zeros, never read.
        if (std::uint64_t zeros = in.zeros_ahead(); zeros != 0) {
            in.skip(zeros);
            for (; zeros != 0;) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros, sizeof kZeroPage));
                md4.update(kZeroPage, n);
                zeros -= n;
            }
            continue;
        }
        std::size_t n = 0;
        if (const int e = in.read(buf.get(), kFileMd4Buffer, n); e != 0) return e;
        if (n == 0) break;
        md4.update(buf.get(), n);
    }
    digest = md4.finish();
    return 0;
}

namespace {

FileMd4 failed(FileMd4Error e, int errno_value) {
    FileMd4 r;
    r.error = e;
    r.errno_value = errno_value;
    return r;
}

}  // namespace

FileMd4 file_md4(std::string_view name) noexcept {
    InputInfo info;
    if (const int e = open_input(name, info); e != 0)
        return failed(e == EISDIR ? FileMd4Error::directory : FileMd4Error::open, e);
    FileMd4 r;
    const int rc = md4_of_descriptor(info.fd, r.digest);
    platform::close(info.fd);
    if (rc != 0) return failed(rc == ENOMEM ? FileMd4Error::no_memory : FileMd4Error::read, rc);
    return r;
}

}  // namespace vortlin
