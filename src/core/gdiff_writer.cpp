// GDIFF writer: the pending run and the command encodings.
#include "core/gdiff_writer.h"

namespace vortlin {
namespace {

// Shifts out the most significant byte first: 0x0123 at width 2 gives 01 23. A value too large for
// `width` loses its top bytes, so callers pick the width first. The return value is how far `out`
// advances.
std::size_t put_be(std::uint64_t v, int width, std::uint8_t* out) {
    for (int i = 0; i < width; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
    return static_cast<std::size_t>(width);
}

}  // namespace

// Length 246 becomes the single byte F6, 247 becomes F7 00 F7, and 65536 becomes F8 00 01 00 00.
// Length 0 must not be passed: it would encode as the end command.
std::size_t gdiff_encode_data(std::uint64_t len, std::uint8_t* out) {
    if (len <= gdiff::kDataInlineMax) {
        out[0] = static_cast<std::uint8_t>(len);
        return 1;
    }
    const int lw = len <= gdiff::field_max(2) ? 2 : 4;
    out[0] = gdiff::data_command(lw);
    return 1 + put_be(len, lw, out + 1);
}

std::size_t gdiff_encode_copy(std::uint64_t position, std::uint64_t len, std::uint8_t* out) {
    // The narrowest position field, then the narrowest length field that
    // a command offers beside it.
    const int pw = position <= gdiff::field_max(2) ? 2 : position <= gdiff::field_max(4) ? 4 : 8;
    // An 8-byte position exists only with a 4-byte length, so there a length of 10 starts at width
    // 1 and doubles to 4. Every position width has a 4-byte length, which ends the loop.
    int lw = len <= gdiff::field_max(1) ? 1 : len <= gdiff::field_max(2) ? 2 : 4;
    while (gdiff::copy_command(pw, lw) == 0) lw *= 2;
    out[0] = gdiff::copy_command(pw, lw);
    std::size_t n = 1 + put_be(position, pw, out + 1);
    return n + put_be(len, lw, out + n);
}

// The first failure sticks: later calls write nothing and return it again. `written` grows only
// after a successful write, so stream_data can use it as an output offset.
int GdiffWriter::put(const std::uint8_t* p, std::size_t n) {
    if (status_ == 0) {
        status_ = sink_.write(p, n);
        if (status_ == 0) counts_.written += n;
    }
    return status_;
}

// Consumes the front of the pending run, moving `start_` up and `len_` down together, so what
// remains is always the unwritten part. `n` must not exceed `len_`.
int GdiffWriter::put_desired(std::uint64_t n) {
    counts_.data_bytes += n;
    while (n != 0 && status_ == 0) {
        const std::size_t piece = n < kGdiffPiece ? static_cast<std::size_t>(n) : kGdiffPiece;
        const std::uint8_t* bytes = desired_.at(start_, piece);
        if (bytes == nullptr) return status_ = kDesiredUnavailable;
        put(bytes, piece);
        start_ += piece;
        len_ -= piece;
        n -= piece;
    }
    return status_;
}

int GdiffWriter::header() { return put(kGdiffHeader, sizeof kGdiffHeader); }

// Writes out a DATA run before its end is known, which needs a sink that can patch the length
// later. With any other sink the run simply stays pending until flush_run.
int GdiffWriter::stream_data() {
    if (status_ != 0 || pending_ != Pending::data || !sink_.can_patch()) return status_;
    if (!open_) {
        // The length says the most a command can carry until the true
        // length replaces it: a delta cut short here is never read as whole.
        const std::uint8_t cmd[5] = {gdiff::kData32, 0x7F, 0xFF, 0xFF, 0xFF};
        // Taken before the put below advances `written`; the 1 steps over the command byte to its
        // length field.
        open_field_ = counts_.written + 1;
        if (put(cmd, sizeof cmd) != 0) return status_;
        ++counts_.data_commands;
        open_ = true;
        open_len_ = 0;
    }
    // Caps the open command at the largest int: with 2147483640 bytes already in it and 100
    // pending, 7 go out and 93 stay.
    const std::uint64_t n = len_ < kGdiffMaxInt - open_len_ ? len_ : kGdiffMaxInt - open_len_;
    if (put_desired(n) != 0) return status_;
    open_len_ += n;
    // A full command stands as written; the rest of the run waits to be
    // written with the command its own length takes.
    if (open_len_ == kGdiffMaxInt) open_ = false;
    return status_;
}

int GdiffWriter::flush_run() {
    std::uint8_t cmd[13];
    if (pending_ == Pending::data) {
        if (open_) {
            // Even when stream_data has left nothing pending, the open command still needs its
            // placeholder length replaced.
            const std::uint64_t n = len_ < kGdiffMaxInt - open_len_ ? len_ : kGdiffMaxInt - open_len_;
            if (put_desired(n) != 0) return status_;
            open_len_ += n;
            open_ = false;
            std::uint8_t field[4];
            for (int i = 0; i < 4; ++i) field[i] = static_cast<std::uint8_t>(open_len_ >> (8 * (3 - i)));
            if (status_ == 0) status_ = sink_.patch(open_field_, field, sizeof field);
            if (status_ != 0) return status_;
        }
        while (len_ != 0) {
            const std::uint64_t n = len_ < kGdiffMaxInt ? len_ : kGdiffMaxInt;
            if (put(cmd, gdiff_encode_data(n, cmd)) != 0) return status_;
            ++counts_.data_commands;
            if (put_desired(n) != 0) return status_;
        }
        return status_;
    }
    if (pending_ == Pending::copy) {
        // The length field holds at most kGdiffMaxInt: a longer run is
        // several COPY commands, each continuing the one before it.
        while (len_ != 0) {
            const std::uint64_t n = len_ < kGdiffMaxInt ? len_ : kGdiffMaxInt;
            if (put(cmd, gdiff_encode_copy(start_, n, cmd)) != 0) return status_;
            ++counts_.copy_commands;
            counts_.copy_bytes += n;
            start_ += n;
            len_ -= n;
        }
        return status_;
    }
    return status_;
}

int GdiffWriter::data(std::uint64_t offset, std::uint64_t len) {
    if (status_ != 0) return status_;
    switch (pending_) {
    case Pending::data:
        // Measured from `start_`, which streaming may have advanced: after 1000 bytes from offset
        // 0 are streamed, data(1000, 50) leaves 50 pending.
        len_ = offset + len - start_;
        return 0;
    case Pending::copy:
        if (flush_run() != 0) return status_;
        [[fallthrough]];
    case Pending::none:
        pending_ = Pending::data;
        start_ = offset;
        len_ = len;
        return 0;
    case Pending::finished:
        return 0;
    }
    return 0;
}

int GdiffWriter::copy(std::uint64_t block, std::uint64_t block_size, std::uint64_t len) {
    if (status_ != 0) return status_;
    // Blocks count from 1: block 3 of size 1024 starts at 2048. Block 0 would wrap around.
    const std::uint64_t offset = (block - 1) * block_size;
    switch (pending_) {
    case Pending::copy:
        if (offset == start_ + len_) {
            len_ += len;
            return 0;
        }
        [[fallthrough]];
    case Pending::data:
        if (flush_run() != 0) return status_;
        [[fallthrough]];
    case Pending::none:
        pending_ = Pending::copy;
        start_ = offset;
        len_ = len;
        return 0;
    case Pending::finished:
        return 0;
    }
    return 0;
}

// Writes the pending run but not the end command, which end() adds. Afterwards data() and copy()
// are ignored.
int GdiffWriter::finish() {
    if (status_ != 0) return status_;
    if (pending_ == Pending::finished) return 0;
    flush_run();
    pending_ = Pending::finished;
    return status_;
}

// Does not flush, so finish() has to come first or a pending run would be missing before the end
// command.
int GdiffWriter::end() {
    const std::uint8_t end = gdiff::kEnd;
    return put(&end, 1);
}

}  // namespace vortlin
