// File names as the core hands them over, the same on every system: a name
// is bytes, used exactly as given, and names no file when it holds a NUL.
#include <string>
#include <string_view>

#include "platform/file_io.h"
#include "platform/platform.h"

namespace vortlin {

bool to_path(std::string_view name, std::string& path) noexcept {
    if (name.find('\0') != std::string_view::npos) return false;
    try {
        path.assign(name);
    } catch (...) {
        return false;
    }
    return true;
}

bool names_file(std::string_view name, const platform::FileIdentity& id) noexcept {
    std::string path;
    if (!to_path(name, path)) return false;
    platform::FileIdentity now;
    return platform::identify(path.c_str(), now) == 0 && now == id;
}

}  // namespace vortlin
