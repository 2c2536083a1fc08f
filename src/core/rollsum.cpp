// The rsync rolling block checksum: bulk computation and the rolled series.
#include "core/rollsum.h"

#include <cstring>

namespace vortlin {

Rollsum rollsum_compute(const std::uint8_t* data, std::size_t len) {
    // b accumulates the running a after each byte, which weights byte i
    // by len - i + 1. Four bytes per step keep the dependency chain short:
    // b gains 4*a + 4*x0 + 3*x1 + 2*x2 + x3.
    std::uint32_t a = 0, b = 0;
    std::size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        const std::uint32_t x0 = data[i], x1 = data[i + 1], x2 = data[i + 2], x3 = data[i + 3];
        b += 4 * a + 4 * x0 + 3 * x1 + 2 * x2 + x3;
        a += x0 + x1 + x2 + x3;
    }
    for (; i < len; ++i) {
        a += data[i];
        b += a;
    }
    return Rollsum{a, b};
}

void rollsum_series(const std::uint8_t* block, std::size_t block_len,
                    const std::uint8_t* follow, std::size_t follow_len, std::uint8_t* out) {
    Rollsum r = rollsum_compute(block, block_len);
    const auto n = static_cast<std::uint32_t>(block_len);
    auto store = [](std::uint8_t* p, std::uint32_t v) {
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
        p[2] = static_cast<std::uint8_t>(v >> 16);
        p[3] = static_cast<std::uint8_t>(v >> 24);
    };
    store(out, r.value());
    out += 4;
    // While the window still covers part of the block, the leaving byte
    // comes from the block; after that, from the following bytes.
    std::size_t i = 0;
    const std::size_t from_block = follow_len < block_len ? follow_len : block_len;
    for (; i < from_block; ++i, out += 4) {
        rollsum_rotate(r, block[i], follow[i], n);
        store(out, r.value());
    }
    for (; i < follow_len; ++i, out += 4) {
        rollsum_rotate(r, follow[i - block_len], follow[i], n);
        store(out, r.value());
    }
}

}  // namespace vortlin
