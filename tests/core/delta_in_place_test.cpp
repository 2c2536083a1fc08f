// Deltas for patching in place: every COPY reads at or after the position
// it writes, a block that is only found behind becomes DATA, among equal
// blocks the one at the same position is taken, the delta rebuilds NEW
// with any applier, and the ordinary delta of the same inputs stays as it
// is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/delta.h"
#include "core/gdiff_format.h"
#include "delta_reference.h"

namespace vortlin {
namespace {

using testing::Bytes;
using testing::make_list;
using testing::MemorySink;
using testing::rebuilds;

Bytes delta_of(const Bytes& old, const Bytes& desired, std::size_t bs, bool in_place) {
    const Bytes list = make_list(old, bs);
    SignatureTable table;
    table.set_in_place(in_place);
    EXPECT_EQ(table.build(list.data(), list.size(), false), SignatureTable::Status::ok);
    MemorySink sink;
    GdiffWriter w(sink, desired.data());
    EXPECT_EQ(w.header(), 0);
    EXPECT_EQ(scan_delta(table, desired.data(), desired.size(), w), 0);
    EXPECT_EQ(w.end(), 0);
    return sink.bytes;
}

struct Copy {
    std::uint64_t to, from, len;
};

// The COPY commands of a well-formed delta, with the result position each writes.
std::vector<Copy> copies(const Bytes& d) {
    std::vector<Copy> out;
    std::size_t i = gdiff::kHeaderSize;
    std::uint64_t at = 0;
    auto be = [&](int w) {
        std::uint64_t v = 0;
        for (int k = 0; k < w; ++k) v = (v << 8) | d[i++];
        return v;
    };
    while (i < d.size()) {
        const std::uint8_t b = d[i++];
        const gdiff::Command c = gdiff::command(b);
        if (c.kind == gdiff::Kind::end) break;
        if (c.kind == gdiff::Kind::data) {
            const std::uint64_t len = c.length_width == 0 ? b : be(c.length_width);
            i += len;
            at += len;
            continue;
        }
        const std::uint64_t pos = be(c.position_width), len = be(c.length_width);
        out.push_back({at, pos, len});
        at += len;
    }
    return out;
}

Bytes pattern(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    for (auto& x : b) {
        seed = seed * 1103515245u + 12345u;
        x = static_cast<std::uint8_t>(seed >> 16);
    }
    return b;
}

TEST(DeltaInPlace, EveryCopyReadsAtOrAfterWhereItWrites) {
    const std::size_t bs = 256;
    const Bytes old = pattern(64 * bs + 100, 1);
    auto cut = [&](std::size_t at, std::size_t n) {
        Bytes b = old;
        b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
        return b;
    };
    auto put_in = [&](std::size_t at, const Bytes& what) {
        Bytes b = old;
        b.insert(b.begin() + static_cast<long>(at), what.begin(), what.end());
        return b;
    };
    Bytes moved = old;  // block 40 moved to the front
    moved.insert(moved.begin(), old.begin() + 40 * bs, old.begin() + 41 * bs);
    moved.erase(moved.begin() + 41 * bs, moved.begin() + 42 * bs);
    Bytes late = old;  // block 3 moved to the end
    late.insert(late.end(), old.begin() + 3 * bs, old.begin() + 4 * bs);
    late.erase(late.begin() + 3 * bs, late.begin() + 4 * bs);
    Bytes changed = old;
    changed[10 * bs + 5] ^= 1;
    struct Case {
        const char* name;
        Bytes desired;
    };
    const Case cases[] = {
        {"the same", old},
        {"one byte changed", changed},
        {"bytes deleted near the start", cut(100, 300)},
        {"bytes inserted near the start", put_in(100, pattern(300, 7))},
        {"bytes inserted near the end", put_in(60 * bs, pattern(50, 8))},
        {"a block moved to the front", moved},
        {"a block moved to the end", late},
        {"longer", put_in(old.size(), pattern(5000, 9))},
        {"much shorter", cut(10, old.size() - 3000)},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes d = delta_of(old, c.desired, bs, true);
        EXPECT_TRUE(rebuilds(old, d, c.desired));
        for (const Copy& k : copies(d)) EXPECT_GE(k.from, k.to) << "COPY to " << k.to << " reads " << k.from;
        // The ordinary delta is the same as when no in-place table exists.
        const Bytes plain = delta_of(old, c.desired, bs, false);
        EXPECT_TRUE(rebuilds(old, plain, c.desired));
        EXPECT_LE(plain.size(), d.size());
    }
    // Block 40 moved to the front is read from ahead; the blocks it
    // pushes one block on would be read from behind, so they are DATA, up
    // to block 41, which is in its own place again.
    const std::vector<Copy> m = copies(delta_of(old, moved, bs, true));
    ASSERT_GE(m.size(), 2u);
    EXPECT_EQ(m[0].to, 0u);
    EXPECT_EQ(m[0].from, 40 * bs);
    EXPECT_EQ(m[1].to, 41 * bs);
    EXPECT_EQ(m[1].from, 41 * bs);
    // Block 3 moved to the end: the blocks after it are read one block
    // ahead, block 3 itself from behind, so it is DATA (and so is OLD's
    // short last block, which matches only at the end of NEW).
    const std::vector<Copy> l = copies(delta_of(old, late, bs, true));
    std::uint64_t copied = 0;
    for (const Copy& k : l) copied += k.len;
    EXPECT_EQ(copied, old.size() - bs - 100);
}

TEST(DeltaInPlace, AmongEqualBlocksTheOneInPlaceIsTaken) {
    // OLD: eight equal blocks, then others. NEW: OLD with its first block
    // changed. The ordinary delta may copy any of the equal blocks; the
    // in-place one copies each from where it stands, writing nothing.
    const std::size_t bs = 128;
    Bytes old;
    const Bytes same = pattern(bs, 3);
    for (int i = 0; i < 8; ++i) old.insert(old.end(), same.begin(), same.end());
    const Bytes rest = pattern(8 * bs, 4);
    old.insert(old.end(), rest.begin(), rest.end());
    Bytes desired = old;
    desired[0] ^= 0xFF;
    const Bytes d = delta_of(old, desired, bs, true);
    EXPECT_TRUE(rebuilds(old, d, desired));
    const std::vector<Copy> cs = copies(d);
    ASSERT_FALSE(cs.empty());
    for (const Copy& k : cs) EXPECT_EQ(k.from, k.to);
}

}  // namespace
}  // namespace vortlin
