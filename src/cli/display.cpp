// The progress line and the --stats lines.
#include "cli/display.h"

#include <cstdio>
#include <iostream>

#include "platform/platform.h"

namespace vortlin::cli {

namespace {

constexpr auto kQuietStart = std::chrono::seconds(1);        // shorter runs show nothing
constexpr auto kRedraw = std::chrono::milliseconds(250);     // at most 4 redraws a second

// "512 B", "12.0 MiB", "1.5 GiB".
std::string short_size(double n) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    // The bound u < 4 keeps the index inside units, so 5000 TiB stays "5000.0 TiB". 1536 is
    // divided once and gives "1.5 KiB"; 512 is not divided and is shown without a decimal.
    while (n >= 1024 && u < 4) {
        n /= 1024;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", n, units[u]);
    return buf;
}

}  // namespace

ProgressLine::ProgressLine(bool quiet, bool count) : enabled_(!quiet && platform::is_terminal(2)), count_(count) {
    // The hook holds this object's address, which is why the class cannot be copied. The lambdas
    // capture nothing and get the object back through `self`.
    hook_.context = this;
    hook_.report = [](void* self, std::uint64_t done, std::uint64_t total) noexcept {
        static_cast<ProgressLine*>(self)->update(done, total);
    };
    hook_.report_written = [](void* self, std::uint64_t done, std::uint64_t total, std::uint64_t written) noexcept {
        static_cast<ProgressLine*>(self)->update(done, total, written);
    };
}

bool ProgressLine::due(double& secs) noexcept {
    if (!enabled_) return false;
    const auto now = std::chrono::steady_clock::now();
    // Both waits must have passed. After a draw at 1.00 s, a report at 1.10 s is refused and one
    // at 1.25 s is drawn.
    if (now - start_ < kQuietStart || now - last_ < kRedraw) return false;
    // Moved only when a redraw is granted; refused calls must not push the next one further away.
    last_ = now;
    secs = std::chrono::duration<double>(now - start_).count();
    return true;
}

void ProgressLine::draw(const std::string& line) noexcept {
    // \r and erase to the end of the line: the line is drawn in place.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressLine::update(std::uint64_t done, std::uint64_t total) noexcept {
    // Stored before due() can return, so that done() is right even when no line is ever shown.
    done_ = done;
    double secs = 0;
    if (!due(secs)) return;
    try {
        draw(progress_text(done, total, secs));
    } catch (...) {  // no memory for the text: no line this time
    }
}

void ProgressLine::update(std::uint64_t done, std::uint64_t total, std::uint64_t written) noexcept {
    done_ = done;
    double secs = 0;
    if (!due(secs)) return;
    try {
        draw(progress_text(done, total, written, secs));
    } catch (...) {
    }
}

std::string progress_text(std::uint64_t done, std::uint64_t total, double secs) {
    // The average over the whole run, not the speed since the last redraw.
    const double rate = secs > 0 ? static_cast<double>(done) / secs : 0;
    std::string line = short_size(static_cast<double>(done));
    if (total != 0) line += " of " + short_size(static_cast<double>(total));
    line += ", " + short_size(rate) + "/s";
    // total > done keeps the unsigned subtraction from wrapping, and rate > 0 avoids dividing by
    // zero. 100 MiB of 300 MiB after 10 s is 10 MiB/s, so ", 20 s left".
    if (total > done && rate > 0) {
        char left[32];
        std::snprintf(left, sizeof left, ", %.0f s left", static_cast<double>(total - done) / rate);
        line += left;
    }
    return line;
}

std::string progress_text(std::uint64_t done, std::uint64_t total, std::uint64_t written, double secs) {
    // The rate is that of the bytes written, as a small delta can produce a large file.
    const double rate = secs > 0 ? static_cast<double>(written) / secs : 0;
    std::string line = "wrote " + short_size(static_cast<double>(written)) + ", " + short_size(rate) + "/s; delta " +
                       short_size(static_cast<double>(done));
    if (total != 0) line += " of " + short_size(static_cast<double>(total)) + " (" + percent(done, total) + ")";
    return line;
}

void ProgressLine::finish() noexcept {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    // Makes a second call, such as the destructor's after an explicit finish(), do nothing.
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
    if (part == 0) return "0%";
    const double p = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
    // One decimal from 1% up; below, as many as two significant digits need.
    int decimals = 1;
    // One more decimal for each power of ten that p lies below. 0.012 is under 1 and 0.1 but not
    // 0.01, so it gets 3 decimals: "0.012%".
    for (double step = 1; p < step && decimals < 20; step /= 10) ++decimals;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f%%", decimals, p);
    return buf;
}

void stats_line(const std::string& command, const std::string& text) {
    std::cerr << "vortlin: " << command << ": " << text << '\n';
}

}  // namespace vortlin::cli
