// Names on POSIX systems are bytes: a script's name reaches the seam as
// the interpreter's own stream functions pass it, unchanged.
#include "platform/platform.h"

namespace vortlin::platform {

std::string ansi_to_utf8(std::string_view name) { return std::string(name); }

std::string utf8_to_ansi(std::string_view text) { return std::string(text); }

}  // namespace vortlin::platform
