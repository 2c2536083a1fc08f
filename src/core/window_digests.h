// The digests of the windows of one delta scan, and the caches that spare
// the scan from digesting the same bytes twice: windows that are one byte
// value repeated, a window equal to the last one digested, a window equal
// to any recent one digested (whatever the distance between them), and
// whole windows digested ahead several at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/md4.h"
#include "core/window_reader.h"

namespace vortlin {

// Digests of windows that are one byte value repeated, keyed by (byte,
// length). The state after q whole 64-byte blocks of the byte is kept at
// every kSegment-th block (checkpoints) and for every block of the segment
// in use, so the shrinking windows at the end of a file of zeros cost one
// final block each instead of a digest of the whole window.
class UniformDigests {
public:
    // The MD4 of `len` bytes of value v. Throws std::bad_alloc only if
    // its checkpoints cannot grow.
    Md4Digest get(std::uint8_t v, std::uint64_t len);

private:
    static constexpr std::uint64_t kSegment = 256;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct Recent {
        std::uint64_t len = static_cast<std::uint64_t>(-1);
        Md4Digest digest{};
    };
    Recent recent_[256];
    int byte_ = -1;
    std::uint8_t block_[64];
    std::vector<Md4> checkpoints_;  // [g]: after g * kSegment blocks
    std::vector<Md4> segment_;      // [i]: after segment_index_ * kSegment + i blocks
    std::size_t segment_index_ = kNone;
};

// The window digests of one scan over `size` bytes at `data` with windows
// of `block_size` bytes (the last ones shorter). A window's digest is
// computed at most once per position, and not at all when the window is
// one byte value repeated, holds the same bytes as the last window
// digested, or as a window digested earlier whose bytes are still held and
// whose entry the seen-cache keeps (kSeen entries by the window's first
// bytes and length: data that repeats with any period up to about kSeen
// costs one digest per phase). Positions asked for never decrease.
class WindowDigester {
public:
    // `data` reads the input by absolute position; `size` is the count of
    // bytes available, which grows as the reader refills.
    WindowDigester(WindowView data, const std::size_t& size, std::size_t block_size);

    // The digest of the window of `len` bytes at `pos`; `after_match` says
    // the scan reached pos by jumping over a matched block.
    Md4Digest get(std::size_t pos, std::size_t len, bool after_match);

    // How many whole windows are digested at once (1: one at a time).
    std::size_t batch_max() const { return ahead_max_; }

    // Whether the whole window at pos was digested ahead.
    bool cached(std::size_t pos) const;

    // Digests the whole windows at `positions` (increasing, all after the
    // last position asked for, n <= batch_max()) together and keeps them
    // until asked for. A window that holds the same bytes as a window at
    // most kPeriodMax bytes before it (in the batch, or asked for just
    // before) takes that window's digest instead of being hashed, so a
    // batch over bytes of period p hashes at most p windows.
    void digest_ahead(const std::size_t* positions, std::size_t n);

    // After get(pos, len, ...) for a window that missed, when every window
    // from `miss_from` to pos missed too: the last position q in
    // [pos, limit], q = pos + k p, such that every window of len bytes from
    // pos + 1 to q holds the same bytes as one of the windows from
    // max(miss_from, pos + 1 - p) to pos, and so misses; pos itself when
    // there is none. p is 1 for a run of one byte value, or the distance
    // to the nearest window asked for before pos that has the same digest
    // (within kPeriodMax, or the one the seen-cache names), when the bytes
    // from that window on repeat with that period and miss_from <= pos - p.
    // Reads bytes from pos - p (only when still held) up to limit + len
    // (when available); windows from pos + 1 to q have the checksum of the
    // window at pos.
    std::size_t repeats_until(std::size_t pos, std::size_t len, std::size_t miss_from, std::size_t limit);

    // The longest period, in bytes, that the batch and the short-period
    // checks look back over (the seen-cache has no such bound).
    static constexpr std::size_t kPeriodMax = 64;
    // Entries of the seen-cache (32 bytes each, made at the first digest).
    static constexpr std::size_t kSeen = 4096;
    static_assert(kPeriodMax <= kScanLookBehind, "the reader keeps the bytes looked back at");

private:
    static constexpr std::size_t kAheadCap = 16;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    static constexpr std::size_t kRecent = 64;  // windows asked for, remembered

    struct Recent {
        std::size_t pos = kNone, len = 0;
        Md4Digest digest{};
    };
    struct Seen {
        std::size_t pos = kNone;
        std::uint32_t len = 0;
        std::uint32_t tag = 0;  // more bits of the hash of the first bytes: most strangers fail on it
        Md4Digest digest{};
    };
    void remember(std::size_t pos, std::size_t len, const Md4Digest& digest);
    bool same_bytes(std::size_t x, std::size_t y, std::size_t len) const;
    std::uint64_t seen_hash(std::size_t pos, std::size_t len) const;
    static std::size_t seen_slot(std::uint64_t h) { return static_cast<std::size_t>(h >> 40) & (kSeen - 1); }
    static std::uint32_t seen_tag(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 8); }
    bool seen_before(std::size_t pos, std::size_t len, Md4Digest& digest);
    bool held_ahead(std::size_t pos, Md4Digest& digest) const;

    // Bytes [from, to) equal the bytes d after them. Asked about windows
    // at a steady distance, each byte is compared once over the scan.
    struct Agreement {
        std::size_t d = 0, from = 0, to = 0;
        // Whether the windows of len bytes at q and pos (q < pos, both
        // held and available) hold the same bytes.
        bool check(WindowView data, std::size_t q, std::size_t pos, std::size_t len);
    };

    Md4Digest whole_window(std::size_t pos, bool after_match);
    bool uniform(std::size_t pos, std::size_t len);
    bool same_as_last(std::size_t pos, std::size_t len);

    WindowView data_;
    const std::size_t& size_;  // bytes available
    std::size_t block_size_;
    std::size_t ahead_max_ = 1;
    std::size_t ahead_pos_ = 0, ahead_count_ = 0;
    Md4Digest ahead_[kAheadCap];
    std::size_t cand_pos_[kAheadCap];  // windows digested ahead at scattered positions
    Md4Digest cand_[kAheadCap];
    std::size_t cand_count_ = 0;
    std::size_t run_from_ = kNone, run_end_ = 0;
    UniformDigests uniform_;
    std::size_t last_pos_ = kNone, last_len_ = 0;
    Md4Digest last_digest_{};
    Agreement last_agree_, seen_agree_;
    Recent recent_[kRecent];  // the last windows asked for, oldest at recent_next_
    std::size_t recent_next_ = 0;
    std::size_t period_pos_ = kNone, period_ = 0;  // the window at period_pos_ has the digest of the one period_ before it
    std::vector<Seen> seen_;  // kSeen entries, empty until the first digest
};

}  // namespace vortlin
