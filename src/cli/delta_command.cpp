// The delta subcommand (waits for the core delta generator).
#include "cli/commands.h"

namespace vortlin::cli {

int run_delta(const DeltaArgs&) {
    report("delta: not available in this build");
    return kExitFailure;
}

}  // namespace vortlin::cli
