// QuietSigpipe: SIGPIPE blocked around a library call's writes, and one the
// call caused taken before the mask is restored.
#include "platform/quiet_sigpipe.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>
#include <new>

namespace vortlin {

namespace {

bool sigpipe_pending() {
    sigset_t pending;
    sigemptyset(&pending);
    return ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

QuietSigpipe::QuietSigpipe() noexcept {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    static_assert(sizeof(sigset_t) <= sizeof old_mask_ && alignof(sigset_t) <= 16, "the mask fits its place");
    // On failure restore_ stays false, so the destructor leaves both the mask and pending signals
    // alone.
    if (::pthread_sigmask(SIG_BLOCK, &block, new (old_mask_) sigset_t) != 0) return;
    restore_ = true;
    // Asked only once SIGPIPE is blocked: before that, an unblocked one would be delivered rather
    // than stay pending.
    was_pending_ = sigpipe_pending();
}

QuietSigpipe::~QuietSigpipe() {
    if (!restore_) return;
    // Standard signals do not queue: a SIGPIPE raised while one was already pending merges with
    // it, so there is no second one to take.
    if (!was_pending_ && sigpipe_pending()) {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        const timespec now{0, 0};
        // The wait may set errno, which the caller may still want to read after this object is
        // gone.
        const int saved = errno;
        // Only an interrupted wait is repeated; EAGAIN, when nothing is pending any more, ends the
        // loop.
        while (::sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
        }
        errno = saved;
    }
    ::pthread_sigmask(SIG_SETMASK, std::launder(reinterpret_cast<sigset_t*>(old_mask_)), nullptr);
}

}  // namespace vortlin
