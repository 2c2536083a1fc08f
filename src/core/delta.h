// The delta generator: slides a window of one block size over the desired
// file, finds windows equal to blocks of the old file through the signature
// table (rolling checksum, then MD4), and writes a GDIFF delta of COPY
// commands for them and DATA commands for everything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/gdiff_writer.h"
#include "core/md4.h"
#include "core/progress.h"
#include "core/signature_table.h"
#include "core/stretch_store.h"
#include "core/window_reader.h"

namespace vortlin {

// Scans the bytes `reader` gives against `table` and hands the decisions
// to `writer` (whose header must already be written and which takes its
// DATA bytes from the same reader), then finishes it; the end command is
// left to the caller. Decisions follow the window walk exactly: at each
// position the first row along the sorted index whose rolling checksum and
// digest equal the window's is the match (for an in-place table, the one
// SignatureTable::find_from gives); a match jumps one block size, a
// miss one byte; over the last block size - 1 bytes the window shrinks to
// the input's end. Unmatched bytes are handed to the writer once more
// than kLiteralHold of them wait, when the writer can stream them; when it
// cannot, they are set aside in `store` instead (which the writer must
// then take its DATA bytes from), so the reader's memory stays bounded
// either way. Without a store they wait in the reader, which then grows
// with the longest unmatched stretch (fine for an input already in
// memory). Returns 0, the status of the first failed write,
// kScanReadStopped when the reader failed (its status() says why), or
// kScanStoreStopped when the store failed (its status() says why). Throws
// std::bad_alloc only if its small digest caches cannot grow.
// kScanStoreStopped is the writer's kDesiredUnavailable: the store is where
// the writer takes its DATA bytes from, so a store that fails while it sets
// bytes aside and one that gives the writer none are the same failure.
inline constexpr int kScanReadStopped = -4;
inline constexpr int kScanStoreStopped = kDesiredUnavailable;
int scan_delta(const SignatureTable& table, WindowReader& reader, GdiffWriter& writer,
               StretchStore* store = nullptr);

// The same over `size` bytes of `data` in memory.
int scan_delta(const SignatureTable& table, const std::uint8_t* data, std::size_t size, GdiffWriter& writer);

// The desired file's bytes as the writer takes them, from the reader (for
// a scan without a store).
class ReaderBytes final : public DesiredBytes {
public:
    explicit ReaderBytes(const WindowReader& reader) : reader_(reader) {}
    const std::uint8_t* at(std::uint64_t offset, std::size_t) const override { return reader_.at(offset); }

private:
    const WindowReader& reader_;
};

// What a delta took and gave.
struct DeltaStats {
    std::uint64_t new_bytes = 0;       // bytes of the desired file read
    std::uint64_t entries = 0;         // signature entries (blocks of the old file)
    std::uint64_t block_size = 0;
    std::uint64_t copy_commands = 0, copy_bytes = 0;
    std::uint64_t data_commands = 0, data_bytes = 0;
    std::uint64_t delta_bytes = 0;     // bytes of delta written, header and end command included
};
DeltaStats delta_stats(const SignatureTable& table, const WindowReader& reader, const GdiffWriter& writer);

enum class DeltaError {
    none,
    list_unreadable,    // header fields not integers, block size < 1, count < 0, list too short
    table_no_memory,    // memory for the signature table refused
    desired_open,       // desired file cannot be opened (or is not a regular file)
    desired_rewind,     // seeking the held desired file to its start failed
    desired_premature,  // desired file ended before the size it had when opened
    desired_read,       // read error on the desired file, or it read back other than it was read
    desired_no_memory,  // memory for reading the desired file refused
    output_is_desired,  // the output file is the desired file; nothing opened for writing
    output_open,        // output file cannot be opened
    header_write,       // writing the 5 header bytes failed
    write,              // a write of the commands (or the final flush) failed
    spill_write,        // the temporary file for a long unmatched stretch could not be made or written
    output_close,       // writing the end command or closing the output file failed
    no_memory,          // other working memory refused
};

struct DeltaOutcome {
    DeltaError error = DeltaError::none;
    int status = 0;        // errno value for the file errors; 0 otherwise
    Md4Digest digest{};    // MD4 of the whole desired file, when error is none
    DeltaStats stats;      // as far as the delta got
};

// Makes the delta from the named desired file (the held handle of
// open_desired_file, read to its end in pieces into a bounded buffer) and
// the signature list (`list_len` bytes, never read beyond) into the named
// output file. Names are used exactly as given. The steps and the error
// that ends each: list -> table -> desired file opened and its first piece
// read -> output refused if it is the desired file -> output opened
// (open_replacing) -> header -> scan and finish, reading the rest ->
// end command -> commit. The output is never the desired file. After any
// failure once the output is open, no end command is written and the
// output is not committed, so no applier takes what was written for a
// whole delta; a failure of the end command or of the commit on a healthy
// stream gives output_close. The whole-file digest follows the reading on
// a second thread. `progress`, when given, hears the bytes read so far.
// With `in_place`, the delta can be applied over OLD itself: every COPY
// reads at or after the position it writes (see SignatureTable::find_from;
// a block found only behind that position is carried as DATA). Never
// throws.
DeltaOutcome make_delta(std::string_view desired_name, const std::uint8_t* list, std::size_t list_len,
                        std::string_view output_name, bool quick, const Progress* progress = nullptr,
                        bool in_place = false) noexcept;

}  // namespace vortlin
