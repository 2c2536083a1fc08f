// Opening, committing and closing OutputFile, the same on every system:
// what an output refuses (one of the inputs), what it writes in place (a
// device, FIFO, socket or open descriptor), when an existing file is
// replaced, and the outline of commit() and close(). It reaches the
// system only through the calls of platform.h; the system calls of
// creating, naming and removing the files are each system's own (posix/
// and win32/ output_file.cpp).
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/file_io.h"
#include "platform/platform.h"

namespace vortlin {
namespace {

bool refused(const platform::FileIdentity& id, const platform::FileIdentity* list, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (id == list[i]) return true;
    return false;
}

}  // namespace

int OutputFile::open(std::string_view name, const platform::FileIdentity* refuse) noexcept {
    close();
    std::string path;
    if (!to_path(name, path)) return ENOENT;
    // Not emptied when opened: the file is emptied only once it is known
    // not to be the refused one.
    int fd = -1;
    if (const int e = platform::open_output(path.c_str(), fd); e != 0) return e;
    platform::FileInfo info;
    if (const int e = platform::describe(fd, info); e != 0) {
        platform::close(fd);
        return e;
    }
    if (refuse != nullptr && info.identified && info.id == *refuse) {
        platform::close(fd);
        return kOutputIsInput;
    }
    const bool regular = info.kind == platform::FileKind::regular;
    if (regular && info.size != 0) {
        if (const int e = platform::set_length(fd, 0); e != 0) {
            platform::close(fd);
            return e;
        }
    }
    return start(fd, regular);
}

int OutputFile::open_descriptor(int target, const OutputOptions& options) noexcept {
    close();
    if (platform::check_writable(target) != 0) return EBADF;
    platform::FileInfo info;
    if (const int e = platform::describe(target, info); e != 0) return e;
    // A character device (a terminal, the null device) is never refused:
    // reading it does not disturb writing it.
    if (info.kind != platform::FileKind::character_device && info.identified &&
        (refused(info.id, options.refuse, options.refuse_count) ||
         refused(info.id, options.refuse_in_place, options.refuse_in_place_count)))
        return kOutputIsInput;
    // The duplicate shares the descriptor's position: the bytes go where the
    // owner's next write would have gone, and its later writes follow them.
    int fd = -1;
    if (const int e = platform::duplicate_for_writing(target, fd); e != 0) return e;
    if (target == platform::kStandardOutput) std::fflush(stdout);
    if (target == platform::kStandardError) std::fflush(stderr);
    in_place_ = true;
    pending_ = true;
    descriptor_ = target;
    return start(fd, info.kind == platform::FileKind::regular);
}

int OutputFile::open_replacing(std::string_view name, const OutputOptions& options) noexcept {
    close();
    try {
        std::string path;
        if (!to_path(name, path) || path.empty()) return ENOENT;
        // A name for a descriptor already open is a stream, never a file to
        // replace: renaming over /proc/self/fd/1 would replace the file the
        // shell sent standard output to, and lose what was written there.
        if (const int target = platform::descriptor_named(path); target >= 0) return open_descriptor(target, options);
        platform::OutputLookUp found;
        if (const int e = platform::look_up_output(path.c_str(), found); e != 0) return e;
        if (found.exists) {
            if (found.kind != platform::FileKind::character_device && found.identified &&
                refused(found.id, options.refuse, options.refuse_count))
                return kOutputIsInput;
            if (found.kind == platform::FileKind::directory) return EISDIR;
        }
        if (found.exists && found.kind != platform::FileKind::regular) {
            // A device, FIFO or socket: written as it is (a FIFO once a
            // program reads it).
            int fd = -1;
            if (const int e = platform::open_write_in_place(path.c_str(), fd); e != 0) return e;
            in_place_ = true;
            pending_ = true;
            return start(fd, false);
        }
        if (found.exists && !options.replace_existing) return EEXIST;

        // The file to create or replace: a regular file through any links,
        // or the name a (possibly dangling) chain of links ends at.
        std::string target;
        if (const int e = platform::resolve_output(path.c_str(), found.exists, target); e != 0) return e;
        platform::TemporaryOutput made;
        if (const int e = platform::create_temporary_beside(target, made); e != 0) return e;
        not_kept_.clear();
        if (found.exists) {
            if (const int e = platform::take_over_attributes(made.fd, found, target, not_kept_); e != 0) {
                platform::close(made.fd);
                if (!made.name.empty()) platform::remove_file(made.name.c_str());
                return e;
            }
        }
        target_ = std::move(target);
        temp_ = std::move(made.name);
        unnamed_ = made.unnamed;
        existed_ = found.exists;
        replace_ = options.replace_existing;
        fsync_ = options.fsync;
        pending_ = true;
        return start(made.fd, true);
    } catch (...) {
        return ENOMEM;
    }
}

int OutputFile::commit() noexcept {
    if (fd_ < 0) return error_ != 0 ? error_ : EBADF;
    if (flush() != 0) return error_;
    if (!pending_ || in_place_) {
        pending_ = false;
        return close();
    }
    if (fsync_) {
        if (const int e = platform::sync_output(fd_); e != 0) return fail(e);
    }
    platform::PendingOutput output;
    output.fd = fd_;
    output.target = std::move(target_);
    output.name = std::move(temp_);
    output.unnamed = unnamed_;
    output.existed = existed_;
    output.replace = replace_;
    output.sync = fsync_;
    const int e = platform::name_output(output);
    target_ = std::move(output.target);
    temp_ = std::move(output.name);
    unnamed_ = output.unnamed;
    if (output.fd < 0 && fd_ >= 0) {
        // Closed by the naming, as close_descriptor() closes it.
        fd_ = -1;
        used_ = 0;
        heap_buffer_.reset();
    }
    if (!output.settled) return fail(e);
    pending_ = false;
    if (e != 0) return error_ = e;
    // The data went with the writes and the flush; closing a descriptor
    // the naming left open sends nothing more.
    return close_descriptor();
}

void OutputFile::remove_temp() noexcept {
    if (!temp_.empty()) platform::remove_file(temp_.c_str());
    temp_.clear();
}

int OutputFile::close() noexcept {
    // An uncommitted temporary file goes with its descriptor, or by name.
    const bool doomed = pending_ && !in_place_;
    if (doomed && fd_ >= 0) platform::doom_temporary(fd_, temp_);
    const int status = close_descriptor();
    if (doomed) remove_temp();
    pending_ = false;
    in_place_ = false;
    unnamed_ = false;
    descriptor_ = -1;
    return status;
}

}  // namespace vortlin
