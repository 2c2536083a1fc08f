// The desired file's bytes for the delta scan: read once, front to back, in
// pieces into a bounded buffer that is reused, while the whole-file MD4
// follows the reading on a second thread. The scan asks for bytes by
// absolute position and says how far behind it they may be dropped; only
// the reader knows where they lie in the buffer.
//
// The digest never holds the scan back while a second buffer fits the
// memory bound: each refill copies the kept bytes into the other buffer
// and reads the next piece there, so the digest goes on reading the
// previous piece where it lies. The reader waits only before it reuses a
// buffer the digest has not yet left, a whole piece later.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "core/md4.h"
#include "core/progress.h"
#include "core/sparse_reader.h"
#include "platform/memory.h"

namespace vortlin {

static_assert(sizeof(std::size_t) == 8, "positions in the desired file are 64-bit size_t values");

// The bounds the scan and the buffer share. At scan position pos (block
// size B) the scan reads at most up to
//   pos + scan_look_ahead(B),  scan_look_ahead(B) = B + max(B, 1 MiB) + 1 KiB,
// (a batch of 1,024 rolled positions and one window, or up to 16 windows
// one block apart within max(B, 1 MiB)), looks back kScanLookBehind bytes
// (windows of a short period), and keeps at most kLiteralHold unmatched
// bytes behind pos before handing them to the writer. A refill drops
// everything before the kept start and reads a piece of P bytes, so with
//   capacity(B, P) = kLiteralHold + kScanLookBehind + scan_look_ahead(B) + P
// a whole piece always fits:
//   kept <= kLiteralHold + kScanLookBehind + scan_look_ahead(B).
// kLiteralHold > 65,535: a DATA run handed over early is one that takes the
// widest DATA command anyway.
//
// One buffer reads pieces of kReadPiece; two buffers (the digest reading
// one while the scan reads the other) read pieces of kTwoBufferPiece, so
// that both together hold little more than one: 12 MiB against 10 MiB for
// small blocks. Two are used only while
//   2 capacity(B, kTwoBufferPiece) <= 2 B + kTwoBufferRoom,
// which leaves 8 MiB of the delta's 2 B + 32 MiB (beside the table) for
// everything else: for B up to 7 MiB.
inline constexpr std::size_t kReadPiece = std::size_t{8} << 20;
inline constexpr std::size_t kTwoBufferPiece = std::size_t{4} << 20;
inline constexpr std::size_t kTwoBufferRoom = std::size_t{24} << 20;
inline constexpr std::size_t kLiteralHold = std::size_t{1} << 20;
inline constexpr std::size_t kScanLookBehind = 64;  // WindowDigester::kPeriodMax
inline constexpr std::size_t scan_look_ahead(std::size_t block_size) {
    return block_size + (block_size > (std::size_t{1} << 20) ? block_size : (std::size_t{1} << 20)) + 1024;
}
inline constexpr std::size_t window_capacity(std::size_t block_size, std::size_t piece = kReadPiece) {
    return kLiteralHold + kScanLookBehind + scan_look_ahead(block_size) + piece;
}
inline constexpr bool two_buffers_fit(std::size_t block_size) {
    return 2 * window_capacity(block_size, kTwoBufferPiece) <= 2 * block_size + kTwoBufferRoom;
}

class WindowReader {
public:
    enum class Status { ok, read_failed, premature_end, no_memory };

    // The whole input already in memory (`size` bytes); nothing is read and
    // no digest is made.
    WindowReader(const std::uint8_t* data, std::size_t size) noexcept;

    // Reads `fd` from its current offset to its end. `expected_size` is the
    // size fstat gave for a regular file (the input ending before it is a
    // premature end; more bytes are part of it), or kUnknownSize. With
    // `digest` the MD4 of every byte read is made, on a second thread when
    // one can be started. `progress` is told the count read after each read.
    static constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};
    WindowReader(int fd, std::size_t block_size, std::uint64_t expected_size, bool digest,
                 const Progress* progress) noexcept;
    WindowReader(const WindowReader&) = delete;
    WindowReader& operator=(const WindowReader&) = delete;
    ~WindowReader();  // stops the digest thread

    // Makes bytes [pos, pos + scan_look_ahead) present, or up to the end of
    // the input, and allows bytes before `keep` (keep <= pos) to be dropped.
    // Returns false on a failure (see status()); the bytes asked for earlier
    // stay in place then.
    bool ensure(std::size_t pos, std::size_t keep) noexcept {
        if (at_eof_ || end_ >= pos + look_ahead_) return true;
        return refill(keep);
    }

    // Bytes known so far: the input's size once at_eof().
    std::size_t end() const { return end_; }
    bool at_eof() const { return at_eof_; }
    // The first position still held.
    std::size_t first() const { return base_; }
    // The byte at absolute position pos (first() <= pos < end()).
    const std::uint8_t* at(std::size_t pos) const { return data_ + (pos - base_); }

    Status status() const { return status_; }
    int error() const { return error_; }  // errno of a failed read
    std::uint64_t bytes_read() const { return end_; }

    // The digest of every byte, once at_eof(). Waits for the digest thread.
    Md4Digest digest() noexcept;

private:
    // A stretch of the input where the digest finds it: bytes [base, end)
    // at data. Each refill that moves the kept bytes starts a new one.
    struct Piece {
        const std::uint8_t* data = nullptr;
        std::size_t base = 0, end = 0;
    };
    enum class Command { run, finish, stop };

    bool refill(std::size_t keep) noexcept;
    bool make_room(std::size_t keep) noexcept;
    void wait_digest_caught_up() noexcept;
    void wait_digest_left_previous() noexcept;
    void publish(bool new_piece) noexcept;
    void stop_digest() noexcept;
    void run_digest() noexcept;

    const std::uint8_t* data_ = nullptr;  // byte at base_
    HeapPtr<std::uint8_t> buffer_;
    std::size_t capacity_ = 0;
    std::size_t piece_ = kReadPiece;
    std::size_t base_ = 0;
    std::size_t end_ = 0;
    std::size_t look_ahead_ = 0;
    SparseReader source_{-1};  // the input; its holes are zeros not read from the disk
    bool at_eof_ = true;
    std::uint64_t expected_ = kUnknownSize;
    const Progress* progress_ = nullptr;
    Status status_ = Status::ok;
    int error_ = 0;

    // The digest: on thread_ when it runs, else inline_ in this thread.
    bool digesting_ = false;
    bool threaded_ = false;
    Md4 inline_;
    Md4Digest digest_{};
    std::thread thread_;
    // The second buffer (allocated at the first move), when it fits.
    bool two_buffers_ = false;
    HeapPtr<std::uint8_t> spare_;
    bool moved_ = false;  // the kept bytes moved since the last publish
    // Shared with the digest thread, under mutex_: pieces_[k % 2] is piece
    // k of piece_count_; the thread reads piece digest_piece_ and has
    // digested digested_ bytes of the input.
    std::mutex mutex_;
    std::condition_variable changed_;
    Piece pieces_[2];
    std::uint64_t piece_count_ = 0;
    std::uint64_t digest_piece_ = 0;
    std::size_t digested_ = 0;
    Command command_ = Command::run;
};

// The scan's bytes by absolute position, wherever the reader holds them:
// valid from reader.first() to reader.end() until the next refill. Reads
// like a pointer to the input's first byte.
class WindowView {
public:
    explicit WindowView(const WindowReader& reader) : reader_(&reader) {}
    const std::uint8_t* operator+(std::size_t pos) const { return reader_->at(pos); }
    std::uint8_t operator[](std::size_t pos) const { return *reader_->at(pos); }
    std::size_t first() const { return reader_->first(); }

private:
    const WindowReader* reader_;
};

}  // namespace vortlin
