// The processors the calling thread may run on.
#include "core/processors.h"

#include <sched.h>

namespace vortlin {

bool several_processors() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return true;
    return CPU_COUNT(&set) > 1;
}

}  // namespace vortlin
