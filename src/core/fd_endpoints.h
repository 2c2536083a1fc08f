// The descriptor versions of the stream ends (core/byte_streams.h): a
// descriptor read from front to back, a regular file read at any offset,
// and a sink that writes a descriptor, with its roads for copying from a
// file to a file without the bytes passing through the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/byte_streams.h"
#include "core/sparse_reader.h"

namespace vortlin {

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
    int descriptor() const override { return fd_; }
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

    // Copies up to `len` bytes of `old` at `pos` to the output by the road
    // of CopyRoad, when `old` is a regular file with a descriptor; declines
    // (0) otherwise and on the buffered road. Returns the count copied,
    // which is short or 0 when the road is refused, fails or meets the end
    // of `old`; the caller then goes on with read and write, which report
    // any failure. After a refusal the road falls back for good
    // (kernel_copy to mapped_write to buffered). At most one window of
    // `old` (2 MiB) is mapped at a time.
    std::size_t copy_from(OldFile& old, std::uint64_t pos, std::size_t len) override;
    // The road copy_from takes now (decided at its first call).
    CopyRoad road();

    // For a regular file that starts empty and is written front to back
    // (a new result): from now on, a run of zeros at least as long as a
    // block of the file system (platform::hole_block_size) is skipped, not
    // written (the system leaves the blocks it covers wholly as a hole);
    // finish() then sets the file's length. Shorter runs are written. Nothing changes where the system keeps no holes.
    // Writes past the process's file-size limit fail with EFBIG before
    // they are made (no SIGXFSZ for a host process).
    void keep_holes();
    // Sets the length of a file whose last bytes were skipped as a hole.
    // Returns false with error() set on failure. Call once, after the last
    // write.
    bool finish();
    // Bytes left out as holes so far.
    std::uint64_t hole_bytes() const { return hole_total_; }

private:
    bool write_plain(const std::uint8_t* data, std::size_t len);
    // Moves the file position over the zeros held back since the last
    // write, or writes them when they are too few for a hole.
    bool land();
    void written(std::size_t len);
    void choose_road();
    std::size_t kernel_copy(int from, std::uint64_t offset, std::size_t len);
    std::size_t mapped_write(int from, std::uint64_t offset, std::size_t len);
    // The bytes of `from` at `offset` in the mapped window, mapping it when
    // `offset` lies outside, and in `avail` how many of them the window
    // holds; the first `len` of them (at most `avail`) are made present.
    // Null when the window cannot be mapped (the road is then buffered).
    const std::uint8_t* map_old(int from, std::uint64_t offset, std::size_t len, std::size_t& avail);
    bool mapped(int from, std::uint64_t offset) const {
        return map_ != nullptr && map_fd_ == from && offset >= map_offset_ && offset - map_offset_ < map_len_;
    }
    void unmap();

    int fd_;
    int errno_ = 0;
    bool write_back_;
    CopyRoad road_ = CopyRoad::automatic;
    std::uint64_t offset_ = 0;   // bytes written so far
    std::uint64_t synced_ = 0;   // bytes handed to the disk so far
    std::uint32_t hole_ = 0;     // keep_holes: the block size, else 0
    std::uint64_t base_ = 0;     // keep_holes: the file position of the first byte
    std::uint64_t skipped_ = 0;  // zeros held back since the last byte written
    std::uint64_t hole_total_ = 0;
    std::uint64_t limit_ = UINT64_MAX;  // keep_holes: the file-size limit
    // The mapped window of the old file, for mapped_write.
    const std::uint8_t* map_ = nullptr;
    std::size_t map_len_ = 0;
    std::uint64_t map_offset_ = 0;
    int map_fd_ = -1;
};

}  // namespace vortlin
