// The delta scan's window reader: the reused buffers, their refills, and
// the digest thread that follows the reading.
#include "core/window_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/file_io.h"
#include "core/processors.h"
#include "platform/platform.h"

namespace vortlin {
namespace {

constexpr std::uint64_t kThreadedDigestMin = 256 * 1024;
// The digest reports its progress every kDigestStep bytes, and the reader
// hands over what it has read every kReadStep bytes, so that neither
// waits for a whole piece of the other.
constexpr std::size_t kDigestStep = std::size_t{1} << 20;
constexpr std::size_t kReadStep = std::size_t{2} << 20;

}  // namespace

WindowReader::WindowReader(const std::uint8_t* data, std::size_t size) noexcept
    : data_(data), end_(size), at_eof_(true) {}

WindowReader::WindowReader(int fd, std::size_t block_size, std::uint64_t expected_size, bool digest,
                           const Progress* progress) noexcept
    : look_ahead_(scan_look_ahead(block_size)),
      source_(fd),
      at_eof_(false),
      expected_(expected_size),
      progress_(progress),
      digesting_(digest) {
    // A small file is digested inline as it is read: starting a thread
    // would cost more than the digest it takes off the scan; so is every
    // file when only one processor runs this process (the thread would
    // only add its switches and a second buffer to the same work).
    const bool thread = digesting_ && (expected_size == kUnknownSize || expected_size >= kThreadedDigestMin) &&
                        several_processors();
    two_buffers_ = thread && two_buffers_fit(block_size);
    piece_ = two_buffers_ ? kTwoBufferPiece : kReadPiece;
    capacity_ = window_capacity(block_size, piece_);
    buffer_ = try_alloc_array<std::uint8_t>(capacity_);
    if (!buffer_) {
        status_ = Status::no_memory;
        error_ = ENOMEM;
        return;
    }
    advise_huge_pages(buffer_.get(), capacity_);
    data_ = buffer_.get();
    if (thread) {
        try {
            thread_ = std::thread([this] { run_digest(); });
            threaded_ = true;
        } catch (...) {
            threaded_ = false;  // digested inline as the pieces arrive
            two_buffers_ = false;
        }
    }
}

WindowReader::~WindowReader() { stop_digest(); }

// The digest thread: digests the pieces in order, each from where the
// reader put it, as far as the reader has published.
void WindowReader::run_digest() noexcept {
    Md4 ctx;
    std::size_t done = 0;
    std::uint64_t k = 0;  // the piece being read
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (command_ == Command::stop) return;
        if (k < piece_count_) {
            const Piece p = pieces_[k % 2];
            if (done < p.end) {
                const std::size_t n = std::min(p.end - done, kDigestStep);
                lock.unlock();
                ctx.update(p.data + (done - p.base), n);
                lock.lock();
                done += n;
                digested_ = done;
                changed_.notify_all();
                continue;
            }
            if (k + 1 < piece_count_) {
                digest_piece_ = ++k;
                changed_.notify_all();
                continue;
            }
        }
        if (command_ == Command::finish) {
            digest_ = ctx.finish();
            return;
        }
        changed_.wait(lock);
    }
}

// Tells the digest thread of the bytes read so far; new_piece when the
// kept bytes moved (to the other buffer or to the front of this one).
void WindowReader::publish(bool new_piece) noexcept {
    if (!threaded_) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // A new piece holds the bytes from its base on; the digest reads it
        // from where the previous piece ended (never before base).
        if (new_piece || piece_count_ == 0) ++piece_count_;
        pieces_[(piece_count_ - 1) % 2] = Piece{data_, base_, end_};
    }
    changed_.notify_all();
}

// Bytes of the current buffer move only while the digest has nothing left
// to read in it.
void WindowReader::wait_digest_caught_up() noexcept {
    if (!threaded_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return digested_ == end_; });
}

// The other buffer is reused only once the digest has left the piece it
// holds (the one before the current piece).
void WindowReader::wait_digest_left_previous() noexcept {
    if (!threaded_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return piece_count_ == 0 || digest_piece_ + 1 >= piece_count_; });
}

void WindowReader::stop_digest() noexcept {
    if (!thread_.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        command_ = Command::stop;
    }
    changed_.notify_all();
    thread_.join();
    threaded_ = false;
}

Md4Digest WindowReader::digest() noexcept {
    if (!digesting_) return {};
    digesting_ = false;
    if (thread_.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            command_ = Command::finish;
        }
        changed_.notify_all();
        thread_.join();
        threaded_ = false;
        return digest_;
    }
    return digest_ = inline_.finish();
}

// Drops the bytes before keep. The buffer grows only when the bytes kept
// leave less than a piece free, which the bounds in the header rule out
// unless the scan cannot hand unmatched bytes over (an output that cannot
// take a DATA length afterwards); a grown buffer is the only one.
bool WindowReader::make_room(std::size_t keep) noexcept {
    if (keep < base_) keep = base_;
    if (keep > end_) keep = end_;
    const std::size_t kept = end_ - keep;
    if (kept + piece_ > capacity_) {
        const std::size_t grown = kept + piece_ > 2 * capacity_ ? kept + piece_ : 2 * capacity_;
        HeapPtr<std::uint8_t> bigger = try_alloc_array<std::uint8_t>(grown);
        if (!bigger) {
            status_ = Status::no_memory;
            error_ = ENOMEM;
            return false;
        }
        wait_digest_caught_up();
        std::memcpy(bigger.get(), data_ + (keep - base_), kept);
        buffer_ = std::move(bigger);
        capacity_ = grown;
        spare_.reset();
        two_buffers_ = false;
        moved_ = true;
    } else if (keep > base_) {
        if (two_buffers_ && !spare_) {
            spare_ = try_alloc_array<std::uint8_t>(capacity_);
            if (spare_) advise_huge_pages(spare_.get(), capacity_);
            else two_buffers_ = false;  // one buffer, waiting for the digest
        }
        if (two_buffers_) {
            wait_digest_left_previous();
            std::memcpy(spare_.get(), data_ + (keep - base_), kept);
            std::swap(buffer_, spare_);
        } else {
            wait_digest_caught_up();
            std::memmove(buffer_.get(), data_ + (keep - base_), kept);
        }
        moved_ = true;
    }
    data_ = buffer_.get();
    base_ = keep;
    return true;
}

bool WindowReader::refill(std::size_t keep) noexcept {
    if (status_ != Status::ok) return false;
    if (!make_room(keep)) return false;
    while (end_ - base_ < capacity_) {
        std::uint8_t* to = buffer_.get() + (end_ - base_);
        std::size_t want = capacity_ - (end_ - base_);
        if (threaded_ && want > kReadStep) want = kReadStep;
        std::size_t n = 0;
        if (const int e = source_.read(to, want, n); e != 0) {
            status_ = Status::read_failed;
            error_ = e;
            publish(std::exchange(moved_, false));
            return false;
        }
        if (n == 0) {
            at_eof_ = true;
            break;
        }
        if (digesting_ && !threaded_) inline_.update(to, n);
        end_ += n;
        publish(std::exchange(moved_, false));
        if (progress_ != nullptr) (*progress_)(end_, expected_ == kUnknownSize ? 0 : expected_);
    }
    publish(std::exchange(moved_, false));
    if (at_eof_ && expected_ != kUnknownSize && end_ < expected_) {
        status_ = Status::premature_end;
        return false;
    }
    return true;
}

}  // namespace vortlin
