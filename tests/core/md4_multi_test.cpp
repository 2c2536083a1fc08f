// Multi-lane MD4: every kernel against md4() over lengths and counts.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/hex.h"
#include "core/md4_multi.h"

namespace vortlin {
namespace {

// md4_many's own choice ("") and every kernel this machine can run.
std::vector<std::string> kernels() {
    std::vector<std::string> names{""};
    for (const auto& k : md4_many_kernels()) names.push_back(k);
    return names;
}

void digest_with(const std::string& kernel, const std::uint8_t* const* msgs, std::size_t len, std::size_t count,
                 Md4Digest* out) {
    if (kernel.empty())
        md4_many(msgs, len, count, out);
    else
        ASSERT_TRUE(md4_many_using(kernel, msgs, len, count, out)) << kernel;
}

TEST(Md4Many, KernelList) {
    const auto names = md4_many_kernels();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "sse2x4");
    Md4Digest d;
    EXPECT_FALSE(md4_many_using("no-such-kernel", nullptr, 0, 1, &d));
}

TEST(Md4Many, EqualsOneAtATime) {
    std::mt19937 rng(61);
    std::vector<std::uint8_t> data(40000);
    for (auto& x : data) x = static_cast<std::uint8_t>(rng());
    // Lengths around the tail's one- and two-block shapes and several blocks.
    const std::size_t lengths[] = {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 200, 1000, 2048, 2049};
    // Counts below, at and above each lane width, leaving every remainder.
    const std::size_t counts[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 23, 31, 33};
    for (const auto& kernel : kernels()) {
        for (std::size_t len : lengths) {
            for (std::size_t count : counts) {
                // Messages at scattered, unaligned and overlapping offsets.
                std::vector<const std::uint8_t*> msgs(count);
                for (std::size_t i = 0; i < count; ++i) msgs[i] = data.data() + (i * 977 + i % 3) % (data.size() - len);
                std::vector<Md4Digest> out(count + 1);
                out[count].fill(0xA5);
                digest_with(kernel, msgs.data(), len, count, out.data());
                for (std::size_t i = 0; i < count; ++i)
                    ASSERT_EQ(out[i], md4(msgs[i], len)) << kernel << " len " << len << " msg " << i << "/" << count;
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
    for (const auto& kernel : kernels()) {
        Md4Digest out[20];
        digest_with(kernel, msgs, 3, 20, out);
        for (const auto& d : out) EXPECT_EQ(hex_string(d.data(), d.size()), "a448017aaf21d8525fc10ae87aa6729d") << kernel;
        // Empty messages: no byte is read, so null pointers are fine.
        const std::uint8_t* none[9] = {};
        digest_with(kernel, none, 0, 9, out);
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(hex_string(out[i].data(), out[i].size()), "31d6cfe0d16ae931b73c59d7e0c089c0") << kernel;
    }
}

// Messages that differ in one byte only get their own digests (no lane
// mixes up another's words). Each message is its own allocation of exactly
// its length, so a sanitizer build catches any read past its end.
TEST(Md4Many, LanesAreIndependentAndStayInBounds) {
    const std::size_t count = 16;
    for (std::size_t len : {1u, 63u, 100u, 2048u, 2049u}) {
        std::vector<std::vector<std::uint8_t>> bufs(count, std::vector<std::uint8_t>(len, 0x33));
        std::vector<const std::uint8_t*> msgs(count);
        for (std::size_t i = 0; i < count; ++i) {
            bufs[i][(i * 131) % len] ^= static_cast<std::uint8_t>(1 + i);
            msgs[i] = bufs[i].data();
        }
        for (const auto& kernel : kernels()) {
            std::vector<Md4Digest> out(count);
            digest_with(kernel, msgs.data(), len, count, out.data());
            for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(out[i], md4(msgs[i], len)) << kernel << " " << len << " " << i;
        }
    }
}

}  // namespace
}  // namespace vortlin
