// The delta generator's scan and the driver around it.
#include "core/delta.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/file_io.h"
#include "core/md4_multi.h"
#include "core/rollsum.h"
#include "core/window_digests.h"

namespace vortlin {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The statuses the delta tells apart are negative and differ from one
// another; errno values are positive.
static_assert(kOutputIsInput < 0 && kInputNoWriter < 0 && kDesiredUnavailable < 0 && kScanReadStopped < 0);
static_assert(kOutputIsInput != kInputNoWriter && kOutputIsInput != kDesiredUnavailable &&
              kOutputIsInput != kScanReadStopped && kInputNoWriter != kDesiredUnavailable &&
              kInputNoWriter != kScanReadStopped && kDesiredUnavailable != kScanReadStopped);

// The scan after a miss, over whole windows: the rolling checksums of the
// next positions are computed in a batch (eight at a time where the
// processor allows), then looked up one after another
// in a tight loop, so that the table's memory accesses for many positions
// are in flight at once instead of one per turn of the scan. Positions
// whose checksum has no row are misses without further work. When a
// position has rows, the windows of the further positions in the batch
// that have rows are digested with it, several at once.
class RollAhead {
public:
    RollAhead(const SignatureTable& table, WindowView data, const std::size_t& size, std::size_t block_size,
              WindowDigester& digests)
        : table_(table), data_(data), size_(size), bs_(block_size), digests_(digests) {}

    // The window at pos (whole, pos + block size < size, checksum r) is a
    // miss: moves pos, r and c to the next position whose checksum has
    // rows, or to the last position of a batch in which none had (c then
    // empty: that position is a miss too).
    void next(std::size_t& pos, Rollsum& r, CandidateRange& c) {
        if (next_ == count_ || from_ + next_ != pos + 1) refill(pos, r);
        while (next_ < count_) {
            std::size_t i = next_;
            if (i >= looked_) {
                // Most positions are turned away by the filter alone.
                i += table_.filtered_out(sums_ + i, count_ - i);
                if (i == count_) break;
            }
            next_ = i + 1;
            c = i < looked_ ? ranges_[i] : table_.candidates(sums_[i]);
            if (!c.empty()) {
                pos = from_ + i;
                // Only the values were kept. The halves taken from a value
                // roll on to the same values as the full ones: each 16-bit
                // half of a value depends only on the low 16 bits of the
                // halves before it.
                r = Rollsum{sums_[i] & 0xFFFFu, sums_[i] >> 16};
                if (looked_ <= i) {
                    ranges_[i] = c;
                    looked_ = i + 1;
                }
                if (!digests_.cached(pos)) digest_candidates(i);
                return;
            }
        }
        pos = from_ + count_ - 1;
        r = last_;
        c = {};
    }

private:
    static constexpr std::size_t kBatch = 1024;

    // Rolls the window at pos on through up to kBatch positions, all with
    // whole windows: window pos + k + 1 needs pos + k + block size < size.
    void refill(std::size_t pos, Rollsum r) {
        const std::size_t n = std::min(kBatch, size_ - bs_ - pos);
        rollsum_roll(r, data_ + pos, data_ + pos + bs_, n, static_cast<std::uint32_t>(bs_), sums_);
        last_ = r;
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
                ranges_[j] = table_.candidates(sums_[j]);
                looked_ = j + 1;
            }
            if (!ranges_[j].empty()) positions[n++] = from_ + j;
        }
        if (n > 1) digests_.digest_ahead(positions, n);
    }

    const SignatureTable& table_;
    WindowView data_;
    const std::size_t& size_;  // bytes available
    std::size_t bs_;
    WindowDigester& digests_;
    std::uint32_t sums_[kBatch];     // checksum values
    Rollsum last_;                   // the window at from_ + count_ - 1
    CandidateRange ranges_[kBatch];  // [0, looked_) looked up
    std::size_t from_ = 0, count_ = 0, next_ = 0, looked_ = 0;  // sums_[k] is the window at from_ + k
};

// The scan after a match: the next whole windows one block apart usually
// match too, so their rolling checksums and candidate rows are found for
// several at once (the digests likewise, in WindowDigester).
class JumpAhead {
public:
    JumpAhead(const SignatureTable& table, WindowView data, const std::size_t& size, std::size_t block_size)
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
    WindowView data_;
    const std::size_t& size_;  // bytes available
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
    bool can_patch() const override { return f_.patchable(); }
    int patch(std::uint64_t offset, const std::uint8_t* data, std::size_t len) override {
        return f_.patch(offset, data, len);
    }

private:
    OutputFile& f_;
};

DeltaError desired_error(DesiredStatus s) {
    switch (s) {
    case DesiredStatus::ok: return DeltaError::none;
    case DesiredStatus::open_failed: return DeltaError::desired_open;
    case DesiredStatus::rewind_failed: return DeltaError::desired_rewind;
    case DesiredStatus::no_memory: return DeltaError::desired_no_memory;
    }
    return DeltaError::desired_read;
}

DeltaError reader_error(const WindowReader& r) {
    switch (r.status()) {
    case WindowReader::Status::ok: return DeltaError::none;
    case WindowReader::Status::read_failed: return DeltaError::desired_read;
    case WindowReader::Status::premature_end: return DeltaError::desired_premature;
    case WindowReader::Status::no_memory: return DeltaError::desired_no_memory;
    }
    return DeltaError::desired_read;
}

DeltaError store_error(const StretchStore& s) {
    switch (s.status()) {
    case StretchStore::Status::ok:
    case StretchStore::Status::read_failed:
    case StretchStore::Status::changed: return DeltaError::desired_read;
    case StretchStore::Status::spill_failed: return DeltaError::spill_write;
    case StretchStore::Status::no_memory: return DeltaError::no_memory;
    }
    return DeltaError::desired_read;
}

}  // namespace

int scan_delta(const SignatureTable& table, WindowReader& reader, GdiffWriter& writer, StretchStore* store) {
    const auto bs = static_cast<std::size_t>(table.block_size());
    const WindowView data(reader);
    std::size_t size = 0;  // bytes available; the input's size once the reader is at its end
    WindowDigester digests(data, size, bs);
    RollAhead roll(table, data, size, bs, digests);
    JumpAhead jump(table, data, size, bs);
    std::size_t pos = 0;
    std::size_t literal = kNone;  // start of the unmatched bytes pending
    bool handed = false;          // whether the writer holds them (some written already)
    std::size_t aside = kNone;    // the first of them not set aside in the store, when some are

    // Brings in the bytes the scan may look at from pos on, after handing
    // a long pending run of unmatched bytes to the writer, or setting it
    // aside in the store, so that only kLiteralHold of them at most stay
    // behind pos (and the digest caches' kScanLookBehind bytes).
    auto refresh = [&]() -> int {
        std::size_t keep = pos - std::min(pos, kScanLookBehind);
        if (literal != kNone) {
            if (writer.can_stream()) {
                if (pos - (handed ? writer.held_from() : literal) > kLiteralHold) {
                    if (int st = writer.data(literal, pos - literal); st != 0) return st;
                    if (int st = writer.stream_data(); st != 0) return st;
                    handed = true;
                }
            } else if (store != nullptr) {
                const std::size_t from = aside != kNone ? aside : literal;
                if (pos - from > kLiteralHold && keep > from) {
                    if (!store->set_aside(from, keep)) return kScanStoreStopped;
                    aside = keep;
                }
            }
            keep = std::min<std::size_t>(keep, handed ? writer.held_from() : aside != kNone ? aside : literal);
        }
        if (!reader.ensure(pos, keep)) return kScanReadStopped;
        size = reader.end();
        return 0;
    };

    if (int st = refresh(); st != 0) return st;
    std::size_t len = bs < size ? bs : size;  // the window: data[pos .. pos + len)
    Rollsum r = size != 0 ? rollsum_compute(data + pos, len) : Rollsum{};
    CandidateRange c;                         // the window's candidate rows
    if (size != 0) c = table.candidates(r.value());
    std::size_t jumped_to = kNone;            // where the last match ended
    for (;;) {
        if (int st = refresh(); st != 0) return st;
        if (pos >= size) break;
        std::uint32_t row = 0;
        if (!c.empty()) {
            const Md4Digest& d = digests.get(pos, len, pos == jumped_to);
            // In place, a block is copied only from at or after where it
            // goes (find_from), so that NEW can be written over OLD.
            row = table.in_place() ? table.find_from(c, d, pos) : table.find(c, d);
        }
        if (row == 0) {
            if (literal == kNone) {
                literal = pos;
                handed = false;
                aside = kNone;
            }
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
        if (int st = refresh(); st != 0) return st;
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

int scan_delta(const SignatureTable& table, const std::uint8_t* data, std::size_t size, GdiffWriter& writer) {
    WindowReader reader(data, size);
    return scan_delta(table, reader, writer);
}

DeltaStats delta_stats(const SignatureTable& table, const WindowReader& reader, const GdiffWriter& writer) {
    DeltaStats s;
    s.new_bytes = reader.bytes_read();
    s.entries = table.count();
    s.block_size = static_cast<std::uint64_t>(table.block_size());
    const GdiffCounts& c = writer.counts();
    s.copy_commands = c.copy_commands;
    s.copy_bytes = c.copy_bytes;
    s.data_commands = c.data_commands;
    s.data_bytes = c.data_bytes;
    s.delta_bytes = c.written;
    return s;
}

namespace {

DeltaOutcome make_delta_steps(std::string_view desired_name, const std::uint8_t* list, std::size_t list_len,
                              std::string_view output_name, bool quick, const Progress* progress, bool in_place) {
    SignatureTable table;
    table.set_in_place(in_place);
    switch (table.build(list, list_len, quick)) {
    case SignatureTable::Status::ok: break;
    case SignatureTable::Status::unreadable:
    case SignatureTable::Status::read_failed: return {DeltaError::list_unreadable, 0, {}, {}};
    case SignatureTable::Status::no_memory: return {DeltaError::table_no_memory, 0, {}, {}};
    }
    DesiredFile desired = open_desired_file(desired_name);
    if (desired.status != DesiredStatus::ok) return {desired_error(desired.status), desired.error, {}, {}};

    // The first piece is read before the output is touched: a desired file
    // that cannot be read makes no output at all.
    WindowReader reader(desired.fd, static_cast<std::size_t>(table.block_size()), desired.file_size,
                        /*digest=*/true, progress);
    StretchStore store(reader, desired.fd);  // before the first read: it notes where reading starts
    if (!reader.ensure(0, 0)) return {reader_error(reader), reader.error(), {}, {}};

    OutputFile out;
    OutputOptions options;
    options.refuse = &desired.id;
    options.refuse_count = 1;
    const int open_status = out.open_replacing(output_name, options);
    if (open_status == kOutputIsInput) return {DeltaError::output_is_desired, 0, {}, {}};
    if (open_status != 0) return {DeltaError::output_open, open_status, {}, {}};

    FileSink sink(out);
    GdiffWriter writer(sink, store);
    auto outcome = [&](DeltaError e, int status) {
        return DeltaOutcome{e, status, {}, delta_stats(table, reader, writer)};
    };
    if (int st = writer.header(); st != 0) return outcome(DeltaError::header_write, st);
    int st = scan_delta(table, reader, writer, &store);
    if (st == kScanReadStopped) return outcome(reader_error(reader), reader.error());
    if (st == kScanStoreStopped) return outcome(store_error(store), store.error());
    if (st == 0) st = out.flush();
    if (st != 0) return outcome(DeltaError::write, st);
    const Md4Digest digest = reader.digest();
    st = writer.end();
    if (st == 0) st = out.flush();
    if (st != 0) {
        // Not committed; a failing close of the abandoned output is the
        // status shown, as when both fail on closing.
        const int cs = out.close();
        return outcome(DeltaError::output_close, cs != 0 ? cs : st);
    }
    st = out.commit();
    if (st != 0) return outcome(DeltaError::output_close, st);
    DeltaOutcome done = outcome(DeltaError::none, 0);
    done.digest = digest;
    return done;
}

}  // namespace

DeltaOutcome make_delta(std::string_view desired_name, const std::uint8_t* list, std::size_t list_len,
                        std::string_view output_name, bool quick, const Progress* progress,
                        bool in_place) noexcept {
    try {
        return make_delta_steps(desired_name, list, list_len, output_name, quick, progress, in_place);
    } catch (...) {
        return {DeltaError::no_memory, 0, {}, {}};
    }
}

}  // namespace vortlin
