// How many processors this process may run on, for the work that a second
// thread would only slow down on one.
#pragma once

namespace vortlin {

// Whether the calling thread may run on more than one processor (its
// affinity mask; true when the mask cannot be read).
bool several_processors() noexcept;

}  // namespace vortlin
