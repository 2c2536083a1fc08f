// GDIFF reader and applier: rebuilds a file from an old file and a GDIFF
// delta (version 4, the W3C generic diff format).
//
// The format is laid out in core/gdiff_format.h.
//
// The delta is read once as a stream, the old file by random access, and
// the result goes to a sink, so memory stays bounded at any file size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_streams.h"
#include "core/progress.h"

namespace vortlin {

enum class GdiffError {
    none,
    bad_magic,          // the first 4 bytes are not D1 FF D1 FF
    bad_version,        // byte 5 is not 4
    truncated,          // the delta ends inside the header or a command
    missing_end,        // the delta ends after a whole command, without command 0
    trailing_bytes,     // bytes follow the end command
    bad_field,          // a length or position is negative as a signed value
    copy_out_of_range,  // a COPY reaches past the end of the old file
    copy_behind,        // forward_copies_only: a COPY reads before the position it writes
    read_error,         // the delta or the old file could not be read
    write_error,        // the sink refused bytes
    no_memory,          // the working buffer could not be obtained
};

struct GdiffApplyResult {
    GdiffError error = GdiffError::none;
    std::string message;         // one line for people; empty on success
    std::uint64_t output_size = 0;  // bytes handed to the sink
    std::uint64_t commands = 0;     // DATA and COPY commands run (the end command not counted)
    std::uint64_t copy_commands = 0, copy_bytes = 0;  // of which COPY, and the bytes they gave
    std::uint64_t data_commands = 0, data_bytes = 0;  // of which DATA, and their bytes
    // With GdiffApplyOptions::skip_identity: the delta rebuilds the old
    // file exactly (COPY commands that cover it from 0 to its end, in
    // order, and nothing else), and nothing was handed to the sink.
    bool identity = false;
    bool ok() const { return error == GdiffError::none; }
};

struct GdiffApplyOptions {
    // Reports (delta bytes read, delta_size, bytes written) every few MiB
    // of either; delta_size 0 when unknown.
    const Progress* progress = nullptr;
    std::uint64_t delta_size = 0;
    // Leading COPY commands that continue the old file from its start are
    // held back rather than copied; if the delta turns out to be exactly
    // such a cover of the old file, the result is `identity` and the sink
    // gets nothing. Any other command first copies what was held back, so
    // the result is the same either way. Every check still applies.
    bool skip_identity = false;
    // Every COPY must read at or after the position it writes in the
    // result (a delta for patching in place); one that reads behind it
    // fails with copy_behind before the sink gets any of its bytes.
    bool forward_copies_only = false;
    // COPY commands of at least this many bytes are offered to the sink's
    // copy_from first; 0 offers every one (a sink that writes in place).
    std::uint64_t sink_copy_min = 64 * 1024;
};

// Applies the whole delta: checks the header, runs every command in order,
// checks each COPY range against old.size() before reading it, requires the
// end command and nothing after it. On failure the sink may already hold
// part of the result; the caller discards it. Never throws; memory use is
// one buffer of under 1 MiB whatever the sizes (and whatever the sink
// holds for its own copies). COPY ranges of at least 64 KiB are offered
// to the sink's copy_from first.
GdiffApplyResult gdiff_apply(ByteStream& delta, OldFile& old, OutputSink& out,
                             const GdiffApplyOptions& options = {}) noexcept;

// In memory: the result replaces the contents of `out` (left empty on
// failure).
GdiffApplyResult gdiff_apply(const std::uint8_t* old_data, std::size_t old_len,
                             const std::uint8_t* delta_data, std::size_t delta_len,
                             std::vector<std::uint8_t>& out) noexcept;

}  // namespace vortlin
