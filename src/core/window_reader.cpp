// The delta scan's window reader: the reused buffer, its refills, and the
// digest thread that follows the reading.
#include "core/window_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/file_io.h"

namespace vortlin {
namespace {

constexpr std::size_t kStop = ~std::size_t{0};
constexpr std::size_t kFinish = ~std::size_t{0} - 1;
constexpr std::uint64_t kThreadedDigestMin = 256 * 1024;

}  // namespace

WindowReader::WindowReader(const std::uint8_t* data, std::size_t size) noexcept
    : data_(data), end_(size), at_eof_(true) {}

WindowReader::WindowReader(int fd, std::size_t block_size, std::uint64_t expected_size, bool digest,
                           const Progress* progress) noexcept
    : look_ahead_(scan_look_ahead(block_size)),
      fd_(fd),
      at_eof_(false),
      expected_(expected_size),
      progress_(progress),
      digesting_(digest) {
    capacity_ = window_capacity(block_size);
    buffer_ = try_alloc_array<std::uint8_t>(capacity_);
    if (!buffer_) {
        status_ = Status::no_memory;
        error_ = ENOMEM;
        return;
    }
    advise_huge_pages(buffer_.get(), capacity_);
    data_ = buffer_.get();
    // A small file is digested inline as it is read: starting a thread
    // would cost more than the digest it takes off the scan.
    if (digesting_ && (expected_size == kUnknownSize || expected_size >= kThreadedDigestMin)) {
        try {
            thread_ = std::thread([this] { run_digest(); });
            threaded_ = true;
        } catch (...) {
            threaded_ = false;  // digested inline as the pieces arrive
        }
    }
}

WindowReader::~WindowReader() { stop_digest(); }

void WindowReader::run_digest() noexcept {
    Md4 ctx;
    std::size_t done = 0;
    for (;;) {
        const std::size_t avail = published_.load(std::memory_order_acquire);
        if (avail == kStop) return;
        if (avail == kFinish) {
            digest_ = ctx.finish();
            return;
        }
        if (avail > done) {
            ctx.update(digest_data_ + (done - digest_base_), avail - done);
            done = avail;
            digested_.store(done, std::memory_order_release);
            digested_.notify_one();
            continue;
        }
        published_.wait(avail, std::memory_order_acquire);
    }
}

void WindowReader::publish() noexcept {
    if (!threaded_) return;
    digest_data_ = data_;
    digest_base_ = base_;
    published_.store(end_, std::memory_order_release);
    published_.notify_one();
}

// The buffer's bytes move only while the digest thread has nothing left
// to read in it.
void WindowReader::wait_digest_caught_up() noexcept {
    if (!threaded_) return;
    std::size_t d;
    while ((d = digested_.load(std::memory_order_acquire)) != end_) digested_.wait(d, std::memory_order_acquire);
}

void WindowReader::stop_digest() noexcept {
    if (!thread_.joinable()) return;
    published_.store(kStop, std::memory_order_release);
    published_.notify_one();
    thread_.join();
    threaded_ = false;
}

Md4Digest WindowReader::digest() noexcept {
    if (!digesting_) return {};
    digesting_ = false;
    if (thread_.joinable()) {
        wait_digest_caught_up();
        published_.store(kFinish, std::memory_order_release);
        published_.notify_one();
        thread_.join();
        threaded_ = false;
        return digest_;
    }
    return digest_ = inline_.finish();
}

// Drops the bytes before keep. The buffer grows only when the bytes kept
// leave less than a piece free, which the bounds in the header rule out
// unless the scan cannot hand unmatched bytes over (an output that cannot
// take a DATA length afterwards).
bool WindowReader::make_room(std::size_t keep) noexcept {
    if (keep < base_) keep = base_;
    if (keep > end_) keep = end_;
    const std::size_t kept = end_ - keep;
    if (kept + kReadPiece > capacity_) {
        const std::size_t grown = kept + kReadPiece > 2 * capacity_ ? kept + kReadPiece : 2 * capacity_;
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
    } else if (keep > base_) {
        wait_digest_caught_up();
        std::memmove(buffer_.get(), data_ + (keep - base_), kept);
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
        const ssize_t n = ::read(fd_, to, capacity_ - (end_ - base_));
        if (n < 0) {
            if (errno == EINTR) continue;
            status_ = Status::read_failed;
            error_ = errno;
            publish();
            return false;
        }
        if (n == 0) {
            at_eof_ = true;
            break;
        }
        if (digesting_ && !threaded_) inline_.update(to, static_cast<std::size_t>(n));
        end_ += static_cast<std::size_t>(n);
        if (progress_ != nullptr) (*progress_)(end_, expected_ == kUnknownSize ? 0 : expected_);
    }
    publish();
    if (at_eof_ && expected_ != kUnknownSize && end_ < expected_) {
        status_ = Status::premature_end;
        return false;
    }
    return true;
}

}  // namespace vortlin
