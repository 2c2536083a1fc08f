// The store of a long unmatched stretch: read back from the desired file,
// or spilled to an unnamed temporary file.
#include "core/stretch_store.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace vortlin {

// Keeps a stretch of scanned bytes available for later reading in one of two ways. When the
// options ask for it and the descriptor is a regular file with a known position, only a digest is
// kept and the bytes are read again from that file; otherwise they are copied to a temporary file.
// set_aside starts or extends the stretch from the reader's bytes, and at serves offsets inside it
// from storage and others from the reader. The first failure sticks, and both calls refuse from
// then on.
StretchStore::StretchStore(const WindowReader& reader, int fd, Options options) noexcept
    : reader_(reader), fd_(fd), options_(std::move(options)) {
    platform::FileInfo info;
    std::uint64_t at = 0;
    read_back_ = options_.read_back && platform::position(fd, at) == 0 && platform::describe(fd, info) == 0 &&
                 info.kind == platform::FileKind::regular;
    if (read_back_) origin_ = at;
}

StretchStore::~StretchStore() {
    if (spill_ >= 0) platform::close(spill_);
}

bool StretchStore::fail(Status s, int error) const noexcept {
    if (status_ == Status::ok) {
        status_ = s;
        error_ = error;
    }
    return false;
}

bool StretchStore::open_spill() noexcept {
    int fd = -1;
    if (const int e = platform::open_anonymous_temporary(options_.temp_dir, options_.unnamed, fd); e != 0)
        return fail(e == ENOMEM ? Status::no_memory : Status::spill_failed, e);
    spill_ = fd;
    // Writes never pass the file-size limit, so that the kernel has no
    // cause to end the process with SIGXFSZ.
    spill_limit_ = platform::file_size_limit();
    return true;
}

bool StretchStore::set_aside(std::uint64_t from, std::uint64_t to) noexcept {
    if (status_ != Status::ok) return false;
    // A range that does not continue the stretch replaces it, and the spill is written again from
    // its start. 1000 to 3000 followed by 3000 to 4500 makes one stretch of 3,500 bytes.
    if (from != end_) {
        from_ = end_ = checked_ = from;
        seen_.reset();
        read_.reset();
        checking_ = true;
    }
    if (to <= from) return true;
    // This buffer is for at, which uses it without a check of its own; it must exist before end_
    // moves.
    if (!piece_) {
        piece_ = try_alloc_array<std::uint8_t>(kGdiffPiece);
        if (!piece_) return fail(Status::no_memory, ENOMEM);
    }
    const std::uint8_t* p = reader_.at(static_cast<std::size_t>(from));
    const std::uint64_t n = to - from;
    if (read_back_) {
        seen_.update(p, static_cast<std::size_t>(n));
    } else {
        if (spill_ < 0 && !open_spill()) return false;
        std::uint64_t at = from - from_;
        if (at + n > spill_limit_) return fail(Status::spill_failed, EFBIG);
        std::uint64_t left = n;
        while (left != 0) {
            const std::size_t want = left > (std::uint64_t{1} << 30) ? std::size_t{1} << 30 : static_cast<std::size_t>(left);
            std::size_t w = 0;
            if (const int e = platform::write_at(spill_, p, want, at, w); e != 0) return fail(Status::spill_failed, e);
            p += w;
            at += w;
            left -= w;
        }
    }
    end_ = to;
    return true;
}

bool StretchStore::read_stored(std::uint64_t offset, std::uint8_t* to, std::size_t len) const noexcept {
    const int fd = read_back_ ? fd_ : spill_;
    // Spill offsets count from the stretch's start, file offsets from where the descriptor stood
    // at construction. With from_ 1000, offset 1500 is spill byte 500 or file byte origin_ + 1500.
    std::uint64_t at = read_back_ ? origin_ + offset : offset - from_;
    while (len != 0) {
        std::size_t n = 0;
        if (const int e = platform::read_at(fd, to, len, at, n); e != 0)
            return fail(read_back_ ? Status::read_failed : Status::spill_failed, e);
        // The end came too soon: the desired file has shrunk since the scan, or the spill lacks
        // bytes written to it.
        if (n == 0) return read_back_ ? fail(Status::changed, 0) : fail(Status::spill_failed, EIO);
        to += n;
        at += n;
        len -= n;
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
    // With end_ 5000, a request for 1,500 bytes at 4000 takes 1,000 from storage and the last 500
    // from the reader.
    const std::size_t stored = end_ - offset < len ? static_cast<std::size_t>(end_ - offset) : len;
    if (!read_stored(offset, piece, stored)) return nullptr;
    if (read_back_) {
        // The bytes read back must be those the scan saw and the digest
        // covered; the stretch's digest tells, once it has been read back
        // front to back (as the writer reads it).
        if (checking_ && offset == checked_) {
            read_.update(piece, stored);
            checked_ += stored;
            // A mismatch shows only on the piece that completes the stretch; earlier pieces have
            // been handed out by then.
            if (checked_ == end_ && read_.digest() != seen_.digest()) {
                fail(Status::changed, 0);
                return nullptr;
            }
        } else {
            // The digest needs the bytes in order, so a jump ends the check until a new stretch
            // starts.
            checking_ = false;
        }
    }
    if (stored < len) std::memcpy(piece + stored, reader_.at(static_cast<std::size_t>(end_)), len - stored);
    return piece;
}

}  // namespace vortlin
