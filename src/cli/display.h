// What the tool shows on standard error besides its errors: the progress
// line of a long run on a terminal, and the --stats summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/progress.h"

namespace vortlin::cli {

// A progress line ("12.0 MiB of 1.0 GiB, 110 MiB/s, 9 s left"; for patch,
// which reports what it wrote too, "wrote 1.2 GiB, 350 MiB/s; delta
// 100.0 KiB of 195.1 KiB (51%)") redrawn in place on standard error, at
// most a few times a second, once the run has lasted a second: short runs
// show nothing. Shown only when standard error is a terminal and `quiet`
// is not given. With `count`, the hook is given even when nothing is
// shown, to keep the count for --stats.
class ProgressLine {
public:
    ProgressLine(bool quiet, bool count);
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine() { finish(); }

    // The hook to hand the core, or nullptr when nothing is shown.
    const Progress* hook() const { return enabled_ || count_ ? &hook_ : nullptr; }
    // The last count of bytes done that the core reported.
    std::uint64_t done() const { return done_; }
    void update(std::uint64_t done, std::uint64_t total) noexcept;
    void update(std::uint64_t done, std::uint64_t total, std::uint64_t written) noexcept;
    // Clears the line, if one was drawn.
    void finish() noexcept;

private:
    // Whether a redraw is due now; sets `secs` to the time since the start.
    bool due(double& secs) noexcept;
    void draw(const std::string& line) noexcept;

    bool enabled_ = false;
    bool count_ = false;
    bool drawn_ = false;
    std::uint64_t done_ = 0;
    Progress hook_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_{};
};

// Seconds since `start`.
double seconds_since(std::chrono::steady_clock::time_point start);

// "1234567 bytes (1.2 MiB)"; below 1 KiB just "123 bytes".
std::string byte_count(std::uint64_t n);

// The text of a progress line: `done` of `total` (0: unknown) after `secs`.
std::string progress_text(std::uint64_t done, std::uint64_t total, double secs);
// The same for a run that writes what it does not read (patch): `written`
// bytes, and `done` of `total` bytes of the delta read.
std::string progress_text(std::uint64_t done, std::uint64_t total, std::uint64_t written, double secs);

// `part` in `whole` as a percentage: one decimal from 1% up ("12.3%"),
// below that two significant digits ("0.012%"), so that a part that is not
// 0 never shows as 0; "0%" for none, "-" when whole is 0.
std::string percent(std::uint64_t part, std::uint64_t whole);

// Prints "vortlin: COMMAND: TEXT" on standard error (a --stats line).
void stats_line(const std::string& command, const std::string& text);

}  // namespace vortlin::cli
