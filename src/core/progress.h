// Progress reports from the long-running core routines (delta, patch,
// signature), for a caller that shows them, such as the tool's progress
// line. The core calls it from the thread that does the work, often enough
// for a display (at least every few MiB) and never for every byte.
#pragma once

#include <cstdint>

namespace vortlin {

struct Progress {
    // `done`: bytes of the main input handled so far; `total`: its size,
    // or 0 when unknown (a pipe). Must not throw.
    void (*report)(void* context, std::uint64_t done, std::uint64_t total) noexcept = nullptr;
    void* context = nullptr;
    // For a run whose output is not its main input (patch: the delta is
    // read, the result written): the same, with the bytes written so far.
    // When null, `report` is called instead.
    void (*report_written)(void* context, std::uint64_t done, std::uint64_t total,
                           std::uint64_t written) noexcept = nullptr;

    void operator()(std::uint64_t done, std::uint64_t total) const noexcept {
        if (report != nullptr) report(context, done, total);
    }
    void operator()(std::uint64_t done, std::uint64_t total, std::uint64_t written) const noexcept {
        if (report_written != nullptr)
            report_written(context, done, total, written);
        else
            (*this)(done, total);
    }
};

}  // namespace vortlin
