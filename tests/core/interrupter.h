// For tests of calls that wait for a FIFO's partner: runs a call on the
// calling thread while another thread keeps sending it SIGUSR2, caught by
// a handler installed with SA_RESTART (as a REXX host's Ctrl-C handler
// may be), until the call returns. The waits must end with EINTR all the
// same. POSIX only.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <thread>

namespace vortlin::test {

extern "C" inline void interrupter_note(int) {}

// Returns what `call` returns; `call` must end once a signal is caught.
template <class Call>
auto interrupted(Call call) {
    struct sigaction sa {}, old{};
    sa.sa_handler = interrupter_note;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGUSR2, &sa, &old);
    const pthread_t caller = ::pthread_self();
    std::atomic<bool> done{false};
    std::thread sender([&] {
        const timespec pause{0, 20000000};
        while (!done.load()) {
            ::pthread_kill(caller, SIGUSR2);
            ::nanosleep(&pause, nullptr);
        }
    });
    auto result = call();
    done = true;
    sender.join();
    ::sigaction(SIGUSR2, &old, nullptr);
    return result;
}

}  // namespace vortlin::test
