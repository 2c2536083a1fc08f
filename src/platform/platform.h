// The seam between Vortlin and the operating system. Everything above it
// (core, REXX binding, tool) reaches files, terminals and the system only
// through these calls; platform_posix.cpp implements them for POSIX
// systems (with Linux fast paths unless VORTLIN_PORTABLE is defined).
// This header includes no system header.
//
// Files are int descriptors. Every error crossing the seam is an errno
// value (<cerrno>'s names, the same on every system); error_text() gives
// its message. No call here leaves its error only in errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vortlin::platform {

// The message for an error value returned by these calls (strerror's text
// on POSIX; on Windows the same, but for a file held open elsewhere).
std::string error_text(int error);
// True for the error of a file that another open of it, in this process
// or another, keeps from being replaced, removed or opened: a sharing
// violation on Windows (EBUSY there), whose text says "is open in another
// program or in this script: close it first, e.g. `call stream name, 'c',
// 'close'`". Never on POSIX, where an open file can always be replaced.
bool held_open_elsewhere(int error) noexcept;

enum class FileKind : std::uint8_t { regular, directory, character_device, block_device, fifo, socket, other };

// What names one file on this system while it exists (device and inode).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t number = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileInfo {
    FileKind kind = FileKind::other;
    std::uint64_t size = 0;     // bytes, for a regular file
    FileIdentity id;
    // Whether `id` was told: always on POSIX; on Windows only for a disk
    // file whose identity the system gives (none for a device, a pipe or a
    // standard handle Wine inherited from a Unix file).
    bool identified = false;
    bool appending = false;     // the descriptor writes at the end only
    // A regular file's times as the system counts them (POSIX: nanoseconds;
    // Windows: 100-nanosecond units), for telling whether it changed
    // between two looks; 0 where the system tells none.
    std::int64_t modified = 0;  // its bytes last written (st_mtim, LastWriteTime)
    std::int64_t changed = 0;   // its bytes or attributes last changed (st_ctim, ChangeTime)
};

// ---- descriptors ------------------------------------------------------------

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

enum class OpenWait : std::uint8_t {
    wait,       // the open waits as the system does (a FIFO for a writer)
    never,      // the open itself never waits; reads afterwards do
};

// Opens `path` (a NUL-free name, used as given) for reading: binary, not
// inherited by child processes. Sets `fd` and returns 0, or returns the
// error. Interrupted opens are retried.
int open_read(const char* path, OpenWait wait, int& fd) noexcept;
// Opens an anonymous temporary file for reading and writing in `folder`
// (the system's temporary folder when empty): a file with no name, or one
// whose name is removed at once. `unnamed` false skips the file-system
// feature for nameless files (tests). Returns 0 or the error.
int open_anonymous_temporary(const std::string& folder, bool unnamed, int& fd) noexcept;
// Closes `fd`; 0 or the error close reports.
int close(int fd) noexcept;

// Waiting for a FIFO's partner (on Windows a named pipe is opened without
// waiting and used as it is: wait_for_writer gives 0 at once and
// fifo_has_writer true; open_write_in_place is POSIX's). Both waits take as
// long as it takes, and end with EINTR as soon as a signal handler has run (the
// host's Ctrl-C, say): a signal that comes while they are not asleep is
// held back until they are, so none slips by. Inside a SignalHold the held
// signals come through while they wait (nothing has been made yet that
// they must spare).
//
// Waits until the FIFO open for reading (without waiting) as `fd` has a
// writer, bytes to read, or had a writer that came and went. 0 at once for
// a descriptor that is not a FIFO. 0, EINTR or the error.
int wait_for_writer(int fd) noexcept;
// Whether the FIFO open for reading as `fd` has a program that can write
// to it, or bytes waiting (read now, one with neither would look like an
// empty file). True where the system cannot tell.
bool fifo_has_writer(int fd) noexcept;
// Opens the existing file `path` that is not a regular file (a device,
// FIFO or socket) for writing; a FIFO waits for its reader. Binary, not
// inherited; the descriptor blocks. Sets `fd` and returns 0; EAGAIN when
// `path` names a regular file by the time it is opened (the caller writes
// such a file another way); EINTR; or the error. On Windows `path` is a
// device name (NUL, CON, COM1, a named pipe), opened as given; EINVAL for
// a volume or a disk.
int open_write_in_place(const char* path, int& fd) noexcept;

// Describes the open file `fd`. 0 or the error.
int describe(int fd, FileInfo& info) noexcept;
// True when `fd` is the null device (/dev/null; NUL on Windows, however it
// was named or reached): a file that is always empty.
bool is_null_device(int fd) noexcept;
// True when the file under `fd` has been deleted while it is open and its
// name still finds it (Windows, where deletion waits for the last handle);
// false where a deleted file's name is gone at once (POSIX).
bool delete_pending(int fd) noexcept;

// The identity of the file `path` names, symbolic links followed (standard
// input's when `path` is null). 0 or the error.
int identify(const char* path, FileIdentity& id) noexcept;

// Reads up to `want` bytes into `to`; `got` is 0 only at the end of the
// file. Interrupted reads are retried. 0 or the error.
int read_some(int fd, void* to, std::size_t want, std::size_t& got) noexcept;
// As read_some, at `offset`, leaving the file position alone.
int read_at(int fd, void* to, std::size_t want, std::uint64_t offset, std::size_t& got) noexcept;
// Writes up to `len` bytes; `put` is never 0 when 0 is returned and `len`
// is not (a write that wrote nothing gives EIO). Interrupts are retried.
int write_some(int fd, const void* data, std::size_t len, std::size_t& put) noexcept;
// As write_some, at `offset`, leaving the file position alone.
int write_at(int fd, const void* data, std::size_t len, std::uint64_t offset, std::size_t& put) noexcept;

// One piece of a gathered write.
struct Piece {
    const void* data;
    std::size_t len;
};
// Writes the pieces in order in one call where the system can (up to its
// limit of pieces per call); `put` counts the bytes written, which may end
// inside a piece. 0 or the error; nothing written gives EIO.
int write_pieces(int fd, const Piece* pieces, int count, std::size_t& put) noexcept;

// The current file position of `fd`. 0 or the error (ESPIPE for a pipe).
int position(int fd, std::uint64_t& at) noexcept;

// Sets the file position of `fd` to `at`. 0 or the error.
int seek(int fd, std::uint64_t at) noexcept;

// One stretch of a regular file as its file system stores it, from a
// given offset up to `end`: a hole (bytes never written, which read as
// zeros and take no room on the disk) or data (which may hold zeros too).
struct Extent {
    bool hole = false;
    std::uint64_t end = UINT64_MAX;
};
// What lies at `offset` of `fd`: a hole up to its end, or data up to the
// next hole or the end of the file. Where the system cannot tell (no such
// call, a file system that keeps no holes, a failure, not a regular file,
// `offset` at or past the end) it is data to UINT64_MAX, which is always
// true. SEEK_DATA and SEEK_HOLE on POSIX systems (the file position is
// kept); FSCTL_QUERY_ALLOCATED_RANGES on a Windows file marked sparse.
// A file written meanwhile may have changed since: only the reading of
// the bytes tells for sure, as for any reader of a changing file.
Extent extent_at(int fd, std::uint64_t offset) noexcept;

// A hint that `fd` is read once from front to back. Never fails.
void advise_sequential(int fd) noexcept;

// The largest size a file written by this process may reach
// (RLIMIT_FSIZE), UINT64_MAX when there is no limit.
std::uint64_t file_size_limit() noexcept;

// ---- fast copying (hints; callers keep a plain road) -------------------------

// True when copying inside `fd`'s file system with copy_range would go
// through the page cache anyway (no copy of its own), or when unknown.
bool copies_through_page_cache(int fd) noexcept;
// Copies up to `len` bytes of `from` at `offset` to `to`'s file position
// with the kernel's copy; `done` counts the bytes copied (0 at the end of
// `from`). Returns 0, or an error: ENOSYS where there is no such copy.
int copy_range(int from, std::uint64_t offset, int to, std::size_t len, std::size_t& done) noexcept;
// Starts writing back `len` bytes from `offset` without waiting. False when
// that cannot be done (then the caller stops asking).
bool start_write_back(int fd, std::uint64_t offset, std::uint64_t len) noexcept;

// Maps `len` bytes of `fd` read-only from `offset` (a multiple of
// mapping_alignment()); nullptr where that fails or the system has none.
const void* map_read(int fd, std::uint64_t offset, std::size_t len) noexcept;
void unmap(const void* p, std::size_t len) noexcept;
// A hint to bring the mapped pages [p, p + len) in at once.
void populate(const void* p, std::size_t len) noexcept;
// Asks for huge pages under [p, p + len) where the system gives them on
// request; only a hint.
void advise_huge_pages(void* p, std::size_t len) noexcept;

// ---- holes in files written (posix/holes.cpp, win32/holes.cpp) -------------

// The block size of the regular file `fd`'s file system when a run of
// zeros that long, aligned to it, may be left out of the file as a hole;
// 0 where files written here keep no holes (then zeros are written).
std::uint32_t hole_block_size(int fd) noexcept;
// Moves `fd`'s file position `len` bytes on; past the end of the file the
// bytes skipped read as zeros (a hole where the system keeps them). 0 or
// the error.
int skip_ahead(int fd, std::uint64_t len) noexcept;
// Sets the length of the regular file `fd` to `len` bytes, cutting it or
// adding zeros at its end. 0 or the error.
int set_length(int fd, std::uint64_t len) noexcept;
// Makes bytes [offset, offset + len) of the regular file `fd` read as zeros
// and gives their blocks back where the system can (a punched hole).
// 0, or EOPNOTSUPP where it cannot (the caller writes zeros), or the error.
int punch_hole(int fd, std::uint64_t offset, std::uint64_t len) noexcept;

// ---- files changed in place (posix/in_place.cpp, win32/in_place.cpp) -------

// Opens the regular file `path` for reading and writing, creating it
// (mode 0600) when `create` and it does not exist; binary, not inherited.
// 0 or the error (ENOENT for a missing file without `create`).
int open_read_write(const char* path, bool create, int& fd) noexcept;
// Flushes `fd`'s data and size to its disk (fsync). 0 or the error.
int sync_file(int fd) noexcept;
// Flushes the folder holding `path` so that a file made or removed there
// lasts (a no-op where the system has no such call). 0 or the error.
int sync_folder_of(const char* path) noexcept;
// Removes the file `path`. 0 or the error.
int remove_file(const char* path) noexcept;

// ---- output files (posix/output_file.cpp, win32/output_file.cpp) ----------
// The system's half of OutputFile (file_io.h): output_file.cpp makes the
// decisions (what is refused, replaced or written in place) on these.

// Opens `path` for writing, creating it (0666 less the umask) and never
// emptying it; binary, not inherited. Sets `fd` and returns 0; EISDIR for
// a folder; or the error.
int open_output(const char* path, int& fd) noexcept;
// A second descriptor of `fd` for writing, sharing its file position.
// 0; EBADF where the system tells here that `fd` is not open for writing
// (Windows: a disk file that refuses an empty write; POSIX tells it by
// check_writable, asked first); or the error.
int duplicate_for_writing(int fd, int& copy) noexcept;
// The open descriptor of this process that `path` names, through any
// chain of symbolic links (/dev/stdout, /dev/fd/N, /proc/self/fd/N), or
// -1 when it names none (always on Windows). Throws std::bad_alloc.
int descriptor_named(const std::string& path);

// What a name for an output finds before anything is made.
struct OutputLookUp {
    bool exists = false;
    FileKind kind = FileKind::other;  // a Windows device name: character_device
    FileIdentity id;
    bool identified = false;          // as FileInfo::identified
    // POSIX: the permission bits, owner and group of the existing file,
    // which a file that replaces it takes over. 0 on Windows.
    std::uint32_t mode = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
};
// Looks up the output name `path`, symbolic links followed. 0 (for a name
// that does not exist too) or the error. Throws std::bad_alloc.
int look_up_output(const char* path, OutputLookUp& found);
// The name of the file a regular output `path` creates or replaces: the
// file a chain of symbolic links leads to, dangling or not (`exists` as
// look_up_output told). 0 or the error. Throws std::bad_alloc.
int resolve_output(const char* path, bool exists, std::string& target);

// The temporary file beside an output's target that takes its name once
// complete.
struct TemporaryOutput {
    int fd = -1;
    std::string name;      // its name; empty when it has none to remove by
    bool unnamed = false;  // POSIX: an O_TMPFILE file; Windows: marked for
                           // deletion, so that it goes with its handle
};
// Creates the temporary file, for reading and writing, in the folder of
// `target`. 0 or the error (nothing is left then). Throws std::bad_alloc.
int create_temporary_beside(const std::string& target, TemporaryOutput& made);
// Gives the new file `fd` the attributes of the existing file `target`
// that it replaces (`old`, as look_up_output found it): POSIX's
// permission bits, owner and group for root, and on Linux its extended
// attributes (a line "NAME: reason" in `not_kept` for each one that could
// not be kept, which never fails the call). Nothing on Windows, which
// takes the attributes at naming. 0 or the error of the permission bits.
// Throws std::bad_alloc.
int take_over_attributes(int fd, const OutputLookUp& old, const std::string& target, std::string& not_kept);
// Flushes `fd`'s data to its disk (fsync; FlushFileBuffers): 0 also for a
// file that cannot be flushed, or the error.
int sync_output(int fd) noexcept;

// A written and flushed temporary file, as commit hands it on.
struct PendingOutput {
    int fd = -1;            // its writing descriptor; -1 once name_output closed it
    std::string target;     // the name to take (resolve_output)
    std::string name;       // TemporaryOutput::name
    bool unnamed = false;   // TemporaryOutput::unnamed
    bool existed = false;   // the target existed when the output was opened
    bool replace = true;    // an existing file of the target's name is replaced
    bool sync = false;      // the folder is flushed after the naming
    bool settled = false;   // set once no temporary file is left to remove
};
// Gives the temporary file the target's name, each system in its own
// order: POSIX closes the writing descriptor before the file has a name
// (taking the test hook's close failure with it) and renames a hidden
// name over a file it replaces; Windows takes that hook first, renames
// through the handle and keeps the replaced file's attributes, leaving the
// descriptor to the caller. With `replace` false a file that appeared
// under the name meanwhile is kept (EEXIST). 0 or the error; while
// `settled` is false the caller closes `fd` (if still open) and removes
// `name` (if any), and the target is as it was.
int name_output(PendingOutput& output) noexcept;
// For an uncommitted temporary file about to be closed: makes sure that it
// goes with its descriptor (Windows: marked for deletion again, or else
// `name` set for removal by name when empty). Nothing on POSIX.
void doom_temporary(int fd, std::string& name) noexcept;

// ---- the process -------------------------------------------------------------

// True when the calling thread may run on more than one processor (true
// when that cannot be told).
bool several_processors() noexcept;
// True when `fd` is a terminal.
bool is_terminal(int fd) noexcept;
// 0 when `fd` is open for writing, else the error a write would give
// (EBADF for a closed descriptor or one open for reading only; on Windows,
// where a descriptor's access is not told, only a closed one).
int check_writable(int fd) noexcept;
// The width of the terminal on `fd` in columns; 0 when not known.
int terminal_columns(int fd) noexcept;

// The address of `symbol` in the library `library` when this process has
// that library loaded already, else nullptr; never loads a library. On
// POSIX a null `library` looks in every library of the process's global
// scope.
void* loaded_library_symbol(const char* library, const char* symbol) noexcept;

// True where a backslash separates folders in a name (Windows): there it
// is no character a list of digests escapes.
#if defined(_WIN32)
inline constexpr bool kBackslashSeparates = true;
#else
inline constexpr bool kBackslashSeparates = false;
#endif

// Sends `text` to the system's debugger output (OutputDebugString on
// Windows, seen in a debugger or DebugView); nothing elsewhere.
void debug_message(const char* text) noexcept;

// Puts standard input and output in binary mode where the system has a
// text mode (Windows), so that no byte is changed on its way, and asks a
// Windows console to follow terminal sequences. Called once by the tool.
void binary_standard_streams() noexcept;

// The program's arguments after its name, as UTF-8: argv itself on POSIX;
// on Windows, where argv is in the ANSI code page (a name outside it
// arrives as '?'), the wide command line, split as the C runtime splits
// it. Throws std::bad_alloc.
std::vector<std::string> program_arguments(int argc, char** argv);

// A name as a script gives it, read as the interpreter's own stream
// functions read it, into the UTF-8 the seam takes. On Windows both Regina
// and ooRexx open files through the C runtime's narrow calls, which read a
// name in the process's ANSI code page (the OEM page after
// SetFileApisToOEM), so that page is used; a byte it has no character for
// is read as the system reads it. Elsewhere names are bytes and pass
// unchanged. Throws std::bad_alloc.
std::string ansi_to_utf8(std::string_view name);
// The way back, for a message that quotes such a name: UTF-8 into the
// ANSI code page on Windows ('?' for a character it lacks), unchanged
// elsewhere. Throws std::bad_alloc.
std::string utf8_to_ansi(std::string_view text);

// ---- the command-line tool's signals -----------------------------------------

// Sets up the tool's signals: writing past the file-size limit or to a
// reader that went away is a failed write (SIGXFSZ and SIGPIPE ignored),
// and each signal whose default action ends the program (Ctrl-C too) first
// removes the file named by doom_on_signal, then ends the program as it
// would have. Signals the caller ignored stay ignored.
void install_tool_signals() noexcept;
// The file such a signal removes; empty for none (a name of 4096 bytes or
// more is not kept). Call it only inside a SignalHold.
void doom_on_signal(const std::string& name) noexcept;
// Holds back those signals for its lifetime; they arrive when it ends.
class SignalHold {
public:
    SignalHold() noexcept;
    ~SignalHold();
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;

private:
    alignas(16) unsigned char saved_[256];  // the signal mask before
};

}  // namespace vortlin::platform
