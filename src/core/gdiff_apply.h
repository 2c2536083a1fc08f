// GDIFF reader and applier: rebuilds a file from an old file and a GDIFF
// delta (version 4, the W3C generic diff format).
//
// A delta is the 5 bytes D1 FF D1 FF 04, then commands, each a command byte
// and its big-endian arguments:
//   0          end of the delta; nothing may follow it
//   1..246     DATA: that many literal bytes follow
//   247        DATA: ushort length, then the bytes
//   248        DATA: int length, then the bytes
//   249..255   COPY position, length from the old file, with the fields
//              (ushort,ubyte) (ushort,ushort) (ushort,int) (int,ubyte)
//              (int,ushort) (int,int) (long,int)
// COPY positions are offsets from 0 in the old file. `int` and `long` are
// signed in the format: a value with its top bit set is rejected.
//
// The delta is read once as a stream, the old file by random access, and
// the result goes to a sink, so memory stays bounded at any file size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/progress.h"
#include "core/sparse_reader.h"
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
};

// In-memory and file-descriptor versions of the three.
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

// Reads an open descriptor (file, pipe or terminal) with read(2); the
// holes of a sparse file are known zeros (see core/sparse_reader.h).
class FdStream final : public ByteStream {
public:
    explicit FdStream(int fd) : reader_(fd) {}
    long read(std::uint8_t* buf, std::size_t cap) override;
    std::string error_text() const override;
    std::uint64_t skip_zeros(std::uint64_t max) override;

private:
    SparseReader reader_;
    int errno_ = 0;
};

// A regular file opened for reading, read with pread(2); its size is taken
// once by fstat when the object is made (valid() says whether that worked).
class FdOldFile final : public OldFile {
public:
    explicit FdOldFile(int fd);
    bool valid() const { return valid_; }
    int fd() const { return fd_; }
    std::uint64_t size() const override { return size_; }
    bool read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t len) override;
    std::string error_text() const override;

private:
    int fd_;
    bool valid_ = false;
    std::uint64_t size_ = 0;
    int errno_ = 0;
};

// How FdSink::copy_from moves bytes of the old file to the output:
// - kernel_copy: copy_file_range, which file systems with a copy of their
//   own turn into shared blocks or a copy on the server (Btrfs, XFS, NFS,
//   SMB); where a file system has none (ext4, tmpfs) the kernel copies page
//   by page through a pipe, which costs more than mapped_write;
// - mapped_write: write(2) straight from a read-only mapping of a window of
//   the old file, one copy in the kernel and none in the program. The
//   mapping is only ever read by the kernel: were the file cut short
//   meanwhile, the write fails (EFAULT) instead of the process getting
//   SIGBUS;
// - buffered: nothing here; the caller reads and writes through its buffer.
enum class CopyRoad { automatic, kernel_copy, mapped_write, buffered };

// Test hook: the road every FdSink made from now on takes (automatic, the
// default: kernel_copy on file systems that may copy without the page
// cache, mapped_write on those known not to and on pipes and devices, each
// falling back to the next when refused).
void force_copy_road(CopyRoad road) noexcept;

// Writes to an open descriptor with write(2), retrying short writes.
// With `write_back`, for an output that will be flushed to its disk when
// complete (fsync), each 8 MiB written is handed to the disk at once
// (sync_file_range, where the system has it), so that the final flush has
// little left to wait for.
class FdSink final : public OutputSink {
public:
    explicit FdSink(int fd, bool write_back = false) : fd_(fd), write_back_(write_back) {}
    ~FdSink() override;
    FdSink(const FdSink&) = delete;
    FdSink& operator=(const FdSink&) = delete;
    bool write(const std::uint8_t* data, std::size_t len) override;
    // Gathered writes (writev(2)): pieces gathered into one large write, which costs
    // the file system less per byte than many short ones.
    bool write_pieces(const platform::Piece* pieces, int count) override;
    std::string error_text() const override;
    int error() const { return errno_; }

    // Copies up to `len` bytes of the regular file `from` at `offset` to
    // the output without passing them through the program's memory (see
    // CopyRoad). Returns the count copied, which is short or 0 when the
    // road is refused, fails or meets the end of `from`; the caller then
    // goes on with read and write, which report any failure. After a
    // refusal the road falls back for good (kernel_copy to mapped_write to
    // buffered). At most one window of `from` (2 MiB) is mapped at a time.
    std::size_t copy_from(int from, std::uint64_t offset, std::size_t len);
    // The road copy_from takes now (decided at its first call).
    CopyRoad road();
    // For mapped_write: the bytes of `from` at `offset` in the mapped
    // window, mapping it when `offset` lies outside (which ends the use of
    // earlier pointers), and in `avail` how many of them the window holds;
    // the first `len` of them (at most `avail`) are made present. Only for
    // this sink's own writes: the program never reads them. Null when the
    // window cannot be mapped (the road is then buffered).
    const std::uint8_t* map_old(int from, std::uint64_t offset, std::size_t len, std::size_t& avail);
    // Whether `offset` of `from` lies in the window mapped now.
    bool mapped(int from, std::uint64_t offset) const {
        return map_ != nullptr && map_fd_ == from && offset >= map_offset_ && offset - map_offset_ < map_len_;
    }

private:
    void written(std::size_t len);
    void choose_road();
    std::size_t kernel_copy(int from, std::uint64_t offset, std::size_t len);
    std::size_t mapped_write(int from, std::uint64_t offset, std::size_t len);
    void unmap();

    int fd_;
    int errno_ = 0;
    bool write_back_;
    CopyRoad road_ = CopyRoad::automatic;
    std::uint64_t offset_ = 0;   // bytes written so far
    std::uint64_t synced_ = 0;   // bytes handed to the disk so far
    // The mapped window of the old file, for mapped_write.
    const std::uint8_t* map_ = nullptr;
    std::size_t map_len_ = 0;
    std::uint64_t map_offset_ = 0;
    int map_fd_ = -1;
};

enum class GdiffError {
    none,
    bad_magic,          // the first 4 bytes are not D1 FF D1 FF
    bad_version,        // byte 5 is not 4
    truncated,          // the delta ends inside the header or a command
    missing_end,        // the delta ends after a whole command, without command 0
    trailing_bytes,     // bytes follow the end command
    bad_field,          // a length or position is negative as a signed value
    copy_out_of_range,  // a COPY reaches past the end of the old file
    read_error,         // the delta or the old file could not be read
    write_error,        // the sink refused bytes
    no_memory,          // the working buffer could not be obtained
};

struct GdiffApplyResult {
    GdiffError error = GdiffError::none;
    std::string message;         // one line for people; empty on success
    std::uint64_t output_size = 0;  // bytes handed to the sink
    std::uint64_t commands = 0;     // DATA and COPY commands run (the end command not counted)
    std::uint64_t copy_commands = 0, copy_bytes = 0;  // of which COPY, and the bytes they gave
    std::uint64_t data_commands = 0, data_bytes = 0;  // of which DATA, and their bytes
    // With GdiffApplyOptions::skip_identity: the delta rebuilds the old
    // file exactly (COPY commands that cover it from 0 to its end, in
    // order, and nothing else), and nothing was handed to the sink.
    bool identity = false;
    bool ok() const { return error == GdiffError::none; }
};

struct GdiffApplyOptions {
    // Reports (delta bytes read, delta_size, bytes written) every few MiB
    // of either; delta_size 0 when unknown.
    const Progress* progress = nullptr;
    std::uint64_t delta_size = 0;
    // Leading COPY commands that continue the old file from its start are
    // held back rather than copied; if the delta turns out to be exactly
    // such a cover of the old file, the result is `identity` and the sink
    // gets nothing. Any other command first copies what was held back, so
    // the result is the same either way. Every check still applies.
    bool skip_identity = false;
};

// Applies the whole delta: checks the header, runs every command in order,
// checks each COPY range against old.size() before reading it, requires the
// end command and nothing after it. On failure the sink may already hold
// part of the result; the caller discards it. Never throws; memory use is
// one buffer of under 1 MiB whatever the sizes (and, for an FdSink, its
// mapped window of the old file).
GdiffApplyResult gdiff_apply(ByteStream& delta, OldFile& old, OutputSink& out,
                             const GdiffApplyOptions& options = {}) noexcept;

// In memory: the result replaces the contents of `out` (left empty on
// failure).
GdiffApplyResult gdiff_apply(const std::uint8_t* old_data, std::size_t old_len,
                             const std::uint8_t* delta_data, std::size_t delta_len,
                             std::vector<std::uint8_t>& out) noexcept;

}  // namespace vortlin
