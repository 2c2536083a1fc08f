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
// A run longer than 2,147,483,647 bytes (the largest GDIFF int) is carried
// by several commands of that many bytes and one of the rest: DATA commands
// then follow each other, and so do COPY commands that continue each other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/gdiff_format.h"

namespace vortlin {

// Where the delta's bytes go. write() returns 0 when all `len` bytes were
// taken, otherwise a nonzero status (an errno value for files).
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual int write(const std::uint8_t* data, std::size_t len) = 0;
    // Whether patch() can overwrite bytes already taken (a seekable file).
    virtual bool can_patch() const { return false; }
    // Overwrites `len` bytes taken earlier, `offset` bytes after the first
    // byte this sink took. Returns 0 or a status.
    virtual int patch(std::uint64_t offset, const std::uint8_t* data, std::size_t len) {
        (void)offset;
        (void)data;
        (void)len;
        return 95;  // EOPNOTSUPP
    }
};

// Where DATA bytes are taken from: the desired file by offset.
class DesiredBytes {
public:
    virtual ~DesiredBytes() = default;
    // Bytes [offset, offset + len) of the desired file, contiguous and
    // valid until the writer's call returns, or nullptr when they cannot be
    // had (the source knows why; the writer then stops with
    // kDesiredUnavailable). The writer asks for at most kGdiffPiece bytes
    // at a time, front to back through each run.
    virtual const std::uint8_t* at(std::uint64_t offset, std::size_t len) const = 0;
};

// The writer's status when DesiredBytes::at gave no bytes. Negative, as
// every status that is no errno value, and unlike the file layer's
// markers (kOutputIsInput -1, kInputNoWriter -2) and the scan's
// (kScanReadStopped), so that a status handed up names one failure.
inline constexpr int kDesiredUnavailable = -3;

inline constexpr const std::uint8_t (&kGdiffHeader)[5] = gdiff::kHeader;
// The largest GDIFF int: the most bytes one DATA or COPY command carries.
inline constexpr std::uint64_t kGdiffMaxInt = gdiff::kMaxInt;
inline constexpr std::size_t kGdiffPiece = std::size_t{1} << 20;

// What a delta holds, counted as the writer writes it.
struct GdiffCounts {
    std::uint64_t copy_commands = 0, copy_bytes = 0;  // bytes of the old file copied
    std::uint64_t data_commands = 0, data_bytes = 0;  // bytes carried literally
    std::uint64_t written = 0;                        // bytes of delta taken by the sink
};

class GdiffWriter {
public:
    // `desired` is the whole desired file in memory.
    GdiffWriter(ByteSink& sink, const std::uint8_t* desired) : sink_(sink), own_(desired), desired_(own_) {}
    // DATA bytes taken from `desired` by offset; they must stay available
    // from held_from() on.
    GdiffWriter(ByteSink& sink, const DesiredBytes& desired) : sink_(sink), own_(nullptr), desired_(desired) {}

    // Writes the 5-byte header. Returns the sink's status.
    int header();

    // The `len` (>= 1) bytes of the desired file from offset `offset` have
    // no match. A DATA run already pending is extended to end with them.
    int data(std::uint64_t offset, std::uint64_t len);

    // The next `len` (>= 1) bytes of the desired file equal block `block`
    // (1-based) of the old file, whose blocks are `block_size` bytes. A
    // COPY run that ends just before that block's offset grows by `len`;
    // the run grows without bound and is written as COPY commands of at
    // most kGdiffMaxInt bytes each.
    int copy(std::uint64_t block, std::uint64_t block_size, std::uint64_t len);

    // Whether a pending DATA run can be written before its length is
    // known (the sink can patch its length field in afterwards).
    bool can_stream() const { return sink_.can_patch(); }
    // Writes the bytes of the pending DATA run now (can_stream() only),
    // under a DATA command of 4-byte length whose length is filled in when
    // the run ends. Done only for runs that will be longer than 65,535
    // bytes, so the command is the one the whole run would take. A run
    // longer than kGdiffMaxInt bytes becomes several DATA commands of
    // kGdiffMaxInt bytes and one of the rest.
    int stream_data();
    // The first desired-file byte that the writer still needs from
    // `desired` (a pending DATA run's first unwritten byte), or
    // UINT64_MAX when it needs none.
    std::uint64_t held_from() const { return pending_ == Pending::data ? start_ : ~std::uint64_t{0}; }

    // Writes whatever run is pending. Later calls write nothing.
    int finish();

    // Writes the end command (one byte 0).
    int end();

    const GdiffCounts& counts() const { return counts_; }

    // Every call returns 0 or the status of the first failed write; after a
    // failure nothing more is written and every call returns that status.

private:
    class Pointer final : public DesiredBytes {
    public:
        explicit Pointer(const std::uint8_t* p) : p_(p) {}
        const std::uint8_t* at(std::uint64_t offset, std::size_t) const override { return p_ + offset; }

    private:
        const std::uint8_t* p_;
    };
    enum class Pending { none, data, copy, finished };
    int flush_run();
    int put(const std::uint8_t* p, std::size_t n);
    int put_desired(std::uint64_t n);  // the next n bytes of the pending DATA run

    ByteSink& sink_;
    Pointer own_;
    const DesiredBytes& desired_;
    Pending pending_ = Pending::none;
    std::uint64_t start_ = 0;  // desired offset (DATA, first byte not yet written) or old-file offset (COPY)
    std::uint64_t len_ = 0;    // bytes of the run not yet written
    bool open_ = false;        // a streamed DATA command awaits its length
    std::uint64_t open_len_ = 0;   // bytes written into it
    std::uint64_t open_field_ = 0; // sink offset of its length field
    GdiffCounts counts_;
    int status_ = 0;
};

// Command bytes and fields for one command, as written: at most 13 bytes.
// `len` is at most kGdiffMaxInt (longer runs take several commands).
// Returns the count. Exposed for tests of the field widths.
std::size_t gdiff_encode_data(std::uint64_t len, std::uint8_t* out);
std::size_t gdiff_encode_copy(std::uint64_t position, std::uint64_t len, std::uint8_t* out);

}  // namespace vortlin
