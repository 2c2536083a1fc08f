// File access for the command-line tool: inputs, and outputs renamed into
// place on success, with a signal handler that removes a temporary file.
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

// The temporary file to remove if a signal stops the program. The tool
// has at most one output open at a time.
char g_temp_path[4096];
volatile std::sig_atomic_t g_temp_active = 0;

extern "C" void remove_temp_and_die(int sig) {
    if (g_temp_active) ::unlink(g_temp_path);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void install_handlers() {
    static bool done = false;
    if (done) return;
    done = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction sa {};
        sa.sa_handler = remove_temp_and_die;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
}

void block_signals(sigset_t& old) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, &old);
}

void restore_signals(const sigset_t& old) { ::sigprocmask(SIG_SETMASK, &old, nullptr); }

}  // namespace

std::string errno_message(const std::string& name) { return name + ": " + std::strerror(errno); }

// ---- inputs -------------------------------------------------------------

InputFile::~InputFile() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

bool InputFile::open(const std::string& path, std::string& error) {
    if (path == "-") {
        fd_ = 0;
        name_ = "standard input";
    } else {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        name_ = path;
        if (fd_ < 0) {
            error = errno_message(path);
            return false;
        }
        owned_ = true;
    }
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        error = errno_message(name_);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = name_ + ": is a directory";
        return false;
    }
    if (S_ISREG(st.st_mode)) size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// ---- outputs ------------------------------------------------------------

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path, std::string& error) {
    if (path == "-") {
        fd_ = 1;
        stdout_ = true;
        return true;
    }
    path_ = path;
    struct stat st;
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        error = path + ": is a directory";
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, FIFO or socket is written to as it is: putting a
        // regular file in its place would be wrong, and there is nothing
        // half-written to keep out of sight.
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            error = errno_message(path);
            return false;
        }
        fd_ = fd;
        direct_ = true;
        return true;
    }
    // A symbolic link is written through: the file it names is replaced.
    char resolved[PATH_MAX];
    if (exists && ::realpath(path.c_str(), resolved) != nullptr) path_ = resolved;
    // Keep the mode of a file being replaced; a new one gets 0666 less umask.
    mode_t mode;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    const std::string::size_type slash = path_.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    std::string temp = dir + "." + base + ".vortlin-XXXXXX";
    if (temp.size() >= sizeof g_temp_path) {
        error = path + ": name too long";
        return false;
    }
    install_handlers();
    sigset_t old;
    block_signals(old);  // no signal between creating the file and recording its name
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd >= 0) {
        std::memcpy(g_temp_path, temp.c_str(), temp.size() + 1);
        g_temp_active = 1;
    }
    restore_signals(old);
    if (fd < 0) {
        error = errno_message(dir.empty() ? std::string("current directory") : dir) +
                " (cannot create a temporary file for " + path + ")";
        return false;
    }
    ::fchmod(fd, mode);
    fd_ = fd;
    temp_ = temp;
    return true;
}

bool OutputFile::commit(std::string& error) {
    if (stdout_) return true;
    if (fd_ < 0) {
        error = path_ + ": not open";
        return false;
    }
    if (direct_) {
        const int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0) {
            error = errno_message(path_);
            return false;
        }
        return true;
    }
    if (fsync_ && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
        error = errno_message(path_);
        discard();
        return false;
    }
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) {
        error = errno_message(path_);
        discard();
        return false;
    }
    sigset_t old;
    block_signals(old);
    rc = ::rename(temp_.c_str(), path_.c_str());
    const int saved = errno;
    if (rc == 0) {
        g_temp_active = 0;
        temp_.clear();
    }
    restore_signals(old);
    if (rc != 0) {
        errno = saved;
        error = errno_message(path_);
        discard();
        return false;
    }
    return true;
}

void OutputFile::discard() {
    if (stdout_) return;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        sigset_t old;
        block_signals(old);
        ::unlink(temp_.c_str());
        g_temp_active = 0;
        restore_signals(old);
        temp_.clear();
    }
}

}  // namespace vortlin::cli
