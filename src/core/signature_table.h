// The delta generator's view of a signature list: the header fields, the
// sorted index of rows by lookup key, and the table that finds, for a
// window's rolling checksum and digest, the first matching row along that
// index.
//
// Row numbers count from 1 and are the entry numbers of the list; block K
// of the old file starts at offset (K - 1) * block size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/md4.h"
#include "platform/memory.h"

namespace vortlin {

// Reads a free-form integer from a field of `width` bytes: blanks and tabs
// are skipped, then an optional sign and decimal digits, ending at a blank,
// a tab, a comma, a slash, a closing parenthesis or the end of the field;
// whatever follows is not looked at. Returns false (value untouched) for a
// blank field, a field whose integer holds any other character or no
// digit, or a value outside the signed 32-bit range.
bool read_free_int(const std::uint8_t* field, std::size_t width, std::int32_t& value);

struct SignatureHeader {
    std::int32_t block_size = 0;  // >= 1
    std::int32_t count = 0;       // >= 0
};

// Reads the block size and the entry count from a list's 132-byte header.
// Returns false when either field is not an integer, the block size is
// below 1 or the count is negative.
bool read_signature_fields(const std::uint8_t* header, SignatureHeader& out);

// Reads the block size and the entry count of a list of `len` bytes.
// Returns false (the "error reading" case) when either field is not an
// integer, the block size is below 1, the count is negative, or the list is
// shorter than 132 + 20 * count bytes. Never reads past `len`.
bool read_signature_header(const std::uint8_t* list, std::size_t len, SignatureHeader& out);

// Lookup key of entry `row` (1-based) of the entries that start at
// `entries` (list + 132): its first two bytes, most significant first.
inline std::uint32_t entry_key(const std::uint8_t* entries, std::uint32_t row) {
    const std::uint8_t* e = entries + 20 * static_cast<std::size_t>(row - 1);
    return (static_cast<std::uint32_t>(e[0]) << 8) | e[1];
}

// RSYNC_INDEXSORT, the package's documented name for the table's sort.
// Fills index[0..n-1] with the row numbers 1..n ordered by lookup key, with
// the non-stable sort that decides which of several equal rows comes first:
// median-of-three pivots (INDQSORT3_RSYNC), a partition pass, the larger
// part pushed and the smaller continued (PUSHSORT_RSYNC / QPOPSORT_RSYNC).
// All keys equal leaves the index 1, 2, ..., n. Those steps are quadratic
// on lists with few distinct keys: a list on which they would partition
// more than max(8 n ceil(log2 n), 2^24) entries in all is ordered by
// (key, row number) instead, in O(n log n). Lists of random keys stay far
// inside that bound up to tens of millions of entries. `scratch`, when not
// null, is 2 n bytes the sort may overwrite: it copies the keys there and
// reads them from that small array instead of from the entries.
void rsync_indexsort(const std::uint8_t* entries, std::uint32_t* index, std::uint32_t n,
                     std::uint8_t* scratch = nullptr);

// MAKE_HASHTABLE, the package's documented name for filling the 65,536-slot
// table: slot k := the 1-based index position of the first row whose key
// is k, or 0. `slots` must hold 65,536 zeros on entry.
void make_hashtable(const std::uint8_t* entries, const std::uint32_t* index, std::uint32_t n,
                    std::uint32_t* slots);

// Rows with one rolling checksum: a range [first, last) of the table's
// ordered rows, empty when no row has the checksum.
struct CandidateRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    bool empty() const { return first == last; }
};

// The signature table ready for lookups. Rows are kept ordered by
// (rolling checksum, compared digest bytes, position in the sorted index),
// so the first row along the index whose checksum equals s and whose
// digest equals the window's is found by two binary searches, however many
// rows share a checksum. 24 bytes per row (plus 4 of index per row while
// building, and 2 of keys beside the rows for a list of up to block size +
// 6 Mi entries, inside them for a larger one),
// 256 KiB of start positions and two filters of 4 bytes per row (8 KiB to
// 4 MiB each).
class SignatureTable {
public:
    enum class Status { ok, unreadable, no_memory, read_failed };

    // Reads the list (see read_signature_header), sorts and orders it.
    // `quick` compares only the first 4 digest bytes. The list may be
    // released after this returns.
    Status build(const std::uint8_t* list, std::size_t len, bool quick) noexcept;

    // The same from a list read from `fd` at its current offset, straight
    // into the table: the 132-byte header is checked first, then exactly
    // the entries it announces are read (nothing after them), so a list
    // that never ends costs no more than its header allows. unreadable for
    // a bad header or fewer entries than announced; read_failed with the
    // errno in `error` for a read error.
    Status read(int fd, bool quick, int& error) noexcept;

    // Before build() or read(): the table serves a delta for in-place use
    // (see find_from). Rows with one checksum and digest are then ordered
    // by their position in the old file instead of along the index.
    void set_in_place(bool on) noexcept { in_place_ = on; }
    bool in_place() const { return in_place_; }

    std::int32_t block_size() const { return block_size_; }
    std::uint32_t count() const { return count_; }

    // Rows whose rolling checksum is s (cheap; no digest needed).
    CandidateRange candidates(std::uint32_t s) const {
        // Most windows of a file have no row: a filter answers them
        // without touching the rows (see filter_mask).
        const std::uint64_t h = filter_hash(s);
        const std::uint64_t m = filter_mask(h);
        if ((filter_.get()[h >> filter_shift_] & m) != m) return {};
        const std::uint32_t k = s >> 16;
        std::uint32_t lo = slots_.get()[k], hi = slots_.get()[k + 1];
        if (lo == hi) return {};
        return narrow(s, lo, hi);
    }

    // How many of the checksums values[0..n) from the first on the filter
    // alone shows to have no row (candidates() is empty for each of them).
    std::size_t filtered_out(const std::uint32_t* values, std::size_t n) const {
        const std::uint64_t* filter = filter_.get();
        const unsigned shift = filter_shift_;
        std::size_t i = 0;
        for (; i < n; ++i) {
            const std::uint64_t h = filter_hash(values[i]);
            const std::uint64_t m = filter_mask(h);
            if ((filter[h >> shift] & m) == m) break;
        }
        return i;
    }

    // The row number (1-based) of the first row along the sorted index in
    // `range` whose digest equals `digest` (all 16 bytes, or the first 4 in
    // quick mode), or 0 when none does.
    std::uint32_t find(CandidateRange range, const Md4Digest& digest) const;
    // For an in-place table: of the rows in `range` whose digest equals
    // `digest`, the one whose block starts at `offset` of the old file,
    // else the first that starts after it; 0 when every such row starts
    // before `offset` (or there is none).
    std::uint32_t find_from(CandidateRange range, const Md4Digest& digest, std::uint64_t offset) const;

private:
    struct Row {
        std::uint32_t checksum;
        std::uint8_t digest[16];
        std::uint32_t row;  // the row number; the index position while building
    };
    CandidateRange narrow(std::uint32_t s, std::uint32_t lo, std::uint32_t hi) const;

    // The filter: each row's checksum sets two bits of one 64-bit word, so
    // a window without a row costs one word's load, and one in a few
    // hundred gets past it (two bits of a word about 1/32 full). The word
    // is chosen by the hash's top bits, the two bits by bits of its middle
    // (bits 20 to 31), which depend on every low bit of the checksum.
    static std::uint64_t filter_hash(std::uint32_t s) { return s * 0x9E3779B97F4A7C15ull; }
    // A second filter of the same shape holds the first 4 digest bytes of
    // every row (the bytes every mode compares): a window whose checksum
    // many rows share, but whose digest none has, is then answered
    // without a binary search through them.
    static std::uint64_t prefix_hash(const std::uint8_t* digest) {
        std::uint32_t v;
        std::memcpy(&v, digest, 4);
        return (v ^ 0x5bd1e995u) * 0xC2B2AE3D27D4EB4Full;
    }
    bool prefix_filtered_out(const std::uint8_t* digest) const {
        const std::uint64_t h = prefix_hash(digest);
        const std::uint64_t m = filter_mask(h);
        return (prefix_filter_.get()[h >> filter_shift_] & m) != m;
    }
    static std::uint64_t filter_mask(std::uint64_t h) {
        return (std::uint64_t{1} << ((h >> 20) & 63)) | (std::uint64_t{1} << ((h >> 26) & 63));
    }
    void clear() noexcept;
    // Makes the table for header h; fill(entries, bytes) puts the list's
    // entries at `entries` and returns ok or the status that ends the build.
    template <class Fill>
    Status build_rows(const SignatureHeader& h, bool quick, Fill fill) noexcept;

    HeapPtr<Row> rows_;
    HeapPtr<std::uint32_t> slots_;  // 65,537 starts: rows of key k are [slots[k], slots[k+1])
    HeapPtr<std::uint64_t> filter_; // 2^(64 - filter_shift_) words, two bits set per row's checksum
    HeapPtr<std::uint64_t> prefix_filter_;  // as many words, two bits set per row's digest prefix
    unsigned filter_shift_ = 54;
    std::int32_t block_size_ = 0;
    std::uint32_t count_ = 0;
    std::size_t digest_bytes_ = 16;
    bool in_place_ = false;
};

}  // namespace vortlin
