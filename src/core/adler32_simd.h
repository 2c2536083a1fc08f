// Vector kernels for the running byte sums that Adler-32 and the rolling
// checksum share, chosen at run time by what the processor offers.
//
// Both checksums run the same recurrence over bytes x1..xn:
//   a += x,  b += a   (for each byte in turn)
// which over a stretch of n bytes amounts to
//   b += n*a + (n*x1 + (n-1)*x2 + ... + 1*xn),  a += x1 + ... + xn.
// The kernels compute exactly that in 32-bit arithmetic that wraps around;
// the callers keep the results exact (Adler-32 bounds n, the rolling
// checksum only needs the sums modulo 2^16).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vortlin::simd {

// Advances (a, b) over the n bytes at p with one of the kernels below, or
// returns 0 and does nothing when the processor has neither. Otherwise
// returns the number of bytes consumed: n rounded down to the kernel's
// width (32 or 16 bytes). The caller finishes the rest.
std::size_t byte_sums(std::uint32_t& a, std::uint32_t& b, const std::uint8_t* p, std::size_t n);

// The kernels themselves, for tests and benchmarks: n must be a multiple
// of 32 (avx2) or 16 (ssse3), and the processor must support the set.
void byte_sums_avx2(std::uint32_t& a, std::uint32_t& b, const std::uint8_t* p, std::size_t n);
void byte_sums_ssse3(std::uint32_t& a, std::uint32_t& b, const std::uint8_t* p, std::size_t n);

bool have_avx2();
bool have_ssse3();

}  // namespace vortlin::simd
