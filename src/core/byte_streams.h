// The three ends a GDIFF walk and the signing of a file work between: a
// stream read from front to back, an old file read at any offset, and a
// sink the result goes to in order; with their in-memory versions. The
// descriptor versions are in core/fd_endpoints.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vortlin {

// A stream read from front to back (the delta, or a file being signed).
class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Reads up to `cap` (>= 1) bytes into `buf`. Returns the count read
    // (>= 1), 0 at the end of the stream, or -1 on a read failure.
    virtual long read(std::uint8_t* buf, std::size_t cap) = 0;
    // Describes the last failure (for messages).
    virtual std::string error_text() const { return "read error"; }
    // Moves past up to `max` bytes from the position on that are known to
    // be zeros without reading them (a hole of a sparse file) and returns
    // how many; 0 when there are none (the default: nothing is known).
    virtual std::uint64_t skip_zeros(std::uint64_t /*max*/) { return 0; }
};

// The old file, read at any offset.
class OldFile {
public:
    virtual ~OldFile() = default;
    virtual std::uint64_t size() const = 0;
    // Reads exactly `len` bytes at `offset` (offset + len <= size()).
    // Returns false on a read failure or a premature end.
    virtual bool read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t len) = 0;
    virtual std::string error_text() const { return "read error"; }
    // The open regular file behind it, for a sink that copies from file to
    // file; -1 when there is none (the default).
    virtual int descriptor() const { return -1; }
};

// Where the result goes, in order.
class OutputSink {
public:
    virtual ~OutputSink() = default;
    // Writes all `len` bytes; false on failure.
    virtual bool write(const std::uint8_t* data, std::size_t len) = 0;
    // Writes the `count` pieces in order, all of them; false on failure.
    // By default one write() each.
    virtual bool write_pieces(const platform::Piece* pieces, int count);
    virtual std::string error_text() const { return "write error"; }
    // Asked to append `len` bytes of `old` at `pos` (a range inside it) by
    // a road of its own, without the bytes passing through the caller.
    // Returns how many it appended: all, fewer, or 0 to decline (the
    // default); the caller appends the rest itself with read_at and
    // write, which report any failure.
    virtual std::size_t copy_from(OldFile& old, std::uint64_t pos, std::size_t len) {
        (void)old;
        (void)pos;
        (void)len;
        return 0;
    }
};

// In-memory versions of the three.
class SpanStream final : public ByteStream {
public:
    SpanStream(const std::uint8_t* data, std::size_t len) : data_(data), len_(len) {}
    long read(std::uint8_t* buf, std::size_t cap) override;

private:
    const std::uint8_t* data_;
    std::size_t len_;
    std::size_t pos_ = 0;
};

class SpanOldFile final : public OldFile {
public:
    SpanOldFile(const std::uint8_t* data, std::size_t len) : data_(data), len_(len) {}
    std::uint64_t size() const override { return len_; }
    bool read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t len) override;

private:
    const std::uint8_t* data_;
    std::size_t len_;
};

// Appends to a vector; refuses growth beyond `limit` bytes and survives a
// failed allocation (the write reports failure).
class VectorSink final : public OutputSink {
public:
    explicit VectorSink(std::vector<std::uint8_t>& out, std::uint64_t limit = UINT64_MAX)
        : out_(out), limit_(limit) {}
    bool write(const std::uint8_t* data, std::size_t len) override;
    std::string error_text() const override { return error_; }

private:
    std::vector<std::uint8_t>& out_;
    std::uint64_t limit_;
    std::string error_;
};

}  // namespace vortlin
