// A long unmatched stretch of the desired file, kept out of memory. When the
// delta goes where a DATA length cannot be filled in afterwards (a pipe, a
// FIFO, /dev/null), a stretch's DATA command can be written only once the
// stretch has ended, yet the window reader holds a bounded part of the
// desired file. The scan sets the stretch's older bytes aside here as it
// goes, and the GDIFF writer takes them back from here when it writes the
// command:
// - a desired file that is a regular file keeps only the stretch's place;
//   its bytes are read back from the file (pread, in pieces of at most
//   kGdiffPiece), and a stretch whose bytes read back differ from those
//   the scan saw (the file changed meanwhile) is an error: the stretch's
//   StretchDigest (chunked MD4) as set aside and as read back must agree,
//   so no edit passes by keeping a weak checksum;
// - any other desired file (a pipe, a device) has the bytes written to an
//   unnamed temporary file (O_TMPFILE in $TMPDIR or /tmp; where the file
//   system lacks those, mkstemp's file, unlinked at once), closed with the
//   store. A new stretch reuses it from its start.
// Memory: one piece of kGdiffPiece bytes, obtained when the first bytes are
// set aside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/gdiff_writer.h"
#include "core/stretch_digest.h"
#include "core/window_reader.h"
#include "platform/memory.h"

namespace vortlin {

class StretchStore final : public DesiredBytes {
public:
    enum class Status {
        ok,
        read_failed,   // reading the desired file back failed (error() is the errno)
        changed,       // it read back shorter or other than it was read (error() 0)
        spill_failed,  // the temporary file could not be made or written (error() is the errno)
        no_memory,     // the piece could not be obtained
    };
    struct Options {
        std::string temp_dir;     // empty: $TMPDIR when set, else /tmp
        bool unnamed = true;      // false: mkstemp and unlink, as where O_TMPFILE is missing
        bool read_back = true;    // false: spill even a regular file
    };

    // `reader` reads `fd`, the desired file, from the offset `fd` has now:
    // make the store before the reader's first read.
    StretchStore(const WindowReader& reader, int fd) noexcept : StretchStore(reader, fd, Options()) {}
    StretchStore(const WindowReader& reader, int fd, Options options) noexcept;
    StretchStore(const StretchStore&) = delete;
    StretchStore& operator=(const StretchStore&) = delete;
    ~StretchStore() override;  // closes the temporary file

    // Sets aside the desired file's bytes [from, to), which the reader
    // holds now and may then drop. A stretch is set aside front to back:
    // `from` is the previous call's `to`, or else a new stretch begins at
    // `from` and the earlier one is forgotten. False on a failure
    // (status()); later calls then fail too.
    bool set_aside(std::uint64_t from, std::uint64_t to) noexcept;

    // The first byte not set aside of the current stretch (its start when
    // nothing has been set aside).
    std::uint64_t aside_end() const { return end_; }

    // Bytes [offset, offset + len) of the desired file (len <= kGdiffPiece):
    // from the store for those set aside, from the reader for the rest.
    // nullptr on a failure (status() says which).
    const std::uint8_t* at(std::uint64_t offset, std::size_t len) const override;

    Status status() const { return status_; }
    int error() const { return error_; }
    // Whether the bytes go to a temporary file (for tests).
    bool spills() const { return !read_back_; }

private:
    bool fail(Status s, int error) const noexcept;
    bool open_spill() noexcept;
    bool read_stored(std::uint64_t offset, std::uint8_t* to, std::size_t len) const noexcept;

    const WindowReader& reader_;
    int fd_;                      // the desired file
    std::uint64_t origin_ = 0;    // its file offset of the reader's position 0
    bool read_back_ = false;
    Options options_;
    int spill_ = -1;              // the temporary file
    std::uint64_t spill_limit_ = UINT64_MAX;  // the file-size limit (RLIMIT_FSIZE)
    std::uint64_t from_ = 0, end_ = 0;        // the stretch's bytes set aside: [from_, end_)
    StretchDigest seen_;          // of them as the scan saw them (read back only)
    mutable StretchDigest read_;  // of them as read back, in order from from_
    mutable std::uint64_t checked_ = 0;       // read back up to here (from_ <= checked_ <= end_)
    mutable bool checking_ = true;            // false once a read came out of order
    mutable HeapPtr<std::uint8_t> piece_;
    mutable Status status_ = Status::ok;
    mutable int error_ = 0;
};

}  // namespace vortlin
