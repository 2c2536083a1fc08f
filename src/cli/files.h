// The command-line tool's one place that touches files: opening inputs
// ("-" is standard input), and outputs that appear under their name only
// when complete (through the core's OutputFile), with the signal handlers
// that keep a killed run from leaving a temporary file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_io.h"

namespace vortlin::cli {

// An input file open for reading; "-" is standard input. A named FIFO
// waits for a program that writes to it.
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
    // The bytes of a regular file from the current offset to its size (0
    // for /dev/null); nothing for pipes, terminals and the like.
    std::optional<std::uint64_t> regular_size() const { return size_; }
    // The size to hold the reading to: regular_size(), except for a file
    // that reports 0 bytes (a file of /proc), which is read to its end.
    std::optional<std::uint64_t> known_size() const {
        return size_known_ ? size_ : std::optional<std::uint64_t>();
    }

private:
    int fd_ = -1;
    bool owned_ = false;
    std::string name_;
    std::optional<std::uint64_t> size_;
    bool size_known_ = false;
};

// How the tool opens an output.
struct OutputRules {
    bool force = false;          // replace an existing file (-f)
    bool fsync = false;          // flush file and folder to disk (--fsync)
    std::vector<platform::FileIdentity> inputs;  // files the output must not be
    // Inputs the output may replace by name, never write in place (OLD).
    std::vector<platform::FileIdentity> replace_only;
    // With -v: the command that names, on commit, each extended attribute
    // of a replaced file that could not be kept. Null: not said.
    const char* verbose_command = nullptr;
};

// An output of the tool, through the core's OutputFile: "-" is standard
// output and a name of an open descriptor (/dev/stdout) is that
// descriptor, both written in place from their offset; another name is
// open_replacing's: a regular file is written to a temporary file and takes
// its name only on commit() (an existing one only with `force`), a device
// or FIFO is written in place. Any of them that is a regular file among
// the inputs is refused. While a named temporary file exists (file systems
// without O_TMPFILE) the signal handlers of install_signal_handlers()
// remove it.
class ToolOutput {
public:
    ToolOutput() = default;
    ToolOutput(const ToolOutput&) = delete;
    ToolOutput& operator=(const ToolOutput&) = delete;
    ~ToolOutput();  // discards an uncommitted output

    // On failure returns false with `error` naming the file and the reason.
    bool open(const std::string& path, const OutputRules& rules, std::string& error);
    int fd() const { return file_.fd(); }
    // The name for messages ("standard output" for "-").
    const std::string& name() const { return name_; }
    // Whether the output is the program's standard output, by any name.
    bool is_stdout() const { return stdout_; }
    // Written as a stream, front to back: a descriptor, device or FIFO
    // written in place (no going back to fill in a header).
    bool streaming() const { return file_.in_place(); }
    // True when commit() flushes the output to disk.
    bool syncs() const { return fsync_ && !streaming(); }
    // Gives the output its name (flushing to disk first with fsync); with
    // rules.verbose_command, then says which of the replaced file's
    // extended attributes could not be kept.
    bool commit(std::string& error);
    // Drops the output; an existing file of that name stays as it was.
    void discard();

private:
    OutputFile file_;
    std::string name_;
    bool stdout_ = false;
    bool fsync_ = false;
    const char* verbose_command_ = nullptr;
};

// Ignores SIGPIPE (a reader that went away is a write error, EPIPE) and
// SIGXFSZ (a write past the file-size limit then fails with EFBIG and is
// reported), and has the signals that end the program by default (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, ...) remove a named
// temporary file first.
void install_signal_handlers();

// The identity of each named input that exists ("-" is standard input).
std::vector<platform::FileIdentity> input_ids(const std::vector<std::string>& paths);

// "NAME: reason" for the current errno.
std::string errno_message(const std::string& name);

}  // namespace vortlin::cli
