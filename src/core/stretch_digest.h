// A strong digest of a long stretch of bytes that arrives in pieces of any
// size: the MD4 of the MD4s of its kChunk-byte chunks (the last one may be
// shorter), the chunks digested many at a time through md4_many. Two byte
// strings have the same digest only by an MD4 collision, which no edit of
// a file makes by accident (unlike Adler-32, which keeps its value when two
// bytes 65,521 apart are swapped). For the stretch store, which checks
// that the bytes read back are those the scan saw.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/md4.h"

namespace vortlin {

class StretchDigest {
public:
    static constexpr std::size_t kChunk = std::size_t{16} << 10;

    // Adds `len` bytes at `data` after those given so far.
    void update(const std::uint8_t* data, std::size_t len) noexcept;
    // The digest of every byte given since construction or reset(); the
    // object is left unchanged (finish it again after more bytes).
    Md4Digest digest() const noexcept;
    void reset() noexcept;

private:
    void fold(const Md4Digest& d) noexcept { outer_.update(d.data(), d.size()); }

    Md4 outer_;               // over the digests of the whole chunks so far
    Md4 partial_;             // over the bytes of the chunk being filled
    std::size_t partial_len_ = 0;
};

}  // namespace vortlin
