// The processors the calling thread may run on.
#include "core/processors.h"

#include "platform/platform.h"

namespace vortlin {

bool several_processors() noexcept { return platform::several_processors(); }

}  // namespace vortlin
