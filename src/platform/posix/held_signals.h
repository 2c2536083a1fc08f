// What the FIFO waits (fifo_wait.cpp) need to know of the tool's
// SignalHold (platform_posix.cpp): the signal mask of the calling thread
// from before its SignalHold, so that a wait inside a hold can let the held
// signals through.
#pragma once

#include <signal.h>

namespace vortlin::platform {

// The mask from before the calling thread's SignalHold (the outermost,
// when they nest), or nullptr outside any hold.
const sigset_t* mask_before_hold() noexcept;

}  // namespace vortlin::platform
