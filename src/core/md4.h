// MD4 message digest (RFC 1320): the package's one digest implementation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vortlin {

using Md4Digest = std::array<std::uint8_t, 16>;

// Incremental MD4. The length is counted in 64 bits, so every message
// length gives the RFC 1320 digest. A finished object must be reset()
// before it is used again.
class Md4 {
public:
    Md4() { reset(); }
    void reset();
    void update(const void* data, std::size_t len);
    // Pads, appends the length and returns the digest in RFC 1320 byte
    // order (low byte of A first, high byte of D last).
    Md4Digest finish();

private:
    std::uint32_t state_[4];
    std::uint64_t length_;       // bytes hashed so far
    std::uint8_t buffer_[64];    // partial block
};

// Digest of one whole message, read in place.
Md4Digest md4(const void* data, std::size_t len);

// Runs the MD4 compression function over `blocks` consecutive 64-byte
// blocks. Exposed for the multi-block paths and the benchmarks.
void md4_compress(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks);

}  // namespace vortlin
