// GDIFF reader and applier: one pass over the delta through a small input
// buffer, the result gathered in a small output buffer.
#include "core/gdiff_apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "core/memory.h"

namespace vortlin {

// ---- in-memory and descriptor endpoints ------------------------------------

long SpanStream::read(std::uint8_t* buf, std::size_t cap) {
    std::size_t n = std::min(cap, len_ - pos_);
    n = std::min<std::size_t>(n, 1u << 30);
    if (n != 0) std::memcpy(buf, data_ + pos_, n);
    pos_ += n;
    return static_cast<long>(n);
}

bool SpanOldFile::read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t len) {
    if (offset > len_ || len > len_ - offset) return false;
    if (len != 0) std::memcpy(buf, data_ + offset, len);
    return true;
}

bool VectorSink::write(const std::uint8_t* data, std::size_t len) {
    if (len > limit_ - std::min<std::uint64_t>(limit_, out_.size())) {
        error_ = "result larger than " + std::to_string(limit_) + " bytes";
        return false;
    }
    try {
        out_.insert(out_.end(), data, data + len);
    } catch (const std::exception&) {
        error_ = "out of memory";
        return false;
    }
    return true;
}

long FdStream::read(std::uint8_t* buf, std::size_t cap) {
    for (;;) {
        ssize_t n = ::read(fd_, buf, std::min<std::size_t>(cap, 1u << 30));
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        errno_ = errno;
        return -1;
    }
}

std::string FdStream::error_text() const { return std::strerror(errno_); }

FdOldFile::FdOldFile(int fd) : fd_(fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size >= 0) {
        size_ = static_cast<std::uint64_t>(st.st_size);
        valid_ = true;
    } else {
        errno_ = errno;
    }
}

bool FdOldFile::read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t len) {
    while (len != 0) {
        ssize_t n = ::pread(fd_, buf, std::min<std::size_t>(len, 1u << 30), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            errno_ = errno;
            return false;
        }
        if (n == 0) {  // the file shrank under us
            errno_ = 0;
            return false;
        }
        buf += n;
        len -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

std::string FdOldFile::error_text() const {
    return errno_ == 0 ? std::string("unexpected end of file") : std::string(std::strerror(errno_));
}

bool FdSink::write(const std::uint8_t* data, std::size_t len) {
    while (len != 0) {
        ssize_t n = ::write(fd_, data, std::min<std::size_t>(len, 1u << 30));
        if (n < 0) {
            if (errno == EINTR) continue;
            errno_ = errno;
            return false;
        }
        data += n;
        len -= static_cast<std::size_t>(n);
        written(static_cast<std::size_t>(n));
    }
    return true;
}

std::size_t FdSink::copy_from(int from, std::uint64_t offset, std::size_t len) {
    std::size_t done = 0;
#ifdef __linux__
    while (kernel_copy_ && done < len) {
        auto off = static_cast<off_t>(offset + done);
        const ssize_t n = ::copy_file_range(from, &off, fd_, nullptr, std::min<std::size_t>(len - done, 1u << 30), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Refused for these files (pipes, other file systems, append
            // mode, old kernels) or a failure that read and write will
            // meet again and report.
            kernel_copy_ = false;
            break;
        }
        if (n == 0) break;  // the end of `from`: read and write report it
        done += static_cast<std::size_t>(n);
        written(static_cast<std::size_t>(n));
    }
#else
    (void)from;
    (void)offset;
    (void)len;
#endif
    return done;
}

void FdSink::written(std::size_t len) {
    offset_ += len;
#ifdef SYNC_FILE_RANGE_WRITE
    constexpr std::uint64_t kWriteBackStep = std::uint64_t{8} << 20;
    if (write_back_ && offset_ - synced_ >= kWriteBackStep) {
        // Only a start: no waiting, and a failure here (a pipe, say) stops
        // the early write-back and nothing else.
        if (::sync_file_range(fd_, static_cast<off_t>(synced_), static_cast<off_t>(offset_ - synced_),
                              SYNC_FILE_RANGE_WRITE) != 0)
            write_back_ = false;
        synced_ = offset_;
    }
#endif
}

std::string FdSink::error_text() const { return std::strerror(errno_); }

// ---- the applier -------------------------------------------------------------

namespace {

constexpr std::size_t kInCap = 64 * 1024;
constexpr std::size_t kOutCap = 64 * 1024;
constexpr std::uint64_t kKernelCopyMin = 64 * 1024;  // shorter copies go through the buffer

constexpr std::uint8_t kMagic[4] = {0xD1, 0xFF, 0xD1, 0xFF};
constexpr std::uint8_t kVersion = 4;

std::string hex_byte(std::uint8_t b) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string{digits[b >> 4], digits[b & 15]};
}

class Applier {
public:
    Applier(ByteStream& delta, OldFile& old, OutputSink& out, std::uint8_t* buf)
        : delta_(delta), old_(old), out_(out), in_(buf), outbuf_(buf + kInCap) {
        auto* fd_old = dynamic_cast<FdOldFile*>(&old);
        auto* fd_out = dynamic_cast<FdSink*>(&out);
        if (fd_old != nullptr && fd_out != nullptr) {
            kernel_copy_ = fd_out;
            kernel_old_fd_ = fd_old->fd();
        }
    }

    GdiffApplyResult run() {
        apply();
        return result_;
    }

private:
    enum class Fill { ok, end, error };

    // Makes at least one unread input byte available.
    Fill fill() {
        if (in_pos_ < in_end_) return Fill::ok;
        long n = delta_.read(in_, kInCap);
        if (n < 0) return Fill::error;
        if (n == 0) return Fill::end;
        consumed_ += in_end_;
        in_pos_ = 0;
        in_end_ = static_cast<std::size_t>(n);
        return Fill::ok;
    }

    std::uint64_t offset() const { return consumed_ + in_pos_; }

    // Reads `n` bytes (n <= 8) into `dst`; `what` names them for a message.
    bool take(std::uint8_t* dst, std::size_t n, const char* what) {
        for (std::size_t i = 0; i < n; ++i) {
            Fill f = fill();
            if (f != Fill::ok) return fail_input(f, what);
            dst[i] = in_[in_pos_++];
        }
        return true;
    }

    // A big-endian unsigned field of `width` bytes.
    bool field(int width, std::uint64_t& value, const char* what) {
        std::uint8_t b[8];
        if (!take(b, static_cast<std::size_t>(width), what)) return false;
        value = 0;
        for (int i = 0; i < width; ++i) value = (value << 8) | b[i];
        // `int` and `long` fields are signed: a set top bit is a negative value.
        if (width >= 4 && (b[0] & 0x80) != 0)
            return fail(GdiffError::bad_field, std::string("negative ") + what + " in command " +
                                                   std::to_string(cmd_) + " at delta offset " +
                                                   std::to_string(cmd_offset_));
        return true;
    }

    bool fail_input(Fill f, const char* what) {
        if (f == Fill::error)
            return fail(GdiffError::read_error, "cannot read the delta: " + delta_.error_text());
        if (in_header_)
            return fail(GdiffError::truncated,
                        "truncated delta: it ends inside the 5-byte header (" +
                            std::to_string(offset()) + " bytes)");
        return fail(GdiffError::truncated, std::string("truncated delta: it ends inside command ") +
                                               std::to_string(cmd_) + " at offset " +
                                               std::to_string(cmd_offset_) + " (missing " + what + ")");
    }

    bool fail(GdiffError e, std::string msg) {
        result_.error = e;
        result_.message = std::move(msg);
        return false;
    }

    bool flush() {
        if (out_used_ == 0) return true;
        if (!out_.write(outbuf_, out_used_))
            return fail(GdiffError::write_error, "cannot write the result: " + out_.error_text());
        result_.output_size += out_used_;
        out_used_ = 0;
        return true;
    }

    bool data(std::uint64_t len) {
        while (len != 0) {
            Fill f = fill();
            if (f != Fill::ok) return fail_input(f, "DATA bytes");
            if (out_used_ == kOutCap && !flush()) return false;
            std::size_t n = std::min<std::uint64_t>(len, in_end_ - in_pos_);
            n = std::min(n, kOutCap - out_used_);
            std::memcpy(outbuf_ + out_used_, in_ + in_pos_, n);
            in_pos_ += n;
            out_used_ += n;
            len -= n;
        }
        return true;
    }

    bool copy(std::uint64_t pos, std::uint64_t len) {
        const std::uint64_t size = old_.size();
        if (pos > size || len > size - pos)
            return fail(GdiffError::copy_out_of_range,
                        "COPY at delta offset " + std::to_string(cmd_offset_) + " reads " +
                            std::to_string(len) + " bytes at position " + std::to_string(pos) +
                            ", past the end of the old file (" + std::to_string(size) + " bytes)");
        if (kernel_copy_ != nullptr && len >= kKernelCopyMin) {
            // Large copies between two files go from file to file inside
            // the kernel, without passing through the buffer.
            if (!flush()) return false;
            while (len != 0) {
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len, 1u << 30));
                const std::size_t n = kernel_copy_->copy_from(kernel_old_fd_, pos, want);
                result_.output_size += n;
                pos += n;
                len -= n;
                if (n < want) break;  // refused or cut short: the buffered road takes the rest
            }
        }
        while (len != 0) {
            if (out_used_ == kOutCap && !flush()) return false;
            std::size_t n = std::min<std::uint64_t>(len, kOutCap - out_used_);
            if (!old_.read_at(pos, outbuf_ + out_used_, n))
                return fail(GdiffError::read_error, "cannot read the old file: " + old_.error_text());
            out_used_ += n;
            pos += n;
            len -= n;
        }
        return true;
    }

    bool apply();
    bool command();

    ByteStream& delta_;
    OldFile& old_;
    OutputSink& out_;
    std::uint8_t* in_;
    std::uint8_t* outbuf_;
    std::size_t in_pos_ = 0, in_end_ = 0;
    std::uint64_t consumed_ = 0;  // delta bytes before in_[0]
    std::size_t out_used_ = 0;
    FdSink* kernel_copy_ = nullptr;  // set when both ends are plain files
    int kernel_old_fd_ = -1;
    bool in_header_ = true;
    int cmd_ = 0;
    std::uint64_t cmd_offset_ = 0;
    GdiffApplyResult result_;
};

// Runs the current command (1..255): reads its fields and emits its bytes.
bool Applier::command() {
    std::uint64_t pos = 0, len = 0;
    switch (cmd_) {
    case 247: return field(2, len, "DATA length") && data(len);
    case 248: return field(4, len, "DATA length") && data(len);
    case 249: return field(2, pos, "COPY position") && field(1, len, "COPY length") && copy(pos, len);
    case 250: return field(2, pos, "COPY position") && field(2, len, "COPY length") && copy(pos, len);
    case 251: return field(2, pos, "COPY position") && field(4, len, "COPY length") && copy(pos, len);
    case 252: return field(4, pos, "COPY position") && field(1, len, "COPY length") && copy(pos, len);
    case 253: return field(4, pos, "COPY position") && field(2, len, "COPY length") && copy(pos, len);
    case 254: return field(4, pos, "COPY position") && field(4, len, "COPY length") && copy(pos, len);
    case 255: return field(8, pos, "COPY position") && field(4, len, "COPY length") && copy(pos, len);
    default: return data(static_cast<std::uint64_t>(cmd_));  // 1..246
    }
}

bool Applier::apply() {
    std::uint8_t head[5];
    if (!take(head, 5, "header")) return false;
    if (std::memcmp(head, kMagic, 4) != 0)
        return fail(GdiffError::bad_magic, "not a GDIFF delta: bad magic " + hex_byte(head[0]) + " " +
                                               hex_byte(head[1]) + " " + hex_byte(head[2]) + " " +
                                               hex_byte(head[3]) + " (expected D1 FF D1 FF)");
    if (head[4] != kVersion)
        return fail(GdiffError::bad_version,
                    "unsupported GDIFF version " + std::to_string(head[4]) + " (expected 4)");
    in_header_ = false;

    for (;;) {
        cmd_offset_ = offset();
        Fill f = fill();
        if (f == Fill::error) return fail_input(f, "command");
        if (f == Fill::end)
            return fail(GdiffError::missing_end, "truncated delta: no end command (the delta ends at offset " +
                                                     std::to_string(cmd_offset_) + ")");
        cmd_ = in_[in_pos_++];
        if (cmd_ == 0) break;
        if (!command()) return false;
        ++result_.commands;
    }

    Fill f = fill();
    if (f == Fill::error) return fail_input(f, "trailing check");
    if (f == Fill::ok)
        return fail(GdiffError::trailing_bytes,
                    "bytes follow the end command at delta offset " + std::to_string(cmd_offset_));
    return flush();
}

}  // namespace

GdiffApplyResult gdiff_apply(ByteStream& delta, OldFile& old, OutputSink& out) noexcept {
    HeapPtr<std::uint8_t> buf = try_alloc_array<std::uint8_t>(kInCap + kOutCap);
    if (!buf) {
        GdiffApplyResult r;
        r.error = GdiffError::no_memory;
        r.message = "out of memory";
        return r;
    }
    try {
        Applier a(delta, old, out, buf.get());
        return a.run();
    } catch (const std::exception&) {  // only a failed message string can throw
        GdiffApplyResult r;
        r.error = GdiffError::no_memory;
        return r;
    }
}

GdiffApplyResult gdiff_apply(const std::uint8_t* old_data, std::size_t old_len,
                             const std::uint8_t* delta_data, std::size_t delta_len,
                             std::vector<std::uint8_t>& out) noexcept {
    out.clear();
    SpanStream d(delta_data, delta_len);
    SpanOldFile o(old_data, old_len);
    VectorSink s(out);
    GdiffApplyResult r = gdiff_apply(d, o, s);
    if (!r.ok()) out.clear();
    return r;
}

}  // namespace vortlin
