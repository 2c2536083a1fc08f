// MD4 of several independent messages of one length at once: one message
// per SIMD lane, for signing many blocks and checking many windows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/md4.h"

namespace vortlin {

// Writes out[i] = md4(msgs[i], len) for i = 0 .. count - 1: exact RFC 1320
// digests, padding and 64-bit length included, for any count (0 does
// nothing) and any length (0 included). The messages are read in place and
// may overlap or repeat; msgs[i] may be null only when len is 0. Uses AVX-512
// (16 lanes), AVX2 (8 lanes) or SSE2 (4 lanes) as the processor allows and
// plain md4() otherwise and for a lone leftover message.
void md4_many(const std::uint8_t* const* msgs, std::size_t len, std::size_t count, Md4Digest* out);

// Which lane width md4_many uses on this processor: 16, 8, 4, or 1 when it
// digests one message at a time. For benchmarks and tests.
int md4_many_lanes();

// md4_many restricted to at most `max_lanes` lanes (16, 8, 4 or 1; a width
// the processor lacks falls back to the next smaller one), so that tests
// can cover every kernel on one machine.
void md4_many_with(int max_lanes, const std::uint8_t* const* msgs, std::size_t len, std::size_t count,
                   Md4Digest* out);

}  // namespace vortlin
