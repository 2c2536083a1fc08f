// File access in the core's terms, part of the platform seam: inputs
// (a FIFO waited on for its writer) and the held desired file
// (file_inputs.cpp, the same on every system), and a buffered output file
// whose statuses are errno values and which can take its name only when
// complete (output_buffer.cpp and output_file.cpp, on the system calls of
// posix/output_file.cpp and win32/output_file.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/memory.h"
#include "platform/platform.h"

namespace vortlin {

enum class DesiredStatus {
    ok,
    open_failed,    // cannot be opened, or is not a regular file
    rewind_failed,  // seeking to its start failed
    no_memory,      // memory to remember its name could not be obtained
};

// The held desired file, open and at its start, for one delta. The held
// descriptor is the call's (and no other call's) while `lock` is held.
struct DesiredFile {
    DesiredStatus status = DesiredStatus::ok;
    int error = 0;                 // errno of the failed operation, if any
    int fd = -1;                   // the held descriptor; not to be closed
    std::uint64_t file_size = 0;   // as fstat gave it
    platform::FileIdentity id;                     // the file opened
    std::unique_lock<std::mutex> lock;
};

// Opens the named regular file (the name is used exactly as given) and
// seeks it to its start. The descriptor is held process-wide after the
// call; the next call reuses it only while the same name still names the
// same device and inode, and otherwise closes it and opens the name
// afresh. Opening never waits (a FIFO is refused, not waited on). Never
// throws.
DesiredFile open_desired_file(std::string_view name) noexcept;

// Asks for huge pages under a buffer of `size` bytes from try_alloc (where
// the system offers them on request): filling it then costs a page fault
// per 2 MiB instead of per 4 KiB. Does nothing below 2 MiB. Only a hint;
// failure changes nothing.
void advise_huge_pages(void* p, std::size_t size) noexcept;

// Closes the held desired file, if any.
void close_held_desired_file() noexcept;

// An input opened by open_input.
enum class InputKind {
    regular,       // a regular file: `size` bytes from the current offset on
    empty_device,  // the null device: an empty file
    stream,        // a pipe, FIFO, terminal or other device: read to its end
};
struct InputInfo {
    int fd = -1;
    InputKind kind = InputKind::stream;
    // For a regular file, the bytes between the current offset and the size
    // fstat gives (0 when the offset is past it); 0 for the null device.
    std::uint64_t size = 0;
    // Whether `size` can be relied on: false for a regular file that reports
    // 0 bytes (a file of /proc may hold bytes all the same), which is then
    // read to its end like a stream.
    bool size_known = false;
    platform::FileIdentity id;
};
// open_input's own refusal: a FIFO that no program has open for writing
// (read now, it would look like an empty file), with FifoWait::never.
// Never given on Windows, where a pipe whose writer has gone reads as its
// end.
inline constexpr int kInputNoWriter = -2;

// Whether open_input waits for a FIFO's writer.
enum class FifoWait {
    for_partner,  // until a writer comes (interruptibly: EINTR once a signal handler ran)
    never,        // a FIFO without a writer gives kInputNoWriter at once
};

// Opens the named file for reading, then makes the descriptor blocking.
// The open itself never waits; a FIFO then waits for a program that
// writes to it (bytes to read, or a writer that came and went), as
// platform::wait_for_writer does, or with FifoWait::never is refused when
// no program writes to it. On Windows every input is opened sharing read,
// write and delete (so that it can be replaced while it is read), a named
// pipe is never waited on, and the null device is NUL however spelt
// ("nul", "NUL:").
// Returns 0 with `info` filled (the caller closes info.fd); ENOENT for a
// name holding a NUL byte; EISDIR for a folder; kInputNoWriter; EINTR; or
// the errno of the failure, with nothing left open.
int open_input(std::string_view name, InputInfo& info, FifoWait wait = FifoWait::for_partner) noexcept;
// The reason after "NAME: " in a message about a file: strerror's text,
// but "is a directory" for EISDIR (in one case wherever it is said) and
// "a FIFO that no program is writing to" for kInputNoWriter.
std::string file_error_text(int error);
// Fills `info` (all but fd) for an input that is already open, such as
// standard input (a pipe there is read as it is, writer or none). Returns
// 0, EISDIR or an errno value.
int describe_input(int fd, InputInfo& info) noexcept;

// Copies a file name given as bytes into `path`. False for a name holding
// a NUL byte, which names no file, or when memory is refused.
bool to_path(std::string_view name, std::string& path) noexcept;

// True when the named file exists and is the file `id` (stat(2), so also
// through symbolic links; hard links share the inode).
bool names_file(std::string_view name, const platform::FileIdentity& id) noexcept;

// Test hooks for failures that no file system here gives on demand. Each
// fires once; an error of 0 turns it off. fail_next_output_close: the next
// OutputFile::close closes its descriptor and then reports `error` (an
// errno value). fail_output_write: the `n`th write(2) of an OutputFile from
// now (1 = the next) writes nothing and reports `error`.
void fail_next_output_close(int error) noexcept;
void fail_output_write(long n, int error) noexcept;
// Test hook: with false, OutputFile::open_replacing uses named temporary
// files as it does where the file system lacks O_TMPFILE. Default true.
void use_unnamed_temporaries(bool use) noexcept;

// Writes all `len` bytes to `fd` with write(2), retrying interrupted and
// short writes. Returns 0 or the errno of the failure (EIO for a write
// that wrote nothing).
int write_fully(int fd, const std::uint8_t* data, std::size_t len) noexcept;

// How OutputFile::open_replacing treats its name.
struct OutputOptions {
    bool replace_existing = true;     // false: an existing regular file gives EEXIST
    bool fsync = false;               // commit() flushes the file and its folder
    const platform::FileIdentity* refuse = nullptr;   // files the output must not be (the inputs)
    std::size_t refuse_count = 0;
    // Inputs the output may replace under their name but never write in
    // place (OLD of a patch: a descriptor that is OLD would be overwritten
    // while it is read).
    const platform::FileIdentity* refuse_in_place = nullptr;
    std::size_t refuse_in_place_count = 0;
};
inline constexpr int kOutputIsInput = -1;

// A file written through a buffer with write(2). Every status is 0 or an
// errno value; the first failure is kept and returned by every later write
// and flush, and nothing more is written.
//
// Writes never pass the process's file-size limit (RLIMIT_FSIZE, read when
// the file is opened): a write that would, writes what fits and fails with
// EFBIG, so the kernel never has cause to send SIGXFSZ to the host.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // closes without reporting; removes an uncommitted file

    // Opens for writing, creating the file (mode 0666 less the umask) or
    // emptying a regular file. When `refuse` is given and the opened file
    // is that file, nothing is emptied, the file is closed and
    // kOutputIsInput returned. Otherwise 0 or the errno of the failure.
    int open(std::string_view name, const platform::FileIdentity* refuse = nullptr) noexcept;
    bool is_open() const { return fd_ >= 0; }

    // Opens `name` as an output that appears under its name only when
    // complete. Symbolic links are followed, dangling or not: the file a
    // link names is created or replaced and the link stays.
    // - A regular file, or a name that does not exist yet, is written to an
    //   unnamed temporary file (O_TMPFILE) in the target's folder, or where
    //   the file system lacks those, to a named one (".vtl" and 6 random
    //   characters, so any name the folder allows still works). commit()
    //   gives it the name; a process killed before leaves nothing behind
    //   but, in the second case, that temporary file (temp_name()). To
    //   replace a file, commit() links the unnamed one to a hidden name
    //   (".vtl-" and 6 characters, locked with flock while its writer
    //   lives) and renames that over the target; a process killed between
    //   the two leaves the name, and the next replacing commit in that
    //   folder removes it.
    //   Replacing a file keeps its permission bits and, for root, its owner
    //   and group; set-user-ID and set-group-ID bits are dropped when the
    //   owner or group is not kept. On Linux it keeps the replaced file's
    //   extended attributes too (user.*, POSIX ACLs, security labels) as
    //   far as the process may set them; those it cannot are named by
    //   attributes_not_kept() and never fail the call. A new file gets 0666
    //   less the umask.
    //   On Windows the temporary file is marked for deletion as soon as it
    //   is made (so a killed process leaves nothing; temp_name() is empty),
    //   commit() clears the mark and renames it through its handle, which
    //   replaces a target open elsewhere; the replaced file's read-only,
    //   hidden, system and archive attributes are kept.
    // - A device name (NUL, CON, COM1, a named pipe) is written in place.
    // - A device, FIFO or socket is written in place; a FIFO waits for a
    //   program that reads it, interruptibly (EINTR once a signal handler
    //   ran: platform::open_write_in_place).
    // - A name that reaches one of this process's open descriptors
    //   (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, or a link
    //   to one) is that descriptor, written as open_descriptor() does.
    // Returns 0; EEXIST for an existing regular file when
    // options.replace_existing is false; EISDIR for a folder;
    // kOutputIsInput when the name is one of options.refuse (a character
    // device such as a terminal or /dev/null excepted, reading it does not
    // disturb writing it); or another errno value. Nothing is created or
    // written unless 0 is returned.
    int open_replacing(std::string_view name, const OutputOptions& options) noexcept;
    // Writes to the open descriptor `fd` (standard output, for one) in
    // place: through a duplicate of it, from its current offset, so that
    // whatever the descriptor's owner writes before and after stays in
    // order around these bytes; nothing is ever renamed. A regular file
    // that is one of options.refuse or options.refuse_in_place gives
    // kOutputIsInput; EBADF when `fd`
    // is not open for writing. Bytes the process's standard output or
    // standard error stream holds for that descriptor are written out
    // first.
    int open_descriptor(int fd, const OutputOptions& options) noexcept;
    // The descriptor open_descriptor() writes to, or -1.
    int descriptor() const { return descriptor_; }

    // Flushes, closes and gives a temporary file its name (with
    // options.fsync, flushing the file to disk before and its folder
    // after). The slow steps (writing out, fsync, close, where a network
    // file system sends its data) all come before the file has any name;
    // after them only link and rename remain. Returns 0 or the errno of the first failure; a failure before
    // the rename leaves any earlier file of that name as it was and removes
    // the temporary file. A file opened with open_replacing and never
    // committed is removed by close() and the destructor. With
    // replace_existing false, a file that appeared under the name meanwhile
    // is kept and EEXIST returned.
    int commit() noexcept;
    // True for a device, FIFO, socket or open descriptor written in place.
    bool in_place() const { return in_place_; }
    // The replaced file's extended attributes that open_replacing could not
    // give the new file, one line "NAME: reason" each; empty when all were
    // kept (or there were none).
    const std::string& attributes_not_kept() const { return not_kept_; }
    // The named temporary file being written, empty when there is none (an
    // unnamed one, or an output written in place). For a signal handler
    // that removes it: it is set by open_replacing and cleared by commit()
    // and close(); commit() may name an unnamed file for an instant before
    // renaming it, and a caller that must leave nothing behind blocks its
    // signals around commit().
    const std::string& temp_name() const { return temp_; }
    // The descriptor, for writes that bypass the buffer (flush first).
    // Such writes are not counted against the file-size limit.
    int fd() const { return fd_; }

    int write(const std::uint8_t* data, std::size_t len) noexcept;
    int flush() noexcept;
    // Whether patch() works: a regular file not opened for appending.
    bool patchable() const { return patchable_; }
    // Overwrites `len` bytes written earlier, `offset` bytes after the
    // first byte written since open (in the buffer, or in the file with
    // pwrite, wherever in the file that first byte went). Returns 0 or an errno value, which sticks like a write's.
    int patch(std::uint64_t offset, const std::uint8_t* data, std::size_t len) noexcept;
    int status() const { return error_; }

    // Drops buffered bytes unwritten.
    void discard() noexcept { used_ = 0; }
    // Closes the descriptor (buffered bytes are not written: flush first)
    // and removes an uncommitted file of open_replacing. Returns close(2)'s
    // status.
    int close() noexcept;

private:
    int write_all(const std::uint8_t* data, std::size_t len) noexcept;
    int start(int fd, bool regular) noexcept;
    int close_descriptor() noexcept;
    int fail(int error) noexcept;
    void remove_temp() noexcept;

    int fd_ = -1;
    int error_ = 0;
    bool in_place_ = false;
    bool pending_ = false;   // opened by open_replacing, not yet committed
    bool unnamed_ = false;   // an O_TMPFILE file, named only by commit()
    bool existed_ = false;   // the target existed when opened
    bool replace_ = true;    // options.replace_existing
    bool fsync_ = false;     // options.fsync
    std::string target_;     // the name commit() gives, symbolic links resolved
    std::string temp_;       // the named temporary file, if any
    std::string not_kept_;   // attributes_not_kept()
    int descriptor_ = -1;    // the descriptor of open_descriptor()
    std::uint64_t base_ = 0;             // file offset of the first byte written
    std::uint64_t offset_ = 0;           // bytes written so far
    std::uint64_t limit_ = UINT64_MAX;   // the file-size limit, for a regular file
    bool patchable_ = false;             // a regular file, not appending
    HeapPtr<std::uint8_t> heap_buffer_;
    std::uint8_t small_buffer_[4096];
    std::uint8_t* buffer_ = small_buffer_;
    std::size_t capacity_ = sizeof small_buffer_;
    std::size_t used_ = 0;
};

}  // namespace vortlin
