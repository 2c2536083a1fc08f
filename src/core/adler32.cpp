// Adler-32 checksum (RFC 1950): vector kernels where the processor has
// them, a deferred-reduction scalar loop for the rest.
#include "core/adler32.h"

#include "core/adler32_simd.h"

namespace vortlin {
namespace {

// NMAX is the largest n such that 255n(n+1)/2 + (n+1)(BASE-1) <= 2^32-1,
// so n bytes can be summed into 32-bit a and b before one reduction.
constexpr std::size_t kNmax = 5552;

}  // namespace

std::uint32_t adler32_update(std::uint32_t adler, const void* data, std::size_t len) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint32_t a = (adler & 0xFFFFu) % kAdlerBase;
    std::uint32_t b = (adler >> 16) % kAdlerBase;
    // From a, b <= BASE-1, n <= NMAX bytes leave b <= (BASE-1) + n(BASE-1) + 255n(n+1)/2 <= 2^32-1.
    while (len >= 32) {
        const std::size_t done = simd::byte_sums(a, b, p, len < kNmax ? len : kNmax);
        if (done == 0) break;
        p += done;
        len -= done;
        a %= kAdlerBase;
        b %= kAdlerBase;
    }
    while (len != 0) {
        std::size_t n = len < kNmax ? len : kNmax;
        len -= n;
        for (; n >= 8; n -= 8, p += 8) {
            a += p[0]; b += a; a += p[1]; b += a;
            a += p[2]; b += a; a += p[3]; b += a;
            a += p[4]; b += a; a += p[5]; b += a;
            a += p[6]; b += a; a += p[7]; b += a;
        }
        for (; n != 0; --n) { a += *p++; b += a; }
        a %= kAdlerBase;
        b %= kAdlerBase;
    }
    return (b << 16) | a;
}

}  // namespace vortlin
