// The journal slot of a patch in place: read back as written, past 4 GiB
// too; a slot cut short anywhere, or with any byte changed, is not taken.
#include <gtest/gtest.h>

#include "core/inplace_journal.h"

namespace vortlin {
namespace {

JournalStep sample() {
    JournalStep s;
    s.id.result_md4 = md4("result", 6);
    s.id.delta_md4 = md4("delta", 5);
    s.id.delta_size = 123456789;
    s.id.old_size = 5000000000;
    s.id.new_size = 5000012345;
    s.number = 7;
    s.done = 4400000000;
    s.last = true;
    s.bytes = {'a', 'b', 'c', 'd', 'e'};
    s.records.push_back({4300000000, 3, false, 0});
    s.records.push_back({4300000003, 1u << 30, true, 0});
    s.records.push_back({4399999998, 2, false, 3});
    return s;
}

TEST(InPlaceJournal, ASlotReadsBackAsWritten) {
    const JournalStep s = sample();
    const std::vector<std::uint8_t> slot = journal_slot(s);
    JournalStep r;
    ASSERT_TRUE(read_journal_slot(slot.data(), slot.size(), r));
    EXPECT_TRUE(r.id == s.id);
    EXPECT_EQ(r.number, s.number);
    EXPECT_EQ(r.done, s.done);
    EXPECT_EQ(r.last, s.last);
    ASSERT_EQ(r.records.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.records[i].position, s.records[i].position);
        EXPECT_EQ(r.records[i].length, s.records[i].length);
        EXPECT_EQ(r.records[i].zeros, s.records[i].zeros);
    }
    EXPECT_EQ(r.bytes, s.bytes);
    // Read from a buffer longer than the slot (the rest of the journal).
    std::vector<std::uint8_t> longer = slot;
    longer.resize(slot.size() + 1000, 0xEE);
    EXPECT_TRUE(read_journal_slot(longer.data(), longer.size(), r));
}

TEST(InPlaceJournal, ACutOrChangedSlotIsNotTaken) {
    const std::vector<std::uint8_t> slot = journal_slot(sample());
    JournalStep r;
    for (std::size_t len = 0; len < slot.size(); ++len)
        EXPECT_FALSE(read_journal_slot(slot.data(), len, r)) << "cut to " << len;
    for (std::size_t i = 0; i < slot.size(); ++i) {
        std::vector<std::uint8_t> bad = slot;
        bad[i] ^= 0x10;
        EXPECT_FALSE(read_journal_slot(bad.data(), bad.size(), r)) << "byte " << i;
    }
}

}  // namespace
}  // namespace vortlin
