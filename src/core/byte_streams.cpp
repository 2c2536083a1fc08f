// The in-memory stream ends and the sink's default gathered write.
#include "core/byte_streams.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace vortlin {

long SpanStream::read(std::uint8_t* buf, std::size_t cap) {
    std::size_t n = std::min(cap, len_ - pos_);
    // A 32-bit long holds 2^30, so the returned count stays positive; a larger request comes back
    // short.
    n = std::min<std::size_t>(n, 1u << 30);
    if (n != 0) std::memcpy(buf, data_ + pos_, n);
    pos_ += n;
    return static_cast<long>(n);
}

bool SpanOldFile::read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t len) {
    // Testing offset first keeps len_ - offset from wrapping, and offset + len is never formed:
    // with len_ 10, offset 8 and len 3, 3 > 2 fails.
    if (offset > len_ || len > len_ - offset) return false;
    if (len != 0) std::memcpy(buf, data_ + offset, len);
    return true;
}

bool VectorSink::write(const std::uint8_t* data, std::size_t len) {
    // The min makes the room left 0, not a wrapped huge number, when the vector already holds more
    // than the limit.
    if (len > limit_ - std::min<std::uint64_t>(limit_, out_.size())) {
        error_ = "result larger than " + std::to_string(limit_) + " bytes";
        return false;
    }
    // Catches length_error as well as bad_alloc; both are reported as out of memory.
    try {
        out_.insert(out_.end(), data, data + len);
    } catch (const std::exception&) {
        error_ = "out of memory";
        return false;
    }
    return true;
}

bool OutputSink::write_pieces(const platform::Piece* pieces, int count) {
    // Stops at the first failure; pieces before it stay written.
    for (int i = 0; i < count; ++i)
        if (!write(static_cast<const std::uint8_t*>(pieces[i].data), pieces[i].len)) return false;
    return true;
}

}  // namespace vortlin
