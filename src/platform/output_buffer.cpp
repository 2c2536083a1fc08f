// The buffered writer of OutputFile, the same on every system: the buffer,
// the file-size limit, patching bytes written earlier and the test hooks.
// It writes only through the calls of platform.h; opening, naming and
// closing an output are in output_file.cpp.
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/file_io.h"
#include "platform/output_hooks.h"
#include "platform/platform.h"

namespace vortlin {
namespace {

// The test hooks' pending failures (see file_io.h).
std::atomic<int> close_failure{0};
std::atomic<long> write_failure_countdown{0};
std::atomic<int> write_failure{0};
std::atomic<bool> unnamed_temporaries{true};

constexpr std::size_t kOutputBuffer = 1 << 20;

}  // namespace

namespace output_hooks {

int take_close_failure() noexcept { return close_failure.exchange(0); }

int write_failure() noexcept {
    const long n = write_failure_countdown.load();
    if (n <= 0) return 0;
    write_failure_countdown.store(n - 1);
    return n == 1 ? vortlin::write_failure.load() : 0;
}

bool unnamed_allowed() noexcept { return unnamed_temporaries.load(); }

}  // namespace output_hooks

void fail_next_output_close(int error) noexcept { close_failure.store(error); }

void fail_output_write(long n, int error) noexcept {
    write_failure.store(error);
    write_failure_countdown.store(error == 0 || n < 0 ? 0 : n);
}

void use_unnamed_temporaries(bool use) noexcept { unnamed_temporaries.store(use); }

int write_fully(int fd, const std::uint8_t* data, std::size_t len) noexcept {
    while (len != 0) {
        std::size_t put = 0;
        if (const int e = platform::write_some(fd, data, len, put); e != 0) return e;
        if (put == 0) return EIO;
        data += put;
        len -= put;
    }
    return 0;
}

OutputFile::~OutputFile() { close(); }

// Takes `fd` as the output, written from its current position (a
// descriptor written in place may be anywhere in its file already), with
// the buffer and the file-size limit that applies to it.
int OutputFile::start(int fd, bool regular) noexcept {
    fd_ = fd;
    error_ = 0;
    used_ = 0;
    offset_ = 0;
    base_ = 0;
    limit_ = UINT64_MAX;
    std::uint64_t at = 0;
    platform::FileInfo info;
    const bool positioned = regular && platform::position(fd, at) == 0;
    base_ = positioned ? at : 0;
    patchable_ = positioned && platform::describe(fd, info) == 0 && !info.appending;
    if (regular) {
        const std::uint64_t max = platform::file_size_limit();
        if (max != UINT64_MAX) limit_ = max > base_ ? max - base_ : 0;
    }
    heap_buffer_ = try_alloc_array<std::uint8_t>(kOutputBuffer);
    if (heap_buffer_) {
        buffer_ = heap_buffer_.get();
        capacity_ = kOutputBuffer;
    } else {
        buffer_ = small_buffer_;
        capacity_ = sizeof small_buffer_;
    }
    return 0;
}

// Records a failure of commit(), removing the temporary file.
int OutputFile::fail(int error) noexcept {
    close();
    return error_ = error;
}

int OutputFile::write_all(const std::uint8_t* data, std::size_t len) noexcept {
    if (len != 0)
        if (const int e = output_hooks::write_failure(); e != 0) return e;
    // offset_ <= limit_ holds throughout: only what fits is ever written.
    if (len > limit_ - offset_) {
        const auto fits = static_cast<std::size_t>(limit_ - offset_);
        const int e = write_fully(fd_, data, fits);
        if (e == 0) offset_ += fits;
        return e != 0 ? e : EFBIG;
    }
    const int e = write_fully(fd_, data, len);
    if (e == 0) offset_ += len;
    return e;
}

int OutputFile::write(const std::uint8_t* data, std::size_t len) noexcept {
    if (error_ != 0) return error_;
    if (fd_ < 0) return error_ = EBADF;
    if (len <= capacity_ - used_) {
        if (len != 0) std::memcpy(buffer_ + used_, data, len);
        used_ += len;
        return 0;
    }
    if (flush() != 0) return error_;
    if (len >= capacity_) return error_ = write_all(data, len);
    std::memcpy(buffer_, data, len);
    used_ = len;
    return 0;
}

int OutputFile::flush() noexcept {
    if (error_ != 0) return error_;
    if (fd_ < 0) return error_ = EBADF;
    if (used_ != 0) {
        error_ = write_all(buffer_, used_);
        used_ = 0;
    }
    return error_;
}

int OutputFile::patch(std::uint64_t offset, const std::uint8_t* data, std::size_t len) noexcept {
    if (error_ != 0) return error_;
    if (fd_ < 0 || !patchable_) return error_ = EBADF;
    if (offset + len > offset_ + used_) return error_ = EINVAL;
    // Bytes already handed to the file are overwritten in place; the rest
    // are still in the buffer. Nothing grows the file.
    while (len != 0 && offset < offset_) {
        const std::size_t n = offset_ - offset < len ? static_cast<std::size_t>(offset_ - offset) : len;
        std::size_t put = 0;
        if (const int e = platform::write_at(fd_, data, n, base_ + offset, put); e != 0) return error_ = e;
        if (put == 0) return error_ = EIO;
        offset += put;
        data += put;
        len -= put;
    }
    if (len != 0) std::memcpy(buffer_ + (offset - offset_), data, len);
    return 0;
}

int OutputFile::close_descriptor() noexcept {
    if (fd_ < 0) return 0;
    const int fd = fd_;
    fd_ = -1;
    used_ = 0;
    heap_buffer_.reset();
    const int status = platform::close(fd);
    const int hooked = output_hooks::take_close_failure();
    return hooked != 0 ? hooked : status;
}

}  // namespace vortlin
