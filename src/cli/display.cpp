// The progress line and the --stats lines.
#include "cli/display.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace vortlin::cli {

namespace {

constexpr auto kQuietStart = std::chrono::seconds(1);        // shorter runs show nothing
constexpr auto kRedraw = std::chrono::milliseconds(250);     // at most 4 redraws a second

// "512 B", "12.0 MiB", "1.5 GiB".
std::string short_size(double n) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    while (n >= 1024 && u < 4) {
        n /= 1024;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", n, units[u]);
    return buf;
}

}  // namespace

ProgressLine::ProgressLine(bool quiet, bool count) : enabled_(!quiet && ::isatty(2) == 1), count_(count) {
    hook_.context = this;
    hook_.report = [](void* self, std::uint64_t done, std::uint64_t total) noexcept {
        static_cast<ProgressLine*>(self)->update(done, total);
    };
}

void ProgressLine::update(std::uint64_t done, std::uint64_t total) noexcept {
    done_ = done;
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < kQuietStart || now - last_ < kRedraw) return;
    last_ = now;
    const double secs = std::chrono::duration<double>(now - start_).count();
    const double rate = secs > 0 ? static_cast<double>(done) / secs : 0;
    std::string line = short_size(static_cast<double>(done));
    if (total != 0) line += " of " + short_size(static_cast<double>(total));
    line += ", " + short_size(rate) + "/s";
    if (total > done && rate > 0) {
        char left[32];
        std::snprintf(left, sizeof left, ", %.0f s left", static_cast<double>(total - done) / rate);
        line += left;
    }
    // \r and erase to the end of the line: the line is drawn in place.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressLine::finish() noexcept {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string byte_count(std::uint64_t n) {
    std::string s = std::to_string(n) + " bytes";
    if (n >= 1024) s += " (" + short_size(static_cast<double>(n)) + ")";
    return s;
}

std::string percent(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return buf;
}

void stats_line(const std::string& command, const std::string& text) {
    std::cerr << "vortlin: " << command << ": " << text << '\n';
}

}  // namespace vortlin::cli
