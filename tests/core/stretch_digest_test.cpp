// The chunked MD4 of a stretch: the same however the bytes are cut into
// pieces, the MD4 of the chunks' MD4s, and different for any edit.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/md4.h"
#include "core/stretch_digest.h"

namespace vortlin {
namespace {

// The fixed seed gives the same bytes on every run, so a failure can be reproduced.
std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

// The last piece is cut to what is left. `piece` must not be 0 for non-empty `b`, or `at` would
// never advance; for empty `b` no update() is made at all.
Md4Digest in_pieces(const std::vector<std::uint8_t>& b, std::size_t piece) {
    StretchDigest d;
    for (std::size_t at = 0; at < b.size(); at += piece) d.update(b.data() + at, std::min(piece, b.size() - at));
    return d.digest();
}

TEST(StretchDigest, IsTheMd4OfTheChunksMd4s) {
    const std::size_t chunk = StretchDigest::kChunk;
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, chunk - 1, chunk, chunk + 1, 17 * chunk + 5, 40 * chunk}) {
        const auto b = random_bytes(n, 3);
        Md4 want;
        // A short last chunk is hashed at its own length, without padding: 17 * chunk + 5 bytes
        // give 18 digests, the last over 5 bytes. For n = 0 nothing is added, so the MD4 of no
        // bytes is expected.
        for (std::size_t at = 0; at < n; at += chunk) {
            const Md4Digest c = md4(b.data() + at, std::min(chunk, n - at));
            want.update(c.data(), c.size());
        }
        EXPECT_EQ(in_pieces(b, n == 0 ? 1 : n), want.finish()) << n;
    }
}

TEST(StretchDigest, SameForEveryCutIntoPieces) {
    const auto b = random_bytes(41 * StretchDigest::kChunk + 333, 7);
    const Md4Digest whole = in_pieces(b, b.size());
    for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{65521}, StretchDigest::kChunk, std::size_t{4095},
                                    std::size_t{1}})
        EXPECT_EQ(in_pieces(b, piece), whole) << piece;
    // digest() leaves the object as it was.
    StretchDigest d;
    d.update(b.data(), 1000);
    // Taken midway, so that the updates after it show that digest() did not close the running
    // state.
    const Md4Digest part = d.digest();
    EXPECT_EQ(d.digest(), part);
    d.update(b.data() + 1000, b.size() - 1000);
    EXPECT_EQ(d.digest(), whole);
    d.reset();
    EXPECT_EQ(d.digest(), in_pieces({}, 1));
}

TEST(StretchDigest, AnEditChangesIt) {
    auto b = random_bytes(5 * StretchDigest::kChunk, 9);
    const Md4Digest before = in_pieces(b, b.size());
    // Swapping equal bytes would change nothing, so the search moves on to a differing pair. At a
    // distance of 65521, the Adler-32 modulus, the swap keeps that checksum.
    std::size_t i = 100;
    while (b[i] == b[i + 65521]) ++i;
    std::swap(b[i], b[i + 65521]);
    EXPECT_NE(in_pieces(b, b.size()), before);
    b.pop_back();
    EXPECT_NE(in_pieces(b, b.size()), before);
}

}  // namespace
}  // namespace vortlin
