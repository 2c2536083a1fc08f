// File access on the reading side, the same on every system and written on
// the calls of platform.h: inputs (a FIFO waited on for its writer), the
// held desired file, and the reason text of a file error. Output files live
// in output_buffer.cpp and output_file.cpp.
#include "platform/file_io.h"

#include <cerrno>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace vortlin {
namespace {

struct HeldFile {
    int fd = -1;
    std::string name;
    platform::FileIdentity id;

    void close() {
        if (fd >= 0) platform::close(fd);
        fd = -1;
        name.clear();
    }
};

std::mutex held_lock;
HeldFile held;

// describe_input, also telling the file's kind.
int describe(int fd, InputInfo& info, platform::FileKind& kind) noexcept {
    platform::FileInfo fi;
    if (const int e = platform::describe(fd, fi); e != 0) return e;
    kind = fi.kind;
    if (fi.kind == platform::FileKind::directory) return EISDIR;
    info.id = fi.id;
    info.size = 0;
    info.size_known = false;
    if (fi.kind == platform::FileKind::regular) {
        info.kind = InputKind::regular;
        // Counted from the current offset: standard input may have been
        // read partly before this program started.
        std::uint64_t at = 0;
        if (platform::position(fd, at) != 0) at = 0;
        info.size = fi.size > at ? fi.size - at : 0;
        info.size_known = fi.size != 0;
    } else if (platform::is_null_device(fd)) {
        info.kind = InputKind::empty_device;
        info.size_known = true;
    } else {
        // Pipes, FIFOs, terminals and other devices are read to their end.
        info.kind = InputKind::stream;
    }
    return 0;
}

}  // namespace

std::string file_error_text(int error) {
    if (error == EISDIR) return "is a directory";
    if (error == kInputNoWriter) return "a FIFO that no program is writing to";
    return platform::error_text(error);
}

int describe_input(int fd, InputInfo& info) noexcept {
    platform::FileKind kind;
    return describe(fd, info, kind);
}

int open_input(std::string_view name, InputInfo& info, FifoWait wait) noexcept {
    std::string path;
    if (!to_path(name, path)) return ENOENT;
    int fd = -1;
    if (const int e = platform::open_read(path.c_str(), platform::OpenWait::never, fd); e != 0) return e;
    platform::FileKind kind = platform::FileKind::other;
    int e = describe(fd, info, kind);
    // Opened without waiting, a FIFO with no writer reads as empty: it is
    // waited on until a writer comes, or refused. One already open
    // (standard input) is read as it is.
    if (e == 0 && info.kind == InputKind::stream && kind == platform::FileKind::fifo)
        e = wait == FifoWait::for_partner ? platform::wait_for_writer(fd)
            : platform::fifo_has_writer(fd) ? 0
                                            : kInputNoWriter;
    if (e != 0) {
        platform::close(fd);
        return e;
    }
    info.fd = fd;
    return 0;
}

// The advice covers every page the buffer touches, from the page of
// its first byte: a large buffer is a mapping of its own whose start is
// usually 2 MiB aligned, and a range cut at the first 2 MiB boundary inside
// the buffer would leave up to 2 MiB at its head to 4 KiB pages.
void advise_huge_pages(void* p, std::size_t size) noexcept { platform::advise_huge_pages(p, size); }

DesiredFile open_desired_file(std::string_view name) noexcept {
    DesiredFile out;
    out.lock = std::unique_lock<std::mutex>(held_lock);
    std::string path;
    if (!to_path(name, path)) {
        out.status = DesiredStatus::open_failed;
        out.error = ENOENT;
        return out;
    }
    bool deleted = false;
    if (held.fd >= 0) {
        // Where deletion waits for the last handle (Windows), a deleted
        // file's name still finds it, but for the script it is gone.
        deleted = platform::delete_pending(held.fd);
        platform::FileIdentity now;
        const bool same = !deleted && held.name == path && platform::identify(path.c_str(), now) == 0 && now == held.id;
        if (!same) held.close();
    }
    if (held.fd < 0) {
        // Never waits: a FIFO is refused, not waited on.
        int fd = -1;
        if (const int e = platform::open_read(path.c_str(), platform::OpenWait::never, fd); e != 0) {
            out.status = DesiredStatus::open_failed;
            // The held file deleted: its name, kept until the handle just
            // closed lets go, may still refuse the open for a moment.
            out.error = deleted && e == EACCES ? ENOENT : e;
            return out;
        }
        platform::FileInfo fi;
        const int e = platform::describe(fd, fi);
        if (e != 0 || fi.kind != platform::FileKind::regular) {
            out.status = DesiredStatus::open_failed;
            out.error = e != 0 ? e : EINVAL;
            platform::close(fd);
            return out;
        }
        try {
            held.name = path;
        } catch (...) {
            platform::close(fd);
            out.status = DesiredStatus::no_memory;
            out.error = ENOMEM;
            return out;
        }
        held.fd = fd;
        held.id = fi.id;
    }
    out.id = held.id;
    if (const int e = platform::seek(held.fd, 0); e != 0) {
        out.status = DesiredStatus::rewind_failed;
        out.error = e;
        return out;
    }
    platform::FileInfo fi;
    if (const int e = platform::describe(held.fd, fi); e != 0) {
        out.status = DesiredStatus::rewind_failed;
        out.error = e;
        return out;
    }
    out.file_size = fi.size;
    out.fd = held.fd;
    return out;
}

void close_held_desired_file() noexcept {
    std::lock_guard<std::mutex> guard(held_lock);
    held.close();
}

}  // namespace vortlin
