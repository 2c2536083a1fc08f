// MD4: RFC 1320's test suite, the padding boundaries and incremental updates.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/hex.h"
#include "core/md4.h"

namespace vortlin {
namespace {

std::string md4_hex(const std::string& s) {
    const Md4Digest d = md4(s.data(), s.size());
    return hex_string(d.data(), d.size());
}

TEST(Md4, Rfc1320TestSuite) {
    struct Case { const char* message; const char* digest; };
    const Case cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "043f8582f241db351ce627e153e7f0e4"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const auto& c : cases) EXPECT_EQ(md4_hex(c.message), c.digest) << '"' << c.message << '"';
}

// Lengths around the padding boundaries: 55 bytes is one block, 56 needs a
// second block of padding only, 64 a whole block of padding and length.
// Digests from an independent implementation (OpenSSL).
TEST(Md4, PaddingBoundaries) {
    struct Case { std::size_t len; char byte; const char* digest; };
    const Case cases[] = {
        {55, 'a', "c889c81dd86c4d2e025778944ea02881"},
        {56, 'a', "d5f9a9e9257077a5f08b0b92f348b0ad"},
        {57, 'a', "872097e6f78e3b53f890459d03bc6fb7"},
        {63, 'a', "7ea3da77432d44c323671097d1348fc8"},
        {64, 'a', "52f5076fabd22680234a3fa9f9dc5732"},
        {65, 'a', "330e377bf231f3cacfecc2c182fe7e5b"},
        {119, 'a', "e65dd227ccef97fa1d34d70189120f76"},
        {120, 'a', "b03ddbd470b47c013e0c7ab2ddd763db"},
        {127, 'a', "9733b046ad770b4e093b35de4e09e828"},
        {128, 'a', "cb4a20a561558e29460190c91dced59f"},
        {129, 'a', "2adcd303c29f93a3ee33a560ece91cd2"},
        {1000, 'a', "5f1bf26a8067c9159b91f1440f7c9e8a"},
        // High bytes hash as unsigned values.
        {56, '\xFF', "8575a3c87784c8c7e84aeb70482a67c3"},
        {64, '\xFF', "882540f9d479254c60a3aea449efe2eb"},
        {200, '\xFF', "b1d8fa80b120152fbe2c68bdc0c6243d"},
    };
    for (const auto& c : cases) EXPECT_EQ(md4_hex(std::string(c.len, c.byte)), c.digest) << c.len;
}

TEST(Md4, TrailingBlankAndNulCount) {
    EXPECT_NE(md4_hex("abc"), md4_hex("abc "));
    EXPECT_NE(md4_hex(std::string("abc", 3)), md4_hex(std::string("abc\0", 4)));
    EXPECT_EQ(md4_hex(std::string(1, '\0')), "47c61a0fa8738ba77308a8a600f88e4b");
}

// Every way of cutting a message into two or three updates gives the
// one-shot digest, including empty updates and cuts inside the padding zone.
TEST(Md4, IncrementalUpdatesEqualOneShot) {
    std::mt19937 rng(1320);
    std::vector<std::uint8_t> data(300);
    for (auto& x : data) x = static_cast<std::uint8_t>(rng());
    for (std::size_t len : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 129u, 300u}) {
        const Md4Digest want = md4(data.data(), len);
        for (std::size_t cut1 = 0; cut1 <= len; ++cut1) {
            for (std::size_t cut2 = cut1; cut2 <= len; cut2 += 7) {
                Md4 ctx;
                ctx.update(data.data(), cut1);
                ctx.update(data.data() + cut1, cut2 - cut1);
                ctx.update(data.data() + cut2, len - cut2);
                ASSERT_EQ(ctx.finish(), want) << len << " " << cut1 << " " << cut2;
            }
        }
        // Byte by byte, then reuse of the object after reset().
        Md4 ctx;
        for (std::size_t i = 0; i < len; ++i) ctx.update(&data[i], 1);
        ASSERT_EQ(ctx.finish(), want) << len;
        ctx.reset();
        ctx.update(data.data(), len);
        ASSERT_EQ(ctx.finish(), want) << len;
    }
}

// md4_compress over several blocks equals one call per block.
TEST(Md4, CompressManyBlocksEqualsOneAtATime) {
    std::mt19937 rng(4);
    std::vector<std::uint8_t> data(64 * 9);
    for (auto& x : data) x = static_cast<std::uint8_t>(rng());
    std::uint32_t s1[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
    std::uint32_t s2[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
    md4_compress(s1, data.data(), 9);
    for (int i = 0; i < 9; ++i) md4_compress(s2, data.data() + 64 * i, 1);
    for (int w = 0; w < 4; ++w) EXPECT_EQ(s1[w], s2[w]);
    md4_compress(s1, data.data(), 0);  // no blocks: state unchanged
    for (int w = 0; w < 4; ++w) EXPECT_EQ(s1[w], s2[w]);
}

}  // namespace
}  // namespace vortlin
