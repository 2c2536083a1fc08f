// The command-line tool's one place that touches files: opening inputs
// ("-" is standard input), and outputs that appear under their name only
// when complete (a temporary file beside the target, renamed on success).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vortlin::cli {

// An input file open for reading; "-" is standard input.
class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Opens `path`; on failure returns false and sets `error` to a line
    // naming the file and the reason.
    bool open(const std::string& path, std::string& error);
    int fd() const { return fd_; }
    const std::string& name() const { return name_; }
    // The size of a regular file; nothing for pipes, terminals and the like.
    std::optional<std::uint64_t> regular_size() const { return size_; }
    // Whether the file can be read at any offset (pread).
    bool seekable() const { return size_.has_value(); }

private:
    int fd_ = -1;
    bool owned_ = false;
    std::string name_;
    std::optional<std::uint64_t> size_;
};

// An output that takes its name only when complete. For a path, the bytes
// go to a temporary file in the same directory, and commit() renames it
// onto the path; if commit() is never reached (an error, or the program
// stopped by SIGINT, SIGTERM or SIGHUP) the temporary file is removed and
// an existing file of that name is left as it was. "-" is standard output,
// written directly.
class OutputFile {
public:
    // With `fsync`, commit() flushes a named file to its disk before
    // renaming it into place, so that it survives a crash of the system
    // as well as of the program (as rsync's --fsync).
    explicit OutputFile(bool fsync = false) : fsync_(fsync) {}
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // discards an uncommitted temporary file

    bool open(const std::string& path, std::string& error);
    int fd() const { return fd_; }
    bool is_stdout() const { return stdout_; }
    // True when the output is a named file that commit() flushes to disk.
    bool syncs() const { return fsync_ && !stdout_ && !direct_; }
    // Closes and renames into place, flushing to disk first with `fsync`
    // (a device or FIFO is written in place and only closed).
    bool commit(std::string& error);
    // Removes the temporary file now.
    void discard();

private:
    int fd_ = -1;
    bool stdout_ = false;
    bool direct_ = false;  // an existing device or FIFO, written in place
    bool fsync_ = false;
    std::string path_;
    std::string temp_;
};

// "NAME: reason" for the current errno.
std::string errno_message(const std::string& name);

}  // namespace vortlin::cli
