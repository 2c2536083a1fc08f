// File access for the command-line tool: inputs, outputs through the core's
// OutputFile, and the signal handlers that remove a named temporary file.
#include "cli/files.h"

#include <cerrno>
#include <cstring>

#include "cli/display.h"
#include "platform/platform.h"

namespace vortlin::cli {

void install_signal_handlers() { platform::install_tool_signals(); }

std::vector<platform::FileIdentity> input_ids(const std::vector<std::string>& paths) {
    std::vector<platform::FileIdentity> ids;
    for (const std::string& p : paths) {
        platform::FileIdentity id;
        if (platform::identify(p == "-" ? nullptr : p.c_str(), id) == 0) ids.push_back({id.device, id.number});
    }
    return ids;
}

std::string errno_message(const std::string& name) { return name + ": " + platform::error_text(errno); }

// ---- inputs -------------------------------------------------------------

InputFile::~InputFile() {
    if (owned_ && fd_ >= 0) platform::close(fd_);
}

bool InputFile::open(const std::string& path, std::string& error) {
    InputInfo info;
    int e;
    if (path == "-") {
        fd_ = 0;
        name_ = "standard input";
        e = describe_input(0, info);
    } else {
        name_ = path;
        e = open_input(path, info);  // a FIFO waits for its writer
        if (e == 0) {
            fd_ = info.fd;
            owned_ = true;
        }
    }
    if (e != 0) {
        error = name_ + ": " + file_error_text(e);
        return false;
    }
    if (info.kind != InputKind::stream) size_ = info.size;
    size_known_ = info.size_known;
    return true;
}

// ---- outputs ------------------------------------------------------------

ToolOutput::~ToolOutput() { discard(); }

bool ToolOutput::open(const std::string& path, const OutputRules& rules, std::string& error) {
    name_ = path == "-" ? "standard output" : path;
    fsync_ = rules.fsync;
    verbose_command_ = rules.verbose_command;
    OutputOptions options;
    options.replace_existing = rules.force;
    options.fsync = rules.fsync;
    options.refuse = rules.inputs.data();
    options.refuse_count = rules.inputs.size();
    options.refuse_in_place = rules.replace_only.data();
    options.refuse_in_place_count = rules.replace_only.size();
    int rc;
    {
        platform::SignalHold hold;  // no signal between creating a temporary file and recording its name
        // Standard output is written in place from its offset, like any
        // descriptor, and is an output like any other: never one of the inputs.
        rc = path == "-" ? file_.open_descriptor(platform::kStandardOutput, options) : file_.open_replacing(path, options);
        if (rc == 0) platform::doom_on_signal(file_.temp_name());
    }
    stdout_ = rc == 0 && file_.descriptor() == platform::kStandardOutput;
    switch (rc) {
    case 0: return true;
    case kOutputIsInput: error = name_ + ": is also an input of this command; give another output name"; break;
    case EEXIST: error = name_ + ": already exists; use -f (--force) to replace it"; break;
    case ENXIO:
        error = name_ + ": " + platform::error_text(rc) + " (a FIFO that no program is reading?)";
        break;
    default: error = name_ + ": " + file_error_text(rc); break;
    }
    return false;
}

bool ToolOutput::commit(std::string& error) {
    int rc;
    {
        platform::SignalHold hold;  // the name is given, or the temporary file removed, whole
        rc = file_.commit();
        if (rc != 0) file_.close();
        platform::doom_on_signal("");
    }
    if (rc != 0) {
        error = name_ + ": " + platform::error_text(rc);
        return false;
    }
    if (verbose_command_ != nullptr) {
        const std::string& notes = file_.attributes_not_kept();
        for (std::size_t at = 0, end; (end = notes.find('\n', at)) != std::string::npos; at = end + 1)
            stats_line(verbose_command_, name_ + ": extended attribute " + notes.substr(at, end - at) + " (not kept)");
    }
    return true;
}

void ToolOutput::discard() {
    if (!file_.is_open()) return;
    platform::SignalHold hold;
    file_.discard();
    file_.close();
    platform::doom_on_signal("");
}

}  // namespace vortlin::cli
