// The chunked MD4 of a stretch of bytes.
#include "core/stretch_digest.h"

#include "core/md4_multi.h"

namespace vortlin {

// Folds bytes into two levels of MD4: partial_ takes the chunk being filled, and the digest of
// each finished chunk goes into outer_ in order. Chunk borders depend only on the byte count since
// the last reset, so the way the input is split between update calls does not change the result.
void StretchDigest::reset() noexcept {
    outer_.reset();
    partial_.reset();
    partial_len_ = 0;
}

void StretchDigest::update(const std::uint8_t* data, std::size_t len) noexcept {
    if (partial_len_ != 0) {
        const std::size_t take = len < kChunk - partial_len_ ? len : kChunk - partial_len_;
        partial_.update(data, take);
        partial_len_ += take;
        data += take;
        len -= take;
        if (partial_len_ < kChunk) return;
        fold(partial_.finish());
        partial_.reset();
        partial_len_ = 0;
    }
    // Whole chunks in place, up to 16 at a time (the most lanes md4_many
    // runs at once).
    constexpr std::size_t kGroup = 16;
    const std::uint8_t* chunks[kGroup];
    Md4Digest digests[kGroup];
    while (len >= kChunk) {
        std::size_t k = 0;
        for (; k < kGroup && len >= kChunk; ++k) {
            chunks[k] = data;
            data += kChunk;
            len -= kChunk;
        }
        md4_many(chunks, kChunk, k, digests);
        for (std::size_t i = 0; i < k; ++i) fold(digests[i]);
    }
    if (len != 0) {
        // partial_ is empty here: either nothing was pending, or the pending chunk was folded and
        // reset above.
        partial_.update(data, len);
        partial_len_ = len;
    }
}

Md4Digest StretchDigest::digest() const noexcept {
    // Copies are finished, so the running state can still take more bytes.
    Md4 outer = outer_;
    if (partial_len_ != 0) {
        Md4 partial = partial_;
        const Md4Digest last = partial.finish();
        outer.update(last.data(), last.size());
    }
    return outer.finish();
}

}  // namespace vortlin
