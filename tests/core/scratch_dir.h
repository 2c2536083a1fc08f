// A fresh folder for one test's files under the system's temporary folder
// (TMPDIR or /tmp on POSIX, %TEMP% on Windows), and its removal with all it
// holds. The name it returns is in the system's own form; tests add
// "/name" to it, which every supported system accepts.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace vortlin::scratch {

// A new, empty folder named `tag`-<random>; the empty string when none
// could be made.
inline std::string make_dir(const std::string& tag) {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return {};
    std::random_device seed;
    std::mt19937_64 rng((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path dir = base / (tag + "-" + std::to_string(rng() % 1000000000000u));
        if (std::filesystem::create_directory(dir, ec)) return dir.string();
        if (ec) return {};
    }
    return {};
}

// Removes `dir` and everything in it; quiet about what cannot be removed.
inline void remove_dir(const std::string& dir) {
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace vortlin::scratch
