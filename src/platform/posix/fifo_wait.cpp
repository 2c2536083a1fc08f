// FIFOs on POSIX systems: whether one has a writer, and waiting for a
// FIFO's partner (wait_for_writer and open_write_in_place of platform.h). The wait must end when a signal
// handler runs: a REXX host's Ctrl-C handler only notes the signal and
// returns, and a wait the system restarts behind it (SA_RESTART) would
// hold the host until SIGKILL. So every signal that can be held back is
// blocked while the wait is not asleep, and let through only inside the
// sleep itself (ppoll, or pselect where there is no ppoll), which then
// ends with EINTR.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/platform.h"
#include "platform/posix/held_signals.h"

namespace vortlin::platform {
namespace {

// Blocks, for its lifetime, every signal but those a fault raises; mask()
// is the mask to sleep under: the thread's mask before (or before the
// innermost SignalHold, whose signals then come through).
class SleepOnlyInterrupts {
public:
    SleepOnlyInterrupts() noexcept {
        sigset_t all;
        sigfillset(&all);
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&all, sig);
        ::pthread_sigmask(SIG_BLOCK, &all, &entry_);
        const sigset_t* before = mask_before_hold();
        sleep_mask_ = before != nullptr ? *before : entry_;
    }
    ~SleepOnlyInterrupts() { ::pthread_sigmask(SIG_SETMASK, &entry_, nullptr); }
    SleepOnlyInterrupts(const SleepOnlyInterrupts&) = delete;
    SleepOnlyInterrupts& operator=(const SleepOnlyInterrupts&) = delete;
    const sigset_t* mask() const { return &sleep_mask_; }

private:
    sigset_t entry_;
    sigset_t sleep_mask_;
};

// Sleeps until `fd` is readable (or hung up), or for `timeout` when `fd`
// is -1, with only `mask` blocked. 0 (woken or timed out), EINTR or the
// error.
int sleep_under(int fd, const timespec* timeout, const sigset_t* mask) {
#ifdef __linux__
    pollfd p{fd, POLLIN, 0};
    const int n = ::ppoll(fd >= 0 ? &p : nullptr, fd >= 0 ? 1 : 0, timeout, mask);
#else
    fd_set set;
    FD_ZERO(&set);
    if (fd >= FD_SETSIZE) return EMFILE;
    if (fd >= 0) FD_SET(fd, &set);
    const int n = ::pselect(fd >= 0 ? fd + 1 : 0, fd >= 0 ? &set : nullptr, nullptr, nullptr, timeout, mask);
#endif
    return n >= 0 ? 0 : errno;
}

}  // namespace

// tee(2) looks at a pipe without taking its bytes, and says 0 only when it
// is empty and no writer holds it. Where tee cannot be used the answer is
// yes, and reading finds out. (A check, not a fast path: kept in the
// portable build on Linux, for want of a portable equivalent.)
bool fifo_has_writer(int fd) noexcept {
#ifndef __linux__
    (void)fd;
    return true;
#else
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return true;
    ssize_t n;
    do n = ::tee(fd, p[1], 1, SPLICE_F_NONBLOCK);
    while (n < 0 && errno == EINTR);
    ::close(p[0]);
    ::close(p[1]);
    return n != 0;
#endif
}

int wait_for_writer(int fd) noexcept {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    if (!S_ISFIFO(st.st_mode)) return 0;
#ifdef __linux__
    if (fifo_has_writer(fd)) return 0;
#endif
    // A FIFO opened for reading polls readable once bytes wait in it, and
    // hung up once a writer that came after the open has gone; before any
    // writer came it is neither.
    SleepOnlyInterrupts interrupts;
    return sleep_under(fd, nullptr, interrupts.mask());
}

int open_write_in_place(const char* path, int& fd) noexcept {
    SleepOnlyInterrupts interrupts;
    // Opened without waiting (a FIFO with no reader gives ENXIO at once),
    // tried again after a pause that grows to 50 ms while the name is a
    // FIFO that no program reads.
    long pause_ns = 1000000;
    for (;;) {
        do fd = ::open(path, O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0) break;
        const int e = errno;
        struct stat st;
        if (e != ENXIO || ::stat(path, &st) != 0 || !S_ISFIFO(st.st_mode)) return e;
        const timespec pause{0, pause_ns};
        if (const int s = sleep_under(-1, &pause, interrupts.mask()); s != 0) return s;
        if (pause_ns < 50000000) pause_ns *= 2;
    }
    struct stat now {};
    int e = 0;
    if (::fstat(fd, &now) != 0) {
        e = errno;
    } else if (S_ISREG(now.st_mode)) {
        e = EAGAIN;  // replaced by a regular file meanwhile
    } else if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        e = errno;
    }
    if (e != 0) {
        ::close(fd);
        fd = -1;
    }
    return e;
}

}  // namespace vortlin::platform
