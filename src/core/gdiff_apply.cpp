// GDIFF reader and applier: one pass over the delta through a small input
// buffer, the result gathered in a small output buffer.
#include "core/gdiff_apply.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/gdiff_format.h"
#include "platform/memory.h"

namespace vortlin {

namespace {

constexpr std::size_t kInCap = 64 * 1024;
constexpr std::size_t kOutCap = 512 * 1024;  // larger writes cost the file system less per byte
constexpr std::size_t kDirectDataMin = 16 * 1024;     // longer DATA pieces skip the output buffer
constexpr std::uint64_t kSinkPiece = std::uint64_t{8} << 20;  // progress between pieces of a long COPY
constexpr std::uint64_t kReportWritten = std::uint64_t{4} << 20;
constexpr std::uint64_t kReportRead = std::uint64_t{1} << 20;

std::string hex_byte(std::uint8_t b) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string{digits[b >> 4], digits[b & 15]};
}

class Applier {
public:
    Applier(ByteStream& delta, OldFile& old, OutputSink& out, const GdiffApplyOptions& options, std::uint8_t* buf)
        : delta_(delta), old_(old), out_(out), options_(options), in_(buf), outbuf_(buf + kInCap) {
        holding_ = options.skip_identity;
    }

    GdiffApplyResult run() {
        apply();
        return result_;
    }

private:
    enum class Fill { ok, end, error, stopped };

    // Makes at least one unread input byte available. Gathered pieces that
    // point into the input buffer are written before it is refilled
    // (`stopped` when that write fails; the failure is recorded).
    Fill fill() {
        if (in_pos_ < in_end_) return Fill::ok;
        if (in_gathered_ && !flush()) return Fill::stopped;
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
        if (f == Fill::stopped) return false;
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

    // The result is gathered as pieces (in the output buffer, in the input
    // buffer) and handed to the sink
    // in writes of up to kGather bytes.
    bool flush() {
        if (pieces_ == 0) return true;
        if (!out_.write_pieces(iov_, pieces_))
            return fail(GdiffError::write_error, "cannot write the result: " + out_.error_text());
        result_.output_size += gathered_;
        pieces_ = 0;
        gathered_ = 0;
        out_used_ = 0;
        in_gathered_ = false;
        return true;
    }

    // Adds `len` bytes at `p` to the result; they must stay in place until
    // the next flush.
    bool put(const std::uint8_t* p, std::size_t len) {
        if (len == 0) return true;
        if (pieces_ != 0 && static_cast<const std::uint8_t*>(iov_[pieces_ - 1].data) + iov_[pieces_ - 1].len == p) {
            iov_[pieces_ - 1].len += len;
        } else {
            iov_[pieces_].data = p;
            iov_[pieces_].len = len;
            ++pieces_;
        }
        gathered_ += len;
        if (pieces_ == kMaxPieces || gathered_ >= kGather) return flush();
        return true;
    }

    // Room for `len` (<= kOutCap) bytes in the output buffer, writing what
    // is gathered first when it is full.
    std::uint8_t* room(std::size_t len) {
        if (len > kOutCap - out_used_ && !flush()) return nullptr;
        return outbuf_ + out_used_;
    }

    // Reports progress when enough was read or written since the last report.
    void progress() {
        if (options_.progress == nullptr) return;
        const std::uint64_t read = offset();
        const std::uint64_t written = result_.output_size;
        if (written - reported_written_ < kReportWritten && read - reported_read_ < kReportRead) return;
        reported_read_ = read;
        reported_written_ = written;
        (*options_.progress)(read, options_.delta_size, written);
    }

    // Copies the COPY commands held back while the result still equalled
    // the old file from its start (skip_identity), as one COPY.
    bool release_held() {
        holding_ = false;
        const std::uint64_t len = held_;
        held_ = 0;
        return len == 0 || emit_copy(0, len);
    }

    bool data(std::uint64_t len) {
        if (holding_ && !release_held()) return false;
        ++result_.data_commands;
        result_.data_bytes += len;
        while (len != 0) {
            Fill f = fill();
            if (f != Fill::ok) return fail_input(f, "DATA bytes");
            std::size_t n = std::min<std::uint64_t>(len, in_end_ - in_pos_);
            if (n >= kDirectDataMin) {
                // Straight from the delta's buffer.
                in_gathered_ = true;
                if (!put(in_ + in_pos_, n)) return false;
            } else {
                std::uint8_t* to = room(n);
                if (to == nullptr) return false;
                std::memcpy(to, in_ + in_pos_, n);
                out_used_ += n;
                if (!put(to, n)) return false;
            }
            in_pos_ += n;
            len -= n;
            progress();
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
        if (options_.forward_copies_only) {
            const std::uint64_t at = result_.output_size + gathered_ + held_;  // where this COPY writes
            if (pos < at)
                return fail(GdiffError::copy_behind,
                            "COPY at delta offset " + std::to_string(cmd_offset_) + " reads position " +
                                std::to_string(pos) + ", behind the position " + std::to_string(at) +
                                " it writes: the delta was not made for patching in place (make it with "
                                "`vortlin delta --in-place`, or RX_RSYNC_GDIFF with mode I)");
        }
        ++result_.copy_commands;
        result_.copy_bytes += len;
        if (holding_) {
            if (pos == held_) {  // the result still equals the old file from its start
                held_ += len;
                return true;
            }
            if (!release_held()) return false;
        }
        return emit_copy(pos, len);
    }

    // Hands `len` bytes of the old file at `pos` (checked) to the sink.
    bool emit_copy(std::uint64_t pos, std::uint64_t len) {
        if (len != 0 && len >= options_.sink_copy_min && sink_copies_) {
            // The sink is asked first for a large copy (from file to file,
            // or from a mapping of the old file), in pieces so that
            // progress is reported between them.
            if (!flush()) return false;
            while (len != 0) {
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len, kSinkPiece));
                const std::size_t n = out_.copy_from(old_, pos, want);
                result_.output_size += n;
                pos += n;
                len -= n;
                progress();
                if (n < want) {  // declined, refused or cut short: the buffered road takes the rest
                    if (n == 0) sink_copies_ = false;
                    break;
                }
            }
        }
        while (len != 0) {
            if (out_used_ == kOutCap) {
                if (!flush()) return false;
                progress();
            }
            std::size_t n = std::min<std::uint64_t>(len, kOutCap - out_used_);
            std::uint8_t* to = outbuf_ + out_used_;
            if (!old_.read_at(pos, to, n))
                return fail(GdiffError::read_error, "cannot read the old file: " + old_.error_text());
            out_used_ += n;
            if (!put(to, n)) return false;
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
    const GdiffApplyOptions& options_;
    static constexpr int kMaxPieces = 64;
    static constexpr std::size_t kGather = std::size_t{2} << 20;
    platform::Piece iov_[kMaxPieces];
    int pieces_ = 0;             // gathered, not yet written
    std::size_t gathered_ = 0;   // their bytes
    bool in_gathered_ = false;   // one of them is in the input buffer
    bool holding_ = false;      // leading COPY commands held back (skip_identity)
    std::uint64_t held_ = 0;    // the old file's first held_ bytes, so held
    std::uint64_t reported_read_ = 0, reported_written_ = 0;
    std::uint8_t* in_;
    std::uint8_t* outbuf_;
    std::size_t in_pos_ = 0, in_end_ = 0;
    std::uint64_t consumed_ = 0;  // delta bytes before in_[0]
    std::size_t out_used_ = 0;
    bool sink_copies_ = true;  // until the sink declines a copy
    bool in_header_ = true;
    int cmd_ = 0;
    std::uint64_t cmd_offset_ = 0;
    GdiffApplyResult result_;
};

// Runs the current command (1..255): reads its fields and emits its bytes.
bool Applier::command() {
    const gdiff::Command c = gdiff::command(static_cast<std::uint8_t>(cmd_));
    std::uint64_t pos = 0, len = 0;
    if (c.kind == gdiff::Kind::data) {
        if (c.length_width == 0) return data(static_cast<std::uint64_t>(cmd_));
        return field(c.length_width, len, "DATA length") && data(len);
    }
    return field(c.position_width, pos, "COPY position") && field(c.length_width, len, "COPY length") &&
           copy(pos, len);
}

bool Applier::apply() {
    std::uint8_t head[gdiff::kHeaderSize];
    if (!take(head, sizeof head, "header")) return false;
    if (std::memcmp(head, gdiff::kMagic, sizeof gdiff::kMagic) != 0)
        return fail(GdiffError::bad_magic, "not a GDIFF delta: bad magic " + hex_byte(head[0]) + " " +
                                               hex_byte(head[1]) + " " + hex_byte(head[2]) + " " +
                                               hex_byte(head[3]) + " (expected D1 FF D1 FF)");
    if (head[4] != gdiff::kVersion)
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
        if (cmd_ == gdiff::kEnd) break;
        if (!command()) return false;
        ++result_.commands;
        progress();
    }

    Fill f = fill();
    if (f == Fill::error) return fail_input(f, "trailing check");
    if (f == Fill::ok)
        return fail(GdiffError::trailing_bytes,
                    "bytes follow the end command at delta offset " + std::to_string(cmd_offset_));
    if (holding_ && held_ == old_.size()) {
        result_.identity = true;  // the sink got nothing, and needs nothing
    } else if (holding_ && !release_held()) {
        return false;
    }
    if (!flush()) return false;
    if (options_.progress != nullptr) (*options_.progress)(offset(), options_.delta_size, result_.output_size);
    return true;
}

}  // namespace

GdiffApplyResult gdiff_apply(ByteStream& delta, OldFile& old, OutputSink& out,
                             const GdiffApplyOptions& options) noexcept {
    HeapPtr<std::uint8_t> buf = try_alloc_array<std::uint8_t>(kInCap + kOutCap);
    if (!buf) {
        GdiffApplyResult r;
        r.error = GdiffError::no_memory;
        r.message = "out of memory";
        return r;
    }
    try {
        Applier a(delta, old, out, options, buf.get());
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
