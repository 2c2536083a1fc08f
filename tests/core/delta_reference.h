// Test helpers for the delta generator: signature lists made from an old
// file, and a plain model of the delta walk (one writer decision per byte,
// every candidate row digested afresh, the table walked row by row along
// the sorted index) that the fast scan must agree with byte for byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/gdiff_apply.h"
#include "core/gdiff_writer.h"
#include "core/md4.h"
#include "core/rollsum.h"
#include "core/signature_table.h"

namespace vortlin::testing {

using Bytes = std::vector<std::uint8_t>;

// Keeps what a delta writer writes, in memory.
class MemorySink final : public ByteSink {
public:
    int write(const std::uint8_t* data, std::size_t len) override {
        bytes.insert(bytes.end(), data, data + len);
        return 0;
    }
    Bytes bytes;
};

// The header is 132 spaces with two right-aligned decimal fields: the block size in the 7 columns
// from offset 81, the entry count in the 9 from offset 88. A block size of 1024 becomes three
// spaces and four digits. Numbers must fit their columns (at most 9999999 for the block size),
// because only that many characters are copied.
inline Bytes list_header(long block_size, long count) {
    Bytes list(132, ' ');
    char field[32];
    std::snprintf(field, sizeof field, "%7ld", block_size);
    std::memcpy(list.data() + 81, field, 7);
    std::snprintf(field, sizeof field, "%9ld", count);
    std::memcpy(list.data() + 88, field, 9);
    return list;
}

// The checksum goes first, high byte first, then the digest. Together they take 20 bytes, the
// stride by which model_delta finds a row.
inline void add_entry(Bytes& list, std::uint32_t checksum, const Md4Digest& digest) {
    for (int i = 3; i >= 0; --i) list.push_back(static_cast<std::uint8_t>(checksum >> (8 * i)));
    list.insert(list.end(), digest.begin(), digest.end());
}

// The signature list of `old` cut into blocks of `block_size` bytes.
inline Bytes make_list(const Bytes& old, std::size_t block_size) {
    // Rounds up so that a short last block gets its own entry: 2,148 bytes in blocks of 1,024 make
    // 3 entries, the last for 100 bytes. An empty file makes none.
    const std::size_t n = (old.size() + block_size - 1) / block_size;
    Bytes list = list_header(static_cast<long>(block_size), static_cast<long>(n));
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t off = k * block_size;
        const std::size_t len = old.size() - off < block_size ? old.size() - off : block_size;
        add_entry(list, rollsum_compute(old.data() + off, len).value(), md4(old.data() + off, len));
    }
    return list;
}

// RSYNC_WRITEIT and WRITE_INT, one decision per call, positions from 1.
class ModelWriter {
public:
    explicit ModelWriter(const Bytes& desired) : desired_(desired) {
        out = {0xD1, 0xFF, 0xD1, 0xFF, 0x04};
    }
    // Joins decisions into runs, holding the current run in pending_ (' ' for none) until a call
    // ends it. start_ and end_ are inclusive: in the desired file for a 'C' run, in the old file
    // for a 'B' run. Likewise n is a byte position for 'C' and a row number for 'B'. 'F' takes the
    // branches that close a run; with nothing pending it writes nothing, so an empty desired file
    // gives no command.
    void writeit(char kind, std::int64_t n, std::int64_t block_size, std::int64_t block_length) {
        if (pending_ == ' ') {
            if (kind == 'C') start_ = end_ = n;
            else {
                start_ = (n - 1) * block_size + 1;
                end_ = start_ + block_length - 1;
            }
            pending_ = kind;
        } else if (kind != 'C' && pending_ == 'C') {
            write_data();
            pending_ = kind;
            start_ = (n - 1) * block_size + 1;
            end_ = start_ + block_length - 1;
        } else if (kind == 'C' && pending_ == 'C') {
            end_ = n;
        } else if (kind == 'B' && pending_ == 'B') {
            const std::int64_t p = (n - 1) * block_size;
            // p counts from 0 and end_ from 1, so equality means this block starts right after the
            // run. With blocks of 1,024, row 2 after row 1 has p = 1024 = end_ and extends the
            // COPY to 2,048 bytes; row 1 after row 1 has p = 0 and starts a new COPY.
            if (p == end_) {
                end_ += block_length;
            } else {
                write_copy();
                start_ = p + 1;
                end_ = p + block_length;
            }
        } else if (kind != 'B' && pending_ == 'B') {
            write_copy();
            start_ = end_ = n;
            pending_ = kind;
        }
    }
    Bytes out;

private:
    void write_int(std::uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void write_data() {
        const std::int64_t len = end_ - start_ + 1;
        if (len <= 246) write_int(len, 1);
        else if (len <= 65535) { write_int(247, 1); write_int(len, 2); }
        else { write_int(248, 1); write_int(len, 4); }
        out.insert(out.end(), desired_.begin() + (start_ - 1), desired_.begin() + end_);
    }
    void write_copy() {
        const std::int64_t p = start_ - 1, len = end_ - start_ + 1;
        if (p > 2147483647) { write_int(255, 1); write_int(p, 8); write_int(len, 4); return; }
        const int lw = len <= 255 ? 1 : len <= 65535 ? 2 : 4;
        const int pw = p <= 65535 ? 2 : 4;
        // The position width picks the base command and the length width the step above it:
        // position 65536 with length 300 gives 252 + 1 = 253, and position 0 with length 4096
        // gives 249 + 1 = 250.
        write_int((pw == 2 ? 249 : 252) + (lw == 1 ? 0 : lw == 2 ? 1 : 2), 1);
        write_int(p, pw);
        write_int(len, lw);
    }
    const Bytes& desired_;
    char pending_ = ' ';
    std::int64_t start_ = 0, end_ = 0;
};

// The whole delta (header to end command) as the plain walk gives it.
inline Bytes model_delta(const Bytes& list, const Bytes& desired, bool quick) {
    SignatureHeader h;
    if (!read_signature_header(list.data(), list.size(), h)) return {};
    const auto n = static_cast<std::uint32_t>(h.count);
    const std::uint8_t* entries = list.data() + 132;
    std::vector<std::uint32_t> index(n + 1);
    rsync_indexsort(entries, index.data(), n);
    std::vector<std::uint32_t> slots(65536, 0);
    make_hashtable(entries, index.data(), n, slots.data());

    ModelWriter w(desired);
    const std::int64_t fs = static_cast<std::int64_t>(desired.size()), bs = h.block_size;
    std::int64_t pos = 1, next = bs + 1;
    Rollsum r = rollsum_compute(desired.data(), static_cast<std::size_t>(std::min(fs, bs)));
    while (pos <= fs) {
        const std::int64_t wlen = std::min(next - 1, fs) - pos + 1;
        std::uint32_t match = 0;
        const std::uint32_t s = r.value(), k = r.key();
        // A slot holds 0 for a key without rows, else the place, from 1, of the key's first row in
        // the sorted index. Rows of one key are adjacent there, so the walk stops at the first
        // other key. The first row that matches wins, which settles which of several equal blocks
        // is copied.
        if (std::uint32_t j = slots[k]; j != 0) {
            for (; j <= n; ++j) {
                const std::uint32_t row = index[j - 1];
                const std::uint8_t* e = entries + 20 * static_cast<std::size_t>(row - 1);
                if (entry_key(entries, row) != k) break;
                const std::uint32_t es = (std::uint32_t{e[0]} << 24) | (std::uint32_t{e[1]} << 16) |
                                         (std::uint32_t{e[2]} << 8) | e[3];
                if (es != s) continue;
                const Md4Digest d = md4(desired.data() + pos - 1, static_cast<std::size_t>(wlen));
                if (std::memcmp(d.data(), e + 4, quick ? 4 : 16) == 0) {
                    match = row;
                    break;
                }
            }
        }
        if (match == 0) {
            w.writeit('C', pos, 0, 0);
            // While a byte follows the window, the checksum rolls on by one. At the end of the
            // file the window can only shrink from the front, so it is computed afresh and next
            // stays at fs + 1. This is how a short last block gets its chance to match.
            if (next <= fs) {
                rollsum_rotate(r, desired[pos - 1], desired[next - 1], static_cast<std::uint32_t>(bs));
                ++pos;
                ++next;
            } else {
                ++pos;
                r = rollsum_compute(desired.data() + pos - 1, static_cast<std::size_t>(pos <= fs ? fs - pos + 1 : 0));
                next = fs + 1;
            }
        } else {
            // The COPY takes the window's length, which is below bs at the end of the file. pos
            // still moves a whole block; passing fs there just ends the loop.
            w.writeit('B', match, bs, wlen);
            pos += bs;
            next = pos + bs;
            if (pos <= fs)
                r = rollsum_compute(desired.data() + pos - 1, static_cast<std::size_t>(std::min(next - 1, fs) - pos + 1));
        }
    }
    w.writeit('F', 0, 0, 0);
    w.out.push_back(0);
    return w.out;
}

// Walks a delta's commands: whether it is well formed, holds no two DATA
// commands in a row, no command 255 and only the narrowest fields.
inline std::string delta_shape_fault(const Bytes& d) {
    if (d.size() < 6 || std::memcmp(d.data(), "\xD1\xFF\xD1\xFF\x04", 5) != 0) return "header";
    std::size_t i = 5;
    bool last_data = false;
    auto get = [&](int w) {
        std::uint64_t v = 0;
        for (int k = 0; k < w; ++k) v = (v << 8) | d[i++];
        return v;
    };
    while (i < d.size()) {
        const std::uint8_t c = d[i++];
        if (c == 0) return i == d.size() ? "" : "bytes after end";
        if (c <= 248) {
            if (last_data) return "two DATA commands in a row";
            last_data = true;
            std::uint64_t len = c <= 246 ? c : get(c == 247 ? 2 : 4);
            if ((c == 247 && len <= 246) || (c == 248 && len <= 65535)) return "wide DATA length";
            i += len;
            continue;
        }
        last_data = false;
        if (c == 255) return "command 255";
        // Commands 249 to 251 have 2-byte positions and 252 to 254 have 4-byte ones; within each
        // group the length takes 1, 2 or 4 bytes. For 253, (253 - 249) % 3 = 1, so the length has
        // 2 bytes.
        const int pw = c <= 251 ? 2 : 4, lw = (c - 249) % 3 == 0 ? 1 : (c - 249) % 3 == 1 ? 2 : 4;
        const std::uint64_t p = get(pw), len = get(lw);
        if ((pw == 4 && p <= 65535) || (lw == 2 && len <= 255) || (lw == 4 && len <= 65535))
            return "wide COPY field";
    }
    return "no end command";
}

// Whether the delta rebuilds `desired` from `old`.
inline bool rebuilds(const Bytes& old, const Bytes& delta, const Bytes& desired) {
    Bytes out;
    const GdiffApplyResult r = gdiff_apply(old.data(), old.size(), delta.data(), delta.size(), out);
    return r.ok() && out == desired;
}

}  // namespace vortlin::testing
