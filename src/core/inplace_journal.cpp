// The journal slot: laid out and read back, its digest checked.
#include "core/inplace_journal.h"

#include <cstring>

namespace vortlin {
namespace {

// Turns one journal step into a self-checking byte slot and back. The writer appends the fields in
// order, fills in the total length once it is known, then appends an MD4 over all of it. The
// reader checks magic, length and digest before it parses a field, so both functions must agree on
// offsets and widths.
constexpr std::uint8_t kMagic[8] = {'V', 'T', 'L', 'J', 'R', 'N', 'L', '1'};

// Appends the low `width` bytes of `v`, high byte first: 0x0102 at width 4 gives 00 00 01 02.
// Higher bits are dropped.
void put(std::vector<std::uint8_t>& out, std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reads without a bounds check, so the caller must first know that `width` bytes are there.
std::uint64_t get(const std::uint8_t* p, int width) {
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

std::vector<std::uint8_t> journal_slot(const JournalStep& step) {
    std::vector<std::uint8_t> out(kMagic, kMagic + 8);
    out.reserve(kJournalHeadSize + step.records.size() * kJournalRecordHead + step.bytes.size() + 16);
    put(out, 0, 8);  // the length, filled in below
    put(out, step.number, 8);
    out.insert(out.end(), step.id.result_md4.begin(), step.id.result_md4.end());
    out.insert(out.end(), step.id.delta_md4.begin(), step.id.delta_md4.end());
    put(out, step.id.delta_size, 8);
    put(out, step.id.old_size, 8);
    put(out, step.id.new_size, 8);
    put(out, step.done, 8);
    out.push_back(step.last ? 1 : 0);
    put(out, step.records.size(), 4);
    for (const JournalRecord& r : step.records) {
        put(out, r.position, 8);
        put(out, r.length, 4);
        out.push_back(r.zeros ? 1 : 0);
        if (!r.zeros) out.insert(out.end(), step.bytes.begin() + static_cast<long>(r.data),
                                 step.bytes.begin() + static_cast<long>(r.data + r.length));
    }
    // The 16 counts the digest not yet appended: a step without records gives 93 + 16 = 109. The
    // length must be in place before hashing, since the digest covers it.
    const std::uint64_t len = out.size() + 16;
    for (int i = 0; i < 8; ++i) out[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(len >> (8 * (7 - i)));
    const Md4Digest d = md4(out.data(), out.size());
    out.insert(out.end(), d.begin(), d.end());
    return out;
}

bool read_journal_slot(const std::uint8_t* data, std::size_t len, JournalStep& step) {
    if (len < kJournalHeadSize + 16 || std::memcmp(data, kMagic, 8) != 0) return false;
    const std::uint64_t slot = get(data + 8, 8);
    // The lower bound keeps the fixed-offset reads below inside the hashed part; `slot > len`
    // keeps the digest inside `data`. Bytes after the slot are ignored.
    if (slot < kJournalHeadSize + 16 || slot > len || slot > kJournalSlotSize) return false;
    const auto n = static_cast<std::size_t>(slot);
    const Md4Digest d = md4(data, n - 16);
    if (std::memcmp(d.data(), data + n - 16, 16) != 0) return false;
    step = JournalStep{};
    step.number = get(data + 16, 8);
    std::memcpy(step.id.result_md4.data(), data + 24, 16);
    std::memcpy(step.id.delta_md4.data(), data + 40, 16);
    step.id.delta_size = get(data + 56, 8);
    step.id.old_size = get(data + 64, 8);
    step.id.new_size = get(data + 72, 8);
    step.done = get(data + 80, 8);
    step.last = data[88] == 1;
    const std::uint64_t count = get(data + 89, 4);
    std::size_t at = kJournalHeadSize;
    for (std::uint64_t i = 0; i < count; ++i) {
        // `at` never passes n - 16, so the subtraction in the length check below cannot wrap.
        if (at + kJournalRecordHead > n - 16) return false;
        JournalRecord r;
        r.position = get(data + at, 8);
        r.length = static_cast<std::uint32_t>(get(data + at + 8, 4));
        r.zeros = data[at + 12] == 1;
        at += kJournalRecordHead;
        if (!r.zeros) {
            if (r.length > n - 16 - at) return false;
            // Offsets are rebuilt from the bytes gathered so far: records of 5 and 3 bytes get 0
            // and 5.
            r.data = step.bytes.size();
            step.bytes.insert(step.bytes.end(), data + at, data + at + r.length);
            at += r.length;
        }
        step.records.push_back(r);
    }
    // Bytes left over after the last record also reject the slot; `step` is already filled by
    // then.
    return at == n - 16;
}

}  // namespace vortlin
