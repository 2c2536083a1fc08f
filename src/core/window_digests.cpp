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

WindowDigester::WindowDigester(const std::uint8_t* data, std::size_t size, std::size_t block_size)
    : data_(data), size_(size), block_size_(block_size) {
    // Whole windows one block apart are digested together, as many as
    // the SIMD lanes take but not more than 1 MiB of windows at once.
    const std::size_t lanes = static_cast<std::size_t>(md4_many_lanes());
    ahead_max_ = block_size == 0 ? 1 : std::max<std::size_t>(1, std::min(lanes, (std::size_t{1} << 20) / block_size));
    if (ahead_max_ > kAheadCap) ahead_max_ = kAheadCap;
}

Md4Digest WindowDigester::get(std::size_t pos, std::size_t len, bool after_match) {
    if (len != 0 && uniform(pos, len)) return uniform_.get(data_[pos], len);
    if (same_as_last(pos, len)) {
        last_pos_ = pos;
        return last_digest_;
    }
    last_digest_ = len == block_size_ ? whole_window(pos, after_match) : md4(data_ + pos, len);
    last_pos_ = pos;
    last_len_ = len;
    return last_digest_;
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
    const std::uint8_t* windows[kAheadCap];
    for (std::size_t i = 0; i < n; ++i) {
        windows[i] = data_ + positions[i];
        cand_pos_[i] = positions[i];
    }
    md4_many(windows, block_size_, n, cand_);
    cand_count_ = n;
}

std::size_t WindowDigester::same_run_until(std::size_t pos, std::size_t len) const {
    if (len == 0 || pos < run_from_ || pos >= run_end_ || run_end_ - pos < len) return pos;
    return run_end_ - len;
}

// The digest of the whole window at pos. After a match the next window
// usually matches too, so there the windows at pos, pos + B, pos + 2B,
// ... are digested at once and kept until asked for.
Md4Digest WindowDigester::whole_window(std::size_t pos, bool after_match) {
    for (std::size_t i = 0; i < cand_count_; ++i)
        if (cand_pos_[i] == pos) return cand_[i];
    if (pos >= ahead_pos_ && ahead_count_ != 0) {
        const std::size_t j = (pos - ahead_pos_) / block_size_;
        if (j < ahead_count_ && ahead_pos_ + j * block_size_ == pos) return ahead_[j];
    }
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

// Whether the window at pos equals the last window digested (at q):
// data[j] == data[j + d] for j in [q, q + len), d = pos - q. The bytes
// [agree_from_, agree_to_) already agree at distance agree_d_; with a
// steady distance each byte is compared once over the scan.
bool WindowDigester::same_as_last(std::size_t pos, std::size_t len) {
    if (last_pos_ == kNone || len != last_len_ || pos <= last_pos_) return false;
    const std::size_t q = last_pos_;
    const std::size_t d = pos - q;
    if (d != agree_d_ || q < agree_from_ || q > agree_to_) {
        agree_d_ = d;
        agree_from_ = q;
        agree_to_ = q;
    }
    const std::size_t target = q + len;
    while (agree_to_ < target) {
        std::size_t n = target - agree_to_;
        if (n > 4096) n = 4096;
        if (std::memcmp(data_ + agree_to_, data_ + agree_to_ + d, n) == 0) {
            agree_to_ += n;
            continue;
        }
        while (data_[agree_to_] == data_[agree_to_ + d]) ++agree_to_;
        return false;
    }
    return true;
}

}  // namespace vortlin
