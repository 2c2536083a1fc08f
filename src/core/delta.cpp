// The delta generator's scan and the driver around it.
#include "core/delta.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/file_io.h"
#include "core/md4_multi.h"
#include "core/rollsum.h"
#include "core/window_digests.h"

namespace vortlin {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The scan after a miss, over whole windows: the rolling checksums of the
// next positions are computed in a batch, then looked up one after another
// in a tight loop, so that the table's memory accesses for many positions
// are in flight at once instead of one per turn of the scan. Positions
// whose checksum has no row are misses without further work. When a
// position has rows, the windows of the further positions in the batch
// that have rows are digested with it, several at once.
class RollAhead {
public:
    RollAhead(const SignatureTable& table, const std::uint8_t* data, std::size_t size, std::size_t block_size,
              WindowDigester& digests)
        : table_(table), data_(data), size_(size), bs_(block_size), digests_(digests) {}

    // The window at pos (whole, pos + block size < size, checksum r) is a
    // miss: moves pos, r and c to the next position whose checksum has
    // rows, or to the last position of a batch in which none had (c then
    // empty: that position is a miss too).
    void next(std::size_t& pos, Rollsum& r, CandidateRange& c) {
        if (next_ == count_ || from_ + next_ != pos + 1) refill(pos, r);
        while (next_ < count_) {
            const std::size_t i = next_++;
            c = i < looked_ ? ranges_[i] : table_.candidates(sums_[i].value());
            if (!c.empty()) {
                pos = from_ + i;
                r = sums_[i];
                if (looked_ <= i) {
                    ranges_[i] = c;
                    looked_ = i + 1;
                }
                if (!digests_.cached(pos)) digest_candidates(i);
                return;
            }
        }
        pos = from_ + count_ - 1;
        r = sums_[count_ - 1];
        c = {};
    }

private:
    static constexpr std::size_t kBatch = 1024;

    // Rolls the window at pos on through up to kBatch positions, all with
    // whole windows: window pos + k + 1 needs pos + k + block size < size.
    void refill(std::size_t pos, Rollsum r) {
        const std::size_t n = std::min(kBatch, size_ - bs_ - pos);
        const auto bs = static_cast<std::uint32_t>(bs_);
        const std::uint8_t* out = data_ + pos;
        const std::uint8_t* in = data_ + pos + bs_;
        for (std::size_t k = 0; k < n; ++k) {
            rollsum_rotate(r, out[k], in[k], bs);
            sums_[k] = r;
        }
        from_ = pos + 1;
        count_ = n;
        next_ = 0;
        looked_ = 0;
    }

    // The window at from_ + i has rows: digests it together with the next
    // windows of the batch that have rows (their lookups are kept).
    void digest_candidates(std::size_t i) {
        const std::size_t max = digests_.batch_max();
        if (max < 2) return;
        std::size_t positions[16];
        std::size_t n = 0;
        positions[n++] = from_ + i;
        for (std::size_t j = i + 1; j < count_ && n < max && n < 16; ++j) {
            if (looked_ <= j) {
                ranges_[j] = table_.candidates(sums_[j].value());
                looked_ = j + 1;
            }
            if (!ranges_[j].empty()) positions[n++] = from_ + j;
        }
        if (n > 1) digests_.digest_ahead(positions, n);
    }

    const SignatureTable& table_;
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t bs_;
    WindowDigester& digests_;
    Rollsum sums_[kBatch];
    CandidateRange ranges_[kBatch];  // [0, looked_) looked up
    std::size_t from_ = 0, count_ = 0, next_ = 0, looked_ = 0;  // sums_[k] is the window at from_ + k
};

// The scan after a match: the next whole windows one block apart usually
// match too, so their rolling checksums and candidate rows are found for
// several at once (the digests likewise, in WindowDigester).
class JumpAhead {
public:
    JumpAhead(const SignatureTable& table, const std::uint8_t* data, std::size_t size, std::size_t block_size)
        : table_(table), data_(data), size_(size), bs_(block_size) {
        max_ = std::max<std::size_t>(1, std::min(kCap, (std::size_t{1} << 20) / block_size));
    }

    // The checksum and candidates of the whole window at pos.
    void get(std::size_t pos, Rollsum& r, CandidateRange& c) {
        if (pos >= from_ && count_ != 0) {
            const std::size_t j = (pos - from_) / bs_;
            if (j < count_ && from_ + j * bs_ == pos) {
                r = sums_[j];
                c = ranges_[j];
                return;
            }
        }
        std::size_t n = 0;
        for (std::size_t p = pos; n < max_ && p + bs_ <= size_; p += bs_) sums_[n++] = rollsum_compute(data_ + p, bs_);
        for (std::size_t j = 0; j < n; ++j) ranges_[j] = table_.candidates(sums_[j].value());
        from_ = pos;
        count_ = n;
        r = sums_[0];
        c = ranges_[0];
    }

private:
    static constexpr std::size_t kCap = 16;

    const SignatureTable& table_;
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t bs_;
    std::size_t max_;
    Rollsum sums_[kCap];
    CandidateRange ranges_[kCap];
    std::size_t from_ = 0, count_ = 0;
};

class FileSink final : public ByteSink {
public:
    explicit FileSink(OutputFile& f) : f_(f) {}
    int write(const std::uint8_t* data, std::size_t len) override { return f_.write(data, len); }

private:
    OutputFile& f_;
};

DeltaError desired_error(DesiredStatus s) {
    switch (s) {
    case DesiredStatus::ok: return DeltaError::none;
    case DesiredStatus::open_failed: return DeltaError::desired_open;
    case DesiredStatus::rewind_failed: return DeltaError::desired_rewind;
    case DesiredStatus::premature_end: return DeltaError::desired_premature;
    case DesiredStatus::read_failed: return DeltaError::desired_read;
    case DesiredStatus::too_large: return DeltaError::desired_too_large;
    case DesiredStatus::no_memory: return DeltaError::desired_no_memory;
    }
    return DeltaError::desired_read;
}

}  // namespace

void DesiredDigest::begin(const std::uint8_t* data, std::size_t size) noexcept {
    data_ = data;
    size_ = size;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        inline_ = true;
    }
}

void DesiredDigest::progress(std::size_t bytes_read) noexcept {
    available_.store(bytes_read, std::memory_order_release);
    available_.notify_one();
}

void DesiredDigest::abandon() noexcept {
    if (!thread_.joinable()) return;
    available_.store(kNone, std::memory_order_release);
    available_.notify_one();
    thread_.join();
}

const Md4Digest& DesiredDigest::wait() {
    if (thread_.joinable()) thread_.join();
    if (inline_) {
        digest_ = md4(data_, size_);
        inline_ = false;
    }
    return digest_;
}

void DesiredDigest::run() {
    Md4 ctx;
    std::size_t done = 0;
    while (done < size_) {
        const std::size_t avail = available_.load(std::memory_order_acquire);
        if (avail == kNone) return;
        // Whole 64-byte blocks while more is coming, everything at the end.
        const std::size_t upto = avail == size_ ? avail : avail & ~std::size_t{63};
        if (upto > done) {
            ctx.update(data_ + done, upto - done);
            done = upto;
            continue;
        }
        if (fault_in_ahead(avail)) continue;
        available_.wait(avail, std::memory_order_acquire);
    }
    digest_ = ctx.finish();
}

// Caught up with the reading, the digest thread has the pages of the buffer
// beyond the piece being read made present meanwhile, 2 MiB at a time, so
// that the reading finds them ready: obtaining fresh memory (clearing it,
// and on some virtual machines having the host provide it) then costs the
// reading thread less. Only asks the kernel to fault pages in (nothing is
// written to the buffer); stops for good where the kernel cannot.
bool DesiredDigest::fault_in_ahead(std::size_t avail) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::size_t kStep = std::size_t{2} << 20;
    constexpr std::size_t kMargin = std::size_t{8} << 20;  // the piece being read, about
    if (!fault_in_ || size_ < kMargin + kStep || avail > size_ - kMargin - kStep) return false;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    if (page == 0 || (page & (page - 1)) != 0) {
        fault_in_ = false;
        return false;
    }
    const auto base = reinterpret_cast<std::uintptr_t>(data_);
    const std::uintptr_t end = (base + size_) & ~(page - 1);
    std::uintptr_t from = std::max(fault_in_from_, base + avail + kMargin);
    from = (from + page - 1) & ~(page - 1);
    if (from >= end) return false;
    const std::uintptr_t to = std::min(end, from + kStep);
    if (::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0) {
        fault_in_ = false;
        return false;
    }
    fault_in_from_ = to;
    return true;
#else
    (void)avail;
    return false;
#endif
}

int scan_delta(const SignatureTable& table, const std::uint8_t* data, std::size_t size, GdiffWriter& writer) {
    const auto bs = static_cast<std::size_t>(table.block_size());
    const HeldBytes held{data, 0};
    WindowDigester digests(held, size, bs);
    RollAhead roll(table, data, size, bs, digests);
    JumpAhead jump(table, data, size, bs);
    std::size_t pos = 0;
    std::size_t len = bs < size ? bs : size;  // the window: data[pos .. pos + len)
    Rollsum r = rollsum_compute(data, len);
    CandidateRange c;                         // the window's candidate rows
    if (size != 0) c = table.candidates(r.value());
    std::size_t literal = kNone;              // start of the unmatched bytes pending
    std::size_t jumped_to = kNone;            // where the last match ended
    while (pos < size) {
        std::uint32_t row = 0;
        if (!c.empty()) row = table.find(c, digests.get(pos, len, pos == jumped_to));
        if (row == 0) {
            if (literal == kNone) literal = pos;
            if (pos + bs < size) {
                if (!c.empty()) {
                    // The windows that follow inside a run of one byte value,
                    // or of bytes that repeat with a short period after
                    // windows that all missed, are the same bytes as those:
                    // the same checksum, the same digest, the same miss. The
                    // scan goes on from the last of them that still has a
                    // byte after it and equals the window at pos.
                    pos = digests.repeats_until(pos, len, literal, size - bs - 1);
                }
                roll.next(pos, r, c);
            } else {
                rollsum_rollout(r, data[pos], static_cast<std::uint32_t>(len));
                --len;
                ++pos;
                if (pos < size) c = table.candidates(r.value());
            }
            continue;
        }
        if (literal != kNone) {
            if (int st = writer.data(literal, pos - literal); st != 0) return st;
            literal = kNone;
        }
        if (int st = writer.copy(row, bs, len); st != 0) return st;
        pos += bs;
        jumped_to = pos;
        if (pos < size) {
            len = size - pos < bs ? size - pos : bs;
            if (len == bs) {
                jump.get(pos, r, c);
            } else {
                r = rollsum_compute(data + pos, len);
                c = table.candidates(r.value());
            }
        }
    }
    if (literal != kNone) {
        if (int st = writer.data(literal, size - literal); st != 0) return st;
    }
    return writer.finish();
}

namespace {

DeltaOutcome make_delta_steps(std::string_view desired_name, const std::uint8_t* list, std::size_t list_len,
                              std::string_view output_name, bool quick, OutputFile& out,
                              DesiredFile& desired, SignatureTable& table) {
    switch (table.build(list, list_len, quick)) {
    case SignatureTable::Status::ok: break;
    case SignatureTable::Status::unreadable: return {DeltaError::list_unreadable, 0, {}};
    case SignatureTable::Status::no_memory: return {DeltaError::table_no_memory, 0, {}};
    }
    DesiredDigest digest;
    desired = read_desired_file(desired_name, kMaxDesiredSize, &digest);
    if (desired.status != DesiredStatus::ok) return {desired_error(desired.status), desired.error, {}};

    if (names_file(output_name, desired.id)) return {DeltaError::output_is_desired, 0, {}};
    const int open_status = out.open(output_name, &desired.id);
    if (open_status == -1) return {DeltaError::output_is_desired, 0, {}};
    if (open_status != 0) return {DeltaError::output_open, open_status, {}};

    FileSink sink(out);
    GdiffWriter writer(sink, desired.data.get());
    if (int st = writer.header(); st != 0) return {DeltaError::header_write, st, {}};
    int st;
    try {
        st = scan_delta(table, desired.data.get(), desired.size, writer);
    } catch (...) {
        return {DeltaError::no_memory, 0, {}};
    }
    if (st == 0) st = out.flush();
    if (st != 0) return {DeltaError::write, st, {}};
    return {DeltaError::none, 0, digest.wait()};
}

}  // namespace

DeltaOutcome make_delta(std::string_view desired_name, const std::uint8_t* list, std::size_t list_len,
                        std::string_view output_name, bool quick) noexcept {
    OutputFile out;
    DesiredFile desired;
    SignatureTable table;
    DeltaOutcome outcome;
    try {
        outcome = make_delta_steps(desired_name, list, list_len, output_name, quick, out, desired, table);
    } catch (...) {
        outcome = {DeltaError::no_memory, 0, {}};
    }
    if (out.is_open()) {
        const bool failed_before = out.status() != 0;
        if (!failed_before) {
            const std::uint8_t end = 0;
            int st = out.write(&end, 1);
            if (st == 0) st = out.flush();
            if (st != 0) outcome = {DeltaError::output_close, st, {}};
        } else {
            out.discard();
        }
        const int cs = out.close();
        if (cs != 0 && !failed_before) outcome = {DeltaError::output_close, cs, {}};
    }
    return outcome;
}

}  // namespace vortlin
