// A file read front to back that tells its holes from its data: the bytes
// of a hole (a stretch a sparse file never wrote, see platform::extent_at)
// are known to be zeros without reading them. The signature writer, the
// delta's window reader and the whole-file MD4 read their inputs through
// it, so that a mostly empty disk image costs its data, not its size.
// Every byte comes out as a plain read would give it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace vortlin {

class SparseReader {
public:
    // Reads `fd` from its current position. A descriptor that is not a
    // regular file (a pipe, a terminal, a device) is read as it comes.
    explicit SparseReader(int fd) noexcept : fd_(fd) {}

    // Reads up to `cap` bytes at the position into `to`: data by reading
    // it, the bytes of a hole by filling in zeros (no read of the disk);
    // one call gives bytes of one kind only. `got` is 0 only at the end of
    // the file. Interrupted reads are retried. 0 or the errno of the read.
    int read(void* to, std::size_t cap, std::size_t& got) noexcept;

    // The count of bytes from the position on that are known to be zeros
    // without reading (those of a hole); 0 at data, at the end, or when
    // the system cannot tell. Does not move.
    std::uint64_t zeros_ahead() noexcept;

    // Moves past `len` <= zeros_ahead() bytes, known to be zeros.
    void skip(std::uint64_t len) noexcept;

private:
    void start() noexcept;
    void look() noexcept;  // extent_ for pos_, asked again once passed

    int fd_;
    bool started_ = false;
    bool seekable_ = false;      // a regular file whose position is known
    bool seek_pending_ = false;  // pos_ is ahead of the file position (after a hole)
    std::uint64_t pos_ = 0;
    platform::Extent extent_{};  // what lies from pos_ to extent_.end
};

}  // namespace vortlin
