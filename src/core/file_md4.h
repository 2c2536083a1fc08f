// The MD4 digest of a file, read front to back through one bounded buffer:
// the work behind `vortlin md4` and the REXX function RX_FILE_MD4.
#pragma once

#include <string_view>

#include "core/md4.h"

namespace vortlin {

// Size of the buffer a file is read through; memory stays at this however
// large the file is.
inline constexpr std::size_t kFileMd4Buffer = 1u << 17;

// Reads `fd` from its current offset to its end and puts the MD4 of what
// it read in `digest`. The zeros of a hole (see core/sparse_reader.h) are
// hashed as every other byte, but not read from the disk. Returns 0, or the errno of the read that failed
// (ENOMEM when the buffer cannot be had); `digest` is then unset. Reads
// that are interrupted are retried. The descriptor stays open.
int md4_of_descriptor(int fd, Md4Digest& digest) noexcept;

enum class FileMd4Error {
    none,
    open,          // the file cannot be opened: errno_value is an errno
                   // value (see file_error_text; EINTR for a wait for a
                   // FIFO's writer that a signal ended); a name holding a
                   // NUL byte names no file (ENOENT)
    directory,     // the name is a folder
    read,          // reading failed (errno_value says why)
    no_memory,     // the buffer could not be had
};

struct FileMd4 {
    FileMd4Error error = FileMd4Error::none;
    int errno_value = 0;
    Md4Digest digest{};
    bool ok() const { return error == FileMd4Error::none; }
};

// The MD4 of the named file (the name used exactly as given), opened as
// every input is (open_input): a FIFO waits for a program that writes to
// it, until a signal handler runs. A device is read until it ends, as any
// reader would. Never throws.
FileMd4 file_md4(std::string_view name) noexcept;

}  // namespace vortlin
