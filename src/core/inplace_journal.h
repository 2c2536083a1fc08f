// The journal of a patch in place: a small file beside the patched file
// (its name with ".vortlin-journal" added) that says which patch is under
// way and carries each step's writes before they are made, so that a run
// killed at any moment is finished by running the same patch again.
//
// The file holds two slots, written in turn (step k in slot k mod 2, at
// offset 0 or kJournalSlotSize); a slot that was cut short fails its
// digest and the other one, a step older, stands. Integers big-endian:
//   0   8  magic "VTLJRNL1"
//   8   8  the slot's length in bytes, digest included
//   16  8  step number, from 1
//   24 16  the result's MD4 (the digest the patch was asked for)
//   40 16  the delta's MD4
//   56  8  the delta's size
//   64  8  the file's size before the patch
//   72  8  the result's size
//   80  8  done: the file holds the result's bytes [0, done) once this
//          slot's records are written
//   88  1  1 for the last step (the file's length is then set to the
//          result's size), else 0
//   89  4  record count N, then N records, each
//            position (8), length (4), kind (1: 0 bytes that follow,
//            1 zeros to be left as a hole, no bytes follow), the bytes
//   end 16 the MD4 of all the slot's bytes before it
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/md4.h"

namespace vortlin {

inline constexpr char kJournalSuffix[] = ".vortlin-journal";
// The most bytes and records one step carries.
inline constexpr std::size_t kJournalStepBytes = std::size_t{4} << 20;
inline constexpr std::size_t kJournalStepRecords = 4096;
inline constexpr std::size_t kJournalHeadSize = 93;
inline constexpr std::size_t kJournalRecordHead = 13;
inline constexpr std::uint64_t kJournalSlotSize =
    kJournalHeadSize + kJournalStepRecords * kJournalRecordHead + kJournalStepBytes + 16;

// Which patch a journal belongs to, and the file before it.
struct JournalIdentity {
    Md4Digest result_md4{};
    Md4Digest delta_md4{};
    std::uint64_t delta_size = 0;
    std::uint64_t old_size = 0;
    std::uint64_t new_size = 0;
    friend bool operator==(const JournalIdentity&, const JournalIdentity&) = default;
};

struct JournalRecord {
    std::uint64_t position = 0;
    std::uint32_t length = 0;
    bool zeros = false;
    std::size_t data = 0;  // for bytes: where they start in JournalStep::bytes
};

// One step: the writes it makes and how far the result is then written.
struct JournalStep {
    JournalIdentity id;
    std::uint64_t number = 0;
    std::uint64_t done = 0;
    bool last = false;
    std::vector<JournalRecord> records;
    std::vector<std::uint8_t> bytes;  // the records' bytes, in order
};

// The slot for `step` (its records and bytes within the bounds above).
// Throws std::bad_alloc.
std::vector<std::uint8_t> journal_slot(const JournalStep& step);

// Reads a slot from `data` (`len` bytes from a slot's start); false when
// it is not a whole slot with its digest right.
bool read_journal_slot(const std::uint8_t* data, std::size_t len, JournalStep& step);

}  // namespace vortlin
