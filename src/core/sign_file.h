// Signing files: the signature list of a named old file, with its block
// size chosen from the file's size when none is given, written through an
// output the caller supplies (a file that takes its name only when
// complete, standard output, or a list in memory). The work behind
// `vortlin signature` and the REXX function RX_RSYNC_SIGNATURE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_io.h"
#include "core/byte_streams.h"  // OutputSink
#include "core/progress.h"

namespace vortlin {

// Where the list goes. open() is called once OLD is open and before it is
// read; commit() after a complete list; discard() on any failure after a
// successful open (an existing file of that name then stays as it was).
class SignatureOutput {
public:
    virtual ~SignatureOutput() = default;
    // Opens the output, which must not be the file `old` (the input, by
    // identity); false with `message`, one line naming the output and why.
    virtual bool open(const platform::FileIdentity& old, std::string& message) = 0;
    // Told OLD's size and the block size before OLD is read, when the size
    // is known; false with `message` refuses the run (a list too long for
    // where it goes). Nothing has been read or written then.
    virtual bool expect(std::uint64_t old_size, std::uint32_t block_size, std::string& message) {
        (void)old_size, (void)block_size, (void)message;
        return true;
    }
    // The sink for the list's bytes; valid after a successful open().
    virtual OutputSink& sink() = 0;
    // True for an output written front to back only (a pipe, FIFO, device
    // or open descriptor): a header cannot be filled in after the entries.
    virtual bool streaming() const = 0;
    // Overwrites the first `len` bytes of the list, written earlier as
    // blanks; only called when !streaming(). False with `message`.
    virtual bool fill_header(const std::uint8_t* header, std::size_t len, std::string& message) = 0;
    // Gives a complete list its name; false with `message`.
    virtual bool commit(std::string& message) = 0;
    virtual void discard() noexcept = 0;
    // The output's name for messages about a failed write.
    virtual std::string name() const = 0;
};

enum class SignFileError {
    none,
    input,            // OLD cannot be opened
    output,           // the output was refused, or could not be opened or given its name
    refused,          // SignatureOutput::expect refused the count
    bad_block_size,   // 0 or above 9,999,999
    too_many_blocks,  // the count would need more than nine digits
    read_error,       // OLD could not be read, or changed while being read
    write_error,      // the output's sink failed
    no_memory,
};

struct SignFileRequest {
    std::string old_path;
    bool standard_input = false;   // "-" is standard input (the tool's usage)
    std::uint32_t block_size = 0;  // 0: chosen from OLD's size (default_block_size), or
                                   // kUnknownSizeBlockSize for a pipe
    const Progress* progress = nullptr;  // bytes of OLD read, of its size (0 when unknown)
};

struct SignFileOutcome {
    SignFileError error = SignFileError::none;
    // One line for people when !ok(): "NAME: reason" for OLD or the output
    // (OLD's name is "standard input" for "-"), the writer's message for a
    // bad block size or too many blocks, expect()'s or the output's own.
    std::string message;
    std::uint32_t block_size = 0;  // the block size used
    std::uint64_t count = 0;       // entries written
    std::uint64_t bytes_read = 0;  // bytes of OLD read
    bool ok() const { return error == SignFileError::none; }
};

// Opens OLD without waiting (a FIFO that no program writes to is refused),
// chooses the block size, opens `output` and writes the list: header first
// when OLD's size is known; otherwise, into an output that is not
// streaming, 132 blanks, the entries, then the header filled in; into a
// streaming output, the entries gathered in memory (20 bytes a block) and
// written after the header. A regular file that reports 0 bytes (a file of
// /proc) is read to its end like a pipe. The list is committed only when
// complete and discarded on any failure. Never throws.
SignFileOutcome sign_file(const SignFileRequest& request, SignatureOutput& output) noexcept;

}  // namespace vortlin
