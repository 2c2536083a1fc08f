// Multi-lane MD4: every kernel against md4() over lengths and counts.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/hex.h"
#include "core/md4_multi.h"

namespace vortlin {
namespace {

// Every lane width this machine has (1 is the one-at-a-time path).
std::vector<int> lane_widths() {
    std::vector<int> widths{1};
    for (int w : {4, 8, 16})
        if (md4_many_lanes() >= w) widths.push_back(w);
    return widths;
}

TEST(Md4Many, EqualsOneAtATime) {
    std::mt19937 rng(61);
    std::vector<std::uint8_t> data(40000);
    for (auto& x : data) x = static_cast<std::uint8_t>(rng());
    // Lengths around the tail's one- and two-block shapes and several blocks.
    const std::size_t lengths[] = {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 200, 1000, 2048, 2049};
    // Counts below, at and above each lane width, leaving every remainder.
    const std::size_t counts[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 23, 31, 33};
    for (int lanes : lane_widths()) {
        for (std::size_t len : lengths) {
            for (std::size_t count : counts) {
                // Messages at scattered, unaligned and overlapping offsets.
                std::vector<const std::uint8_t*> msgs(count);
                for (std::size_t i = 0; i < count; ++i) msgs[i] = data.data() + (i * 977 + i % 3) % (data.size() - len);
                std::vector<Md4Digest> out(count + 1);
                out[count].fill(0xA5);
                md4_many_with(lanes, msgs.data(), len, count, out.data());
                for (std::size_t i = 0; i < count; ++i)
                    ASSERT_EQ(out[i], md4(msgs[i], len)) << "lanes " << lanes << " len " << len << " msg " << i << "/" << count;
                Md4Digest untouched;
                untouched.fill(0xA5);
                ASSERT_EQ(out[count], untouched) << "wrote past the last digest";
            }
        }
    }
}

TEST(Md4Many, KnownDigestsAndEmptyMessages) {
    const char* abc = "abc";
    const std::uint8_t* msgs[20];
    for (auto& m : msgs) m = reinterpret_cast<const std::uint8_t*>(abc);
    for (int lanes : lane_widths()) {
        Md4Digest out[20];
        md4_many_with(lanes, msgs, 3, 20, out);
        for (const auto& d : out) EXPECT_EQ(hex_string(d.data(), d.size()), "a448017aaf21d8525fc10ae87aa6729d") << lanes;
        // Empty messages: no byte is read, so null pointers are fine.
        const std::uint8_t* none[9] = {};
        md4_many_with(lanes, none, 0, 9, out);
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(hex_string(out[i].data(), out[i].size()), "31d6cfe0d16ae931b73c59d7e0c089c0") << lanes;
    }
}

// Messages that differ in one byte only get their own digests (no lane
// mixes up another's words).
TEST(Md4Many, LanesAreIndependent) {
    const std::size_t len = 2048, count = 16;
    std::vector<std::vector<std::uint8_t>> bufs(count, std::vector<std::uint8_t>(len, 0x33));
    std::vector<const std::uint8_t*> msgs(count);
    for (std::size_t i = 0; i < count; ++i) {
        bufs[i][(i * 131) % len] ^= static_cast<std::uint8_t>(1 + i);
        msgs[i] = bufs[i].data();
    }
    for (int lanes : lane_widths()) {
        std::vector<Md4Digest> out(count);
        md4_many_with(lanes, msgs.data(), len, count, out.data());
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(out[i], md4(msgs[i], len)) << lanes << " " << i;
    }
}

}  // namespace
}  // namespace vortlin
