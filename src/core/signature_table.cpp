// Signature list reading, the index sort, the hash table and the lookup
// table of the delta generator.
#include "core/signature_table.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/processors.h"
#include "core/signature_format.h"
#include "platform/platform.h"

namespace vortlin {

bool read_free_int(const std::uint8_t* field, std::size_t width, std::int32_t& value) {
    std::size_t i = 0;
    while (i < width && (field[i] == ' ' || field[i] == '\t')) ++i;
    if (i == width) return false;
    bool negative = false;
    if (field[i] == '+' || field[i] == '-') {
        negative = field[i] == '-';
        ++i;
    }
    // |value| <= 2^31 as a 64-bit magnitude; a field of width w holds at
    // most w digits, so the magnitude is checked as it grows.
    std::int64_t magnitude = 0;
    std::size_t digits = 0;
    for (; i < width; ++i) {
        const std::uint8_t c = field[i];
        if (c == ' ' || c == '\t' || c == ',' || c == '/' || c == ')') break;
        if (c < '0' || c > '9') return false;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > 2147483648LL) return false;
        ++digits;
    }
    if (digits == 0) return false;
    if (!negative && magnitude > 2147483647LL) return false;
    value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
}

bool read_signature_fields(const std::uint8_t* header, SignatureHeader& out) {
    SignatureHeader h;
    if (!read_free_int(header + siglist::kBlockSizeOffset, siglist::kBlockSizeWidth, h.block_size)) return false;
    if (!read_free_int(header + siglist::kCountOffset, siglist::kCountWidth, h.count)) return false;
    if (h.block_size < 1 || h.count < 0) return false;
    out = h;
    return true;
}

bool read_signature_header(const std::uint8_t* list, std::size_t len, SignatureHeader& out) {
    if (list == nullptr || len < siglist::kHeaderSize) return false;
    SignatureHeader h;
    if (!read_signature_fields(list, h)) return false;
    const std::uint64_t need =
        siglist::kHeaderSize + siglist::kEntrySize * static_cast<std::uint64_t>(h.count);
    if (len < need) return false;
    out = h;
    return true;
}

namespace {

// The work the exact steps may take: the sizes of the ranges partitioned
// add up to about 1.1 n log2 n for a list of random keys (1.4 at 4 million
// entries, 2.6 at 16 million, where each key has hundreds of rows), but
// grow as n^2 / (5 k) for k distinct keys, because the partition skips keys
// equal to the pivot on both scans: a list of two kinds of block, as disk
// images give, would never finish. Lists that take more than 8 n
// ceil(log2 n), and more than 2^24 steps (a tenth of a second or so), are
// ordered by (key, row number) instead.
constexpr std::uint64_t kWorkPerEntryLog = 8;
constexpr std::uint64_t kWorkFloor = std::uint64_t{1} << 24;

std::uint64_t work_budget(std::uint32_t n) {
    std::uint64_t log2n = 0;
    while (log2n < 32 && (std::uint64_t{1} << log2n) < n) ++log2n;  // ceil(log2 n)
    return std::max(kWorkFloor, kWorkPerEntryLog * n * log2n);
}

// The sort works on 1-based index positions, as its steps are written.
// Row r's key is the two bytes at keys + stride * (r - 1), most
// significant first. Its steps carry the package's documented routine
// names, written in lower case (indqsort3_rsync is INDQSORT3_RSYNC, and so
// on): the median-of-three step, the swap of two index entries, and the
// push and pop of a range on the sort's own stack.
struct IndexSort {
    const std::uint8_t* keys;
    std::size_t stride;
    std::uint32_t* index;  // index[pos - 1]
    std::int64_t stack[500];
    int depth = 0;
    std::uint64_t budget = 0;  // partitioned range sizes left

    std::uint32_t key_of(std::uint32_t row) const {
        const std::uint8_t* k = keys + stride * (row - 1);
        return (static_cast<std::uint32_t>(k[0]) << 8) | k[1];
    }
    std::uint32_t key(std::int64_t pos) const { return key_of(index[pos - 1]); }
    void intswap_rsync(std::int64_t x, std::int64_t y) { std::swap(index[x - 1], index[y - 1]); }

    // Orders the entries at first, middle and last; the pivot is the key at
    // middle (unset for a range of two).
    void indqsort3_rsync(std::int64_t first, std::int64_t& middle, std::int64_t last, std::uint32_t& pivot) {
        middle = (first + last) / 2;
        if (last == first + 1) {
            if (key(first) > key(last)) intswap_rsync(first, last);
            return;
        }
        if (key(first) > key(middle)) {
            if (key(first) <= key(last)) {
                intswap_rsync(first, middle);
            } else {
                intswap_rsync(first, last);
                if (key(first) > key(middle)) intswap_rsync(first, middle);
            }
        } else if (key(middle) > key(last)) {
            intswap_rsync(middle, last);
            if (key(first) > key(middle)) intswap_rsync(first, middle);
        }
        pivot = key(middle);
    }

    void pushsort_rsync(std::int64_t first, std::int64_t last) {
        // Never more than 31 ranges deep (the larger part is always the one
        // pushed), far below the 250 the stack holds.
        if (depth + 2 > 500) return;
        stack[depth++] = first;
        stack[depth++] = last;
    }

    bool qpopsort_rsync(std::int64_t& first, std::int64_t& last) {
        if (depth <= 1) return false;
        last = stack[--depth];
        first = stack[--depth];
        return true;
    }

    // The exact steps; false, leaving the index some permutation, when
    // they would take more than `budget` partitioned entries.
    bool run(std::uint32_t n) {
        for (std::uint32_t j = 0; j < n; ++j) index[j] = j + 1;
        if (n == 0) return true;
        std::int64_t first = 1, last = n, middle = 1;
        std::uint32_t pivot = 0;
        indqsort3_rsync(first, middle, last, pivot);
        if (n <= 3) return true;
        for (;;) {
            const auto size = static_cast<std::uint64_t>(last - first + 1);
            if (size > budget) return false;
            budget -= size;
            // Partition first..last around the pivot entry at middle.
            std::int64_t i = first, j = last;
            for (;;) {
                while (key(i) <= pivot && i < last) ++i;
                while (key(j) >= pivot && j > first) --j;
                if (j > i) {
                    intswap_rsync(i, j);
                    ++i;
                    --j;
                    continue;
                }
                break;
            }
            if (i > middle) {
                if (j > middle) intswap_rsync(j, middle);
                else j = middle;
            } else {
                intswap_rsync(i, middle);
                j = i;
            }
            // Push the larger part, continue with the smaller.
            if (last - j > j - first) {
                pushsort_rsync(j + 1, last);
                last = j - 1;
            } else {
                pushsort_rsync(first, j - 1);
                first = j + 1;
            }
            bool partition = false;
            if (last >= first) {
                indqsort3_rsync(first, middle, last, pivot);
                partition = last - first + 1 > 3;
            }
            while (!partition) {
                if (!qpopsort_rsync(first, last)) return true;
                if (last < first) continue;
                indqsort3_rsync(first, middle, last, pivot);
                partition = last - first + 1 > 3;
            }
        }
    }
};

std::uint32_t load_be32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

namespace {

// The exact steps over the keys at keys + stride * (row - 1), with the
// (key, row number) order past the work budget.
void index_sort(const std::uint8_t* keys, std::size_t stride, std::uint32_t* index, std::uint32_t n) noexcept {
    IndexSort sort;
    sort.keys = keys;
    sort.stride = stride;
    sort.index = index;
    sort.budget = work_budget(n);
    if (sort.run(n)) return;
    for (std::uint32_t j = 0; j < n; ++j) index[j] = j + 1;
    std::sort(index, index + n, [&sort](std::uint32_t x, std::uint32_t y) {
        const std::uint32_t kx = sort.key_of(x), ky = sort.key_of(y);
        return kx != ky ? kx < ky : x < y;
    });
}

void copy_keys(const std::uint8_t* entries, std::uint32_t n, std::uint8_t* keys) noexcept {
    for (std::size_t r = 0; r < n; ++r) {
        keys[2 * r] = entries[siglist::kEntrySize * r];
        keys[2 * r + 1] = entries[siglist::kEntrySize * r + 1];
    }
}

// Turns p (p[j] = the 1-based row at index position j) into its inverse in
// place: p[row - 1] = the 0-based position of the row. One pass over each
// cycle; the top bit marks what is done.
void invert_index(std::uint32_t* p, std::uint32_t n) noexcept {
    constexpr std::uint32_t kDone = std::uint32_t{1} << 31;
    for (std::uint32_t i = 0; i < n; ++i) p[i] -= 1;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (p[i] & kDone) continue;
        std::uint32_t x = i, y = p[i];
        for (;;) {
            const std::uint32_t z = p[y];
            p[y] = x | kDone;
            if (y == i) break;
            x = y;
            y = z;
        }
    }
    for (std::uint32_t i = 0; i < n; ++i) p[i] &= ~kDone;
}

// Below this many entries the index sort takes less than a thread's start.
constexpr std::uint32_t kParallelSortMin = 16384;
// The room the delta's bound leaves, beside 2 B, for a copy of the keys
// while the table is built: 32 MiB less the slots and filters (8.25 MiB at
// most) and the process's own few MiB.
constexpr std::uint64_t kKeysRoom = std::uint64_t{12} << 20;

}  // namespace

void rsync_indexsort(const std::uint8_t* entries, std::uint32_t* index, std::uint32_t n, std::uint8_t* scratch) {
    if (scratch == nullptr) return index_sort(entries, siglist::kEntrySize, index, n);
    copy_keys(entries, n, scratch);
    index_sort(scratch, 2, index, n);
}

void make_hashtable(const std::uint8_t* entries, const std::uint32_t* index, std::uint32_t n,
                    std::uint32_t* slots) {
    for (std::uint32_t j = 1; j <= n; ++j) {
        const std::uint32_t k = entry_key(entries, index[j - 1]);
        if (slots[k] == 0) slots[k] = j;
    }
}

SignatureTable::Status SignatureTable::build(const std::uint8_t* list, std::size_t len, bool quick) noexcept {
    SignatureHeader h;
    if (!read_signature_header(list, len, h)) {
        clear();
        return Status::unreadable;
    }
    return build_rows(h, quick, [&](std::uint8_t* entries, std::size_t bytes) {
        if (bytes != 0) std::memcpy(entries, list + siglist::kHeaderSize, bytes);
        return Status::ok;
    });
}

namespace {

// Reads up to `len` bytes; the count read is less only at the end of the
// file. 0 or the error of a failed read.
int read_up_to(int fd, std::uint8_t* to, std::size_t len, std::size_t& got) {
    got = 0;
    while (got < len) {
        std::size_t n = 0;
        if (const int e = platform::read_some(fd, to + got, len - got, n); e != 0) return e;
        if (n == 0) break;
        got += n;
    }
    return 0;
}

}  // namespace

SignatureTable::Status SignatureTable::read(int fd, bool quick, int& error) noexcept {
    error = 0;
    clear();
    std::uint8_t header[siglist::kHeaderSize];
    std::size_t got = 0;
    if ((error = read_up_to(fd, header, sizeof header, got)) != 0) return Status::read_failed;
    SignatureHeader h;
    if (got < sizeof header || !read_signature_fields(header, h)) return Status::unreadable;
    // A regular file too short for its entries is known before any memory
    // is obtained for them.
    platform::FileInfo info;
    const std::uint64_t bytes = siglist::kEntrySize * static_cast<std::uint64_t>(h.count);
    if (platform::describe(fd, info) == 0 && info.kind == platform::FileKind::regular) {
        std::uint64_t at = 0;
        if (platform::position(fd, at) == 0 && info.size < at + bytes) return Status::unreadable;
    }
    return build_rows(h, quick, [&](std::uint8_t* entries, std::size_t len) {
        std::size_t n = 0;
        if ((error = read_up_to(fd, entries, len, n)) != 0) return Status::read_failed;
        return n == len ? Status::ok : Status::unreadable;
    });
}

void SignatureTable::clear() noexcept {
    rows_.reset();
    slots_.reset();
    filter_.reset();
    prefix_filter_.reset();
    block_size_ = 0;
    count_ = 0;
}

template <class Fill>
SignatureTable::Status SignatureTable::build_rows(const SignatureHeader& h, bool quick, Fill fill) noexcept {
    clear();
    const auto n = static_cast<std::uint32_t>(h.count);
    digest_bytes_ = quick ? 4 : 16;

    // The entries are read into the tail of the rows' memory and turned
    // into rows in place, so the list is never held beside the table:
    // 24 bytes a row and 4 of index, 28 an entry.
    static_assert(sizeof(Row) == 24 && siglist::kEntrySize == 20, "rows made in place from entries");
    HeapPtr<Row> rows = try_alloc_array<Row>(n);
    if (!rows) return Status::no_memory;
    HeapPtr<std::uint32_t> index = try_alloc_array<std::uint32_t>(n);
    if (!index) return Status::no_memory;
    HeapPtr<std::uint32_t> slots = try_alloc_array<std::uint32_t>(65537);
    if (!slots) return Status::no_memory;
    // At least 32 filter bits per row (two set per row: about 1 in 300
    // windows without a row gets past it), from 2^16 to 2^25 bits.
    unsigned bits_log2 = 16;
    while (bits_log2 < 25 && (std::uint64_t{1} << bits_log2) < 32 * std::uint64_t{n}) ++bits_log2;
    HeapPtr<std::uint64_t> filter = try_alloc_array<std::uint64_t>(std::size_t{1} << (bits_log2 - 6));
    if (!filter) return Status::no_memory;
    std::memset(filter.get(), 0, (std::size_t{1} << bits_log2) / 8);
    HeapPtr<std::uint64_t> prefix_filter = try_alloc_array<std::uint64_t>(std::size_t{1} << (bits_log2 - 6));
    if (!prefix_filter) return Status::no_memory;
    std::memset(prefix_filter.get(), 0, (std::size_t{1} << bits_log2) / 8);
    const unsigned shift = 64 - (bits_log2 - 6);

    Row* r = rows.get();
    std::uint8_t* entries = reinterpret_cast<std::uint8_t*>(r) + 4 * static_cast<std::size_t>(n);
    if (Status st = fill(entries, siglist::kEntrySize * static_cast<std::size_t>(n)); st != Status::ok) return st;
    // The index sort reads only the keys, copied to 2n bytes of their own.
    // Where those fit beside the table within the delta's bound (28 n +
    // 2 B + 32 MiB: rows, index, slots and filters take 28 n + 8.25 MiB),
    // it runs on a second thread while the rows are made and ordered by
    // (checksum, digest, entry). A larger list has its keys copied into
    // the head of the rows' memory, which the entries leave free (they
    // start at 4n), and sorted before the first row is made there. Its
    // positions are needed only among rows whose checksum and compared
    // digest bytes are the same: identical blocks.
    HeapPtr<std::uint8_t> keys;
    std::thread sorter;
    if (2 * std::uint64_t{n} <= 2 * static_cast<std::uint64_t>(h.block_size) + kKeysRoom) {
        keys = try_alloc_array<std::uint8_t>(2 * static_cast<std::size_t>(n));
        if (!keys) return Status::no_memory;
        copy_keys(entries, n, keys.get());
        if (n >= kParallelSortMin && several_processors()) {
            try {
                sorter = std::thread([k = keys.get(), x = index.get(), n] { index_sort(k, 2, x, n); });
            } catch (...) {
                // sorted below, in this thread
            }
        }
    } else {
        std::uint8_t* head = reinterpret_cast<std::uint8_t*>(r);  // 4n bytes before the first entry
        copy_keys(entries, n, head);
        index_sort(head, 2, index.get(), n);
    }
    // Row i (bytes 24i to 24i + 24) overlaps only entries up to i (entry j
    // starts at 4n + 20j), as 24i + 24 <= 4n + 20(i + 1) for every i < n:
    // each entry is read whole before its row is written. The row field
    // holds the entry (from 0) for now.
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* e = entries + siglist::kEntrySize * static_cast<std::size_t>(i);
        Row row;
        row.checksum = load_be32(e);
        std::memcpy(row.digest, e + 4, 16);
        row.row = i;
        r[i] = row;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t h = filter_hash(r[i].checksum);
        filter.get()[h >> shift] |= filter_mask(h);
        const std::uint64_t p = prefix_hash(r[i].digest);
        prefix_filter.get()[p >> shift] |= filter_mask(p);
    }
    // Candidates for a checksum are walked along the index and the first
    // whose digest agrees wins: order by (checksum, digest, position).
    // For an in-place table, equal rows stay in the order of their blocks.
    const std::size_t db = digest_bytes_;
    auto same = [db](const Row& x, const Row& y) {
        return x.checksum == y.checksum && std::memcmp(x.digest, y.digest, db) == 0;
    };
    std::sort(r, r + n, [db](const Row& x, const Row& y) {
        if (x.checksum != y.checksum) return x.checksum < y.checksum;
        const int c = std::memcmp(x.digest, y.digest, db);
        if (c != 0) return c < 0;
        return x.row < y.row;
    });
    if (sorter.joinable()) sorter.join();
    else if (keys) index_sort(keys.get(), 2, index.get(), n);
    keys.reset();
    std::uint32_t* position = index.get();  // after invert_index: position[entry]
    bool inverted = false;
    for (std::uint32_t a = 0; a < n;) {
        std::uint32_t b = a + 1;
        while (b < n && same(r[a], r[b])) ++b;
        if (b - a > 1 && !in_place_) {
            if (!inverted) invert_index(position, n);
            inverted = true;
            std::sort(r + a, r + b, [position](const Row& x, const Row& y) { return position[x.row] < position[y.row]; });
        }
        a = b;
    }
    for (std::uint32_t i = 0; i < n; ++i) ++r[i].row;
    index.reset();

    std::uint32_t* s = slots.get();
    std::uint32_t i = 0;
    for (std::uint32_t k = 0; k <= 65536; ++k) {
        while (i < n && (r[i].checksum >> 16) < k) ++i;
        s[k] = i;
    }
    rows_ = std::move(rows);
    slots_ = std::move(slots);
    filter_ = std::move(filter);
    prefix_filter_ = std::move(prefix_filter);
    filter_shift_ = shift;
    block_size_ = h.block_size;
    count_ = n;
    return Status::ok;
}

CandidateRange SignatureTable::narrow(std::uint32_t s, std::uint32_t lo, std::uint32_t hi) const {
    const Row* r = rows_.get();
    while (lo < hi && r[lo].checksum < s) {
        if (hi - lo > 8) {
            const Row* p = std::lower_bound(r + lo, r + hi, s,
                                            [](const Row& x, std::uint32_t v) { return x.checksum < v; });
            lo = static_cast<std::uint32_t>(p - r);
            break;
        }
        ++lo;
    }
    if (lo == hi || r[lo].checksum != s) return {};
    std::uint32_t end = lo + 1;
    if (end < hi && r[end].checksum == s) {
        const Row* p = std::upper_bound(r + end, r + hi, s,
                                        [](std::uint32_t v, const Row& x) { return v < x.checksum; });
        end = static_cast<std::uint32_t>(p - r);
    }
    return {lo, end};
}

namespace {

std::uint64_t load_be64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// The digest bytes compared as big-endian numbers: the order of memcmp.
struct DigestKey {
    std::uint64_t hi, lo;
    DigestKey(const std::uint8_t* d, std::size_t bytes)
        : hi(bytes == 16 ? load_be64(d) : std::uint64_t{load_be32(d)}), lo(bytes == 16 ? load_be64(d + 8) : 0) {}
    bool operator<(const DigestKey& o) const { return hi != o.hi ? hi < o.hi : lo < o.lo; }
    bool operator==(const DigestKey& o) const { return hi == o.hi && lo == o.lo; }
};

}  // namespace

std::uint32_t SignatureTable::find(CandidateRange range, const Md4Digest& digest) const {
    // Beyond a few rows the binary search costs a cache miss a step.
    if (range.last - range.first > 4 && prefix_filtered_out(digest.data())) return 0;
    const Row* r = rows_.get();
    const std::size_t db = digest_bytes_;
    const DigestKey want(digest.data(), db);
    const Row* p = std::lower_bound(r + range.first, r + range.last, want,
                                    [db](const Row& x, const DigestKey& d) { return DigestKey(x.digest, db) < d; });
    if (p == r + range.last || !(DigestKey(p->digest, db) == want)) return 0;
    return p->row;
}

std::uint32_t SignatureTable::find_from(CandidateRange range, const Md4Digest& digest, std::uint64_t offset) const {
    if (range.last - range.first > 4 && prefix_filtered_out(digest.data())) return 0;
    const Row* r = rows_.get();
    const std::size_t db = digest_bytes_;
    const DigestKey want(digest.data(), db);
    auto less = [db](const Row& x, const DigestKey& d) { return DigestKey(x.digest, db) < d; };
    const Row* p = std::lower_bound(r + range.first, r + range.last, want, less);
    if (p == r + range.last || !(DigestKey(p->digest, db) == want)) return 0;
    const Row* q = std::partition_point(p, r + range.last, [&](const Row& x) { return DigestKey(x.digest, db) == want; });
    // The first row whose block starts at or after `offset`: row numbers
    // from ceil(offset / block size) + 1 on.
    const auto bs = static_cast<std::uint64_t>(block_size_);
    const std::uint64_t first_row = (offset + bs - 1) / bs + 1;
    if (first_row > count_) return 0;
    const Row* at = std::partition_point(p, q, [first_row](const Row& x) { return x.row < first_row; });
    return at == q ? 0 : at->row;
}

}  // namespace vortlin
