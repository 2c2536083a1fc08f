// The operating-system seam on POSIX systems. Linux fast paths (O_TMPFILE,
// copy_file_range, sync_file_range, fstatfs, MADV_POPULATE_READ,
// MADV_HUGEPAGE, sched_getaffinity) are used where present, unless
// VORTLIN_PORTABLE is defined: then only the portable roads remain, as on
// macOS and the BSDs.
#include "platform/platform.h"
#include "platform/posix/held_signals.h"
#include "platform/posix/linux_roads.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>


namespace vortlin::platform {

namespace {

// Wraps system calls in small functions that mostly return 0 or an errno value and hand their
// result back through a reference parameter. Transfers may be short, so callers go on from the
// count they get. Where a faster system road is absent or a question cannot be answered, the
// function gives an answer that leaves the caller a slower or plainer way. The signal part works
// as a unit: install_tool_signals sets the handler, doom_on_signal names the file it removes, and
// a SignalHold keeps the same signals pending while it lives.
constexpr std::size_t kMaxIo = std::size_t{1} << 30;  // per read or write call

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISDIR(mode)) return FileKind::directory;
    if (S_ISCHR(mode)) return FileKind::character_device;
    if (S_ISBLK(mode)) return FileKind::block_device;
    if (S_ISFIFO(mode)) return FileKind::fifo;
    if (S_ISSOCK(mode)) return FileKind::socket;
    return FileKind::other;
}

}  // namespace

std::string error_text(int error) { return std::strerror(error); }

bool held_open_elsewhere(int) noexcept { return false; }

void debug_message(const char*) noexcept {}

int open_read(const char* path, OpenWait wait, int& fd) noexcept {
    // Opening a FIFO for reading normally blocks until a writer appears; O_NONBLOCK makes the open
    // return at once.
    const int flags = O_RDONLY | O_CLOEXEC | (wait == OpenWait::never ? O_NONBLOCK : 0);
    do fd = ::open(path, flags);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    // The flag was wanted for the open alone. Left set, it would make later reads of an empty pipe
    // fail with EAGAIN instead of waiting for data.
    if (wait == OpenWait::never) {
        const int now = ::fcntl(fd, F_GETFL);
        if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) {
            // Saved first, because close may overwrite errno.
            const int e = errno;
            ::close(fd);
            fd = -1;
            return e;
        }
    }
    return 0;
}

int open_anonymous_temporary(const std::string& folder, bool unnamed, int& fd) noexcept {
    try {
        std::string dir = folder;
        if (dir.empty()) {
            const char* env = std::getenv("TMPDIR");
            // A TMPDIR that is set but empty counts as not set.
            dir = env != nullptr && *env != '\0' ? env : "/tmp";
        }
        fd = -1;
#if defined(VORTLIN_LINUX_ROADS) && defined(O_TMPFILE)
        // Failure here is not reported: whatever the error, fd stays negative and the named road
        // below is tried, whose errno is the one returned.
        if (unnamed) {
            do fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            while (fd < 0 && errno == EINTR);
        }
#else
        (void)unnamed;
#endif
        if (fd >= 0) return 0;
        // No unnamed files here (or not asked for): a named one that loses
        // its name at once.
        std::string path = dir + "/.vortlin-XXXXXX";
        // mkstemp writes the chosen name over the X's in place, so path then holds the real name
        // that unlink needs.
        fd = ::mkstemp(path.data());
        if (fd < 0) return errno;
        if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || ::unlink(path.c_str()) != 0) {
            // The name may still exist if fcntl was what failed, hence the unlink in this branch
            // too. errno is kept before the cleanup calls can change it.
            const int e = errno;
            ::unlink(path.c_str());
            ::close(fd);
            fd = -1;
            return e;
        }
        return 0;
    } catch (...) {
        // Only building the strings can throw, and that happens while no descriptor is open, so
        // nothing leaks here.
        return ENOMEM;
    }
}

// Not repeated on EINTR, unlike the reads and writes: Linux has already released the descriptor by
// then, and a second close could hit one that another thread has just opened.
int close(int fd) noexcept { return ::close(fd) == 0 ? 0 : errno; }

int describe(int fd, FileInfo& info) noexcept {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    info.kind = kind_of(st.st_mode);
    info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    info.id.device = static_cast<std::uint64_t>(st.st_dev);
    info.id.number = static_cast<std::uint64_t>(st.st_ino);
    info.identified = true;
#if defined(__APPLE__)
    const struct timespec& mtime = st.st_mtimespec;
    const struct timespec& ctime = st.st_ctimespec;
#else
    const struct timespec& mtime = st.st_mtim;
    const struct timespec& ctime = st.st_ctim;
#endif
    // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005. The cast comes before the
    // multiplication so that a 32-bit time_t cannot overflow.
    info.modified = static_cast<std::int64_t>(mtime.tv_sec) * 1000000000 + mtime.tv_nsec;
    info.changed = static_cast<std::int64_t>(ctime.tv_sec) * 1000000000 + ctime.tv_nsec;
    // A failed query counts as not appending. The flag matters to write_at, since Linux appends on
    // such a descriptor whatever offset pwrite is given.
    const int flags = ::fcntl(fd, F_GETFL);
    info.appending = flags >= 0 && (flags & O_APPEND) != 0;
    return 0;
}

bool is_null_device(int fd) noexcept {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);  // character device 1, 3
}

bool delete_pending(int) noexcept { return false; }

int identify(const char* path, FileIdentity& id) noexcept {
    struct stat st;
    // A null path asks about standard input. stat follows symbolic links, so a link and its target
    // get the same identity.
    if (path == nullptr ? ::fstat(kStandardInput, &st) != 0 : ::stat(path, &st) != 0) return errno;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.number = static_cast<std::uint64_t>(st.st_ino);
    return 0;
}

// Success with got at 0 means the end of the input, provided want was not 0. On failure got is
// left as it was.
int read_some(int fd, void* to, std::size_t want, std::size_t& got) noexcept {
    for (;;) {
        // A request for 3 GiB reads at most 1 GiB, and the caller asks again for the rest.
        const ssize_t n = ::read(fd, to, std::min(want, kMaxIo));
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

// pread takes its own offset and leaves the file position alone, so this can be mixed with
// read_some. It needs a seekable file; a pipe gives ESPIPE.
int read_at(int fd, void* to, std::size_t want, std::uint64_t offset, std::size_t& got) noexcept {
    for (;;) {
        const ssize_t n = ::pread(fd, to, std::min(want, kMaxIo), static_cast<off_t>(offset));
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

int write_some(int fd, const void* data, std::size_t len, std::size_t& put) noexcept {
    for (;;) {
        const ssize_t n = ::write(fd, data, std::min(len, kMaxIo));
        // A zero result is a success only when nothing was asked for.
        if (n > 0 || (n == 0 && len == 0)) {
            put = static_cast<std::size_t>(n);
            return 0;
        }
        // Reported as an error so that a caller looping until everything is written cannot spin
        // without progress.
        if (n == 0) return EIO;
        if (errno != EINTR) return errno;
    }
}

// Follows the same rules as write_some, but at a given offset and without moving the file
// position.
int write_at(int fd, const void* data, std::size_t len, std::uint64_t offset, std::size_t& put) noexcept {
    for (;;) {
        const ssize_t n = ::pwrite(fd, data, std::min(len, kMaxIo), static_cast<off_t>(offset));
        if (n > 0 || (n == 0 && len == 0)) {
            put = static_cast<std::size_t>(n);
            return 0;
        }
        if (n == 0) return EIO;
        if (errno != EINTR) return errno;
    }
}

// Gathers up to 64 pieces into one writev. put counts bytes, not pieces, and may end inside a
// piece or before the pieces past the batch, so the caller has to work out where to resume.
int write_pieces(int fd, const Piece* pieces, int count, std::size_t& put) noexcept {
    constexpr int kBatch = 64;
    struct iovec iov[kBatch];
    // With a count of 100, only the first 64 pieces are offered in this call.
    const int n_iov = std::min({count, kBatch, IOV_MAX});
    for (int i = 0; i < n_iov; ++i) {
        iov[i].iov_base = const_cast<void*>(pieces[i].data);
        iov[i].iov_len = pieces[i].len;
    }
    for (;;) {
        const ssize_t n = ::writev(fd, iov, n_iov);
        if (n > 0) {
            put = static_cast<std::size_t>(n);
            return 0;
        }
        // Unlike write_some, this gives EIO even when all the pieces are empty, so callers should
        // pass at least one byte.
        if (n == 0) return EIO;
        if (errno != EINTR) return errno;
    }
}

int position(int fd, std::uint64_t& at) noexcept {
    const off_t p = ::lseek(fd, 0, SEEK_CUR);
    if (p < 0) return errno;
    at = static_cast<std::uint64_t>(p);
    return 0;
}

int seek(int fd, std::uint64_t at) noexcept {
    // A larger value would turn negative when cast to the signed off_t.
    if (at > static_cast<std::uint64_t>(INT64_MAX)) return EINVAL;
    return ::lseek(fd, static_cast<off_t>(at), SEEK_SET) < 0 ? errno : 0;
}

// Tells whether offset lies in a hole or in data, and where that stretch ends. Take a 1048576-byte
// file with data only from 65536 to 131072: offset 0 gives a hole to 65536, offset 65536 gives
// data to 131072, and offset 131072 gives a hole to 1048576.
Extent extent_at(int fd, std::uint64_t offset) noexcept {
    Extent data;  // data to UINT64_MAX: what is said when nothing is known
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        offset >= static_cast<std::uint64_t>(st.st_size))
        return data;
    const off_t size = st.st_size;
    const off_t from = static_cast<off_t>(offset);
    // SEEK_DATA and SEEK_HOLE move the file position, so it is kept here and put back below. Other
    // users of the same open file must not read, write or seek meanwhile.
    const off_t kept = ::lseek(fd, 0, SEEK_CUR);
    if (kept < 0) return data;
    Extent e = data;
    const off_t next_data = ::lseek(fd, from, SEEK_DATA);
    if (next_data < 0) {
        // ENXIO: no data from `from` to the end, a hole to the end.
        if (errno == ENXIO) e = Extent{true, static_cast<std::uint64_t>(size)};
    } else if (next_data > from) {
        e = Extent{true, static_cast<std::uint64_t>(next_data)};
    } else {
        // A failed call returns -1, which is not past from, so the answer stays at the default of
        // data.
        const off_t next_hole = ::lseek(fd, from, SEEK_HOLE);
        if (next_hole > from) e = Extent{false, static_cast<std::uint64_t>(next_hole)};
    }
    if (::lseek(fd, kept, SEEK_SET) != kept) return data;  // cannot happen on a file just sought
    return e;
#else
    (void)fd;
    (void)offset;
    return data;
#endif
}

void advise_sequential(int fd) noexcept {
#ifdef POSIX_FADV_SEQUENTIAL
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#else
    (void)fd;
#endif
}

// UINT64_MAX stands both for no limit and for a limit that could not be read.
std::uint64_t file_size_limit() noexcept {
    struct rlimit lim;
    if (::getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        return static_cast<std::uint64_t>(lim.rlim_cur);
    return UINT64_MAX;
}

bool copies_through_page_cache(int fd) noexcept {
#ifdef VORTLIN_LINUX_ROADS
    // A failed query answers true, as do the file systems listed; any other type answers false.
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return true;
    // Where f_type is a signed 32-bit word, 0x858458F6 would be negative; the cast lets it match
    // the constant.
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
        return true;
    default: return false;
    }
#else
    (void)fd;
    return true;
#endif
}

// Copies from an explicit offset in the source to the current position of the destination, which
// moves on by the bytes copied. The source's own position is untouched. done may be less than len,
// and 0 for a nonzero len means the source has ended.
int copy_range(int from, std::uint64_t offset, int to, std::size_t len, std::size_t& done) noexcept {
#ifdef VORTLIN_LINUX_ROADS
    for (;;) {
        // Made afresh each round, because the call updates it.
        auto off = static_cast<off_t>(offset);
        const ssize_t n = ::copy_file_range(from, &off, to, nullptr, len, 0);
        if (n >= 0) {
            done = static_cast<std::size_t>(n);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
#else
    (void)from, (void)offset, (void)to, (void)len;
    done = 0;
    // Tells the caller to copy by reading and writing instead.
    return ENOSYS;
#endif
}

bool start_write_back(int fd, std::uint64_t offset, std::uint64_t len) noexcept {
#if defined(VORTLIN_LINUX_ROADS) && defined(SYNC_FILE_RANGE_WRITE)
    // Only starts the write-out; true does not mean that the data has reached the disk. A len of 0
    // reaches to the end of the file.
    return ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(len), SYNC_FILE_RANGE_WRITE) == 0;
#else
    (void)fd, (void)offset, (void)len;
    return false;
#endif
}

// The offset must be a multiple of the page size and len must not be 0, or the result is nullptr.
// Touching pages wholly past the end of the file raises SIGBUS, so the file must not shrink while
// mapped.
const void* map_read(int fd, std::uint64_t offset, std::size_t len) noexcept {
    void* p = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
    return p == MAP_FAILED ? nullptr : p;
}

void unmap(const void* p, std::size_t len) noexcept { ::munmap(const_cast<void*>(p), len); }

void populate(const void* p, std::size_t len) noexcept {
#if defined(VORTLIN_LINUX_ROADS) && defined(MADV_POPULATE_READ)
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // madvise wants a page-aligned start, so the range grows downwards. With 4096-byte pages, p at
    // 0x5010 and len 0x100 give a start of 0x5000 and a length of 0x110.
    const auto from_page = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(p) + len;
    ::madvise(reinterpret_cast<void*>(from_page), to - from_page, MADV_POPULATE_READ);  // only a help
#else
    (void)p, (void)len;
#endif
}

void advise_huge_pages(void* p, std::size_t len) noexcept {
#if defined(VORTLIN_LINUX_ROADS) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // A shorter range cannot hold a whole 2 MiB page. A failed sysconf gives -1, which becomes all
    // ones and is turned away by the power-of-two test.
    if (len < kHuge || page == 0 || (page & (page - 1)) != 0) return;
    // Rounded outwards to whole pages: with 4096-byte pages, p at 0x201010 and len 0x200000 give
    // 0x201000 to 0x402000.
    const auto begin = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + len + page - 1) & ~(page - 1);
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p, (void)len;
#endif
}

bool several_processors() noexcept {
#ifdef VORTLIN_LINUX_ROADS
    cpu_set_t set;
    CPU_ZERO(&set);
    // Asks which processors this process may run on, not how many the machine has. If the call
    // fails, several are assumed.
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return true;
    return CPU_COUNT(&set) > 1;
#else
    // A failure returns -1 and so also counts as several.
    return ::sysconf(_SC_NPROCESSORS_ONLN) != 1;
#endif
}

bool is_terminal(int fd) noexcept { return ::isatty(fd) == 1; }

int check_writable(int fd) noexcept {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return errno;
    // The access mode is a field with its own values, not independent bits, so it is masked out
    // and compared.
    return (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR ? 0 : EBADF;
}

// A result of 0 means no terminal or no known width, so callers must not divide by it unchecked.
int terminal_columns(int fd) noexcept {
    struct winsize ws {};
    if (::isatty(fd) != 1 || ::ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

void* loaded_library_symbol(const char* library, const char* symbol) noexcept {
    // RTLD_NOLOAD finds the library only if it is already in the process. The address returned
    // stays valid only while something else keeps it loaded.
    void* handle = ::dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return nullptr;
    void* address = ::dlsym(handle, symbol);
    ::dlclose(handle);  // only the reference RTLD_NOLOAD took
    return address;
}

void binary_standard_streams() noexcept {}

std::vector<std::string> program_arguments(int argc, char** argv) {
    // Leaves out the program name. The test also covers an argc of 0, where argv + 1 would lie
    // past the end of the range.
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

namespace {

// The named temporary file to remove if a signal stops the program.
char g_doomed[4096];
// Tells the handler whether g_doomed holds a usable name; volatile sig_atomic_t is a type that a
// handler may read.
volatile std::sig_atomic_t g_doomed_set = 0;

// The signals whose default action ends the program (core dumps included).
constexpr int kFatalSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGALRM, SIGUSR1,
                                 SIGUSR2,
#if defined(SIGPOLL) && !defined(VORTLIN_PORTABLE)
                                 SIGPOLL,
#endif
                                 SIGVTALRM, SIGPROF, SIGTRAP, SIGSYS};

// Runs inside a signal, so it keeps to unlink, signal and raise, which are async-signal-safe. No
// allocation, locking or stdio may be added here.
extern "C" void remove_doomed_and_die(int sig) {
    if (g_doomed_set) ::unlink(g_doomed);
    // With the default action back, the raised signal ends the program and the parent sees that
    // signal as the cause. The signal is blocked while its handler runs, so it takes effect on
    // return.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

void install_tool_signals() noexcept {
    // The default action would end the program when a write passes the file size limit; ignored,
    // the write fails with EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    // A reader that went away is a failed write (EPIPE), reported with the
    // exit code of any failed write, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    for (int sig : kFatalSignals) {
        struct sigaction old {};
        // Under nohup, for example, SIGHUP arrives ignored and has to stay so.
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;  // ignored by the caller
        struct sigaction sa {};
        sa.sa_handler = remove_doomed_and_die;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
}

void doom_on_signal(const std::string& name) noexcept {
    // An empty name clears the entry. A name of 4095 bytes still fits with its NUL; a longer one
    // is not recorded, so no truncated path can be unlinked.
    if (name.empty() || name.size() >= sizeof g_doomed) {
        g_doomed_set = 0;
        return;
    }
    // Call this inside a SignalHold: when one name replaces another the flag is already set, and a
    // signal halfway through the copy would unlink a mixed name.
    std::memcpy(g_doomed, name.c_str(), name.size() + 1);
    g_doomed_set = 1;
}

// The mask is built in raw bytes inside the object, so their size and alignment must suffice.
static_assert(sizeof(sigset_t) <= 256 && alignof(sigset_t) <= 16, "SignalHold keeps a sigset_t");

namespace {
// The mask the calling thread had before its SignalHold (the outermost,
// when they nest); nullptr outside any.
thread_local const sigset_t* t_mask_before_hold = nullptr;
}  // namespace

// The pointer leads into the outermost SignalHold of this thread and must not be used after that
// object is gone.
const sigset_t* mask_before_hold() noexcept { return t_mask_before_hold; }

SignalHold::SignalHold() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kFatalSignals) sigaddset(&set, sig);
    // An inner hold saves a mask in which these signals are already blocked, so its end leaves
    // them blocked; only the end of the outermost lets them through.
    auto* old = new (saved_) sigset_t;
    ::sigprocmask(SIG_BLOCK, &set, old);
    // An outer hold's mask is the one from before any hold.
    if (t_mask_before_hold == nullptr) t_mask_before_hold = old;
}

SignalHold::~SignalHold() {
    const auto* saved = std::launder(reinterpret_cast<sigset_t*>(saved_));
    // Cleared before the mask is restored, since pending signals may be delivered as soon as they
    // are unblocked. Holds must end on the thread that made them, the innermost first.
    if (t_mask_before_hold == saved) t_mask_before_hold = nullptr;
    ::sigprocmask(SIG_SETMASK, saved, nullptr);
}

}  // namespace vortlin::platform
