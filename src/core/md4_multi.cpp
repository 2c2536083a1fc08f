// MD4 of several equal-length messages at once, one message per SIMD lane.
//
// A group of W messages is digested together: the four chaining words of
// all lanes live in four vectors, and word k of every lane's current block
// sits in vector X[k]. Blocks are loaded row by row (one lane's 64 bytes)
// and transposed into that column layout. The kernels only compress whole
// blocks; the driver gives them the messages' full blocks in place and then
// the padded tails, which for equal lengths have the same shape in every
// lane (one block when len % 64 < 56, else two).
#include "core/md4_multi.h"

#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#define VORTLIN_X86 1
#endif

namespace vortlin {
namespace {

constexpr std::uint32_t kInit[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
constexpr std::uint32_t kRound2 = 0x5A827999u;
constexpr std::uint32_t kRound3 = 0x6ED9EBA1u;

// The 48 steps of RFC 1320 in order, each as STEP(a, b, c, d, k, s).
#define MD4_ALL_STEPS(R1, R2, R3)                                                               \
    R1(a, b, c, d, 0, 3); R1(d, a, b, c, 1, 7); R1(c, d, a, b, 2, 11); R1(b, c, d, a, 3, 19);  \
    R1(a, b, c, d, 4, 3); R1(d, a, b, c, 5, 7); R1(c, d, a, b, 6, 11); R1(b, c, d, a, 7, 19);  \
    R1(a, b, c, d, 8, 3); R1(d, a, b, c, 9, 7); R1(c, d, a, b, 10, 11); R1(b, c, d, a, 11, 19); \
    R1(a, b, c, d, 12, 3); R1(d, a, b, c, 13, 7); R1(c, d, a, b, 14, 11); R1(b, c, d, a, 15, 19); \
    R2(a, b, c, d, 0, 3); R2(d, a, b, c, 4, 5); R2(c, d, a, b, 8, 9); R2(b, c, d, a, 12, 13);   \
    R2(a, b, c, d, 1, 3); R2(d, a, b, c, 5, 5); R2(c, d, a, b, 9, 9); R2(b, c, d, a, 13, 13);   \
    R2(a, b, c, d, 2, 3); R2(d, a, b, c, 6, 5); R2(c, d, a, b, 10, 9); R2(b, c, d, a, 14, 13);  \
    R2(a, b, c, d, 3, 3); R2(d, a, b, c, 7, 5); R2(c, d, a, b, 11, 9); R2(b, c, d, a, 15, 13);  \
    R3(a, b, c, d, 0, 3); R3(d, a, b, c, 8, 9); R3(c, d, a, b, 4, 11); R3(b, c, d, a, 12, 15);  \
    R3(a, b, c, d, 2, 3); R3(d, a, b, c, 10, 9); R3(c, d, a, b, 6, 11); R3(b, c, d, a, 14, 15); \
    R3(a, b, c, d, 1, 3); R3(d, a, b, c, 9, 9); R3(c, d, a, b, 5, 11); R3(b, c, d, a, 13, 15);  \
    R3(a, b, c, d, 3, 3); R3(d, a, b, c, 11, 9); R3(c, d, a, b, 7, 11); R3(b, c, d, a, 15, 15)

// ---- Compiler vector types: one body for SSE2 and AVX2 ----
//
// One group of lanes is bound by the latency of the 48 dependent steps; a
// "pair" kernel runs two groups side by side as one vector of twice the
// width, which the compiler splits into two interleaved instruction streams.

typedef std::uint32_t U32x4 __attribute__((vector_size(16)));
typedef std::uint32_t U32x8 __attribute__((vector_size(32)));
typedef std::uint32_t U32x16 __attribute__((vector_size(64)));

// Column loaders: word k of the block of lane l (at rows[l] + off) into
// lane l of X[k].

// 4 lanes: a 4x4 transpose of each 16-byte quarter.
struct Cols4 {
    using V = U32x4;
    static constexpr int lanes = 4;
    [[gnu::always_inline]] static inline void load(V* X, const std::uint8_t* const* rows, std::size_t off) {
        for (int q = 0; q < 4; ++q) {
            V r[4];
            for (int l = 0; l < 4; ++l) std::memcpy(&r[l], rows[l] + off + 16 * q, 16);
            const V t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);
            const V t1 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
            const V t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
            const V t3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
            X[4 * q + 0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
            X[4 * q + 1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
            X[4 * q + 2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
            X[4 * q + 3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
        }
    }
};

// 8 lanes: an 8x8 transpose of each 32-byte half.
struct Cols8 {
    using V = U32x8;
    static constexpr int lanes = 8;
    [[gnu::always_inline]] static inline void load(V* X, const std::uint8_t* const* rows, std::size_t off) {
        for (int h = 0; h < 2; ++h) {
            V r[8], t[8], u[8];
            for (int l = 0; l < 8; ++l) std::memcpy(&r[l], rows[l] + off + 32 * h, 32);
            for (int i = 0; i < 8; i += 2) {
                t[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
                t[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
            }
            // u[4j + m] holds words m and 4 + m of lanes 4j .. 4j + 3.
            for (int j = 0; j < 8; j += 4) {
                u[j + 0] = __builtin_shufflevector(t[j], t[j + 2], 0, 1, 8, 9, 4, 5, 12, 13);
                u[j + 1] = __builtin_shufflevector(t[j], t[j + 2], 2, 3, 10, 11, 6, 7, 14, 15);
                u[j + 2] = __builtin_shufflevector(t[j + 1], t[j + 3], 0, 1, 8, 9, 4, 5, 12, 13);
                u[j + 3] = __builtin_shufflevector(t[j + 1], t[j + 3], 2, 3, 10, 11, 6, 7, 14, 15);
            }
            for (int m = 0; m < 4; ++m) {
                X[8 * h + m] = __builtin_shufflevector(u[m], u[4 + m], 0, 1, 2, 3, 8, 9, 10, 11);
                X[8 * h + 4 + m] = __builtin_shufflevector(u[m], u[4 + m], 4, 5, 6, 7, 12, 13, 14, 15);
            }
        }
    }
};

// Two groups of C's lanes as one vector of twice the width.
template <typename C>
struct Pair {
    using V = std::conditional_t<C::lanes == 4, U32x8, U32x16>;
    static constexpr int lanes = 2 * C::lanes;
    [[gnu::always_inline]] static inline void load(V* X, const std::uint8_t* const* rows, std::size_t off) {
        typename C::V lo[16], hi[16];
        C::load(lo, rows, off);
        C::load(hi, rows + C::lanes, off);
        for (int k = 0; k < 16; ++k) {
            if constexpr (C::lanes == 4)
                X[k] = __builtin_shufflevector(lo[k], hi[k], 0, 1, 2, 3, 4, 5, 6, 7);
            else
                X[k] = __builtin_shufflevector(lo[k], hi[k], 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        }
    }
};

// The steps as in md4.cpp: round functions of the newest word b last.
#define V_ROTL(a, x, s) do { const V t_ = (x); a = (t_ << (s)) | (t_ >> (32 - (s))); } while (0)
#define V_R1(a, b, c, d, k, s) V_ROTL(a, (a + X[k]) + (d ^ (b & (c ^ d))), s)
#define V_R2(a, b, c, d, k, s) V_ROTL(a, (a + X[k] + kRound2 + (c & d)) + (b & (c ^ d)), s)
#define V_R3(a, b, c, d, k, s) V_ROTL(a, (a + X[k] + kRound3) + (b ^ c ^ d), s)

// Compresses `blocks` blocks of every lane, lane l's starting at rows[l].
// state[w * lanes + l] is chaining word w of lane l.
template <typename C>
[[gnu::always_inline]] inline void compress_lanes(std::uint32_t* state, const std::uint8_t* const* rows,
                                                  std::size_t blocks) {
    using V = typename C::V;
    V a, b, c, d;
    std::memcpy(&a, state, sizeof a);
    std::memcpy(&b, state + C::lanes, sizeof b);
    std::memcpy(&c, state + 2 * C::lanes, sizeof c);
    std::memcpy(&d, state + 3 * C::lanes, sizeof d);
    for (std::size_t i = 0; i < blocks; ++i) {
        V X[16];
        C::load(X, rows, 64 * i);
        const V aa = a, bb = b, cc = c, dd = d;
        MD4_ALL_STEPS(V_R1, V_R2, V_R3);
        a += aa; b += bb; c += cc; d += dd;
    }
    std::memcpy(state, &a, sizeof a);
    std::memcpy(state + C::lanes, &b, sizeof b);
    std::memcpy(state + 2 * C::lanes, &c, sizeof c);
    std::memcpy(state + 3 * C::lanes, &d, sizeof d);
}

#undef V_ROTL
#undef V_R1
#undef V_R2
#undef V_R3

// The kernels share one interface; see compress_lanes.
using KernelFn = void (*)(std::uint32_t* state, const std::uint8_t* const* rows, std::size_t blocks);

void sse2x4(std::uint32_t* state, const std::uint8_t* const* rows, std::size_t blocks) {
    compress_lanes<Cols4>(state, rows, blocks);
}

void sse2x8(std::uint32_t* state, const std::uint8_t* const* rows, std::size_t blocks) {
    compress_lanes<Pair<Cols4>>(state, rows, blocks);
}

#ifdef VORTLIN_X86
__attribute__((target("avx2")))
void avx2x8(std::uint32_t* state, const std::uint8_t* const* rows, std::size_t blocks) {
    compress_lanes<Cols8>(state, rows, blocks);
}

__attribute__((target("avx2")))
void avx2x16(std::uint32_t* state, const std::uint8_t* const* rows, std::size_t blocks) {
    compress_lanes<Pair<Cols8>>(state, rows, blocks);
}

// ---- 16 lanes: AVX-512 has a three-input logic op and a rotate ----

// Round functions as vpternlogd truth tables over (b, c, d) = (0xF0, 0xCC, 0xAA).
#define Z_F 0xCA  // (b & c) | (~b & d)
#define Z_G 0xE8  // majority
#define Z_H 0x96  // b ^ c ^ d
#define Z_STEP(fn, a, b, c, d, k, K, s)                                                              \
    a = _mm512_rol_epi32(_mm512_add_epi32(_mm512_add_epi32(a, _mm512_add_epi32(X[k], K)),             \
                                          _mm512_ternarylogic_epi32(b, c, d, fn)), s)
#define Z_R1(a, b, c, d, k, s) Z_STEP(Z_F, a, b, c, d, k, zero, s)
#define Z_R2(a, b, c, d, k, s) Z_STEP(Z_G, a, b, c, d, k, k2, s)
#define Z_R3(a, b, c, d, k, s) Z_STEP(Z_H, a, b, c, d, k, k3, s)

// GCC 12 takes the deliberately undefined pass-through operand inside
// several AVX-512 intrinsics for an uninitialised variable.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f")))
void avx512x16(std::uint32_t* state, const std::uint8_t* const* rows, std::size_t blocks) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i k2 = _mm512_set1_epi32(static_cast<int>(kRound2));
    const __m512i k3 = _mm512_set1_epi32(static_cast<int>(kRound3));
    __m512i a = _mm512_loadu_si512(state), b = _mm512_loadu_si512(state + 16);
    __m512i c = _mm512_loadu_si512(state + 32), d = _mm512_loadu_si512(state + 48);
    for (std::size_t i = 0; i < blocks; ++i) {
        // 16x16 transpose: rows r[l] (lane l's 16 words) into columns X[k].
        __m512i r[16], t[16], X[16];
        for (int l = 0; l < 16; ++l) r[l] = _mm512_loadu_si512(rows[l] + 64 * i);
        for (int l = 0; l < 16; l += 2) {
            t[l] = _mm512_unpacklo_epi32(r[l], r[l + 1]);
            t[l + 1] = _mm512_unpackhi_epi32(r[l], r[l + 1]);
        }
        // r[4j + m], 128-bit chunk q: word 4q + m of lanes 4j .. 4j + 3.
        for (int j = 0; j < 16; j += 4) {
            r[j + 0] = _mm512_unpacklo_epi64(t[j], t[j + 2]);
            r[j + 1] = _mm512_unpackhi_epi64(t[j], t[j + 2]);
            r[j + 2] = _mm512_unpacklo_epi64(t[j + 1], t[j + 3]);
            r[j + 3] = _mm512_unpackhi_epi64(t[j + 1], t[j + 3]);
        }
        // A 4x4 transpose of 128-bit chunks for each m.
        for (int m = 0; m < 4; ++m) {
            const __m512i v0 = _mm512_shuffle_i32x4(r[m], r[4 + m], 0x44);
            const __m512i v1 = _mm512_shuffle_i32x4(r[m], r[4 + m], 0xEE);
            const __m512i v2 = _mm512_shuffle_i32x4(r[8 + m], r[12 + m], 0x44);
            const __m512i v3 = _mm512_shuffle_i32x4(r[8 + m], r[12 + m], 0xEE);
            X[m] = _mm512_shuffle_i32x4(v0, v2, 0x88);
            X[4 + m] = _mm512_shuffle_i32x4(v0, v2, 0xDD);
            X[8 + m] = _mm512_shuffle_i32x4(v1, v3, 0x88);
            X[12 + m] = _mm512_shuffle_i32x4(v1, v3, 0xDD);
        }
        const __m512i aa = a, bb = b, cc = c, dd = d;
        MD4_ALL_STEPS(Z_R1, Z_R2, Z_R3);
        a = _mm512_add_epi32(a, aa);
        b = _mm512_add_epi32(b, bb);
        c = _mm512_add_epi32(c, cc);
        d = _mm512_add_epi32(d, dd);
    }
    _mm512_storeu_si512(state, a);
    _mm512_storeu_si512(state + 16, b);
    _mm512_storeu_si512(state + 32, c);
    _mm512_storeu_si512(state + 48, d);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#undef Z_F
#undef Z_G
#undef Z_H
#undef Z_STEP
#undef Z_R1
#undef Z_R2
#undef Z_R3
#endif  // VORTLIN_X86

#undef MD4_ALL_STEPS

bool have_avx2() {
#ifdef VORTLIN_X86
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
#else
    return false;
#endif
}

bool have_avx512() {
#ifdef VORTLIN_X86
    static const bool yes = __builtin_cpu_supports("avx512f");
    return yes;
#else
    return false;
#endif
}

bool always() { return true; }

struct Kernel {
    const char* name;
    int lanes;
    KernelFn fn;
    bool (*available)();
    // Chosen by md4_many when available. The pair kernels run only when
    // asked for by name (md4_many_using): whether two interleaved groups
    // beat one depends on the processor, and where they lose they can run
    // at half the single group's speed, while the processors where they win
    // have AVX-512 and take avx512x16. bench/checksum_bench.cpp
    // (BM_Md4Blocks_Kernel) measures each kernel; bench/RESULTS.md holds
    // the figures.
    bool chosen;
};

// Best first within each width. SSE2 is part of x86-64; elsewhere the
// compiler vector types become whatever the target offers.
const Kernel kKernels[] = {
#ifdef VORTLIN_X86
    {"avx512x16", 16, avx512x16, have_avx512, true},
    {"avx2x16", 16, avx2x16, have_avx2, false},
    {"avx2x8", 8, avx2x8, have_avx2, true},
#endif
    {"sse2x8", 8, sse2x8, always, false},
    {"sse2x4", 4, sse2x4, always, true},
};

// The best available kernel of at least `lanes` lanes, or of the most
// lanes there are if none is that wide.
const Kernel& pick(std::size_t lanes) {
    const Kernel* best = nullptr;
    for (const Kernel& k : kKernels) {
        if (!k.available() || !k.chosen) continue;
        if (best == nullptr) best = &k;  // the widest
        if (static_cast<std::size_t>(k.lanes) >= lanes && k.lanes < best->lanes) best = &k;
    }
    return *best;
}

// Digests `used` (<= k.lanes) messages with kernel k; the unused lanes
// repeat message 0 and their digests are dropped.
void digest_group(const Kernel& k, const std::uint8_t* const* msgs, std::size_t used, std::size_t len,
                  Md4Digest* out) {
    const int w = k.lanes;
    const std::uint8_t* rows[16];
    for (int l = 0; l < w; ++l) rows[l] = msgs[static_cast<std::size_t>(l) < used ? l : 0];

    std::uint32_t state[4 * 16];
    for (int word = 0; word < 4; ++word)
        for (int l = 0; l < w; ++l) state[word * w + l] = kInit[word];

    const std::size_t full = len / 64;
    if (full != 0) k.fn(state, rows, full);

    // The padded tail of every lane: its last len % 64 bytes, 0x80, zeros,
    // and the length in bits, least significant byte first.
    const std::size_t rest = len % 64;
    const std::size_t tail_blocks = rest < 56 ? 1 : 2;
    alignas(64) std::uint8_t tails[16][128];
    const std::uint64_t bits = static_cast<std::uint64_t>(len) * 8u;
    for (int l = 0; l < w; ++l) {
        std::uint8_t* t = tails[l];
        if (rest != 0) std::memcpy(t, rows[l] + 64 * full, rest);
        t[rest] = 0x80;
        std::memset(t + rest + 1, 0, 64 * tail_blocks - 8 - rest - 1);
        for (int i = 0; i < 8; ++i) t[64 * tail_blocks - 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
        rows[l] = t;
    }
    k.fn(state, rows, tail_blocks);

    for (std::size_t l = 0; l < used; ++l)
        for (int word = 0; word < 4; ++word) {
            const std::uint32_t v = state[word * w + static_cast<int>(l)];
            for (int i = 0; i < 4; ++i) out[l][4 * word + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
}

// Full groups with `wide`, then whatever is left at once with the kernel
// `rest_kernel` picks for it; a lone message goes through md4().
template <typename RestKernel>
void run(const Kernel& wide, RestKernel rest_kernel, const std::uint8_t* const* msgs, std::size_t len,
         std::size_t count, Md4Digest* out) {
    const auto w = static_cast<std::size_t>(wide.lanes);
    std::size_t i = 0;
    for (; count - i >= w; i += w) digest_group(wide, msgs + i, w, len, out + i);
    const std::size_t left = count - i;
    if (left >= 2)
        digest_group(rest_kernel(left), msgs + i, left, len, out + i);
    else if (left == 1)
        out[i] = md4(msgs[i], len);
}

}  // namespace

int md4_many_lanes() { return pick(16).lanes; }

std::vector<std::string> md4_many_kernels() {
    std::vector<std::string> names;
    for (const Kernel& k : kKernels)
        if (k.available()) names.emplace_back(k.name);
    return names;
}

bool md4_many_using(std::string_view kernel, const std::uint8_t* const* msgs, std::size_t len, std::size_t count,
                    Md4Digest* out) {
    for (const Kernel& k : kKernels) {
        if (kernel != k.name || !k.available()) continue;
        run(k, [&k](std::size_t) -> const Kernel& { return k; }, msgs, len, count, out);
        return true;
    }
    return false;
}

void md4_many(const std::uint8_t* const* msgs, std::size_t len, std::size_t count, Md4Digest* out) {
    run(pick(16), pick, msgs, len, count, out);
}

}  // namespace vortlin
