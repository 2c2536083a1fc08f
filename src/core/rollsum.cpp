// The rsync rolling block checksum: bulk computation and the rolled series.
#include "core/rollsum.h"

#include <bit>
#include <cstring>

#include "core/adler32_simd.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vortlin {

Rollsum rollsum_compute(const std::uint8_t* data, std::size_t len) {
    // b accumulates the running a after each byte, which weights byte i
    // by len - i + 1. Four bytes per step keep the dependency chain short:
    // b gains 4*a + 4*x0 + 3*x1 + 2*x2 + x3.
    // The vector kernels take whole vectors; the sums wrap modulo 2^32,
    // which keeps the low 16 bits exact.
    std::uint32_t a = 0, b = 0;
    std::size_t i = len >= 32 ? simd::byte_sums(a, b, data, len) : 0;
    for (; i + 4 <= len; i += 4) {
        const std::uint32_t x0 = data[i], x1 = data[i + 1], x2 = data[i + 2], x3 = data[i + 3];
        b += 4 * a + 4 * x0 + 3 * x1 + 2 * x2 + x3;
        a += x0 + x1 + x2 + x3;
    }
    for (; i < len; ++i) {
        a += data[i];
        b += a;
    }
    return Rollsum{a, b};
}

namespace {

void store_le32(std::uint8_t* p, std::uint32_t v) {
    if constexpr (std::endian::native != std::endian::little) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

// Rolls r through `count` steps, byte out[i] leaving and in[i] entering at
// step i, and stores each new value at dst + 4 * i.
void roll_span(Rollsum& r, const std::uint8_t* out, const std::uint8_t* in, std::size_t count,
               std::uint32_t n, std::uint8_t* dst) {
    for (std::size_t i = 0; i < count; ++i) {
        rollsum_rotate(r, out[i], in[i], n);
        store_le32(dst + 4 * i, r.value());
    }
}

#if defined(__x86_64__)
// Eight steps at a time. With d = in - out and e = n * out per step, the
// rolled halves after step j (0-based within the eight) are
//   a_j = a + (d_0 + ... + d_j),   b_j = b + ((a_0 - e_0) + ... + (a_j - e_j)),
// two prefix sums over the lanes. All lanes wrap modulo 2^32, as r does.
__attribute__((target("avx2")))
inline __m256i prefix_sum8(__m256i x) {
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
    // Carry the low half's total (its lane 3) into every lane of the high half.
    const __m256i low_total = _mm256_shuffle_epi32(x, 0xFF);
    return _mm256_add_epi32(x, _mm256_permute2x128_si256(low_total, low_total, 0x08));
}

__attribute__((target("avx2")))
void roll_span_avx2(Rollsum& r, const std::uint8_t* out, const std::uint8_t* in, std::size_t count,
                    std::uint32_t n, std::uint8_t* dst) {
    const __m256i nv = _mm256_set1_epi32(static_cast<int>(n));
    const __m256i last = _mm256_set1_epi32(7);
    __m256i a = _mm256_set1_epi32(static_cast<int>(r.a));
    __m256i b = _mm256_set1_epi32(static_cast<int>(r.b));
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i o = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(out + i)));
        const __m256i x = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i)));
        const __m256i av = _mm256_add_epi32(a, prefix_sum8(_mm256_sub_epi32(x, o)));
        const __m256i bv = _mm256_add_epi32(b, prefix_sum8(_mm256_sub_epi32(av, _mm256_mullo_epi32(o, nv))));
        // value = (a & 0xFFFF) | (b << 16): the low 16-bit halves of a, the shifted b above them.
        const __m256i v = _mm256_blend_epi16(av, _mm256_slli_epi32(bv, 16), 0xAA);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), v);
        a = _mm256_permutevar8x32_epi32(av, last);
        b = _mm256_permutevar8x32_epi32(bv, last);
    }
    r.a = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(a));
    r.b = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(b));
    roll_span(r, out + i, in + i, count - i, n, dst + 4 * i);
}
#endif

void roll(Rollsum& r, const std::uint8_t* out, const std::uint8_t* in, std::size_t count, std::uint32_t n,
          std::uint8_t* dst) {
#if defined(__x86_64__)
    if (count >= 8 && simd::have_avx2()) return roll_span_avx2(r, out, in, count, n, dst);
#endif
    roll_span(r, out, in, count, n, dst);
}

}  // namespace

void rollsum_roll(Rollsum& r, const std::uint8_t* out, const std::uint8_t* in, std::size_t count,
                  std::uint32_t len, std::uint32_t* values) {
    if constexpr (std::endian::native == std::endian::little) {
        // The kernels store each value least significant byte first: on
        // this host that is the value itself.
        roll(r, out, in, count, len, reinterpret_cast<std::uint8_t*>(values));
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            rollsum_rotate(r, out[i], in[i], len);
            values[i] = r.value();
        }
    }
}

void rollsum_series(const std::uint8_t* block, std::size_t block_len,
                    const std::uint8_t* follow, std::size_t follow_len, std::uint8_t* out) {
    Rollsum r = rollsum_compute(block, block_len);
    const auto n = static_cast<std::uint32_t>(block_len);
    store_le32(out, r.value());
    // While the window still covers part of the block, the leaving byte
    // comes from the block; after that, from the following bytes.
    const std::size_t from_block = follow_len < block_len ? follow_len : block_len;
    roll(r, block, follow, from_block, n, out + 4);
    roll(r, follow, follow + from_block, follow_len - from_block, n, out + 4 + 4 * from_block);
}

}  // namespace vortlin
