// Keeps SIGPIPE from the process while a library call writes: a write to a
// pipe or FIFO whose reader went away then fails with EPIPE, reported like
// any failed write, instead of ending the host program (whose default
// action for SIGPIPE is to die). The host's own handlers and its signal
// mask are left as they were.
#pragma once


namespace vortlin {

// For the lifetime of the object SIGPIPE is blocked in the calling thread
// (pthread_sigmask). On destruction, a SIGPIPE that became pending for the
// thread meanwhile, and was not pending before, is taken without being
// delivered (sigtimedwait with a zero timeout); then the earlier mask is
// restored. A SIGPIPE pending before, or one the thread already blocked,
// is not touched. Signals sent to the whole process are left alone.
class QuietSigpipe {
public:
    QuietSigpipe() noexcept;
    ~QuietSigpipe();
    QuietSigpipe(const QuietSigpipe&) = delete;
    QuietSigpipe& operator=(const QuietSigpipe&) = delete;

private:
    alignas(16) unsigned char old_mask_[256];  // the signal mask before (POSIX)
    bool restore_ = false;      // the mask was changed
    bool was_pending_ = false;  // a SIGPIPE was pending when the object was made
};

}  // namespace vortlin
