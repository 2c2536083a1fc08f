// GDIFF writer: turns the matcher's decisions (literal runs of the desired
// file, matched blocks of the old file) into the commands of a GDIFF
// version 4 delta, merging literal runs into one DATA command and blocks
// that follow one another in the old file into one COPY command.
//
// Output layout: D1 FF D1 FF 04, commands, 00. Integers are big-endian and
// every field takes the narrowest width its value allows:
//   DATA  L <= 246: L, bytes | L <= 65,535: 247 L16, bytes | 248 L32, bytes
//   COPY  P <= 65,535:            249 P16 L8 | 250 P16 L16 | 251 P16 L32
//         P <= 2,147,483,647:     252 P32 L8 | 253 P32 L16 | 254 P32 L32
//         P above that:           255 P64 L32
// (L8 up to 255, L16 up to 65,535.) P is the offset from 0 in the old file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vortlin {

// Where the delta's bytes go. write() returns 0 when all `len` bytes were
// taken, otherwise a nonzero status (an errno value for files).
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual int write(const std::uint8_t* data, std::size_t len) = 0;
};

inline constexpr std::uint8_t kGdiffHeader[5] = {0xD1, 0xFF, 0xD1, 0xFF, 0x04};

class GdiffWriter {
public:
    // `desired` is the whole desired file; DATA bytes are written from it in
    // place, so it must outlive finish().
    GdiffWriter(ByteSink& sink, const std::uint8_t* desired) : sink_(sink), desired_(desired) {}

    // Writes the 5-byte header. Returns the sink's status.
    int header();

    // The `len` (>= 1) bytes of the desired file from offset `offset` have
    // no match. A DATA run already pending is extended to end with them.
    int data(std::uint64_t offset, std::uint64_t len);

    // The next `len` (>= 1) bytes of the desired file equal block `block`
    // (1-based) of the old file, whose blocks are `block_size` bytes. A
    // COPY run that ends just before that block's offset grows by `len`.
    int copy(std::uint64_t block, std::uint64_t block_size, std::uint64_t len);

    // Writes whatever run is pending. Later calls write nothing.
    int finish();

    // Writes the end command (one byte 0).
    int end();

    // Every call returns 0 or the status of the first failed write; after a
    // failure nothing more is written and every call returns that status.
    // Run lengths must stay below 2^31 (the desired file's size limit).

private:
    enum class Pending { none, data, copy, finished };
    int flush_run();
    int put(const std::uint8_t* p, std::size_t n);

    ByteSink& sink_;
    const std::uint8_t* desired_;
    Pending pending_ = Pending::none;
    std::uint64_t start_ = 0;  // desired offset (DATA) or old-file offset (COPY)
    std::uint64_t len_ = 0;
    int status_ = 0;
};

// Command bytes and fields for one run, as written: at most 13 bytes.
// Returns the count. Exposed for tests of the field widths.
std::size_t gdiff_encode_data(std::uint64_t len, std::uint8_t* out);
std::size_t gdiff_encode_copy(std::uint64_t position, std::uint64_t len, std::uint8_t* out);

}  // namespace vortlin
