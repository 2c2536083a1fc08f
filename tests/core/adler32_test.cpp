// Adler-32: RFC 1950 values, zlib's adler32() and the byte-at-a-time definition.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <random>
#include <string>
#include <vector>

#include "core/adler32.h"
#include "core/adler32_simd.h"

namespace vortlin {
namespace {

// The definition, one byte and one reduction at a time; both halves of the
// prior value are reduced first.
std::uint32_t adler_plain(std::uint32_t adler, const std::uint8_t* p, std::size_t len) {
    std::uint32_t a = (adler & 0xFFFFu) % 65521, b = (adler >> 16) % 65521;
    for (std::size_t i = 0; i < len; ++i) {
        a = (a + p[i]) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

// zlib's adler32(), looked up at run time: the test binary links only the
// core. Null when the shared zlib is not installed (and on Windows, where
// the tests have no zlib DLL: there the definition alone is the reference).
using ZlibAdler = unsigned long (*)(unsigned long, const unsigned char*, unsigned);
ZlibAdler zlib_adler32() {
#if defined(_WIN32)
    return nullptr;
#else
    static ZlibAdler fn = [] {
        void* lib = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
        return lib ? reinterpret_cast<ZlibAdler>(dlsym(lib, "adler32")) : nullptr;
    }();
    return fn;
#endif
}

std::uint32_t adler(std::uint32_t prior, const std::string& s) { return adler32_update(prior, s.data(), s.size()); }

TEST(Adler32, KnownValues) {
    struct Case { std::uint32_t prior; std::string data; std::uint32_t want; };
    const Case cases[] = {
        {1, "", 0x00000001u},
        {1, "a", 0x00620062u},
        {1, "abc", 0x024D0127u},
        {0x024D0127u, "def", 0x081E0256u},
        {1, "abcdef", 0x081E0256u},
        {1, "Wikipedia", 0x11E60398u},
        {0, "", 0x00000000u},  // a zero prior is not a fresh start
        // Halves of 65521..65535 are reduced before any byte is added.
        {0xFFFFFFFFu, "", 0x000E000Eu},
        {0xFFF1FFF1u, "", 0x00000000u},
        {0xFFF0FFF0u, "", 0xFFF0FFF0u},
        {0xFFFFFFFFu, std::string(1, '\0'), 0x001C000Eu},
        {0x0000FFF1u, "a", 0x00610061u},
    };
    for (const auto& c : cases) EXPECT_EQ(adler(c.prior, c.data), c.want) << c.data << " " << std::hex << c.prior;
}

// Lengths around the unroll widths and the reduction interval (5552), over
// random bytes, bytes of 0xFF (the largest sums) and every start offset
// modulo 32, so that unaligned starts and short tails are all exercised.
TEST(Adler32, MatchesDefinitionAndZlibOverManyLengths) {
    std::mt19937 rng(1950);
    std::vector<std::uint8_t> random(3 * 5552 + 200), ones(3 * 5552 + 200, 0xFF);
    for (auto& x : random) x = static_cast<std::uint8_t>(rng());
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (std::size_t n : {255u, 256u, 257u, 1023u, 1024u, 2501u, 2502u, 5551u, 5552u, 5553u, 5600u,
                          11104u, 11105u, 3u * 5552u + 100u})
        lengths.push_back(n);
    const ZlibAdler z = zlib_adler32();
    for (const auto* buf : {&random, &ones}) {
        for (std::size_t n : lengths) {
            for (std::size_t off = 0; off < 32; off += (n > 300 ? 13 : 1)) {
                const std::uint8_t* p = buf->data() + off;
                const std::uint32_t got = adler32_update(1, p, n);
                ASSERT_EQ(got, adler_plain(1, p, n)) << n << " +" << off;
                if (z) {
                    ASSERT_EQ(got, z(1, p, static_cast<unsigned>(n))) << n << " +" << off;
                }
            }
        }
    }
}

TEST(Adler32, LargeInputMatchesZlib) {
    std::mt19937 rng(32);
    std::vector<std::uint8_t> data(1 << 20);
    for (auto& x : data) x = static_cast<std::uint8_t>(rng());
    const std::uint32_t got = adler32_update(1, data.data(), data.size());
    EXPECT_EQ(got, adler_plain(1, data.data(), data.size()));
    if (const ZlibAdler z = zlib_adler32()) {
        EXPECT_EQ(got, z(1, data.data(), static_cast<unsigned>(data.size())));
    }
    std::fill(data.begin(), data.end(), 0xFF);
    EXPECT_EQ(adler32_update(0xFFF0FFF0u, data.data(), data.size()), adler_plain(0xFFF0FFF0u, data.data(), data.size()));
}

// adler(A + B) = continue(adler(A), B) for every cut, and from any prior,
// reduced or not.
TEST(Adler32, ContinuationEqualsWhole) {
    std::mt19937 rng(5);
    std::vector<std::uint8_t> data(12000);
    for (auto& x : data) x = static_cast<std::uint8_t>(rng());
    const std::uint32_t priors[] = {1, 0, 0x12345678u, 0xFFF0FFF0u, 0xFFF1FFF1u, 0xFFFFFFFFu, 0x0000FFFFu};
    for (std::uint32_t prior : priors) {
        const std::uint32_t whole = adler32_update(prior, data.data(), data.size());
        ASSERT_EQ(whole, adler_plain(prior, data.data(), data.size())) << std::hex << prior;
        for (std::size_t cut : {0u, 1u, 31u, 32u, 33u, 5551u, 5552u, 6000u, 11999u, 12000u}) {
            const std::uint32_t first = adler32_update(prior, data.data(), cut);
            ASSERT_EQ(adler32_update(first, data.data() + cut, data.size() - cut), whole) << cut;
        }
    }
}

// Each vector kernel the processor offers against the byte recurrence,
// from large starting sums and over enough bytes that 32-bit sums wrap.
TEST(Adler32, VectorKernelsMatchByteRecurrence) {
    std::mt19937 rng(6);
    std::vector<std::uint8_t> data(1 << 17);
    for (auto& x : data) x = static_cast<std::uint8_t>(rng());
    std::fill(data.begin(), data.begin() + 4096, 0xFF);
    struct Kernel { const char* name; bool present; void (*run)(std::uint32_t&, std::uint32_t&, const std::uint8_t*, std::size_t); };
    const Kernel kernels[] = {
        {"avx2", simd::have_avx2(), simd::byte_sums_avx2},
        {"ssse3", simd::have_ssse3(), simd::byte_sums_ssse3},
    };
    for (const auto& k : kernels) {
        if (!k.present) continue;
        for (std::size_t n : {32u, 64u, 96u, 5536u, 4096u + 32u, 1u << 17}) {
            for (std::uint32_t start : {0u, 1u, 0xFFFFFFF0u}) {
                std::uint32_t a = start, b = start ^ 0x5A5A5A5Au, wa = a, wb = b;
                for (std::size_t i = 0; i < n; ++i) {
                    wa += data[i];
                    wb += wa;
                }
                k.run(a, b, data.data(), n);
                ASSERT_EQ(a, wa) << k.name << " " << n;
                ASSERT_EQ(b, wb) << k.name << " " << n;
            }
        }
    }
}

}  // namespace
}  // namespace vortlin
