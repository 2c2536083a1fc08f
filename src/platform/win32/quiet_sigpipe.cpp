// QuietSigpipe on Windows: there is no SIGPIPE. A write to a pipe whose
// reader went away fails with ERROR_NO_DATA, which the seam reports as
// EPIPE, so there is nothing to keep from the host.
#include "platform/quiet_sigpipe.h"

namespace vortlin {

QuietSigpipe::QuietSigpipe() noexcept = default;
QuietSigpipe::~QuietSigpipe() = default;

}  // namespace vortlin
