// The delta scan: equal byte for byte to the plain walk, rebuilds the
// desired file, and keeps the command shapes, on ordinary and hostile
// inputs.
#include <gtest/gtest.h>

#include <random>

#include "core/delta.h"
#include "delta_reference.h"

namespace vortlin {
namespace {

using testing::add_entry;
using testing::Bytes;
using testing::delta_shape_fault;
using testing::list_header;
using testing::make_list;
using testing::MemorySink;
using testing::model_delta;
using testing::rebuilds;

Bytes fast_delta(const Bytes& list, const Bytes& desired, bool quick) {
    SignatureTable table;
    EXPECT_EQ(table.build(list.data(), list.size(), quick), SignatureTable::Status::ok);
    MemorySink sink;
    GdiffWriter w(sink, desired.data());
    EXPECT_EQ(w.header(), 0);
    EXPECT_EQ(scan_delta(table, desired.data(), desired.size(), w), 0);
    EXPECT_EQ(w.end(), 0);
    return sink.bytes;
}

// The fast delta equals the walk's, has the right shape and, when the list
// is the old file's, rebuilds the desired file.
void check(const Bytes& old, const Bytes& list, const Bytes& desired, bool quick, const std::string& what,
           bool honest_list = true) {
    const Bytes fast = fast_delta(list, desired, quick);
    ASSERT_EQ(fast, model_delta(list, desired, quick)) << what;
    ASSERT_EQ(delta_shape_fault(fast), "") << what;
    if (honest_list) {
        ASSERT_TRUE(rebuilds(old, fast, desired)) << what;
    }
}

Bytes random_bytes(std::mt19937& rng, std::size_t n, int alphabet = 256) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng() % alphabet);
    return b;
}

TEST(DeltaScan, EdgeCases) {
    std::mt19937 rng(1);
    const Bytes old = random_bytes(rng, 4096);
    const Bytes list = make_list(old, 1024);

    EXPECT_EQ(fast_delta(list, {}, false), (Bytes{0xD1, 0xFF, 0xD1, 0xFF, 0x04, 0x00}));
    EXPECT_EQ(fast_delta(list, old, false),
              (Bytes{0xD1, 0xFF, 0xD1, 0xFF, 0x04, 0xFA, 0x00, 0x00, 0x10, 0x00, 0x00}));

    // One byte inserted after block 1: COPY block 1, DATA of one byte, COPY of the rest.
    Bytes inserted(old.begin(), old.begin() + 1024);
    inserted.push_back('!');
    inserted.insert(inserted.end(), old.begin() + 1024, old.end());
    EXPECT_EQ(fast_delta(list, inserted, false),
              (Bytes{0xD1, 0xFF, 0xD1, 0xFF, 0x04, 0xFA, 0x00, 0x00, 0x04, 0x00, 0x01, '!', 0xFA, 0x04, 0x00,
                     0x0C, 0x00, 0x00}));

    // Desired files shorter than one block: only the old file's short last block can match.
    const Bytes old2 = random_bytes(rng, 2048 + 100);
    const Bytes list2 = make_list(old2, 1024);
    const Bytes tail(old2.end() - 100, old2.end());
    EXPECT_EQ(fast_delta(list2, tail, false),
              (Bytes{0xD1, 0xFF, 0xD1, 0xFF, 0x04, 0xF9, 0x08, 0x00, 0x64, 0x00}));
    Bytes ends_with_tail = {'a', 'b'};
    ends_with_tail.insert(ends_with_tail.end(), tail.begin(), tail.end());
    EXPECT_EQ(fast_delta(list2, ends_with_tail, false),
              (Bytes{0xD1, 0xFF, 0xD1, 0xFF, 0x04, 0x02, 'a', 'b', 0xF9, 0x08, 0x00, 0x64, 0x00}));
    check(old2, list2, Bytes(old2.begin(), old2.begin() + 500), false, "no match in a short file");

    // Entry count 0: one DATA command with the whole file.
    const Bytes none = list_header(1024, 0);
    const Bytes d = fast_delta(none, old, false);
    ASSERT_EQ(d.size(), 5 + 3 + 4096 + 1);
    EXPECT_EQ(Bytes(d.begin() + 5, d.begin() + 8), (Bytes{0xF7, 0x10, 0x00}));
}

TEST(DeltaScan, QuickFlagComparesFourDigestBytes) {
    std::mt19937 rng(2);
    const Bytes desired = random_bytes(rng, 64);
    Md4Digest digest = md4(desired.data(), desired.size());
    digest[10] ^= 1;  // agrees on the first 4 bytes only
    Bytes list = list_header(64, 1);
    add_entry(list, rollsum_compute(desired.data(), 64).value(), digest);
    EXPECT_EQ(fast_delta(list, desired, true), (Bytes{0xD1, 0xFF, 0xD1, 0xFF, 0x04, 0xF9, 0, 0, 64, 0}));
    EXPECT_EQ(fast_delta(list, desired, false).size(), 5 + 1 + 64 + 1u);
    check(desired, list, desired, true, "quick", false);
    check(desired, list, desired, false, "full", false);
}

// A block that starts past 2 GiB in the old file can only be copied with
// command 255 (8-byte position).
TEST(DeltaScan, CopyFromPastTwoGigabytes) {
    const Bytes desired = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
    Bytes list = list_header(9999999, 300);
    for (std::uint32_t k = 1; k < 300; ++k) add_entry(list, k, Md4Digest{});
    add_entry(list, rollsum_compute(desired.data(), desired.size()).value(), md4(desired.data(), desired.size()));
    const Bytes want = {0xD1, 0xFF, 0xD1, 0xFF, 0x04, 0xFF, 0, 0, 0, 0, 0xB2, 0x37, 0xC6, 0x55, 0, 0, 0, 10, 0x00};
    EXPECT_EQ(fast_delta(list, desired, false), want);  // 299 * 9,999,999 = 2,989,999,701 = B237C655
    EXPECT_EQ(model_delta(list, desired, false), want);
}

// Random edits of random old files, over block sizes from 1 to 4,096.
TEST(DeltaScan, EqualsWalkOnEditedFiles) {
    std::mt19937 rng(3);
    for (int round = 0; round < 400; ++round) {
        const std::size_t bs = std::vector<std::size_t>{1, 2, 3, 7, 16, 64, 100, 256, 1024, 4096}[round % 10];
        const int alphabet = round % 4 == 0 ? 2 : 256;  // small alphabets repeat blocks
        Bytes old = random_bytes(rng, rng() % (bs * 12 + 50), alphabet);
        if (round % 5 == 0 && old.size() >= 2 * bs)  // repeated blocks
            std::copy(old.begin(), old.begin() + bs, old.begin() + bs);
        Bytes desired = old;
        const int edits = rng() % 6;
        for (int e = 0; e < edits && !desired.empty(); ++e) {
            const std::size_t at = rng() % desired.size();
            switch (rng() % 4) {
            case 0: desired.insert(desired.begin() + at, rng() % 300 + 1, static_cast<std::uint8_t>(rng())); break;
            case 1: desired.erase(desired.begin() + at, desired.begin() + std::min(desired.size(), at + rng() % 300)); break;
            case 2: desired[at] ^= 0x5A; break;
            case 3: {  // move a stretch to the front
                const std::size_t n = std::min(desired.size() - at, static_cast<std::size_t>(rng() % (3 * bs + 1)));
                Bytes moved(desired.begin() + at, desired.begin() + at + n);
                desired.erase(desired.begin() + at, desired.begin() + at + n);
                desired.insert(desired.begin(), moved.begin(), moved.end());
                break;
            }
            }
        }
        const Bytes list = make_list(old, bs);
        check(old, list, desired, round % 3 == 0, "round " + std::to_string(round));
    }
}

TEST(DeltaScan, LargeBlocks) {
    std::mt19937 rng(4);
    const std::size_t bs = 3 << 20;
    Bytes old = random_bytes(rng, 2 * bs + 12345);
    Bytes desired(old.begin() + bs, old.end());
    desired.insert(desired.begin() + 1000, 'x');
    desired.insert(desired.end(), old.begin(), old.begin() + bs);
    const Bytes fast = fast_delta(make_list(old, bs), desired, false);
    EXPECT_EQ(delta_shape_fault(fast), "");
    EXPECT_TRUE(rebuilds(old, fast, desired));
    // COPY of block 1 (the desired file ends with it) after the DATA run.
    const std::uint8_t tail[] = {0xFB, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00};
    EXPECT_TRUE(std::equal(std::end(tail) - 8, std::end(tail), fast.end() - 8));
}

// 64-byte blocks of one rolling checksum: 0x80 everywhere, with the
// checksum-neutral change (+m, -2m, +m) at two places.
Bytes same_sum_block(std::uint32_t i) {
    Bytes b(64, 0x80);
    const std::size_t p1 = i % 20, p2 = 30 + (i / 1200) % 30;
    const int m1 = 1 + static_cast<int>((i / 20) % 60), m2 = 1 + static_cast<int>(i / 36000);
    b[p1] += m1; b[p1 + 1] -= 2 * m1; b[p1 + 2] += m1;
    b[p2] += m2; b[p2 + 1] -= 2 * m2; b[p2 + 2] += m2;
    return b;
}

TEST(DeltaScan, HundredThousandRowsOfOneChecksum) {
    const std::uint32_t n = 100000;
    Bytes old;
    for (std::uint32_t i = 0; i < n; ++i) {
        const Bytes b = same_sum_block(i);
        old.insert(old.end(), b.begin(), b.end());
    }
    const Bytes list = make_list(old, 64);
    ASSERT_EQ(rollsum_compute(old.data(), 64).value(), rollsum_compute(old.data() + 64 * 777, 64).value());
    Bytes desired;
    for (std::uint32_t i : {99999u, 5u, 6u, 7u, 50000u, 107000u /* not in the list */, 0u}) {
        const Bytes b = same_sum_block(i);
        desired.insert(desired.end(), b.begin(), b.end());
        desired.push_back(static_cast<std::uint8_t>(i));
    }
    check(old, list, desired, false, "one checksum");
    check(old, list, desired, true, "one checksum, quick", false);
}

TEST(DeltaScan, RepeatedWindowsThatNeverMatch) {
    // Zeros against a block of 0x80 bytes: every window has checksum 0.
    Bytes list = list_header(2048, 1);
    const Bytes block(2048, 0x80);
    ASSERT_EQ(rollsum_compute(block.data(), block.size()).value(), 0u);
    add_entry(list, 0, md4(block.data(), block.size()));
    Bytes zeros(40000, 0);
    zeros[20000] = 1;
    check(block, list, zeros, false, "zeros", false);

    // A zero tail shrinking under a large block of zeros.
    const Bytes big(8192, 0);
    const Bytes big_list = make_list(big, 8192);
    Bytes desired(20000, 0);
    desired[3] = 9;
    check(big, big_list, desired, false, "zero tail");

    // A period-3 pattern whose windows hit one checksum every third byte.
    Bytes pattern;
    for (int i = 0; i < 30000; ++i) pattern.push_back(static_cast<std::uint8_t>("abc"[i % 3]));
    Bytes plist = list_header(999, 1);
    add_entry(plist, rollsum_compute(pattern.data(), 999).value(), Md4Digest{});
    check(pattern, plist, pattern, false, "period 3", false);
}

// Bytes that repeat with a short period: every window of a phase is the
// same bytes, so the scan digests each phase once and skips the stretch
// once every phase has missed. Entries for some phases, with wrong digests
// (misses) or right ones (matches inside the stretch).
Bytes periodic(std::mt19937& rng, std::size_t period, std::size_t n) {
    const Bytes unit = random_bytes(rng, period);
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = unit[i % period];
    return b;
}

TEST(DeltaScan, PeriodicWindowsEqualWalk) {
    // right: the phase whose entry has the right digest; edge: one more
    // entry, with its right digest, for the window that ends with the first
    // byte after the stretch.
    struct Case { std::size_t period, bs; std::vector<std::size_t> phases; std::size_t right; bool edge; };
    constexpr std::size_t kNoRight = 999;
    const Case cases[] = {
        {2, 2048, {0}, kNoRight, false},           // "ab" against one entry
        {2, 2048, {0, 1}, kNoRight, false},        // and one for each phase
        {2, 64, {1}, kNoRight, true},
        {3, 999, {0, 1, 2}, kNoRight, true},
        {7, 100, {0, 3, 5}, kNoRight, false},
        {64, 256, {0, 17, 63}, kNoRight, true},
        {65, 300, {0, 1}, kNoRight, false},        // longer than the periods recognised
        {1, 128, {0}, kNoRight, true},
        {5, 5, {0, 1, 2, 3, 4}, kNoRight, false},  // windows as long as the period
        {4, 3, {0, 1}, kNoRight, true},            // and shorter
        {2, 2048, {0, 1}, 1, false},               // one phase matches
        {6, 600, {0, 2, 4}, 4, true},
        {8, 100, {0, 3}, 3, false},                // block size not a multiple of the period
        {8, 20, {0, 3}, 3, false},                 // a match less than a period before a repeat
        {12, 30, {0, 5, 9}, 9, true},
    };
    std::mt19937 rng(21);
    for (const auto& c : cases) {
        const std::string what = "period " + std::to_string(c.period) + ", block " + std::to_string(c.bs);
        Bytes desired = random_bytes(rng, 50);
        const Bytes body = periodic(rng, c.period, 20000 + c.period);
        desired.insert(desired.end(), body.begin(), body.end() - c.period);
        Bytes tail = random_bytes(rng, 70);
        tail[0] = static_cast<std::uint8_t>(body[body.size() - c.period] ^ 1);  // breaks the period
        desired.insert(desired.end(), tail.begin(), tail.end());
        Bytes list = list_header(static_cast<long>(c.bs), static_cast<long>(c.phases.size() + (c.edge ? 1 : 0)));
        for (std::size_t ph : c.phases) {
            const std::uint8_t* w = body.data() + ph;
            Md4Digest d = md4(w, c.bs);
            if (ph != c.right) d[3] ^= 0x40;
            add_entry(list, rollsum_compute(w, c.bs).value(), d);
        }
        if (c.edge) {
            const std::uint8_t* w = desired.data() + 50 + 20000 + 1 - c.bs;
            add_entry(list, rollsum_compute(w, c.bs).value(), md4(w, c.bs));
        }
        check(desired, list, desired, false, what, false);
        check(desired, list, desired, true, what + ", quick", false);
    }
    // A stretch that runs to the end of the file, every phase a miss, and
    // the file's last 40 bytes (a short last block) a match.
    for (std::size_t period : {1, 2, 5, 64}) {
        const Bytes desired = periodic(rng, period, 5000);
        Bytes list = list_header(100, static_cast<long>(period + 1));
        for (std::size_t ph = 0; ph < period; ++ph)
            add_entry(list, rollsum_compute(desired.data() + ph, 100).value(), Md4Digest{});
        const std::uint8_t* last = desired.data() + desired.size() - 40;
        add_entry(list, rollsum_compute(last, 40).value(), md4(last, 40));
        check(desired, list, desired, false, "to the end, period " + std::to_string(period), false);
    }
    // A poisoned list: one entry for every phase of a period longer than
    // the short-period checks look back, each with the right checksum and
    // a wrong digest (or, for one phase, the right digest), so every
    // position has rows and asks for its window's digest.
    struct Poisoned { std::size_t period, bs, right; };
    for (const Poisoned& c : {Poisoned{65, 300, kNoRight}, Poisoned{65, 4096, kNoRight}, Poisoned{65, 64, kNoRight},
                              Poisoned{130, 1000, 77}, Poisoned{1000, 700, kNoRight}, Poisoned{5000, 100, kNoRight}}) {
        const std::string what = "every phase of period " + std::to_string(c.period) + ", block " + std::to_string(c.bs);
        Bytes desired = random_bytes(rng, 30);
        const Bytes body = periodic(rng, c.period, 20000 + c.period);
        desired.insert(desired.end(), body.begin(), body.end());
        const Bytes tail = random_bytes(rng, 50);
        desired.insert(desired.end(), tail.begin(), tail.end());
        Bytes list = list_header(static_cast<long>(c.bs), static_cast<long>(c.period));
        for (std::size_t ph = 0; ph < c.period; ++ph) {
            const std::uint8_t* w = body.data() + ph;
            Md4Digest d = md4(w, c.bs);
            if (ph != c.right) d[7] ^= 0x10;
            add_entry(list, rollsum_compute(w, c.bs).value(), d);
        }
        check(desired, list, desired, false, what, false);
        check(desired, list, desired, true, what + ", quick", false);
    }
}

// Stretches of random periods (1 to 70) and lengths, broken by random
// bytes, against entries taken from windows of the file at random places,
// some with their right digests and some with a changed one.
TEST(DeltaScan, PeriodicStretchesEqualWalk) {
    std::mt19937 rng(22);
    for (int round = 0; round < 300; ++round) {
        const std::size_t bs = std::vector<std::size_t>{1, 2, 5, 16, 20, 33, 64, 100, 257, 1024}[round % 10];
        Bytes desired;
        while (desired.size() < 30000) {
            const std::size_t period = 1 + rng() % 70;
            const Bytes s = periodic(rng, period, rng() % (3 * bs + 200));
            desired.insert(desired.end(), s.begin(), s.end());
            const Bytes noise = random_bytes(rng, rng() % 4, round % 3 == 0 ? 2 : 256);
            desired.insert(desired.end(), noise.begin(), noise.end());
        }
        const std::size_t n = 1 + rng() % 12;
        Bytes list = list_header(static_cast<long>(bs), static_cast<long>(n));
        const std::size_t near = rng() % (desired.size() - bs - 200);  // entries close together: phases of one stretch
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t at = k % 2 == 0 ? near + rng() % 200 : rng() % (desired.size() - bs);
            Md4Digest d = md4(desired.data() + at, bs);
            if (rng() % 2 == 0) d[0] ^= 1;
            add_entry(list, rollsum_compute(desired.data() + at, bs).value(), d);
        }
        check(desired, list, desired, round % 4 == 0, "round " + std::to_string(round), false);
    }
}

}  // namespace
}  // namespace vortlin
