// The descriptor stream ends: reads with read(2) and pread(2), writes with
// write(2) and writev(2), and the copy roads of FdSink.
#include "core/fd_endpoints.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace vortlin {

long FdStream::read(std::uint8_t* buf, std::size_t cap) {
    std::size_t n = 0;
    errno_ = reader_.read(buf, std::min<std::size_t>(cap, 1u << 30), n);
    return errno_ == 0 ? static_cast<long>(n) : -1;
}

std::uint64_t FdStream::skip_zeros(std::uint64_t max) {
    const std::uint64_t n = std::min(max, reader_.zeros_ahead());
    reader_.skip(n);
    return n;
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

namespace {

// The count of zero bytes at the start of [p, p + n).
std::size_t zeros_at(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, p + i, 8);
        if (v != 0) break;
    }
    while (i < n && p[i] == 0) ++i;
    return i;
}

// Where in [p, p + n) (p[0] not zero) the bytes to write end: at the start
// of the first run of at least `run` zeros, or of zeros that last to the
// end; n when there is neither.
std::size_t data_extent(const std::uint8_t* p, std::size_t n, std::size_t run) {
    std::size_t i = 0;
    while (i < n) {
        // Past the bytes that are not zero, a word at a time while a word
        // holds no zero byte.
        while (i + 8 <= n) {
            std::uint64_t v;
            std::memcpy(&v, p + i, 8);
            if (((v - 0x0101010101010101u) & ~v & 0x8080808080808080u) != 0) break;
            i += 8;
        }
        while (i < n && p[i] != 0) ++i;
        if (i == n) return n;
        const std::size_t z = zeros_at(p + i, n - i);
        if (z >= run || i + z == n) return i;
        i += z;
    }
    return n;
}

// Zeros to write where a run is too short to be left out.
constexpr std::size_t kZeroPiece = 64 * 1024;
const std::uint8_t kZeros[kZeroPiece] = {};

}  // namespace

void FdSink::keep_holes() {
    hole_ = platform::hole_block_size(fd_);
    if (hole_ != 0 && platform::position(fd_, base_) != 0) hole_ = 0;
    base_ -= std::min(base_, offset_);
    limit_ = platform::file_size_limit();
}

bool FdSink::land() {
    if (skipped_ == 0) return true;
    if (skipped_ >= hole_) {
        if ((errno_ = platform::skip_ahead(fd_, skipped_)) != 0) return false;
        hole_total_ += skipped_;
    } else {
        // Too few zeros for a hole: written.
        const auto n = static_cast<std::size_t>(skipped_);
        offset_ -= n;
        skipped_ = 0;
        for (std::size_t done = 0; done < n;) {
            const std::size_t k = std::min(n - done, kZeroPiece);
            if (!write_plain(kZeros, k)) return false;
            done += k;
        }
    }
    skipped_ = 0;
    return true;
}

bool FdSink::finish() {
    if (skipped_ == 0) return true;
    if (skipped_ < hole_) return land();
    if ((errno_ = platform::set_length(fd_, base_ + offset_)) != 0) return false;
    hole_total_ += skipped_;
    skipped_ = 0;
    return true;
}

bool FdSink::write(const std::uint8_t* data, std::size_t len) {
    if (hole_ == 0) return write_plain(data, len);
    while (len != 0) {
        // Zeros are counted, not written, until the next byte that is not
        // zero shows whether they make a hole.
        const std::size_t z = zeros_at(data, len);
        if (z != 0) {
            skipped_ += z;
            offset_ += z;
            data += z;
            len -= z;
            continue;
        }
        const std::size_t n = data_extent(data, len, hole_);
        if (!land() || !write_plain(data, n)) return false;
        data += n;
        len -= n;
    }
    return true;
}

bool FdSink::write_plain(const std::uint8_t* data, std::size_t len) {
    if (len > limit_ - std::min(limit_, base_ + offset_)) {
        errno_ = EFBIG;
        return false;
    }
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
    // The kernel's copy writes at the file position: the zeros skipped
    // before it are passed over first.
    if (road_ == CopyRoad::kernel_copy && !land()) return 0;
    if (len > limit_ - std::min(limit_, base_ + offset_)) return 0;  // write() reports it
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
        if (hole_ != 0) {
            // Through write(), which leaves whole blocks of zeros out.
            const std::uint64_t before = offset_;
            const bool ok = write(p, std::min(len - done, avail));
            done += static_cast<std::size_t>(offset_ - before);
            if (!ok) {
                road_ = CopyRoad::buffered;
                break;
            }
            continue;
        }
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
    if (hole_ != 0) {
        // Piece by piece, each looked through for blocks of zeros.
        for (int i = 0; i < count; ++i)
            if (!write(static_cast<const std::uint8_t*>(pieces[i].data), pieces[i].len)) return false;
        return true;
    }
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
            if (!write_plain(static_cast<const std::uint8_t*>(pieces[0].data) + skip, pieces[0].len - skip))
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
