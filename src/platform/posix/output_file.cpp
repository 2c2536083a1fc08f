// The system calls of output files on POSIX systems (the calls of
// platform.h that output_file.cpp makes its decisions on): opening, and
// outputs that take their name only when complete (an unnamed or hidden
// temporary file beside the target, linked or renamed into place at
// commit). The one place that creates files; the library never touches the
// host's signal handling.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include "platform/posix/linux_roads.h"
#ifdef VORTLIN_LINUX_ROADS
#include <sys/random.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/output_hooks.h"
#include "platform/platform.h"

namespace vortlin {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's ELOOP limit

// The folder part of a path with its slash ("a/b" -> "a/"), or "" for a
// name in the current folder.
std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows a chain of symbolic links by their text to the name that does
// not exist yet (a dangling link's target). Returns 0 or an errno value.
int follow_dangling(std::string& path) {
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(st.st_mode)) return 0;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return errno;
        if (static_cast<std::size_t>(n) >= target.size()) return ENAMETOOLONG;  // changed meanwhile
        target.resize(static_cast<std::size_t>(n));
        path = !target.empty() && target[0] == '/' ? target : folder_of(path) + target;
    }
    return ELOOP;
}

// ".vtl" and 6 random letters or digits: short, so that the temporary name
// fits wherever the target's name does (up to 255 bytes). `marker` follows
// ".vtl": '-' for the name of an unnamed file that its writer holds locked
// (see sweep_abandoned), nothing for the others.
std::string temp_name_in(const std::string& folder, const char* marker = "") {
    static std::atomic<unsigned> counter{0};
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uint64_t r = 0;
#ifdef VORTLIN_LINUX_ROADS
    if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r))
#endif
    {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        r = static_cast<std::uint64_t>(ts.tv_nsec) * 0x9E3779B97F4A7C15u ^
            static_cast<std::uint64_t>(::getpid()) << 20 ^ counter.fetch_add(1);
    }
    std::string name = folder + ".vtl" + marker;
    for (int i = 0; i < 6; ++i, r /= 36) name += kChars[r % 36];
    return name;
}

// Whether `name` is one that temp_name_in(folder, "-") makes.
bool is_locked_temp_name(const char* name) {
    if (std::strncmp(name, ".vtl-", 5) != 0 || std::strlen(name) != 11) return false;
    for (const char* p = name + 5; *p != '\0'; ++p)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9'))) return false;
    return true;
}

// Removes from `folder` the hidden names ".vtl-XXXXXX" whose writer was
// killed (SIGKILL, a crash) between naming its finished file and renaming
// it over the target. Such a name is only ever made for a file its writer
// holds an exclusive flock(2) on, from before the name exists until after
// the rename (see commit_unnamed): a name whose file can be locked has no
// living writer. The name is removed only while it still names the file
// that was locked. Best effort: whatever cannot be opened or locked stays.
void sweep_abandoned(const std::string& folder) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return;
    try {
        while (const dirent* entry = ::readdir(dir)) {
            if (!is_locked_temp_name(entry->d_name)) continue;
            const std::string path = folder + entry->d_name;
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat mine, now;
            if (::fstat(fd, &mine) == 0 && S_ISREG(mine.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                ::lstat(path.c_str(), &now) == 0 && now.st_dev == mine.st_dev && now.st_ino == mine.st_ino)
                ::unlink(path.c_str());
            ::close(fd);
        }
    } catch (...) {
    }
    ::closedir(dir);
}

// Gives an open O_TMPFILE file the name `name` (which must not exist).
int link_unnamed(int fd, const std::string& name) {
#ifndef VORTLIN_LINUX_ROADS
    (void)fd, (void)name;
    return ENOSYS;
#else
    char proc[48];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    const int e = errno;
    if (e == EEXIST) return e;
    // No /proc, or not ours to use: AT_EMPTY_PATH, which wants privilege.
    return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
#endif
}

#ifdef VORTLIN_LINUX_ROADS
// Whether an O_TMPFILE file can be given a name here.
bool can_link_unnamed() {
    return output_hooks::unnamed_allowed() &&
           (::faccessat(AT_FDCWD, "/proc/self/fd", X_OK, AT_EACCESS) == 0 || ::geteuid() == 0);
}
#endif

int fsync_folder(const std::string& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int rc = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return rc;
}

// Whether `folder` (resolved, no trailing slash) is this process's own
// descriptor folder: /proc/PID/fd or /proc/PID/task/TID/fd.
bool is_own_fd_folder(const std::string& folder) {
    const std::string own = "/proc/" + std::to_string(::getpid());
    if (folder.compare(0, own.size(), own) != 0) return false;
    std::string rest = folder.substr(own.size());
    if (rest == "/fd") return true;
    if (rest.compare(0, 6, "/task/") != 0) return false;
    rest.erase(0, 6);
    const auto slash = rest.find('/');
    return slash != 0 && slash != std::string::npos && rest.substr(slash) == "/fd" &&
           rest.find_first_not_of("0123456789") == slash;
}

// The open descriptor of this process that `path` names, through any
// chain of symbolic links (/dev/stdout -> /proc/self/fd/1, /dev/fd/N with
// /dev/fd -> /proc/self/fd), or -1 when it names none.
int find_descriptor(std::string path) {
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        const std::string folder = folder_of(path);
        const std::string base = path.substr(folder.size());
        if (!base.empty() && base.size() < 10 && base.find_first_not_of("0123456789") == std::string::npos) {
            if (char* real = ::realpath(folder.empty() ? "." : folder.c_str(), nullptr)) {
                const bool own = is_own_fd_folder(real);
                std::free(real);
                if (own) return std::stoi(base);
            }
        }
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return -1;
        target.resize(static_cast<std::size_t>(n));
        path = !target.empty() && target[0] == '/' ? target : folder + target;
    }
    return -1;
}

// A second descriptor of the open file `fd` that holds no writes: the file
// can still be linked through it once `fd` is closed, and closing it
// flushes nothing. Opened for reading and holding an exclusive flock(2)
// (`locked`), where the file's mode and file system allow; else O_PATH.
// -1 where /proc is not there to open it by.
int path_descriptor(int fd, bool& locked) {
    locked = false;
#ifndef VORTLIN_LINUX_ROADS
    (void)fd;
    return -1;
#else
    char proc[48];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    int p;
    do p = ::open(proc, O_RDONLY | O_CLOEXEC);
    while (p < 0 && errno == EINTR);
    if (p >= 0) {
        if (::flock(p, LOCK_EX | LOCK_NB) == 0) {
            locked = true;
            return p;
        }
        ::close(p);
    }
    do p = ::open(proc, O_PATH | O_CLOEXEC);
    while (p < 0 && errno == EINTR);
    return p;
#endif
}

// Gives the new file `fd` the permission bits of the file it replaces
// (`old`) and, when running as root, its owner and group. Set-user-ID and
// set-group-ID bits survive only with the owner and group they came with.
int take_over_mode(int fd, const platform::OutputLookUp& old) {
    mode_t mode = static_cast<mode_t>(old.mode) & 07777;
    const auto uid = static_cast<uid_t>(old.owner);
    const auto gid = static_cast<gid_t>(old.group);
    bool same_owner = false;
    if (::geteuid() == 0) {
        same_owner = ::fchown(fd, uid, gid) == 0;
    } else {
        struct stat now;
        same_owner = ::fstat(fd, &now) == 0 && now.st_uid == uid && now.st_gid == gid;
    }
    if (!same_owner) mode &= ~mode_t{S_ISUID | S_ISGID};
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

// Gives the new file `fd` the extended attributes of the file `from`
// names (symbolic links followed), POSIX ACLs (system.posix_acl_*) and
// security labels among them, as far as this process may set them: each
// one that cannot be read or set adds a line "NAME: reason" to `not_kept`,
// and none fails the output. (Linux: extended attributes are kept in the
// portable build too, which is about the roads, not the features.)
void take_over_extended_attributes(int fd, const std::string& from, std::string& not_kept) {
#ifndef __linux__
    (void)fd, (void)from, (void)not_kept;
#else
    std::string names(1024, '\0');
    ssize_t n;
    for (;;) {
        n = ::listxattr(from.c_str(), names.data(), names.size());
        if (n >= 0) break;
        if (errno == ENOTSUP) return;  // this file system keeps none
        if (errno != ERANGE || names.size() >= (std::size_t{1} << 20)) {
            not_kept += std::string("(the list): ") + std::strerror(errno) + "\n";
            return;
        }
        names.resize(names.size() * 4);
    }
    names.resize(static_cast<std::size_t>(n));
    std::string value;
    for (std::size_t at = 0; at < names.size();) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        if (name.empty()) continue;
        value.resize(256);
        ssize_t len;
        for (;;) {
            len = ::getxattr(from.c_str(), name.c_str(), value.data(), value.size());
            if (len >= 0 || errno != ERANGE || value.size() >= (std::size_t{1} << 24)) break;
            value.resize(value.size() * 8);
        }
        if (len < 0 || ::fsetxattr(fd, name.c_str(), value.data(), static_cast<std::size_t>(len), 0) != 0)
            not_kept += name + ": " + std::strerror(errno) + "\n";
    }
#endif
}

// The kind of file a stat(2) mode tells.
platform::FileKind kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return platform::FileKind::regular;
    if (S_ISDIR(mode)) return platform::FileKind::directory;
    if (S_ISCHR(mode)) return platform::FileKind::character_device;
    if (S_ISBLK(mode)) return platform::FileKind::block_device;
    if (S_ISFIFO(mode)) return platform::FileKind::fifo;
    if (S_ISSOCK(mode)) return platform::FileKind::socket;
    return platform::FileKind::other;
}
// Closes the writing descriptor of `out`, as OutputFile closes its own
// (the test hook's close failure taken with it).
int close_writer(platform::PendingOutput& out) noexcept {
    if (out.fd < 0) return 0;
    const int fd = out.fd;
    out.fd = -1;
    const int status = platform::close(fd);
    const int hooked = output_hooks::take_close_failure();
    return hooked != 0 ? hooked : status;
}

// Gives the unnamed file open as `fd` a hidden name beside the target
// (out.name): a sweepable one (".vtl-XXXXXX") when `locked`, as `fd` holds
// the file's lock.
int name_unnamed(platform::PendingOutput& out, int fd, bool locked) noexcept {
    try {
        for (int tries = 0; tries < 100; ++tries) {
            std::string name = temp_name_in(folder_of(out.target), locked ? "-" : "");
            const int e = link_unnamed(fd, name);
            if (e == 0) {
                out.name = std::move(name);
                return 0;
            }
            if (e != EEXIST) return e;
        }
        return EEXIST;
    } catch (...) {
        return ENOMEM;
    }
}

// Gives the closed temporary file out.name the target's name.
int rename_temp(platform::PendingOutput& out) noexcept {
    if (out.replace) {
        if (::rename(out.name.c_str(), out.target.c_str()) != 0) return errno;
    } else {
        // link(2) fails where rename(2) would replace a file that appeared.
        if (::link(out.name.c_str(), out.target.c_str()) != 0) return errno;
        ::unlink(out.name.c_str());
    }
    out.name.clear();
    out.settled = true;
    if (out.sync) {
        if (const int f = fsync_folder(folder_of(out.target)); f != 0) return f;
    }
    return 0;
}

// name_output for an O_TMPFILE file, written and flushed. The writing
// descriptor is closed first, through a descriptor kept to name the file
// by: a close that waits (a network file system sends the data there) or
// fails happens while the file has no name, so a kill then leaves nothing
// behind. Without /proc to make that descriptor, the file is named first
// and closed after. Replacing a file takes a hidden name and a rename; a
// kill between the two leaves that name, which the next replacing commit
// in the folder removes when it is a locked one (sweep_abandoned).
int commit_unnamed(platform::PendingOutput& out) noexcept {
    bool locked = false;
    int by = path_descriptor(out.fd, locked);
    if (by >= 0) {
        if (const int c = close_writer(out); c != 0) {
            ::close(by);
            return c;
        }
    } else {
        by = out.fd;
    }
    // Whether `by` is the second descriptor (no writes to flush, closed
    // plainly) rather than the writing one of the fallback.
    const bool second = by != out.fd;
    if (!out.existed || !out.replace) {
        // Nothing to replace: the file takes the name directly, and no
        // moment exists at which a kill leaves a stray name behind.
        const int e = link_unnamed(by, out.target);
        if (e == 0) {
            out.unnamed = false;
            out.settled = true;
            struct stat mine {};
            const bool known = ::fstat(by, &mine) == 0;
            const int c = second ? (::close(by), 0) : close_writer(out);
            if (c != 0) {
                // Written but not sound: take the name back if it is still ours.
                struct stat now;
                if (known && ::stat(out.target.c_str(), &now) == 0 && now.st_dev == mine.st_dev &&
                    now.st_ino == mine.st_ino)
                    ::unlink(out.target.c_str());
                return c;
            }
            if (out.sync) {
                if (const int f = fsync_folder(folder_of(out.target)); f != 0) return f;
            }
            return 0;
        }
        if (e != EEXIST || !out.replace) {
            if (second) ::close(by);
            return e;
        }
        // A file of that name appeared meanwhile: replace it, as asked.
    }
    sweep_abandoned(folder_of(out.target));
    if (const int e = name_unnamed(out, by, locked); e != 0) {
        if (second) ::close(by);
        return e;
    }
    out.unnamed = false;
    if (!second) {
        if (const int c = close_writer(out); c != 0) return c;
        return rename_temp(out);
    }
    // link -> rename, and only then the close of the descriptor that holds
    // the lock (a failed rename removes the hidden name before that).
    const int e = rename_temp(out);
    if (!out.settled) {
        ::unlink(out.name.c_str());
        out.name.clear();
    }
    ::close(by);
    return e;
}

}  // namespace

namespace platform {

int open_output(const char* path, int& fd) noexcept {
    do fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? errno : 0;
}

int duplicate_for_writing(int fd, int& copy) noexcept {
    copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    return copy < 0 ? errno : 0;
}

int descriptor_named(const std::string& path) { return find_descriptor(path); }

int look_up_output(const char* path, OutputLookUp& found) {
    found = OutputLookUp{};
    struct stat st;
    if (::stat(path, &st) != 0) return errno == ENOENT ? 0 : errno;
    found.exists = true;
    found.kind = kind_of_mode(st.st_mode);
    found.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    found.identified = true;
    found.mode = static_cast<std::uint32_t>(st.st_mode);
    found.owner = static_cast<std::uint32_t>(st.st_uid);
    found.group = static_cast<std::uint32_t>(st.st_gid);
    return 0;
}

int resolve_output(const char* path, bool exists, std::string& target) {
    if (exists) {
        char* real = ::realpath(path, nullptr);
        if (real == nullptr) return errno;
        target = real;
        std::free(real);
        return 0;
    }
    target = path;
    return follow_dangling(target);
}

int create_temporary_beside(const std::string& target, TemporaryOutput& made) {
    made = TemporaryOutput{};
    const std::string folder = folder_of(target);
    int fd = -1;
#ifdef VORTLIN_LINUX_ROADS
    if (can_link_unnamed()) {
        do fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            made.unnamed = true;
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return errno;
        }
    }
#endif
    if (fd < 0) {
        // No O_TMPFILE on this file system: a hidden name beside the target.
        std::string temp;
        for (int tries = 0; fd < 0 && tries < 100; ++tries) {
            temp = temp_name_in(folder);
            do fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            while (fd < 0 && errno == EINTR);
            if (fd < 0 && errno != EEXIST) return errno;
        }
        if (fd < 0) return EEXIST;
        made.name = std::move(temp);
    }
    made.fd = fd;
    return 0;
}

int take_over_attributes(int fd, const OutputLookUp& old, const std::string& target, std::string& not_kept) {
    if (const int e = take_over_mode(fd, old); e != 0) return e;
    // After the permission bits: an ACL set last is the old file's as it
    // was, its mask entry and the group bits included.
    take_over_extended_attributes(fd, target, not_kept);
    return 0;
}

int sync_output(int fd) noexcept { return ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno; }

int name_output(PendingOutput& output) noexcept {
    if (output.unnamed) return commit_unnamed(output);
    if (const int c = close_writer(output); c != 0) return c;
    return rename_temp(output);
}

void doom_temporary(int, std::string&) noexcept {}

}  // namespace platform
}  // namespace vortlin
