// The descriptor stream ends: reads with read(2) and pread(2), writes with
// write(2) and writev(2), and the copy roads of FdSink.
#include "core/fd_endpoints.h"

#include <algorithm>
#include <atomic>

namespace vortlin {

long FdStream::read(std::uint8_t* buf, std::size_t cap) {
    std::size_t n = 0;
    errno_ = platform::read_some(fd_, buf, std::min<std::size_t>(cap, 1u << 30), n);
    return errno_ == 0 ? static_cast<long>(n) : -1;
}

std::string FdStream::error_text() const { return platform::error_text(errno_); }

FdOldFile::FdOldFile(int fd) : fd_(fd) {
    platform::FileInfo info;
    errno_ = platform::describe(fd, info);
    if (errno_ == 0) {
        size_ = info.size;
        valid_ = true;
    }
}

bool FdOldFile::read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t len) {
    while (len != 0) {
        std::size_t n = 0;
        if ((errno_ = platform::read_at(fd_, buf, len, offset, n)) != 0) return false;
        if (n == 0) {  // the file shrank under us
            errno_ = 0;
            return false;
        }
        buf += n;
        len -= n;
        offset += n;
    }
    return true;
}

std::string FdOldFile::error_text() const {
    return errno_ == 0 ? std::string("unexpected end of file") : platform::error_text(errno_);
}

bool FdSink::write(const std::uint8_t* data, std::size_t len) {
    while (len != 0) {
        std::size_t n = 0;
        if ((errno_ = platform::write_some(fd_, data, len, n)) != 0) return false;
        data += n;
        len -= n;
        written(n);
    }
    return true;
}

namespace {

std::atomic<CopyRoad> forced_road{CopyRoad::automatic};

constexpr std::uint64_t kMapWindow = std::uint64_t{2} << 20;  // mapped at a time, aligned to its size
constexpr std::size_t kCopyPiece = std::size_t{8} << 20;       // asked of copy_file_range at a time

}  // namespace

void force_copy_road(CopyRoad road) noexcept { forced_road.store(road); }

FdSink::~FdSink() { unmap(); }

void FdSink::unmap() {
    if (map_ != nullptr) platform::unmap(map_, map_len_);
    map_ = nullptr;
    map_fd_ = -1;
}

void FdSink::choose_road() {
    road_ = forced_road.load();
    if (road_ != CopyRoad::automatic) return;
    platform::FileInfo info;
    if (platform::describe(fd_, info) != 0 || info.kind != platform::FileKind::regular)
        road_ = CopyRoad::mapped_write;  // copy_file_range wants two regular files
    else
        road_ = platform::copies_through_page_cache(fd_) ? CopyRoad::mapped_write : CopyRoad::kernel_copy;
}

std::size_t FdSink::copy_from(OldFile& old, std::uint64_t offset, std::size_t len) {
    const int from = old.descriptor();
    if (from < 0) return 0;
    if (road_ == CopyRoad::automatic) choose_road();
    std::size_t done = 0;
    if (road_ == CopyRoad::kernel_copy) done = kernel_copy(from, offset, len);
    if (road_ == CopyRoad::mapped_write && done < len) done += mapped_write(from, offset + done, len - done);
    return done;
}

std::size_t FdSink::kernel_copy(int from, std::uint64_t offset, std::size_t len) {
    std::size_t done = 0;
    while (done < len) {
        // Pieces of at most 8 MiB: larger requests take the kernel longer
        // per byte where it copies through a pipe.
        std::size_t n = 0;
        if (platform::copy_range(from, offset + done, fd_, std::min(len - done, kCopyPiece), n) != 0) {
            // Refused for these files (EXDEV, ENOSYS, EINVAL, EOPNOTSUPP:
            // other file systems, append mode, old kernels, other systems)
            // or a failure that the next road will meet again and report.
            road_ = CopyRoad::mapped_write;
            break;
        }
        if (n == 0) break;  // the end of `from`: read and write report it
        done += n;
        written(n);
    }
    return done;
}

CopyRoad FdSink::road() {
    if (road_ == CopyRoad::automatic) choose_road();
    return road_;
}

const std::uint8_t* FdSink::map_old(int from, std::uint64_t offset, std::size_t len, std::size_t& avail) {
    if (!mapped(from, offset)) {
        unmap();
        const std::uint64_t base = offset / kMapWindow * kMapWindow;
        const void* p = platform::map_read(from, base, kMapWindow);
        if (p == nullptr) {
            road_ = CopyRoad::buffered;
            return nullptr;
        }
        map_ = static_cast<const std::uint8_t*>(p);
        map_len_ = kMapWindow;
        map_offset_ = base;
        map_fd_ = from;
    }
    avail = static_cast<std::size_t>(map_offset_ + map_len_ - offset);
    const std::uint8_t* p = map_ + (offset - map_offset_);
    // The pages about to be written are mapped in one call: a write whose
    // source faults page by page costs the file system far more (each
    // fault cuts the copy short, and the kernel retries it).
    platform::populate(p, std::min(len, avail));
    return p;
}

std::size_t FdSink::mapped_write(int from, std::uint64_t offset, std::size_t len) {
    std::size_t done = 0;
    while (done < len) {
        std::size_t avail = 0;
        const std::uint8_t* p = map_old(from, offset + done, len - done, avail);
        if (p == nullptr) break;
        std::size_t n = 0;
        if (platform::write_some(fd_, p, std::min(len - done, avail), n) != 0) {
            // A failed write (EFAULT when the old file was cut short under
            // the mapping): the buffered road meets it again and reports it.
            road_ = CopyRoad::buffered;
            break;
        }
        done += n;
        written(n);
    }
    return done;
}

bool FdSink::write_pieces(const platform::Piece* pieces, int count) {
    std::size_t skip = 0;  // bytes of pieces[0] already written
    while (count > 0) {
        if (pieces[0].len == skip) {
            ++pieces;
            --count;
            skip = 0;
            continue;
        }
        if (skip != 0) {
            // The rest of a piece cut by a short write, then on as before.
            if (!write(static_cast<const std::uint8_t*>(pieces[0].data) + skip, pieces[0].len - skip))
                return false;
            skip = pieces[0].len;
            continue;
        }
        std::size_t n = 0;
        if ((errno_ = platform::write_pieces(fd_, pieces, count, n)) != 0) return false;
        written(n);
        std::size_t left = n;
        while (left != 0 && left >= pieces[0].len) {
            left -= pieces[0].len;
            ++pieces;
            --count;
        }
        skip = left;
    }
    return true;
}

void FdSink::written(std::size_t len) {
    offset_ += len;
    constexpr std::uint64_t kWriteBackStep = std::uint64_t{8} << 20;
    if (write_back_ && offset_ - synced_ >= kWriteBackStep) {
        // Only a start: no waiting, and a failure here (a pipe, or a
        // system without it) stops the early write-back and nothing else.
        if (!platform::start_write_back(fd_, synced_, offset_ - synced_)) write_back_ = false;
        synced_ = offset_;
    }
}

std::string FdSink::error_text() const { return platform::error_text(errno_); }

}  // namespace vortlin
