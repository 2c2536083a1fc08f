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

}  // namespace
}  // namespace vortlin
