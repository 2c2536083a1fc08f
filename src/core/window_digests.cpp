// Window digests of the delta scan and their caches.
#include "core/window_digests.h"

#include <algorithm>
#include <cstring>

#include "core/md4_multi.h"

namespace vortlin {

Md4Digest UniformDigests::get(std::uint8_t v, std::uint64_t len) {
    Recent& recent = recent_[v];
    if (recent.len == len) return recent.digest;
    if (v != byte_) {
        byte_ = v;
        std::memset(block_, v, sizeof block_);
        checkpoints_.assign(1, Md4());
        segment_.clear();
        segment_index_ = kNone;
    }
    const std::uint64_t q = len / 64;
    const std::size_t g = static_cast<std::size_t>(q / kSegment);
    while (checkpoints_.size() <= g) {
        Md4 c = checkpoints_.back();
        for (std::uint64_t i = 0; i < kSegment; ++i) c.update(block_, 64);
        checkpoints_.push_back(c);
    }
    if (segment_index_ != g) {
        segment_.clear();
        segment_.push_back(checkpoints_[g]);
        segment_index_ = g;
    }
    const std::size_t i = static_cast<std::size_t>(q - g * kSegment);
    while (segment_.size() <= i) {
        Md4 c = segment_.back();
        c.update(block_, 64);
        segment_.push_back(c);
    }
    Md4 m = segment_[i];
    m.update(block_, static_cast<std::size_t>(len % 64));
    recent.len = len;
    recent.digest = m.finish();
    return recent.digest;
}

WindowDigester::WindowDigester(WindowView data, const std::size_t& size, std::size_t block_size)
    : data_(data), size_(size), block_size_(block_size) {
    // Whole windows one block apart are digested together, as many as
    // the SIMD lanes take but not more than 1 MiB of windows at once.
    const std::size_t lanes = static_cast<std::size_t>(md4_many_lanes());
    ahead_max_ = block_size == 0 ? 1 : std::max<std::size_t>(1, std::min(lanes, (std::size_t{1} << 20) / block_size));
    if (ahead_max_ > kAheadCap) ahead_max_ = kAheadCap;
}

Md4Digest WindowDigester::get(std::size_t pos, std::size_t len, bool after_match) {
    if (len != 0 && uniform(pos, len)) {
        const Md4Digest d = uniform_.get(data_[pos], len);
        remember(pos, len, d);
        return d;
    }
    if (!same_as_last(pos, len)) {
        if (!(len == block_size_ && held_ahead(pos, last_digest_)) && !seen_before(pos, len, last_digest_))
            last_digest_ = len == block_size_ ? whole_window(pos, after_match) : md4(data_ + pos, len);
        last_len_ = len;
    }
    last_pos_ = pos;
    remember(pos, len, last_digest_);
    return last_digest_;
}

// Keeps the window's digest among the last kRecent asked for and in the
// seen-cache, and notes the nearest earlier window with the same length
// and digest: among the recent ones at most kPeriodMax bytes back, else
// the one the seen-cache holds for the same first bytes. The bytes may
// repeat with that period (repeats_until checks them).
void WindowDigester::remember(std::size_t pos, std::size_t len, const Md4Digest& digest) {
    period_pos_ = pos;
    period_ = 0;
    for (std::size_t k = 1; k <= kRecent; ++k) {
        const Recent& r = recent_[(recent_next_ + kRecent - k) % kRecent];
        if (r.pos == kNone || r.pos >= pos || pos - r.pos > kPeriodMax) break;
        if (r.len == len && r.digest == digest) {
            period_ = pos - r.pos;
            break;
        }
    }
    recent_[recent_next_] = {pos, len, digest};
    recent_next_ = (recent_next_ + 1) % kRecent;
    if (len == 0 || len > UINT32_MAX) return;
    if (seen_.empty()) seen_.resize(kSeen);
    const std::uint64_t h = seen_hash(pos, len);
    Seen& e = seen_[seen_slot(h)];
    if (period_ == 0 && e.pos != kNone && e.pos < pos && e.len == len && e.digest == digest) period_ = pos - e.pos;
    e = Seen{pos, static_cast<std::uint32_t>(len), seen_tag(h), digest};
}

// The seen-cache's hash of the window of len bytes at pos: of its length
// and first 8 bytes (fewer in a shorter window). Its bits 40 and up choose
// the slot, bits 8 to 39 are the tag.
std::uint64_t WindowDigester::seen_hash(std::size_t pos, std::size_t len) const {
    std::uint64_t v = 0;
    std::memcpy(&v, data_ + pos, len < 8 ? len : 8);
    static_assert((kSeen & (kSeen - 1)) == 0 && kSeen <= (std::size_t{1} << 24), "slot from bits 40 to 63");
    return (v ^ (len * 0x9E3779B97F4A7C15ull)) * 0xC2B2AE3D27D4EB4Full;
}

// Whether the seen-cache holds an earlier window with the same bytes as
// the window at pos, whose bytes are still held; its digest then.
bool WindowDigester::seen_before(std::size_t pos, std::size_t len, Md4Digest& digest) {
    if (seen_.empty() || len == 0) return false;
    const std::uint64_t h = seen_hash(pos, len);
    const Seen& e = seen_[seen_slot(h)];
    if (e.pos == kNone || e.tag != seen_tag(h) || e.pos >= pos || e.len != len || e.pos < data_.first()) return false;
    if (!seen_agree_.check(data_, e.pos, pos, len)) return false;
    digest = e.digest;
    return true;
}

// Whether the windows of len bytes at x and y hold the same bytes; most
// windows that differ do so in their first 8 bytes.
bool WindowDigester::same_bytes(std::size_t x, std::size_t y, std::size_t len) const {
    if (len >= 8) {
        std::uint64_t a, b;
        std::memcpy(&a, data_ + x, 8);
        std::memcpy(&b, data_ + y, 8);
        if (a != b) return false;
    }
    return std::memcmp(data_ + x, data_ + y, len) == 0;
}

bool WindowDigester::cached(std::size_t pos) const {
    for (std::size_t i = 0; i < cand_count_; ++i)
        if (cand_pos_[i] == pos) return true;
    if (pos >= ahead_pos_ && ahead_count_ != 0) {
        const std::size_t j = (pos - ahead_pos_) / block_size_;
        return j < ahead_count_ && ahead_pos_ + j * block_size_ == pos;
    }
    return false;
}

void WindowDigester::digest_ahead(const std::size_t* positions, std::size_t n) {
    // source[i]: the earlier window of the batch with the same bytes, or
    // kNone; hashed[i]: the window's place among those hashed, or kNone
    // when a window asked for just before answered it.
    std::size_t source[kAheadCap], hashed[kAheadCap];
    const std::uint8_t* windows[kAheadCap] = {};
    Md4Digest out[kAheadCap];
    std::size_t m = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t x = positions[i];
        cand_pos_[i] = x;
        source[i] = hashed[i] = kNone;
        for (std::size_t k = i; k-- > 0 && x - positions[k] <= kPeriodMax;) {
            if (same_bytes(positions[k], x, block_size_)) {
                source[i] = k;
                break;
            }
        }
        if (source[i] != kNone) continue;
        bool known = false;
        for (std::size_t k = 1; k <= kRecent && !known; ++k) {
            const Recent& r = recent_[(recent_next_ + kRecent - k) % kRecent];
            if (r.pos == kNone || r.pos >= x || x - r.pos > kPeriodMax || r.pos < data_.first()) break;
            if (r.len == block_size_ && same_bytes(r.pos, x, block_size_)) {
                cand_[i] = r.digest;
                known = true;
            }
        }
        if (known || seen_before(x, block_size_, cand_[i])) continue;
        hashed[i] = m;
        windows[m++] = data_ + x;
    }
    md4_many(windows, block_size_, m, out);
    for (std::size_t i = 0; i < n; ++i) {
        if (source[i] != kNone) cand_[i] = cand_[source[i]];
        else if (hashed[i] != kNone) cand_[i] = out[hashed[i]];
    }
    cand_count_ = n;
}

std::size_t WindowDigester::repeats_until(std::size_t pos, std::size_t len, std::size_t miss_from, std::size_t limit) {
    if (len == 0 || limit <= pos) return pos;
    // A run of one byte value: every later window inside it is the same.
    if (pos >= run_from_ && pos < run_end_ && run_end_ - pos >= len) return std::min(run_end_ - len, limit);
    if (period_pos_ != pos || period_ == 0) return pos;
    const std::size_t p = period_;
    if (pos < miss_from + p || pos - p < data_.first() || !same_bytes(pos - p, pos, len)) return pos;
    // The bytes from pos - p to end repeat with period p; each byte past
    // the window is compared once, and skipped by the scan.
    const std::size_t cap = std::min(size_, limit + len);
    std::size_t end = pos + len;
    while (end < cap) {
        const std::size_t n = std::min<std::size_t>(cap - end, 4096);
        if (std::memcmp(data_ + end - p, data_ + end, n) == 0) {
            end += n;
            continue;
        }
        while (data_[end] == data_[end - p]) ++end;
        break;
    }
    return pos + (end - len - pos) / p * p;
}

// The digest of the whole window at pos when it was digested ahead.
bool WindowDigester::held_ahead(std::size_t pos, Md4Digest& digest) const {
    for (std::size_t i = 0; i < cand_count_; ++i)
        if (cand_pos_[i] == pos) {
            digest = cand_[i];
            return true;
        }
    if (pos >= ahead_pos_ && ahead_count_ != 0) {
        const std::size_t j = (pos - ahead_pos_) / block_size_;
        if (j < ahead_count_ && ahead_pos_ + j * block_size_ == pos) {
            digest = ahead_[j];
            return true;
        }
    }
    return false;
}

// The digest of the whole window at pos, not held. After a match the next
// window usually matches too, so there the windows at pos, pos + B,
// pos + 2B, ... are digested at once and kept until asked for.
Md4Digest WindowDigester::whole_window(std::size_t pos, bool after_match) {
    if (!after_match || ahead_max_ == 1) return md4(data_ + pos, block_size_);
    const std::uint8_t* windows[kAheadCap];
    std::size_t n = 0;
    for (std::size_t p = pos; n < ahead_max_ && p + block_size_ <= size_; p += block_size_) windows[n++] = data_ + p;
    md4_many(windows, block_size_, n, ahead_);
    ahead_pos_ = pos;
    ahead_count_ = n;
    return ahead_[0];
}

// Whether bytes pos..pos+len-1 all equal data[pos]. Positions only
// grow, so every byte is examined at most once over the scan.
bool WindowDigester::uniform(std::size_t pos, std::size_t len) {
    if (pos < run_from_ || pos >= run_end_) {
        std::size_t e = pos + 1;
        const std::uint8_t v = data_[pos];
        while (e < size_ && data_[e] == v) ++e;
        run_from_ = pos;
        run_end_ = e;
    }
    return pos + len <= run_end_;
}

// Whether the window at pos equals the last window digested.
bool WindowDigester::same_as_last(std::size_t pos, std::size_t len) {
    if (last_pos_ == kNone || len != last_len_ || pos <= last_pos_) return false;
    if (last_pos_ < data_.first()) return false;  // no longer held
    return last_agree_.check(data_, last_pos_, pos, len);
}

// data[j] == data[j + d] for j in [q, q + len), d = pos - q. The bytes
// [from, to) already agree at distance d; with a steady distance each byte
// is compared once over the scan.
bool WindowDigester::Agreement::check(WindowView data, std::size_t q, std::size_t pos, std::size_t len) {
    const std::size_t dist = pos - q;
    if (dist != d || q < from || q > to) {
        d = dist;
        from = q;
        to = q;
    }
    const std::size_t target = q + len;
    while (to < target) {
        std::size_t n = target - to;
        if (n > 4096) n = 4096;
        if (std::memcmp(data + to, data + to + d, n) == 0) {
            to += n;
            continue;
        }
        while (data[to] == data[to + d]) ++to;
        return false;
    }
    return true;
}

}  // namespace vortlin
