// Rolling checksum: known values and the rolling property.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/rollsum.h"

namespace vortlin {
namespace {

const std::uint8_t* bytes(const char* s) { return reinterpret_cast<const std::uint8_t*>(s); }

TEST(Rollsum, KnownValues) {
    struct Case { std::vector<std::uint8_t> data; std::uint32_t a, b, s; };
    const Case cases[] = {
        {{}, 0, 0, 0},
        {{'a', 'b', 'c'}, 294, 586, 0x024A0126u},
        {{0xFF}, 255, 255, 0x00FF00FFu},
        {std::vector<std::uint8_t>(300, 0xFF), 10964, 44450, 0xADA22AD4u},
    };
    for (const auto& c : cases) {
        Rollsum r = rollsum_compute(c.data.data(), c.data.size());
        EXPECT_EQ(r.a & 0xFFFF, c.a);
        EXPECT_EQ(r.key(), c.b);
        EXPECT_EQ(r.value(), c.s);
    }
}

TEST(Rollsum, RotateAndRolloutEqualFreshComputation) {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> data(5000);
    for (auto& x : data) x = static_cast<std::uint8_t>(rng());
    for (std::size_t len : {1u, 3u, 64u, 1000u}) {
        Rollsum r = rollsum_compute(data.data(), len);
        for (std::size_t i = 0; i + len < data.size(); ++i) {
            rollsum_rotate(r, data[i], data[i + len], static_cast<std::uint32_t>(len));
            ASSERT_EQ(r.value(), rollsum_compute(data.data() + i + 1, len).value()) << len << " " << i;
        }
        // Shrink the last window to nothing.
        std::size_t start = data.size() - len;
        for (std::size_t l = len; l > 0; --l, ++start) {
            rollsum_rollout(r, data[start], static_cast<std::uint32_t>(l));
            ASSERT_EQ(r.value(), rollsum_compute(data.data() + start + 1, l - 1).value());
        }
    }
}

TEST(Rollsum, Series) {
    std::uint8_t out[8];
    rollsum_series(bytes("ab"), 2, bytes("c"), 1, out);
    const std::uint8_t want[8] = {0xC3, 0x00, 0x24, 0x01, 0xC5, 0x00, 0x27, 0x01};
    EXPECT_EQ(0, memcmp(out, want, 8));

    std::vector<std::uint8_t> block(258, 0xFF);
    block[0] = 0;
    std::uint8_t follow = 0xFF;
    rollsum_series(block.data(), block.size(), &follow, 1, out);
    const std::uint8_t want2[8] = {0xFF, 0xFF, 0x7F, 0xFF, 0xFE, 0x00, 0x7D, 0x00};
    EXPECT_EQ(0, memcmp(out, want2, 8));
}

// The series against a fresh computation of every window, for blocks
// shorter and longer than the following bytes and counts that leave
// partial vectors, over bytes of 0xFF (the largest sums) and random bytes.
TEST(Rollsum, SeriesEqualsFreshWindows) {
    std::mt19937 rng(22);
    std::vector<std::uint8_t> random(3000), ones(3000, 0xFF);
    for (auto& x : random) x = static_cast<std::uint8_t>(rng());
    const std::size_t block_lens[] = {0, 1, 7, 8, 9, 31, 33, 300, 1000};
    const std::size_t follow_lens[] = {0, 1, 7, 8, 9, 17, 64, 299, 1500};
    for (const auto* data : {&random, &ones}) {
        for (std::size_t n : block_lens) {
            for (std::size_t m : follow_lens) {
                std::vector<std::uint8_t> out(4 + 4 * m);
                rollsum_series(data->data(), n, data->data() + n, m, out.data());
                for (std::size_t i = 0; i <= m; ++i) {
                    const std::uint32_t want = rollsum_compute(data->data() + i, n).value();
                    const std::uint32_t got = out[4 * i] | out[4 * i + 1] << 8 | out[4 * i + 2] << 16 |
                                              static_cast<std::uint32_t>(out[4 * i + 3]) << 24;
                    ASSERT_EQ(got, want) << n << " " << m << " " << i;
                }
            }
        }
    }
}

// The batch roll the scan uses: every value, and the halves it leaves in
// r (which the scan rolls on from), as many single rotations give them,
// whether the vector kernel, its scalar tail or both ran.
TEST(Rollsum, RollEqualsSingleRotations) {
    std::mt19937 rng(23);
    std::vector<std::uint8_t> data(6000);
    for (auto& x : data) x = static_cast<std::uint8_t>(rng());
    const std::size_t lens[] = {1, 2, 2048};
    const std::size_t counts[] = {0, 1, 7, 8, 9, 15, 16, 17, 1024, 1029};
    for (std::size_t n : lens) {
        for (std::size_t m : counts) {
            const Rollsum start = rollsum_compute(data.data(), n);
            Rollsum want = start, got = start;
            std::vector<std::uint32_t> values(m);
            rollsum_roll(got, data.data(), data.data() + n, m, static_cast<std::uint32_t>(n), values.data());
            for (std::size_t i = 0; i < m; ++i) {
                rollsum_rotate(want, data[i], data[n + i], static_cast<std::uint32_t>(n));
                ASSERT_EQ(values[i], want.value()) << n << " " << m << " " << i;
            }
            EXPECT_EQ(got.a, want.a) << n << " " << m;
            EXPECT_EQ(got.b, want.b) << n << " " << m;
        }
    }
}

// Long windows: the 32-bit sums wrap many times over, the low halves stay exact.
TEST(Rollsum, ComputeOfLongWindowsMatchesByteLoop) {
    std::mt19937 rng(23);
    std::vector<std::uint8_t> data(70000);
    for (auto& x : data) x = static_cast<std::uint8_t>(rng() | 0x80);
    for (std::size_t len : {31u, 32u, 33u, 2048u, 65535u, 65536u, 70000u}) {
        for (std::size_t off : {0u, 5u}) {
            if (off + len > data.size()) continue;
            std::uint32_t a = 0, b = 0;
            for (std::size_t i = 0; i < len; ++i) {
                a += data[off + i];
                b += a;
            }
            const Rollsum r = rollsum_compute(data.data() + off, len);
            ASSERT_EQ(r.value(), (a & 0xFFFF) | (b << 16)) << len << " +" << off;
        }
    }
}

}  // namespace
}  // namespace vortlin
