// MD4 message digest (RFC 1320): compression function and padding.
#include "core/md4.h"

#include <cstring>

namespace vortlin {
namespace {

// Hashes a message in 64-byte blocks. update() tops up a partial block in buffer_, compresses
// whole blocks straight from the caller's memory and keeps the remainder; finish() pads,
// compresses the last one or two blocks and writes out state_. The low six bits of length_ also
// tell how full buffer_ is, so the two must stay in step.
inline std::uint32_t rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

inline std::uint32_t load_le32(const std::uint8_t* p) {
    // Copying lets p have any alignment.
    std::uint32_t v;
    std::memcpy(&v, p, 4);  // little-endian host: RFC 1320's word order
    return v;
}

}  // namespace

// Each step adds the round function of the newest word b to terms that
// are ready earlier, so the dependency chain through b stays short.
// F(x,y,z) = (x & y) | (~x & z), written as z ^ (x & (y ^ z)).
// G(x,y,z) = majority = (y & z) + (x & (y ^ z)): the two terms never share
// a set bit, so the OR is an addition and y & z joins the early terms.
#define MD4_R1(a, b, c, d, k, s) a = rotl((a + X[k]) + ((d) ^ ((b) & ((c) ^ (d)))), s)
#define MD4_R2(a, b, c, d, k, s) a = rotl((a + X[k] + 0x5A827999u + ((c) & (d))) + ((b) & ((c) ^ (d))), s)
#define MD4_R3(a, b, c, d, k, s) a = rotl((a + X[k] + 0x6ED9EBA1u) + ((b) ^ ((c) ^ (d))), s)

void md4_compress(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks) {
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks != 0; --blocks, data += 64) {
        std::uint32_t X[16];
        for (int i = 0; i < 16; ++i) X[i] = load_le32(data + 4 * i);
        // Kept to be added back after the 48 steps.
        const std::uint32_t aa = a, bb = b, cc = c, dd = d;

        // Each step replaces one word, which the next step takes as b, so the arguments rotate and
        // the steps cannot be reordered. This round reads the words in order.
        MD4_R1(a, b, c, d, 0, 3);  MD4_R1(d, a, b, c, 1, 7);
        MD4_R1(c, d, a, b, 2, 11); MD4_R1(b, c, d, a, 3, 19);
        MD4_R1(a, b, c, d, 4, 3);  MD4_R1(d, a, b, c, 5, 7);
        MD4_R1(c, d, a, b, 6, 11); MD4_R1(b, c, d, a, 7, 19);
        MD4_R1(a, b, c, d, 8, 3);  MD4_R1(d, a, b, c, 9, 7);
        MD4_R1(c, d, a, b, 10, 11); MD4_R1(b, c, d, a, 11, 19);
        MD4_R1(a, b, c, d, 12, 3); MD4_R1(d, a, b, c, 13, 7);
        MD4_R1(c, d, a, b, 14, 11); MD4_R1(b, c, d, a, 15, 19);

        // The second round reads the words by columns of a 4x4 table: 0, 4, 8, 12, then 1, 5, 9,
        // 13.
        MD4_R2(a, b, c, d, 0, 3);  MD4_R2(d, a, b, c, 4, 5);
        MD4_R2(c, d, a, b, 8, 9);  MD4_R2(b, c, d, a, 12, 13);
        MD4_R2(a, b, c, d, 1, 3);  MD4_R2(d, a, b, c, 5, 5);
        MD4_R2(c, d, a, b, 9, 9);  MD4_R2(b, c, d, a, 13, 13);
        MD4_R2(a, b, c, d, 2, 3);  MD4_R2(d, a, b, c, 6, 5);
        MD4_R2(c, d, a, b, 10, 9); MD4_R2(b, c, d, a, 14, 13);
        MD4_R2(a, b, c, d, 3, 3);  MD4_R2(d, a, b, c, 7, 5);
        MD4_R2(c, d, a, b, 11, 9); MD4_R2(b, c, d, a, 15, 13);

        MD4_R3(a, b, c, d, 0, 3);  MD4_R3(d, a, b, c, 8, 9);
        MD4_R3(c, d, a, b, 4, 11); MD4_R3(b, c, d, a, 12, 15);
        MD4_R3(a, b, c, d, 2, 3);  MD4_R3(d, a, b, c, 10, 9);
        MD4_R3(c, d, a, b, 6, 11); MD4_R3(b, c, d, a, 14, 15);
        MD4_R3(a, b, c, d, 1, 3);  MD4_R3(d, a, b, c, 9, 9);
        MD4_R3(c, d, a, b, 5, 11); MD4_R3(b, c, d, a, 13, 15);
        MD4_R3(a, b, c, d, 3, 3);  MD4_R3(d, a, b, c, 11, 9);
        MD4_R3(c, d, a, b, 7, 11); MD4_R3(b, c, d, a, 15, 15);

        // Adding the block's starting state, modulo 2^32, keeps the compression from being run
        // backwards.
        a += aa; b += bb; c += cc; d += dd;
    }
    state[0] = a; state[1] = b; state[2] = c; state[3] = d;
}

#undef MD4_R1
#undef MD4_R2
#undef MD4_R3

void Md4::reset() {
    state_[0] = 0x67452301u;
    state_[1] = 0xEFCDAB89u;
    state_[2] = 0x98BADCFEu;
    state_[3] = 0x10325476u;
    length_ = 0;
}

void Md4::update(const void* data, std::size_t len) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    // Must be read before length_ grows: after 70 bytes, 6 are waiting in buffer_.
    std::size_t used = static_cast<std::size_t>(length_ & 63u);
    length_ += len;
    if (used != 0) {
        std::size_t take = 64 - used;
        if (len < take) {
            // The test keeps a null pointer with length 0 away from memcpy.
            if (len != 0) std::memcpy(buffer_ + used, p, len);
            return;
        }
        std::memcpy(buffer_ + used, p, take);
        md4_compress(state_, buffer_, 1);
        p += take;
        len -= take;
    }
    if (len >= 64) {
        md4_compress(state_, p, len / 64);
        // With 200 bytes left, three blocks are compressed, p moves by 192 and 8 bytes remain.
        p += len & ~std::size_t{63};
        len &= 63;
    }
    // buffer_ holds no pending bytes here, so the remainder goes to its start.
    if (len != 0) std::memcpy(buffer_, p, len);
}

Md4Digest Md4::finish() {
    const std::uint64_t bits = length_ * 8u;
    std::size_t used = static_cast<std::size_t>(length_ & 63u);
    // At most 63 bytes are waiting, so the marker byte has room.
    buffer_[used++] = 0x80;
    // The last 8 bytes are reserved for the length. With 55 bytes waiting, used becomes 56 and one
    // block is enough; with 56 it becomes 57 and a second block is needed.
    if (used > 56) {
        std::memset(buffer_ + used, 0, 64 - used);
        md4_compress(state_, buffer_, 1);
        used = 0;
    }
    std::memset(buffer_ + used, 0, 56 - used);
    // The bit count goes in low byte first, taken before padding so that it covers the message
    // alone.
    for (int i = 0; i < 8; ++i) buffer_[56 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    md4_compress(state_, buffer_, 1);

    Md4Digest out;
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 4; ++i) out[4 * w + i] = static_cast<std::uint8_t>(state_[w] >> (8 * i));
    return out;
}

Md4Digest md4(const void* data, std::size_t len) {
    Md4 ctx;
    ctx.update(data, len);
    return ctx.finish();
}

}  // namespace vortlin
