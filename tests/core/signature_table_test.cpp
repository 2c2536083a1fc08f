// Signature list reading, the index sort, the hash table and the lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>

#include "core/signature_table.h"
#include "delta_reference.h"

namespace vortlin {
namespace {

using testing::add_entry;
using testing::Bytes;
using testing::list_header;

// Checks the reading of signature lists from the single number field up to the finished lookup.
// Lists are built in memory as a 132-byte header and 20-byte entries; the upper 16 bits of an
// entry's checksum are its key. rsync_indexsort orders the 1-based row numbers by key,
// make_hashtable notes where each key starts in that index, and SignatureTable must return the
// first matching row along it. The order among equal keys therefore decides the answers, so the
// sort is held to a step-by-step reference, and the lookups to a plain walk over the index.
bool free_int(const std::string& field, std::int32_t& v) {
    return read_free_int(reinterpret_cast<const std::uint8_t*>(field.data()), field.size(), v);
}

TEST(FreeInt, Fields) {
    struct Case { const char* field; bool ok; std::int32_t value; };
    // A number may follow blanks and one sign, and ends at a blank, a comma, a slash, a closing
    // parenthesis or the end of the field; another character right after the digits spoils it. The
    // least value is written as -2147483647 - 1 because 2147483648 is no 32-bit int literal.
    const Case cases[] = {
        {"   2048", true, 2048},   {"2048,xy", true, 2048},  {"2048   ", true, 2048},
        {" \t+17  ", true, 17},    {"-5     ", true, -5},    {"12/3456", true, 12},
        {"12)abc ", true, 12},     {"  0    ", true, 0},     {"-0", true, 0},
        {"2147483647", true, 2147483647}, {"-2147483648", true, -2147483647 - 1},
        {"       ", false, 0},     {"", false, 0},           {"20x8   ", false, 0},
        {"2.5    ", false, 0},     {"x12    ", false, 0},     {"+      ", false, 0},
        {"- 5    ", false, 0},     {",5     ", false, 0},     {"2147483648", false, 0},
        {"-2147483649", false, 0}, {"99999999999", false, 0},
    };
    for (const auto& c : cases) {
        // A value no case uses, to show that a failed read leaves v untouched.
        std::int32_t v = 12345;
        EXPECT_EQ(free_int(c.field, v), c.ok) << '"' << c.field << '"';
        EXPECT_EQ(v, c.ok ? c.value : 12345) << '"' << c.field << '"';
    }
}

Bytes with_fields(const std::string& bs, const std::string& count, std::size_t entries_bytes) {
    Bytes list(132 + entries_bytes, 0xEE);  // uninterpreted positions hold junk
    // Blanks 16 columns: 7 for the block size at 81 to 87 and 9 for the count at 88 to 96. A
    // shorter text is thus padded on the right; a block size longer than 7 characters would be
    // overwritten by the count.
    std::fill(list.begin() + 81, list.begin() + 97, ' ');
    std::copy(bs.begin(), bs.end(), list.begin() + 81);
    std::copy(count.begin(), count.end(), list.begin() + 88);
    return list;
}

TEST(SignatureHeader, Reading) {
    struct Case { const char* bs; const char* count; std::size_t extra; bool ok; };
    // `extra` is the number of bytes after the header. Three entries need 3 * 20 = 60 of them, so
    // 61 is enough and 59 is not. The largest count asks for 132 + 20 * 999999999 = 20000000112
    // bytes, more than 32 bits can hold.
    const Case cases[] = {
        {"   2048", "        0", 0, true},
        {"2048,ab", "2        ", 40, true},
        {"      1", "        3", 61, true},     // bytes after the entries are not read
        {"      1", "        3", 59, false},    // shorter than 132 + 20 N
        {"      0", "        0", 0, false},     // block size below 1
        {"     -4", "        0", 0, false},
        {"   2048", "       -1", 0, false},     // negative count
        {"       ", "        0", 0, false},
        {"   20x8", "        0", 0, false},
        {"   2048", "  1.5    ", 40, false},
        {"9999999", "999999999", 0, false},     // the count promises more than there is
    };
    for (const auto& c : cases) {
        const Bytes list = with_fields(c.bs, c.count, c.extra);
        SignatureHeader h;
        EXPECT_EQ(read_signature_header(list.data(), list.size(), h), c.ok) << c.bs << "|" << c.count;
    }
    const Bytes list = with_fields("   2048", "        0", 0);
    SignatureHeader h;
    // One byte short of a whole header, though both number fields lie within the 131 bytes.
    EXPECT_FALSE(read_signature_header(list.data(), 131, h));
    EXPECT_FALSE(read_signature_header(nullptr, 0, h));
    ASSERT_TRUE(read_signature_header(list.data(), list.size(), h));
    EXPECT_EQ(h.block_size, 2048);
    EXPECT_EQ(h.count, 0);
}

Bytes entries_with_keys(const std::vector<std::uint32_t>& keys) {
    Bytes e;
    // The low half of the checksum and the digest are zero, so entries differ in nothing but their
    // key. The shift keeps just the low 16 bits of k, so keys must be below 65536.
    for (std::uint32_t k : keys) add_entry(e, k << 16, Md4Digest{});
    return e;
}

std::vector<std::uint32_t> sorted_index(const std::vector<std::uint32_t>& keys) {
    const Bytes e = entries_with_keys(keys);
    // The extra slot keeps index.data() a real address for an empty list, and the filler 0xDEAD
    // shows up in the comparison if the sort leaves a slot unwritten.
    std::vector<std::uint32_t> index(keys.size() + 1, 0xDEAD);
    rsync_indexsort(e.data(), index.data(), static_cast<std::uint32_t>(keys.size()));
    index.resize(keys.size());
    return index;
}

TEST(IndexSort, KnownOrders) {
    struct Case { std::vector<std::uint32_t> keys, index; };
    // The index lists rows counted from 1: for keys {2, 3, 1} the smallest is in row 3, giving {3,
    // 1, 2}. Equal keys need not stay in row order. In the last case ordering the first, middle
    // and last keys moves row 6 to the front and row 3 to the end, and rows 2 and 4 follow row 6,
    // giving {6, 2, 4, 1, 5, 3}.
    const Case cases[] = {
        {{}, {}},
        {{5}, {1}},
        {{9, 4}, {2, 1}},
        {{4, 9}, {1, 2}},
        {{3, 2, 1}, {3, 2, 1}},
        {{2, 3, 1}, {3, 1, 2}},
        {{7, 3, 7, 1, 7}, {4, 2, 1, 3, 5}},
        {{6, 6, 6, 6, 6, 6, 6}, {1, 2, 3, 4, 5, 6, 7}},
        {{2, 1, 2, 1, 2, 1}, {6, 2, 4, 1, 5, 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(sorted_index(c.keys), c.index);
}

// The exact steps with no bound on their work, as the index was always
// sorted: the reference for every list that stays within the bound.
std::vector<std::uint32_t> exact_steps(const std::vector<std::uint32_t>& keys) {
    const auto n = static_cast<std::int64_t>(keys.size());
    std::vector<std::uint32_t> index(keys.size());
    for (std::size_t j = 0; j < keys.size(); ++j) index[j] = static_cast<std::uint32_t>(j + 1);
    // Positions and rows both count from 1, hence the two subtractions.
    auto key = [&](std::int64_t pos) { return keys[index[pos - 1] - 1]; };
    auto swap = [&](std::int64_t x, std::int64_t y) { std::swap(index[x - 1], index[y - 1]); };
    std::int64_t first = 1, last = n, middle = 1;
    std::uint32_t pivot = 0;
    // Puts the first, middle and last keys of the range in order and takes the middle one as
    // pivot. A range of up to three entries is fully sorted by this alone, which is why such
    // ranges are never partitioned.
    auto three = [&] {
        middle = (first + last) / 2;
        // With two entries middle equals first, so one comparison does it. The pivot keeps its old
        // value, which is harmless as no partition follows.
        if (last == first + 1) {
            if (key(first) > key(last)) swap(first, last);
            return;
        }
        if (key(first) > key(middle)) {
            // Here middle < first <= last, so one swap orders the three. Otherwise first is the
            // largest and goes to the end, and the other two are compared again.
            if (key(first) <= key(last)) swap(first, middle);
            else {
                swap(first, last);
                if (key(first) > key(middle)) swap(first, middle);
            }
        } else if (key(middle) > key(last)) {
            swap(middle, last);
            if (key(first) > key(middle)) swap(first, middle);
        }
        pivot = key(middle);
    };
    // Must come before three(), which would read position 1 of an empty index.
    if (n == 0) return index;
    three();
    if (n <= 3) return index;
    std::vector<std::int64_t> stack;
    for (;;) {
        // Each pass expects three() to have run on first..last, since it relies on the middle and
        // pivot set there.
        std::int64_t i = first, j = last;
        // Both scans step over keys equal to the pivot. With one key they cross the whole range
        // and the split falls in the middle; with two mixed keys one scan can stop near an end, so
        // a pass takes off just a few entries. That is what makes few keys quadratic.
        for (;;) {
            while (key(i) <= pivot && i < last) ++i;
            while (key(j) >= pivot && j > first) --j;
            if (j <= i) break;
            swap(i, j);
            ++i;
            --j;
        }
        // Moves the pivot to its final position and leaves that in j: no larger key is before it
        // and no smaller one after. If the scans met to the right of middle the pivot moves up to
        // j, if they met to the left it moves down to i, and if they passed it on both sides it
        // stays.
        if (i > middle) {
            if (j > middle) swap(j, middle);
            else j = middle;
        } else {
            swap(i, middle);
            j = i;
        }
        // The larger side waits on the stack and the smaller is done next, so each pending range
        // at least halves what is left to split and the stack stays logarithmic in n.
        if (last - j > j - first) {
            stack.insert(stack.end(), {j + 1, last});
            last = j - 1;
        } else {
            stack.insert(stack.end(), {first, j - 1});
            first = j + 1;
        }
        bool partition = false;
        // The side taken next may be empty, when the pivot ended at the edge of the range.
        if (last >= first) {
            three();
            partition = last - first + 1 > 3;
        }
        // Takes waiting ranges until one has more than three entries; the shorter ones are
        // finished by three() itself. An empty stack means the whole index is sorted.
        while (!partition) {
            if (stack.empty()) return index;
            // Pairs were pushed as first, last, so they come off in reverse.
            last = stack.back();
            stack.pop_back();
            first = stack.back();
            stack.pop_back();
            if (last < first) continue;
            three();
            partition = last - first + 1 > 3;
        }
    }
}

std::vector<std::uint32_t> by_key_then_row(const std::vector<std::uint32_t>& keys) {
    std::vector<std::uint32_t> index(keys.size());
    for (std::size_t j = 0; j < keys.size(); ++j) index[j] = static_cast<std::uint32_t>(j + 1);
    // The rows start in ascending order and a stable sort keeps that order among equal keys, so
    // the key alone is enough to compare.
    std::stable_sort(index.begin(), index.end(),
                     [&](std::uint32_t x, std::uint32_t y) { return keys[x - 1] < keys[y - 1]; });
    return index;
}

// Lists with few distinct keys (two kinds of block, as in disk images) make
// the exact steps quadratic: such a list is ordered by key, then row, and
// finishes (a hang here fails by the test's timeout). Every other list
// keeps the exact order, on which the choice among identical blocks in
// today's deltas depends.
TEST(IndexSort, FewKeysOrderedByKeyThenRow) {
    enum class Want { exact, key_then_row };
    // `keys` is the number of distinct values drawn from; `shape` is 0 for the order drawn, 1 for
    // ascending and 2 for descending.
    struct Case { const char* what; std::uint32_t n; std::uint32_t keys; int shape; Want want; };
    const Case cases[] = {
        {"random keys", 1000000, 65536, 0, Want::exact},
        {"random keys", 100000, 65536, 0, Want::exact},
        {"random keys, sorted", 200000, 65536, 1, Want::exact},
        {"random keys, reversed", 200000, 65536, 2, Want::exact},
        {"one key", 1000000, 1, 0, Want::exact},
        {"256 keys", 100000, 256, 0, Want::exact},
        {"3 keys", 3000, 3, 0, Want::exact},      // quadratic, but small
        {"2 keys", 8000, 2, 0, Want::exact},
        {"2 keys", 1000000, 2, 0, Want::key_then_row},
        {"7 keys", 1000000, 7, 0, Want::key_then_row},
        {"2 keys", 160000, 2, 0, Want::key_then_row},
        {"2 keys, sorted", 1000000, 2, 1, Want::exact},  // the pivots split evenly
        {"16 keys", 200000, 16, 0, Want::key_then_row},
    };
    std::mt19937 rng(12);
    for (const auto& c : cases) {
        std::vector<std::uint32_t> keys(c.n);
        for (auto& k : keys) k = rng() % c.keys;
        if (c.shape == 1) std::sort(keys.begin(), keys.end());
        // Sorting through reverse iterators leaves the keys in descending order.
        if (c.shape == 2) std::sort(keys.rbegin(), keys.rend());
        const std::vector<std::uint32_t> index = sorted_index(keys);
        const std::vector<std::uint32_t> want = c.want == Want::exact ? exact_steps(keys) : by_key_then_row(keys);
        EXPECT_TRUE(index == want) << c.what << ", " << c.n << " entries";
        // The same order with the keys copied to a scratch array first.
        const Bytes e = entries_with_keys(keys);
        std::vector<std::uint32_t> again(c.n);
        // Two bytes for each entry, the size of one 16-bit key.
        std::vector<std::uint8_t> scratch(2 * std::size_t{c.n});
        rsync_indexsort(e.data(), again.data(), c.n, scratch.data());
        EXPECT_TRUE(again == want) << c.what << ", " << c.n << " entries, keys in scratch";
    }
}

TEST(IndexSort, HashTableOfKnownCase) {
    const Bytes e = entries_with_keys({7, 3, 7, 1, 7});
    std::uint32_t index[5];
    rsync_indexsort(e.data(), index, 5);
    std::vector<std::uint32_t> slots(65536, 0);
    make_hashtable(e.data(), index, 5, slots.data());
    for (std::uint32_t k = 0; k < 65536; ++k) {
        // A slot holds a position in the index, counted from 1, and not a row; 0 means no entry
        // has that key. The index here is {4, 2, 1, 3, 5}: key 1 is at position 1 (row 4), key 3
        // at position 2, and the three 7s begin at position 3.
        const std::uint32_t want = k == 1 ? 1 : k == 3 ? 2 : k == 7 ? 3 : 0;
        ASSERT_EQ(slots[k], want) << k;
    }
}

TEST(IndexSort, OrdersEveryShape) {
    std::mt19937 rng(11);
    for (int round = 0; round < 3000; ++round) {
        const std::size_t n = rng() % (round < 2000 ? 40 : 3000);
        // Every third round draws from at most three keys, so ties are frequent; the others may
        // use up to the full 16-bit range.
        const std::uint32_t range = 1 + rng() % (round % 3 == 0 ? 3 : 65536);
        std::vector<std::uint32_t> keys(n);
        for (auto& k : keys) k = rng() % range;
        if (round % 7 == 0) std::sort(keys.begin(), keys.end());
        // Where both conditions hold, as in rounds 0 and 77, this sort comes last and the keys end
        // up descending.
        if (round % 11 == 0) std::sort(keys.rbegin(), keys.rend());
        const std::vector<std::uint32_t> index = sorted_index(keys);
        std::vector<std::uint32_t> seen(index);
        std::sort(seen.begin(), seen.end());
        // Sorted, the index must read 1 to n: no row lost and none repeated.
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(seen[i], i + 1);
        // Only the keys are compared, so either order among equal keys passes.
        for (std::size_t i = 1; i < n; ++i) ASSERT_LE(keys[index[i - 1] - 1], keys[index[i] - 1]);
    }
}

// The table's answer is the first row along the sorted index whose
// checksum and digest agree: compare with a walk over the index.
TEST(SignatureTable, FindsFirstRowAlongIndex) {
    std::mt19937 rng(5);
    for (int round = 0; round < 300; ++round) {
        // A quick table compares the first 4 digest bytes instead of all 16, so rows that differ
        // only in byte 15 count as equal and the earlier one along the index wins.
        const bool quick = round % 2 == 1;
        const std::uint32_t n = rng() % 400;
        Bytes list = list_header(64, n);
        std::vector<std::uint32_t> sums;
        std::vector<Md4Digest> digests;
        for (std::uint32_t i = 0; i < n; ++i) {
            // Few keys, few checksums per key, few digests: many ties.
            const std::uint32_t s = ((rng() % 4) << 16 | (rng() % 3)) ^ (round % 5 == 0 ? 0xFFFF0000u : 0);
            Md4Digest d{};
            d[0] = static_cast<std::uint8_t>(rng() % 3);
            d[15] = static_cast<std::uint8_t>(rng() % 2);
            add_entry(list, s, d);
            sums.push_back(s);
            digests.push_back(d);
        }
        SignatureTable table;
        ASSERT_EQ(table.build(list.data(), list.size(), quick), SignatureTable::Status::ok);
        // The index is sorted again apart from the table, so the expected row does not come from
        // the code under test alone. The extra slot serves n = 0.
        std::vector<std::uint32_t> index(n + 1);
        rsync_indexsort(list.data() + 132, index.data(), n);
        for (std::uint32_t s : sums) {
            // The six probes are the 3 * 2 digests the rows can have. Some may not occur for this
            // checksum; want then stays 0, which find() must return as well.
            for (int probe = 0; probe < 6; ++probe) {
                Md4Digest d{};
                d[0] = static_cast<std::uint8_t>(probe % 3);
                d[15] = static_cast<std::uint8_t>(probe / 3);
                std::uint32_t want = 0;
                for (std::uint32_t j = 0; j < n && want == 0; ++j) {
                    const std::uint32_t r = index[j];
                    if (sums[r - 1] == s && std::memcmp(digests[r - 1].data(), d.data(), quick ? 4 : 16) == 0)
                        want = r;
                }
                const CandidateRange c = table.candidates(s);
                // The checksum was taken from the list, so it has candidates even where no digest
                // fits.
                ASSERT_FALSE(c.empty());
                ASSERT_EQ(table.find(c, d), want);
            }
        }
        // Key 0x1234 is never in the list: the rows use keys 0 to 3, or 0xFFFC to 0xFFFF in rounds
        // where the upper half is flipped.
        EXPECT_TRUE(table.candidates(0x12345678u).empty());
    }
}

// Lists large enough for the index sort to run beside the rows' own sort,
// and one whose keys, too many to copy beside the table within the delta's
// memory bound, are sorted in the rows' own memory first: rows of
// identical blocks (few checksums, few digests) still resolve to the first
// along the index.
TEST(SignatureTable, FirstAlongIndexInLargeLists) {
    struct Case {
        std::uint32_t n;
        std::int32_t block_size;
        bool quick;
        std::uint32_t keys;
    };
    // With 300 keys and 3 low halves there are 900 checksums for 40000 rows, about 44 rows to
    // each, so nearly every lookup has to choose among ties.
    const Case cases[] = {{40000, 64, false, 300}, {40000, 64, true, 300}, {6300000, 1, false, 65536}};
    std::mt19937 rng(6);
    for (const auto& c : cases) {
        const std::uint32_t n = c.n;
        const bool quick = c.quick;
        Bytes list = list_header(c.block_size, n);
        list.reserve(132 + 20 * std::size_t{n});
        std::vector<std::uint32_t> sums;
        std::vector<std::uint8_t> kinds;  // digest byte 0 (0 to 2) + 3 * digest byte 15 (0 or 1)
        sums.reserve(n);
        kinds.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t s = (rng() % c.keys) << 16 | (rng() % 3);
            const auto kind = static_cast<std::uint8_t>(rng() % 6);
            Md4Digest d{};
            d[0] = kind % 3;
            d[15] = kind / 3;
            add_entry(list, s, d);
            sums.push_back(s);
            kinds.push_back(kind);
        }
        SignatureTable table;
        ASSERT_EQ(table.build(list.data(), list.size(), quick), SignatureTable::Status::ok);
        std::vector<std::uint32_t> index(n);
        rsync_indexsort(list.data() + 132, index.data(), n);
        // Frees the list before the lookups, so the table must answer them from its own memory.
        list = Bytes();
        // The first row along the index for each (checksum, compared bytes).
        auto group = [quick](std::uint32_t s, int kind) {
            // Numbers each combination of key, low half, digest byte 0 and byte 15 without gaps: 3
            // * 3 * 2 = 18 for each key, the size of `first`. Checksum 0x00020001 with kind 5
            // gives ((2 * 3 + 1) * 3 + 2) * 2 + 1 = 47. In quick mode byte 15 is left out and the
            // result is 46, so rows differing only there share a group.
            return (((s >> 16) * 3 + (s & 0xFFFF)) * 3 + kind % 3) * 2 + (quick ? 0 : kind / 3);
        };
        std::vector<std::uint32_t> first(std::size_t{c.keys} * 18, 0);
        for (std::uint32_t j = 0; j < n; ++j) {
            const std::uint32_t r = index[j];
            std::uint32_t& f = first[group(sums[r - 1], kinds[r - 1])];
            // Rows count from 1, so 0 marks a group not met yet and just the first row along the
            // index is kept.
            if (f == 0) f = r;
        }
        // Samples 5000 entries spread over the list: a step of 8 for 40000 entries and of 1260 for
        // 6300000.
        for (std::uint32_t i = 0; i < n; i += n / 5000) {
            for (int probe = 0; probe < 6; ++probe) {
                Md4Digest d{};
                d[0] = static_cast<std::uint8_t>(probe % 3);
                d[15] = static_cast<std::uint8_t>(probe / 3);
                ASSERT_EQ(table.find(table.candidates(sums[i]), d), first[group(sums[i], probe)])
                    << "entry " << i << ", probe " << probe << (quick ? ", quick" : "") << ", " << n << " entries";
            }
        }
    }
}

TEST(SignatureTable, EmptyListAndRefusedMemory) {
    const Bytes list = list_header(2048, 0);
    SignatureTable table;
    ASSERT_EQ(table.build(list.data(), list.size(), false), SignatureTable::Status::ok);
    EXPECT_EQ(table.count(), 0u);
    EXPECT_EQ(table.block_size(), 2048);
    EXPECT_TRUE(table.candidates(0).empty());
    EXPECT_TRUE(table.candidates(0xFFFFFFFFu).empty());

    // The highest checksum there is, so its key 0xFFFF falls in the last of the 65536 slots.
    Bytes one = list_header(16, 1);
    add_entry(one, 0xFFFFFFFFu, Md4Digest{});
    // The same table goes through the three refusals and is then built successfully, so a failed
    // build must leave it fit for another.
    for (long refuse = 1; refuse <= 3; ++refuse) {
        set_alloc_failure(refuse);
        EXPECT_EQ(table.build(one.data(), one.size(), false), SignatureTable::Status::no_memory) << refuse;
        // Lifts the refusal before anything else allocates; the successful build after the loop
        // depends on it.
        set_alloc_failure(0);
    }
    ASSERT_EQ(table.build(one.data(), one.size(), false), SignatureTable::Status::ok);
    EXPECT_EQ(table.find(table.candidates(0xFFFFFFFFu), Md4Digest{}), 1u);
    // A block size of 0 is below the least allowed, so the header itself is turned down although
    // the list has its full length.
    Bytes bad = list_header(0, 0);
    EXPECT_EQ(table.build(bad.data(), bad.size(), false), SignatureTable::Status::unreadable);
}

}  // namespace
}  // namespace vortlin
