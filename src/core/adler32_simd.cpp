// Vector kernels for the running byte sums (see adler32_simd.h).
//
// One vector of W bytes x0..x(W-1) moves the sums by
//   b += W*a + (W*x0 + (W-1)*x1 + ... + 1*x(W-1)),  a += x0 + ... + x(W-1).
// psadbw against zero gives the plain byte sums; pmaddubsw against the
// weights W..1 followed by pmaddwd against ones gives the weighted sums.
// The W*a term is collected as the sum of the byte sums of the vectors
// before the current one (`prior`), multiplied by W once at the end.
#include "core/adler32_simd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORTLIN_X86 1
#endif

namespace vortlin::simd {

#ifdef VORTLIN_X86

bool have_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

bool have_ssse3() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}

// Sum of the four 32-bit lanes.
inline std::uint32_t hsum128(__m128i x) {
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(x));
}

__attribute__((target("avx2")))
inline std::uint32_t hsum256(__m256i v) {
    return hsum128(_mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// All lanes wrap modulo 2^32, as the scalar sums do. Each pmaddubsw lane is
// at most 255*32 + 255*31 = 16065 <= 32767, so its saturation never applies.
__attribute__((target("avx2")))
void byte_sums_avx2(std::uint32_t& a, std::uint32_t& b, const std::uint8_t* p, std::size_t n) {
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17,
                                             16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    __m256i sum = zero, prior = zero, weighted = zero;
    b += static_cast<std::uint32_t>(n) * a;
    for (std::size_t i = 0; i < n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        prior = _mm256_add_epi32(prior, sum);
        sum = _mm256_add_epi32(sum, _mm256_sad_epu8(v, zero));
        weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
    }
    weighted = _mm256_add_epi32(weighted, _mm256_slli_epi32(prior, 5));
    a += hsum256(sum);
    b += hsum256(weighted);
}

// The same with 16-byte vectors; pmaddubsw lanes are at most 255*(16+15).
__attribute__((target("ssse3")))
void byte_sums_ssse3(std::uint32_t& a, std::uint32_t& b, const std::uint8_t* p, std::size_t n) {
    const __m128i weights = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero, prior = zero, weighted = zero;
    b += static_cast<std::uint32_t>(n) * a;
    for (std::size_t i = 0; i < n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        prior = _mm_add_epi32(prior, sum);
        sum = _mm_add_epi32(sum, _mm_sad_epu8(v, zero));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_maddubs_epi16(v, weights), ones));
    }
    weighted = _mm_add_epi32(weighted, _mm_slli_epi32(prior, 4));
    a += hsum128(sum);
    b += hsum128(weighted);
}

std::size_t byte_sums(std::uint32_t& a, std::uint32_t& b, const std::uint8_t* p, std::size_t n) {
    if (have_avx2()) {
        n &= ~std::size_t{31};
        if (n != 0) byte_sums_avx2(a, b, p, n);
        return n;
    }
    if (have_ssse3()) {
        n &= ~std::size_t{15};
        if (n != 0) byte_sums_ssse3(a, b, p, n);
        return n;
    }
    return 0;
}

#else  // not x86: the callers' scalar loops do all the work.

bool have_avx2() { return false; }
bool have_ssse3() { return false; }
void byte_sums_avx2(std::uint32_t&, std::uint32_t&, const std::uint8_t*, std::size_t) {}
void byte_sums_ssse3(std::uint32_t&, std::uint32_t&, const std::uint8_t*, std::size_t) {}
std::size_t byte_sums(std::uint32_t&, std::uint32_t&, const std::uint8_t*, std::size_t) { return 0; }

#endif

}  // namespace vortlin::simd
