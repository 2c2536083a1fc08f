// MD4 of several independent messages of one length at once: one message
// per SIMD lane, for signing many blocks and checking many windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/md4.h"

namespace vortlin {

// Writes out[i] = md4(msgs[i], len) for i = 0 .. count - 1: exact RFC 1320
// digests, padding and 64-bit length included, for any count (0 does
// nothing) and any length (0 included). The messages are read in place and
// may overlap or repeat; msgs[i] may be null only when len is 0. Runs 16,
// 8 or 4 messages at a time with AVX-512, AVX2 or SSE2 as the processor
// allows (compiler vectors elsewhere); a lone leftover message goes
// through md4().
void md4_many(const std::uint8_t* const* msgs, std::size_t len, std::size_t count, Md4Digest* out);

// The number of messages md4_many digests at once on this processor
// (16, 8 or 4).
int md4_many_lanes();

// For tests and benchmarks: the kernels this processor can run, by name
// ("avx512x16", "avx2x16", "avx2x8", "sse2x8", "sse2x4": instruction set
// and lanes), best first; and md4_many restricted to one of them (unused
// lanes of the last group are filled, a lone leftover message goes through
// md4()). Returns false, doing nothing, for a kernel not in that list.
std::vector<std::string> md4_many_kernels();
bool md4_many_using(std::string_view kernel, const std::uint8_t* const* msgs, std::size_t len, std::size_t count,
                    Md4Digest* out);

}  // namespace vortlin
