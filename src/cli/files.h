// The command-line tool's one place that touches files: opening inputs
// ("-" is standard input), and outputs that appear under their name only
// when complete (through the core's OutputFile), with the signal handlers
// that keep a killed run from leaving a temporary file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/file_io.h"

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

// How the tool opens an output.
struct OutputRules {
    bool force = false;          // replace an existing file (-f)
    bool fsync = false;          // flush file and folder to disk (--fsync)
    std::vector<FileId> inputs;  // files the output must not be
};

// An output of the tool. "-" is standard output, written directly; a name
// goes through the core's OutputFile::open_replacing: a regular file is
// written to a temporary file and takes its name only on commit() (an
// existing one only with `force`), a device or FIFO is written in place.
// While a named temporary file exists (file systems without O_TMPFILE) the
// signal handlers of install_signal_handlers() remove it.
class ToolOutput {
public:
    ToolOutput() = default;
    ToolOutput(const ToolOutput&) = delete;
    ToolOutput& operator=(const ToolOutput&) = delete;
    ~ToolOutput();  // discards an uncommitted output

    // On failure returns false with `error` naming the file and the reason.
    bool open(const std::string& path, const OutputRules& rules, std::string& error);
    int fd() const { return is_stdout() ? 1 : file_.fd(); }
    bool is_stdout() const { return stdout_; }
    // Written as a stream, front to back: standard output, or a device or
    // FIFO written in place (no going back to fill in a header).
    bool streaming() const { return stdout_ || file_.in_place(); }
    // True when commit() flushes the output to disk.
    bool syncs() const { return fsync_ && !streaming(); }
    // Gives the output its name (flushing to disk first with fsync).
    bool commit(std::string& error);
    // Drops the output; an existing file of that name stays as it was.
    void discard();

private:
    OutputFile file_;
    std::string path_;
    bool stdout_ = false;
    bool fsync_ = false;
};

// Ignores SIGXFSZ (a write past the file-size limit then fails with EFBIG
// and is reported) and has the signals that end the program by default
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, ...) remove
// a named temporary file first.
void install_signal_handlers();

// A FileId for each named input that exists ("-" is standard input).
std::vector<FileId> input_ids(const std::vector<std::string>& paths);

// "NAME: reason" for the current errno.
std::string errno_message(const std::string& name);

}  // namespace vortlin::cli
