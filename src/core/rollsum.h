// The rsync rolling block checksum: a tiny value type with inline updates.
//
// For a window of L bytes c1..cL:
//   a = c1 + c2 + ... + cL            (mod 65536)
//   b = L*c1 + (L-1)*c2 + ... + 1*cL  (mod 65536)
//   s = a + 65536 * b
// The sums are kept modulo 2^32; since 2^32 is a multiple of 65536 the
// wrap-around never changes the low 16 bits that the checksum uses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vortlin {

struct Rollsum {
    std::uint32_t a = 0;
    std::uint32_t b = 0;

    // The 32-bit checksum s: b in the high half, a in the low half.
    std::uint32_t value() const { return (a & 0xFFFFu) | (b << 16); }
    // The lookup key of the signature table: the high half of s.
    std::uint32_t key() const { return b & 0xFFFFu; }
};

// Checksum of a fresh window of `len` bytes. The empty window gives 0.
Rollsum rollsum_compute(const std::uint8_t* data, std::size_t len);

// Moves a window of `len` bytes one byte on: `out` leaves at the front,
// `in` enters at the end. Equal to rollsum_compute of the moved window.
inline void rollsum_rotate(Rollsum& r, std::uint8_t out, std::uint8_t in, std::uint32_t len) {
    r.a += static_cast<std::uint32_t>(in) - out;
    r.b += r.a - len * static_cast<std::uint32_t>(out);
}

// Shrinks a window of `len` bytes (len >= 1) by dropping its first byte
// `out`; the result is the checksum of the remaining len - 1 bytes.
inline void rollsum_rollout(Rollsum& r, std::uint8_t out, std::uint32_t len) {
    r.a -= out;
    r.b -= len * static_cast<std::uint32_t>(out);
}

// Rolls `r`, a window of `len` bytes, through `count` steps: at step i
// byte out[i] leaves and in[i] enters, and the checksum value of the moved
// window is stored at values[i]. `r` ends as the last window, exactly as
// that many rollsum_rotate calls leave it.
void rollsum_roll(Rollsum& r, const std::uint8_t* out, const std::uint8_t* in, std::size_t count,
                  std::uint32_t len, std::uint32_t* values);

// The checksum series of a window of n = block_len bytes rolled through
// `follow_len` further bytes: writes 4 + 4 * follow_len bytes to `out`,
// each checksum least significant byte first. Value i + 1 is the checksum
// of the n bytes starting at byte i + 1 of block followed by follow.
void rollsum_series(const std::uint8_t* block, std::size_t block_len,
                    const std::uint8_t* follow, std::size_t follow_len, std::uint8_t* out);

}  // namespace vortlin
