// Patching a file in place: the read-only check pass, the journaled
// writing and the resumption after a kill (the road is in the header).
#include "core/patch_in_place.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>

#include "core/gdiff_apply.h"
#include "core/hex.h"
#include "core/inplace_journal.h"
#include "platform/file_io.h"
#include "platform/memory.h"
#include "platform/platform.h"

namespace vortlin {

std::string journal_name(const std::string& file_path) { return file_path + kJournalSuffix; }

namespace {

constexpr std::size_t kPiece = std::size_t{1} << 20;  // FILE read this much at a time
constexpr std::uint64_t kMaxZeroRecord = std::uint64_t{1} << 31;

// An error that ends the run, with the outcome it gives.
struct Refusal {
    PatchError error;
    std::string message;
    int errno_value = 0;
};

// Reads `len` bytes of FILE at `at`. A hole reads as the zeros it is,
// without going to the disk: a disk image is mostly holes, and the check
// pass then costs its data and the hashing, not the reading of its size.
int read_fully(int fd, std::uint64_t at, std::uint8_t* to, std::size_t len) {
    while (len != 0) {
        const platform::Extent x = platform::extent_at(fd, at);
        const std::size_t run =
            x.end > at ? static_cast<std::size_t>(std::min<std::uint64_t>(len, x.end - at)) : len;
        if (x.hole && x.end > at) {
            std::memset(to, 0, run);
            to += run;
            len -= run;
            at += run;
            continue;
        }
        std::size_t n = 0;
        if (const int e = platform::read_at(fd, to, run, at, n); e != 0) return e;
        if (n == 0) return EIO;  // cut short under us
        to += n;
        len -= n;
        at += n;
    }
    return 0;
}

int write_fully_at(int fd, std::uint64_t at, const std::uint8_t* data, std::size_t len) {
    while (len != 0) {
        std::size_t n = 0;
        if (const int e = platform::write_at(fd, data, len, at, n); e != 0) return e;
        data += n;
        len -= n;
        at += n;
    }
    return 0;
}

// FILE as the old file of the walk, of the size it had before the patch
// (a resumed run may find it longer).
class FileAsOld final : public OldFile {
public:
    FileAsOld(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t len) override {
        return (errno_ = read_fully(fd_, offset, buf, len)) == 0;
    }
    std::string error_text() const override { return platform::error_text(errno_); }

private:
    int fd_;
    std::uint64_t size_;
    int errno_ = 0;
};

// The delta read from its start by position (it is read twice), hashed as
// it goes.
class DeltaStream final : public ByteStream {
public:
    explicit DeltaStream(int fd) : fd_(fd) {}
    long read(std::uint8_t* buf, std::size_t cap) override {
        std::size_t n = 0;
        errno_ = platform::read_at(fd_, buf, std::min<std::size_t>(cap, 1u << 30), at_, n);
        if (errno_ != 0) return -1;
        md4_.update(buf, n);
        at_ += n;
        return static_cast<long>(n);
    }
    std::string error_text() const override { return platform::error_text(errno_); }
    std::uint64_t size() const { return at_; }
    Md4Digest digest() { return md4_.finish(); }

private:
    int fd_;
    int errno_ = 0;
    std::uint64_t at_ = 0;
    Md4 md4_;
};

// The check pass's sink: hashes the result from `from` on (the bytes
// before it are hashed from FILE beforehand), writes nothing.
class HashFrom final : public OutputSink {
public:
    HashFrom(Md4& md4, std::uint64_t from, std::uint8_t* buf) : md4_(md4), from_(from), buf_(buf) {}
    bool write(const std::uint8_t* data, std::size_t len) override {
        const std::uint64_t skip = std::min<std::uint64_t>(len, from_ - std::min(from_, at_));
        md4_.update(data + skip, len - static_cast<std::size_t>(skip));
        at_ += len;
        return true;
    }
    // Every COPY comes here (sink_copy_min 0): read from FILE and hashed.
    std::size_t copy_from(OldFile& old, std::uint64_t pos, std::size_t len) override {
        const std::uint64_t skip = std::min<std::uint64_t>(len, from_ - std::min(from_, at_));
        for (std::uint64_t k = skip; k < len;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, len - k));
            if (!old.read_at(pos + k, buf_, n)) return static_cast<std::size_t>(k);  // the walk reports it
            md4_.update(buf_, n);
            k += n;
        }
        at_ += len;
        return len;
    }

private:
    Md4& md4_;
    std::uint64_t from_;
    std::uint64_t at_ = 0;
    std::uint8_t* buf_;
};

class InPlace {
public:
    explicit InPlace(const InPlaceRequest& rq) : rq_(rq) {}
    ~InPlace() {
        if (fd_ >= 0) platform::close(fd_);
        if (delta_fd_ >= 0) platform::close(delta_fd_);
        if (journal_fd_ >= 0) platform::close(journal_fd_);
    }

    PatchOutcome run() {
        try {
            steps();
        } catch (const Refusal& r) {
            o_.error = r.error;
            o_.message = r.message;
            o_.errno_value = r.errno_value;
            if (writing_)
                o_.message += "; the patch is unfinished, and running it again finishes it (" + journal_path_ +
                              " says how far it came)";
        }
        return o_;
    }

private:
    [[noreturn]] void refuse(PatchError e, std::string message, int error = 0) {
        throw Refusal{e, std::move(message), error};
    }
    [[noreturn]] void io(const std::string& name, int error) {
        refuse(PatchError::io, name + ": " + file_error_text(error), error);
    }

    void steps() {
        if (rq_.md4.empty())
            refuse(PatchError::usage, rq_.file_path +
                                          ": patching in place needs the MD4 digest of the result (--md4), "
                                          "checked before anything is written");
        if (!parse_md4(rq_.md4, want_))
            refuse(PatchError::usage, "an MD4 digest has 32 hexadecimal digits, not '" + rq_.md4 + "'");
        open_files();
        read_journal();
        check();
        if (o_.unchanged) return;
        write();
    }

    static bool parse_md4(const std::string& s, Md4Digest& d) {
        if (s.size() != 32) return false;
        for (std::size_t i = 0; i < 16; ++i) {
            const int hi = hex_digit_value(static_cast<unsigned char>(s[2 * i]));
            const int lo = hex_digit_value(static_cast<unsigned char>(s[2 * i + 1]));
            if (hi < 0 || lo < 0) return false;
            d[i] = static_cast<std::uint8_t>(hi * 16 + lo);
        }
        return true;
    }

    void open_files() {
        std::string path;
        if (!to_path(rq_.file_path, path)) io(rq_.file_path, ENOENT);
        if (const int e = platform::open_read_write(path.c_str(), false, fd_); e != 0) {
            fd_ = -1;
            io(rq_.file_path, e);
        }
        platform::FileInfo info;
        if (const int e = platform::describe(fd_, info); e != 0) io(rq_.file_path, e);
        if (info.kind != platform::FileKind::regular)
            refuse(PatchError::io, rq_.file_path + ": not a regular file (only a regular file is patched in place)");
        file_size_ = info.size;
        file_id_ = info.id;
        InputInfo d;
        if (const int e = open_input(rq_.delta_path, d); e != 0) {
            refuse(PatchError::io, rq_.delta_path + ": " + file_error_text(e), e == kInputNoWriter ? ENXIO : e);
        }
        delta_fd_ = d.fd;
        if (d.kind != InputKind::regular) {
            refuse(PatchError::io, rq_.delta_path +
                                       ": not a regular file (patching in place reads the delta twice: once to "
                                       "check it, once to write)");
        }
        platform::FileInfo di;
        if (platform::describe(delta_fd_, di) == 0 && di.id == file_id_)
            refuse(PatchError::usage, rq_.delta_path + ": is the file to patch");
        block_ = platform::hole_block_size(fd_);
    }

    // Finds the journal and its newest whole slot, when there is one.
    void read_journal() {
        journal_path_ = journal_name(rq_.file_path);
        std::string path;
        if (!to_path(journal_path_, path)) io(journal_path_, ENOENT);
        const int e = platform::open_read_write(path.c_str(), false, journal_fd_);
        if (e == ENOENT) {
            journal_fd_ = -1;
            return;
        }
        if (e != 0) {
            journal_fd_ = -1;
            io(journal_path_, e);
        }
        std::vector<std::uint8_t> slot(static_cast<std::size_t>(kJournalSlotSize));
        for (int i = 0; i < 2; ++i) {
            std::size_t got = 0, n = 0;
            int re = 0;
            while (got < slot.size() &&
                   (re = platform::read_at(journal_fd_, slot.data() + got, slot.size() - got,
                                           i * kJournalSlotSize + got, n)) == 0 &&
                   n != 0)
                got += n;
            if (re != 0) io(journal_path_, re);
            JournalStep s;
            if (read_journal_slot(slot.data(), got, s) && (!step_ || s.number > step_->number)) step_ = std::move(s);
        }
        // A journal with no whole slot was cut short before its first
        // step: nothing was written to FILE, which is patched afresh.
        if (step_) o_.resumed = true;
    }

    // The read-only pass: the delta walked against FILE, the result's MD4.
    void check() {
        const std::uint64_t old_size = step_ ? step_->id.old_size : file_size_;
        const std::uint64_t from = step_ ? step_->done : 0;
        if (step_ && step_->id.result_md4 != want_)
            refuse(PatchError::usage, journal_path_ + ": records an unfinished patch in place of " + rq_.file_path +
                                          " to the result " + hex_string(step_->id.result_md4.data(), 16) +
                                          ", not " + hex(want_) + "; " + what_to_do());
        buf_ = try_alloc_array<std::uint8_t>(kPiece);
        if (!buf_) throw std::bad_alloc();
        Md4 md4;
        if (step_) hash_done_part(md4, from);
        FileAsOld old(fd_, old_size);
        DeltaStream delta(delta_fd_);
        HashFrom sink(md4, from, buf_.get());
        GdiffApplyOptions options;
        options.forward_copies_only = true;
        options.sink_copy_min = 0;
        const GdiffApplyResult r = gdiff_apply(delta, old, sink, options);
        if (!r.ok()) {
            if (r.error == GdiffError::read_error && !delta_read_failed(r))
                refuse(PatchError::io, rq_.file_path + ": " + r.message);
            refuse(r.error == GdiffError::read_error ? PatchError::io
                   : r.error == GdiffError::no_memory ? PatchError::no_memory
                                                      : PatchError::bad_delta,
                   rq_.delta_path + ": " + r.message + "; " + rq_.file_path + " left unchanged");
        }
        id_.result_md4 = want_;
        id_.delta_md4 = delta.digest();
        id_.delta_size = delta.size();
        id_.old_size = old_size;
        id_.new_size = r.output_size;
        o_.commands = r.commands;
        o_.copy_commands = r.copy_commands;
        o_.copy_bytes = r.copy_bytes;
        o_.data_commands = r.data_commands;
        o_.data_bytes = r.data_bytes;
        if (step_ && !(step_->id == id_)) {
            refuse(PatchError::usage, journal_path_ + ": records an unfinished patch in place of " + rq_.file_path +
                                          " with another delta (" + std::to_string(step_->id.delta_size) +
                                          " bytes, not " + std::to_string(id_.delta_size) + " with this digest); " +
                                          what_to_do());
        }
        const Md4Digest got = md4.finish();
        o_.md4 = got;
        if (got == want_) return;
        if (step_) {
            refuse(PatchError::mismatch,
                   rq_.file_path + ": does not hold what its journal " + journal_path_ +
                       " says (the result would have the MD4 " + hex(got) + ", not " + hex(want_) +
                       "); it was changed since the patch began; " + rq_.file_path + " left unchanged");
        }
        // Already the result (a run whose journal had just gone)?
        Md4Digest now{};
        if (file_digest(now) && now == want_ && file_size_ == id_.new_size) {
            o_.unchanged = true;
            o_.md4 = now;
            return;
        }
        refuse(PatchError::mismatch, "the result's MD4 is " + hex(got) + ", not " + hex(want_) + "; " +
                                         rq_.file_path + " left unchanged (it differs from the file the delta " +
                                         "was made against)");
    }

    static bool delta_read_failed(const GdiffApplyResult& r) {
        return r.message.rfind("cannot read the delta", 0) == 0;
    }

    std::string what_to_do() const {
        return "finish it by running that patch again (the same delta and --md4), or give it up by putting back " +
               rq_.file_path + " from a copy and removing " + journal_path_;
    }

    static std::string hex(const Md4Digest& d) { return hex_string(d.data(), d.size()); }

    // FILE's first `len` bytes as the journal's last step leaves them,
    // into `md4`.
    void hash_done_part(Md4& md4, std::uint64_t len) {
        for (std::uint64_t at = 0; at < len;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, len - at));
            // Beyond FILE's end (a longer result) the bytes are zeros until written.
            const std::uint64_t have = file_size_ > at ? std::min<std::uint64_t>(n, file_size_ - at) : 0;
            if (const int e = read_fully(fd_, at, buf_.get(), static_cast<std::size_t>(have)); e != 0)
                io(rq_.file_path, e);
            std::memset(buf_.get() + have, 0, n - have);
            for (const JournalRecord& r : step_->records) {
                const std::uint64_t a = std::max(at, r.position), b = std::min(at + n, r.position + r.length);
                if (a >= b) continue;
                std::uint8_t* to = buf_.get() + (a - at);
                if (r.zeros) std::memset(to, 0, b - a);
                else std::memcpy(to, step_->bytes.data() + r.data + (a - r.position), b - a);
            }
            md4.update(buf_.get(), n);
            at += n;
        }
    }

    bool file_digest(Md4Digest& d) {
        Md4 md4;
        for (std::uint64_t at = 0; at < file_size_;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, file_size_ - at));
            if (read_fully(fd_, at, buf_.get(), n) != 0) return false;
            md4.update(buf_.get(), n);
            at += n;
        }
        d = md4.finish();
        return true;
    }

    // ---- the writing ------------------------------------------------------

    class Writer;

    void write();
    void commit_step(std::uint64_t done, bool last);
    void apply(const JournalStep& s);
    int write_zeros(std::uint64_t at, std::uint64_t len);

    const InPlaceRequest& rq_;
    PatchOutcome o_;
    Md4Digest want_{};
    int fd_ = -1, delta_fd_ = -1, journal_fd_ = -1;
    std::uint64_t file_size_ = 0;
    platform::FileIdentity file_id_;
    std::uint32_t block_ = 0;
    std::string journal_path_;
    std::optional<JournalStep> step_;  // the journal's newest step
    JournalIdentity id_;
    HeapPtr<std::uint8_t> buf_;
    JournalStep next_;                 // the step being gathered
    bool writing_ = false;             // FILE may have been written
};

// The writing pass's sink: gathers the result from `from` on into steps.
class InPlace::Writer final : public OutputSink {
public:
    Writer(InPlace& p, std::uint64_t from) : p_(p), from_(from) {}

    // The walk cannot carry exceptions: a failure to journal or to write
    // is kept for the caller (failure()) and ends the walk.
    bool write(const std::uint8_t* data, std::size_t len) override {
        if (failure_) return false;
        try {
            const std::uint64_t skip = std::min<std::uint64_t>(len, from_ - std::min(from_, at_));
            at_ += skip;
            add(data + skip, len - static_cast<std::size_t>(skip));
            return true;
        } catch (const Refusal& r) {
            failure_ = r;
        } catch (const std::bad_alloc&) {
            failure_ = Refusal{PatchError::no_memory, "out of memory"};
        }
        return false;
    }

    std::size_t copy_from(OldFile& old, std::uint64_t pos, std::size_t len) override {
        if (failure_) return 0;
        try {
            return copy(old, pos, len);
        } catch (const Refusal& r) {
            failure_ = r;
        } catch (const std::bad_alloc&) {
            failure_ = Refusal{PatchError::no_memory, "out of memory"};
        }
        return 0;
    }

    std::string error_text() const override { return failure_ ? failure_->message : "write error"; }
    const std::optional<Refusal>& failure() const { return failure_; }

private:
    std::size_t copy(OldFile& old, std::uint64_t pos, std::size_t len) {
        const std::uint64_t skip = std::min<std::uint64_t>(len, from_ - std::min(from_, at_));
        at_ += skip;
        pos += skip;
        std::uint64_t left = len - skip;
        if (pos == at_) {  // already in its place: nothing to write
            at_ += left;
            return len;
        }
        // A forward COPY: read now, written with its step.
        while (left != 0) {
            room();
            const std::size_t space = kJournalStepBytes - p_.next_.bytes.size();
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>({left, space, kPiece}));
            if (!old.read_at(pos, p_.buf_.get(), n)) return static_cast<std::size_t>(len - left);
            add(p_.buf_.get(), n);
            pos += n;
            left -= n;
        }
        return len;
    }

    // Makes room for more bytes and a record in the step, writing the step
    // when it is full.
    void room() {
        if (p_.next_.bytes.size() >= kJournalStepBytes || p_.next_.records.size() + 2 >= kJournalStepRecords)
            p_.commit_step(at_, false);
    }

    // The result's next bytes: runs of zeros of a block or more as holes,
    // the rest as bytes.
    void add(const std::uint8_t* data, std::size_t len) {
        const std::size_t block = p_.block_;
        while (len != 0) {
            room();
            std::size_t z = 0;
            while (z < len && data[z] == 0) ++z;
            if (block != 0 && z >= block) {
                zeros(z);
                data += z;
                len -= z;
                continue;
            }
            // Bytes up to the next run of a block of zeros, as far as the
            // step has room.
            const std::size_t cap = std::min(len, kJournalStepBytes - p_.next_.bytes.size());
            std::size_t n = 0, run = 0;
            for (; n < cap; ++n) {
                run = data[n] == 0 ? run + 1 : 0;
                if (block != 0 && run >= block) {
                    n = n + 1 - run;  // the run's first byte; never 0, as z < block
                    break;
                }
            }
            bytes(data, n);
            data += n;
            len -= n;
        }
    }

    void bytes(const std::uint8_t* data, std::size_t n) {
        auto& r = p_.next_.records;
        if (!r.empty() && !r.back().zeros && r.back().position + r.back().length == at_) {
            r.back().length += static_cast<std::uint32_t>(n);
        } else {
            JournalRecord rec;
            rec.position = at_;
            rec.length = static_cast<std::uint32_t>(n);
            rec.data = p_.next_.bytes.size();
            r.push_back(rec);
        }
        p_.next_.bytes.insert(p_.next_.bytes.end(), data, data + n);
        at_ += n;
    }

    void zeros(std::uint64_t n) {
        auto& r = p_.next_.records;
        if (!r.empty() && r.back().zeros && r.back().position + r.back().length == at_ &&
            r.back().length + n < kMaxZeroRecord) {
            r.back().length += static_cast<std::uint32_t>(n);
        } else {
            JournalRecord rec;
            rec.position = at_;
            rec.length = static_cast<std::uint32_t>(n);
            rec.zeros = true;
            r.push_back(rec);
        }
        at_ += n;
    }

    InPlace& p_;
    std::uint64_t from_;
    std::uint64_t at_ = 0;
    std::optional<Refusal> failure_;
};

void InPlace::write() {
    std::string path;
    if (!to_path(journal_path_, path)) io(journal_path_, ENOENT);
    if (journal_fd_ < 0) {
        if (const int e = platform::open_read_write(path.c_str(), true, journal_fd_); e != 0) {
            journal_fd_ = -1;
            io(journal_path_, e);
        }
        if (const int e = platform::sync_folder_of(path.c_str()); e != 0) io(journal_path_, e);
    }
    writing_ = true;
    std::uint64_t from = 0;
    next_.id = id_;
    next_.number = 1;
    if (step_) {
        // The step the last run began is written again, whole.
        apply(*step_);
        from = step_->done;
        next_.number = step_->number + 1;
    }
    if (!step_ || !step_->last) {
        FileAsOld old(fd_, id_.old_size);
        DeltaStream delta(delta_fd_);
        Writer sink(*this, from);
        GdiffApplyOptions options;
        options.forward_copies_only = true;
        options.sink_copy_min = 0;
        next_.bytes.reserve(kJournalStepBytes);
        const GdiffApplyResult r = gdiff_apply(delta, old, sink, options);
        if (sink.failure()) throw *sink.failure();
        if (!r.ok())  // checked a moment ago: a read failure, or a file changed meanwhile
            refuse(r.error == GdiffError::no_memory ? PatchError::no_memory : PatchError::io,
                   rq_.delta_path + ": " + r.message + " (run the same patch again to finish it)");
        commit_step(id_.new_size, true);
    }
    if (const int e = platform::sync_file(fd_); e != 0) io(rq_.file_path, e);
    platform::close(journal_fd_);
    journal_fd_ = -1;
    if (const int e = platform::remove_file(path.c_str()); e != 0) io(journal_path_, e);
    platform::sync_folder_of(path.c_str());
}

// Journals the gathered step (synced), then writes it to FILE.
void InPlace::commit_step(std::uint64_t done, bool last) {
    next_.done = done;
    next_.last = last;
    const std::vector<std::uint8_t> slot = journal_slot(next_);
    const std::uint64_t at = (next_.number % 2) * kJournalSlotSize;
    if (const int e = write_fully_at(journal_fd_, at, slot.data(), slot.size()); e != 0) io(journal_path_, e);
    if (const int e = platform::sync_file(journal_fd_); e != 0) io(journal_path_, e);
    o_.journal_bytes += slot.size();
    apply(next_);
    ++next_.number;
    next_.records.clear();
    next_.bytes.clear();
}

// Where no hole can be punched: zeros written over the pieces of
// [at, at + len) that are not zeros already (a hole, or zeros the patch
// left before), so that holes stay holes.
int InPlace::write_zeros(std::uint64_t at, std::uint64_t len) {
    static const std::uint8_t kZeros[64 * 1024] = {};
    std::uint8_t* buf = buf_.get();
    for (std::uint64_t k = 0; k < len;) {
        // A hole is zeros already: passed over without reading it.
        if (const platform::Extent x = platform::extent_at(fd_, at + k); x.hole && x.end > at + k) {
            k += std::min<std::uint64_t>(len - k, x.end - (at + k));
            continue;
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof kZeros, len - k));
        std::size_t got = 0;
        if (const int e = platform::read_at(fd_, buf, n, at + k, got); e != 0) return e;
        // Past FILE's end the bytes read as zeros already.
        if (got != 0 && std::memcmp(buf, kZeros, got) != 0) {
            if (const int e = write_fully_at(fd_, at + k, kZeros, got); e != 0) return e;
            o_.bytes_written += got;
        }
        if (got == 0) break;
        k += got;
    }
    return 0;
}

// Writes a step's records to FILE; the last step also sets its length.
void InPlace::apply(const JournalStep& s) {
    for (const JournalRecord& r : s.records) {
        if (r.zeros) {
            int e = platform::punch_hole(fd_, r.position, r.length);
            if (e == EOPNOTSUPP) e = write_zeros(r.position, r.length);
            if (e != 0) io(rq_.file_path, e);
        } else {
            if (const int e = write_fully_at(fd_, r.position, s.bytes.data() + r.data, r.length); e != 0)
                io(rq_.file_path, e);
            o_.bytes_written += r.length;
        }
    }
    if (s.last) {
        if (const int e = platform::set_length(fd_, s.id.new_size); e != 0) io(rq_.file_path, e);
    }
    if (rq_.fsync || s.last) {
        if (const int e = platform::sync_file(fd_); e != 0) io(rq_.file_path, e);
    }
}

}  // namespace

PatchOutcome patch_in_place(const InPlaceRequest& request) noexcept {
    try {
        InPlace p(request);
        return p.run();
    } catch (...) {  // only an allocation can throw here
        return no_memory_outcome();
    }
}

}  // namespace vortlin
