// Adler-32 checksum (RFC 1950).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vortlin {

inline constexpr std::uint32_t kAdlerBase = 65521;  // largest prime below 2^16

// Continues the checksum `adler` (b in the high 16 bits, a in the low 16)
// over `len` bytes at `data` and returns b * 65536 + a with both halves in
// 0..65520. Each half of `adler` is first reduced modulo 65521, so any
// 32-bit value is accepted (0xFFFFFFFF acts as a = b = 14). A fresh
// checksum starts from 1; empty data returns the reduced prior value.
std::uint32_t adler32_update(std::uint32_t adler, const void* data, std::size_t len);

}  // namespace vortlin
