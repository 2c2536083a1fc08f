// Byte layout of a signature list: a 132-byte header, then one 20-byte
// entry per block of the old file. Shared by the reader (the delta
// generator) and the writer (the command-line tool).
//
//   bytes   1-80   free text, not interpreted
//   byte   81      not interpreted
//   bytes  82-88   block size, decimal, blank-filled (at most 7 digits)
//   bytes  89-97   entry count N, decimal, blank-filled (at most 9 digits)
//   bytes  98-129  free text, not interpreted
//   bytes 130-132  not interpreted
//   entry k (k = 1..N) at 133 + 20(k-1): rolling checksum s (4 bytes,
//   most significant first: b half then a half), then the block's MD4
//   digest (16 bytes, RFC 1320 order). Block k starts at old-file offset
//   (k-1) * block size.
#pragma once

#include <cstddef>

namespace vortlin::siglist {

inline constexpr std::size_t kHeaderSize = 132;
inline constexpr std::size_t kEntrySize = 20;
inline constexpr std::size_t kBlockSizeOffset = 81;   // 0-based start of bytes 82-88
inline constexpr std::size_t kBlockSizeWidth = 7;
inline constexpr std::size_t kCountOffset = 88;       // 0-based start of bytes 89-97
inline constexpr std::size_t kCountWidth = 9;
inline constexpr long kMaxBlockSize = 9'999'999;      // seven digits
inline constexpr long kMaxCount = 999'999'999;        // nine digits

}  // namespace vortlin::siglist
