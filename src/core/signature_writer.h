// Signature list writer: signs an old file block by block and lays the
// list out as the delta generator reads it (see core/signature_format.h).
//
// The header this writer produces (the free text is fixed so that every
// tool that signs a file gives the same bytes; examples/sign.rexx -c reads
// it in plain REXX):
//   bytes   1-80   kSignatureText1, blank-padded
//   byte   81      blank
//   bytes  82-88   block size, right-justified, blank-filled
//   bytes  89-97   entry count, right-justified, blank-filled
//   bytes  98-129  kSignatureText2, blank-padded
//   bytes 130-132  blanks
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/byte_streams.h"

namespace vortlin {

inline constexpr char kSignatureText1[] = "Vortlin signature list: rolling checksum and MD4 of each block";
inline constexpr char kSignatureText2[] = "20-byte entries from byte 133";

// Number of blocks of `block_size` (>= 1) bytes in a file of `file_size`
// bytes: ceil(file_size / block_size); 0 for an empty file.
std::uint64_t signature_count(std::uint64_t file_size, std::uint32_t block_size);

// The block size used when none is given: the square root of the file's
// size rounded up to a multiple of 64, at least 256 and at most 1,048,576,
// and at least large enough to keep the count within nine digits.
std::uint32_t default_block_size(std::uint64_t file_size);

// The block size used when none is given and the size of the old file is
// unknown (a pipe).
inline constexpr std::uint32_t kUnknownSizeBlockSize = 2048;

// Writes the 132-byte header into `out`. Returns false (and writes
// nothing) when block_size is 0 or above 9,999,999 or count above
// 999,999,999.
bool signature_header(std::uint32_t block_size, std::uint64_t count, std::uint8_t out[132]);

// Writes the 20-byte entry of one block (`len` bytes, may be 0) into `out`:
// rolling checksum big-endian, then the MD4 digest.
void signature_entry(const std::uint8_t* block, std::size_t len, std::uint8_t out[20]);

// Writes the entries of the consecutive blocks of `len` bytes at `data`,
// ceil(len / block_size) of them; only the last block may be short.
void signature_entries(const std::uint8_t* data, std::size_t len, std::uint32_t block_size,
                       std::uint8_t* out);

enum class SignatureError {
    none,
    bad_block_size,   // 0 or above 9,999,999
    too_many_blocks,  // the count would need more than nine digits
    read_error,
    changed,          // the stream ended early or ran past the announced size
    write_error,
    no_memory,
};

struct SignatureResult {
    bool ok = false;
    SignatureError error = SignatureError::none;
    std::string message;        // one line for people when !ok
    std::uint64_t count = 0;    // entries written
    std::uint64_t bytes_read = 0;
};

// Streams the old file from `in` and writes its whole signature list to
// `out`. With `known_size`, the header is written first and the entries
// follow as they are computed (memory: one read buffer of about 1 MiB or
// one block, whichever is larger); a stream that then ends early or runs
// long is an error ("changed while being read"). Without it, the entries
// are gathered in memory (20 bytes a block) and written after the header
// once the stream ends. Never throws.
SignatureResult write_signature(ByteStream& in, std::optional<std::uint64_t> known_size,
                                std::uint32_t block_size, OutputSink& out) noexcept;

// Streams only the entries (no header) for a stream of unknown size, with
// the memory bound above; for a caller that leaves the header's 132 bytes
// at the start of a seekable output and fills them in afterwards with
// signature_header(block_size, result.count). A count beyond nine digits
// gives too_many_blocks after the entries are written. Never throws.
SignatureResult write_signature_entries(ByteStream& in, std::uint32_t block_size, OutputSink& out) noexcept;

// The list of an old file held in memory; false with a message on a bad
// block size or too many blocks.
bool signature_list(const std::uint8_t* data, std::size_t len, std::uint32_t block_size,
                    std::vector<std::uint8_t>& out, std::string* message = nullptr);

}  // namespace vortlin
