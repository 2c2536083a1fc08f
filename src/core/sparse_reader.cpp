// A file read front to back, its holes given as zeros without reading.
#include "core/sparse_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vortlin {

void SparseReader::start() noexcept {
    started_ = true;
    platform::FileInfo info;
    if (platform::describe(fd_, info) != 0 || info.kind != platform::FileKind::regular) return;
    if (platform::position(fd_, pos_) != 0) return;
    seekable_ = true;
    extent_ = platform::extent_at(fd_, pos_);
}

void SparseReader::look() noexcept {
    if (!started_) start();
    if (seekable_ && pos_ >= extent_.end) extent_ = platform::extent_at(fd_, pos_);
}

std::uint64_t SparseReader::zeros_ahead() noexcept {
    look();
    return seekable_ && extent_.hole ? extent_.end - pos_ : 0;
}

void SparseReader::skip(std::uint64_t len) noexcept {
    pos_ += len;
    seek_pending_ = seek_pending_ || len != 0;
}

int SparseReader::read(void* to, std::size_t cap, std::size_t& got) noexcept {
    got = 0;
    if (cap == 0) return 0;
    if (const std::uint64_t zeros = zeros_ahead(); zeros != 0) {
        got = static_cast<std::size_t>(std::min<std::uint64_t>(cap, zeros));
        std::memset(to, 0, got);
        skip(got);
        return 0;
    }
    if (!seekable_) return platform::read_some(fd_, to, cap, got);
    if (seek_pending_) {
        if (const int e = platform::seek(fd_, pos_); e != 0) return e;
        seek_pending_ = false;
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(cap, extent_.end - pos_));
    if (const int e = platform::read_some(fd_, to, want, got); e != 0) return e;
    pos_ += got;
    // A file cut short where a stretch of data was seen: the end all the
    // same; the extent is asked again should it grow.
    if (got == 0) extent_ = platform::Extent{};
    return 0;
}

}  // namespace vortlin
