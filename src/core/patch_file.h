// Patching files: applies a GDIFF delta file to an old file and puts the
// result under its name only when it is complete and, when a check is
// asked, only when its MD4 agrees. The work behind `vortlin patch` and the
// REXX function RX_GDIFF_PATCH.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_io.h"
#include "core/gdiff_apply.h"
#include "core/md4.h"
#include "core/progress.h"

namespace vortlin {

enum class PatchError {
    none,
    usage,      // a request that cannot be run (OLD as standard input, a malformed digest)
    io,         // a file could not be opened, read or written
    bad_delta,  // the delta is malformed or reaches past the end of OLD
    mismatch,   // the result's MD4 differs from the one asked for
    no_memory,  // a working buffer could not be obtained
};

struct PatchOutcome {
    PatchError error = PatchError::none;
    int errno_value = 0;   // errno of the failed system call, or 0
    std::string message;   // one line naming the file and what is wrong; empty on success
    std::optional<Md4Digest> md4;  // the result's MD4, when it was computed
    std::uint64_t bytes_written = 0;
    std::uint64_t commands = 0;    // DATA and COPY commands run
    std::uint64_t copy_commands = 0, copy_bytes = 0;  // of which COPY, and the bytes they gave
    std::uint64_t data_commands = 0, data_bytes = 0;  // of which DATA, and their bytes
    // NEW is OLD (in place) and the delta rebuilds OLD exactly: the file
    // was left untouched (same inode, times and links), and `md4`, when
    // computed, is OLD's. bytes_written is then 0.
    bool unchanged = false;
    // Patches in place (core/patch_in_place.h): the bytes written to the
    // journal, and whether an unfinished run was found and finished.
    std::uint64_t journal_bytes = 0;
    bool resumed = false;
    bool ok() const { return error == PatchError::none; }
};

// The outcome of a patch that could not obtain its memory: no_memory and
// the message "out of memory" (left empty should even that fail).
PatchOutcome no_memory_outcome() noexcept;

// Where the result goes: opened before the delta is read, given its name by
// commit() after a complete and correct result, and removed by discard()
// otherwise (an existing file of that name then stays as it was).
class PatchOutput {
public:
    virtual ~PatchOutput() = default;
    // Opens `name`; on failure returns false with `message` naming the file
    // and the reason, and `error` the errno (0 when there is none).
    virtual bool open(const std::string& name, std::string& message, int& error) = 0;
    // The sink for the result; valid after a successful open().
    virtual OutputSink& sink() = 0;
    // True for standard output, whose bytes are gone when a check fails.
    virtual bool is_stream() const { return false; }
    virtual bool commit(std::string& message, int& error) = 0;
    virtual void discard() noexcept = 0;
};

struct PatchRequest {
    std::string old_path, delta_path, new_path;
    std::string md4;          // 32 hexadecimal digits in either case; empty: no check
    bool hash = false;        // compute the result's MD4 even with no check
    bool standard_streams = false;  // "-" is standard input for DELTA and
                                    // standard output for NEW (the tool's usage)
    OutputOptions output;     // how NEW is opened when no PatchOutput is given;
                              // with no refuse list, NEW may not be DELTA, and
                              // may be OLD only with `md4`
    const Progress* progress = nullptr;  // bytes of the delta read, of its size, and bytes written
};

// Runs the request. NEW is written through `output`, or when that is null
// through an OutputFile opened with OutputFile::open_replacing and
// request.output. When NEW names OLD itself and the delta rebuilds OLD
// exactly (COPY commands covering it from 0 to its end in order, nothing
// else), the output is discarded unwritten and OLD left untouched: the
// outcome is a success with `unchanged`, its digest (checked against
// `md4`, when given) OLD's. Never throws: a failed allocation gives
// no_memory.
PatchOutcome patch_file(const PatchRequest& request, PatchOutput* output = nullptr) noexcept;

}  // namespace vortlin
