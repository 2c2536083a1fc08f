// File access for the command-line tool: inputs, outputs through the core's
// OutputFile, and the signal handlers that remove a named temporary file.
#include "cli/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

namespace vortlin::cli {

namespace {

// The named temporary file to remove if a signal stops the program. The
// tool has at most one output open at a time.
char g_temp_path[4096];
volatile std::sig_atomic_t g_temp_active = 0;

// The signals whose default action ends the program (core dumps included).
constexpr int kFatalSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGALRM, SIGUSR1,
                                 SIGUSR2, SIGPOLL, SIGVTALRM, SIGPROF, SIGTRAP, SIGSYS};

extern "C" void remove_temp_and_die(int sig) {
    if (g_temp_active) ::unlink(g_temp_path);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void block_signals(sigset_t& old) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kFatalSignals) sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, &old);
}

void restore_signals(const sigset_t& old) { ::sigprocmask(SIG_SETMASK, &old, nullptr); }

// Records the output's named temporary file, if any, for the handler.
void track_temp(const std::string& name) {
    if (name.empty() || name.size() >= sizeof g_temp_path) {
        g_temp_active = 0;
        return;
    }
    std::memcpy(g_temp_path, name.c_str(), name.size() + 1);
    g_temp_active = 1;
}

}  // namespace

void install_signal_handlers() {
    std::signal(SIGXFSZ, SIG_IGN);
    // A reader that went away is a failed write (EPIPE), reported with the
    // exit code of any failed write, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    for (int sig : kFatalSignals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;  // ignored by the caller
        struct sigaction sa {};
        sa.sa_handler = remove_temp_and_die;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
}

std::vector<FileId> input_ids(const std::vector<std::string>& paths) {
    std::vector<FileId> ids;
    for (const std::string& p : paths) {
        struct stat st;
        if (p == "-" ? ::fstat(0, &st) == 0 : ::stat(p.c_str(), &st) == 0) ids.push_back({st.st_dev, st.st_ino});
    }
    return ids;
}

std::string errno_message(const std::string& name) { return name + ": " + std::strerror(errno); }

// ---- inputs -------------------------------------------------------------

InputFile::~InputFile() {
    if (owned_ && fd_ >= 0) ::close(fd_);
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
        e = open_input(path, info);  // never waits for a FIFO's writer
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
    OutputOptions options;
    options.replace_existing = rules.force;
    options.fsync = rules.fsync;
    options.refuse = rules.inputs.data();
    options.refuse_count = rules.inputs.size();
    options.refuse_in_place = rules.replace_only.data();
    options.refuse_in_place_count = rules.replace_only.size();
    sigset_t old;
    block_signals(old);  // no signal between creating a temporary file and recording its name
    // Standard output is written in place from its offset, like any
    // descriptor, and is an output like any other: never one of the inputs.
    const int rc = path == "-" ? file_.open_descriptor(STDOUT_FILENO, options) : file_.open_replacing(path, options);
    if (rc == 0) track_temp(file_.temp_name());
    restore_signals(old);
    stdout_ = rc == 0 && file_.descriptor() == STDOUT_FILENO;
    switch (rc) {
    case 0: return true;
    case kOutputIsInput: error = name_ + ": is also an input of this command; give another output name"; break;
    case EEXIST: error = name_ + ": already exists; use -f (--force) to replace it"; break;
    case ENXIO:
        error = name_ + ": " + std::strerror(rc) + " (a FIFO that no program is reading?)";
        break;
    default: error = name_ + ": " + file_error_text(rc); break;
    }
    return false;
}

bool ToolOutput::commit(std::string& error) {
    sigset_t old;
    block_signals(old);  // the name is given, or the temporary file removed, whole
    const int rc = file_.commit();
    if (rc != 0) file_.close();
    g_temp_active = 0;
    restore_signals(old);
    if (rc == 0) return true;
    error = name_ + ": " + std::strerror(rc);
    return false;
}

void ToolOutput::discard() {
    if (!file_.is_open()) return;
    sigset_t old;
    block_signals(old);
    file_.discard();
    file_.close();
    g_temp_active = 0;
    restore_signals(old);
}

}  // namespace vortlin::cli
