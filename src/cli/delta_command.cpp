// The delta subcommand: the same table, scan and GDIFF writer as
// RX_RSYNC_GDIFF, so the delta is the same byte for byte; only the files
// around them differ (standard streams, and a delta that takes its name
// only when complete).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

#include "cli/commands.h"
#include "cli/display.h"
#include "cli/files.h"
#include "core/delta.h"
#include "platform/file_io.h"
#include "core/gdiff_writer.h"
#include "core/hex.h"
#include "platform/memory.h"
#include "core/signature_format.h"
#include "core/signature_table.h"
#include "core/window_reader.h"
#include "platform/platform.h"

namespace vortlin::cli {

namespace {

// Gathers the writer's small writes into 64 KiB ones; statuses are errno
// values, and the first failure sticks. On a regular file not opened for
// appending, bytes already taken can be overwritten (a DATA length filled
// in once known).
class BufferedFdSink final : public ByteSink {
public:
    explicit BufferedFdSink(int fd) : fd_(fd) {
        platform::FileInfo info;
        std::uint64_t at = 0;
        patchable_ = platform::describe(fd, info) == 0 && info.kind == platform::FileKind::regular && !info.appending &&
                     platform::position(fd, at) == 0;
        start_ = patchable_ ? at : 0;
    }
    int write(const std::uint8_t* data, std::size_t len) override {
        if (status_ != 0) return status_;
        if (len > sizeof buf_ - used_) {
            if (flush() != 0) return status_;
            if (len >= sizeof buf_) return write_all(data, len);
        }
        std::memcpy(buf_ + used_, data, len);
        used_ += len;
        return 0;
    }
    bool can_patch() const override { return patchable_; }
    int patch(std::uint64_t offset, const std::uint8_t* data, std::size_t len) override {
        if (status_ != 0) return status_;
        if (!patchable_ || offset + len > flushed_ + used_) return status_ = EINVAL;
        while (len != 0 && offset < flushed_) {
            const std::size_t n = flushed_ - offset < len ? static_cast<std::size_t>(flushed_ - offset) : len;
            std::size_t w = 0;
            if (const int e = platform::write_at(fd_, data, n, start_ + offset, w); e != 0) return status_ = e;
            offset += w;
            data += w;
            len -= w;
        }
        if (len != 0) std::memcpy(buf_ + (offset - flushed_), data, len);
        return 0;
    }
    int flush() {
        if (status_ == 0 && used_ != 0) write_all(buf_, used_);
        used_ = 0;
        return status_;
    }

private:
    int write_all(const std::uint8_t* p, std::size_t len) {
        status_ = write_fully(fd_, p, len);
        if (status_ == 0) flushed_ += len;
        return status_;
    }

    int fd_;
    int status_ = 0;
    bool patchable_ = false;
    std::uint64_t start_ = 0;    // file offset of the first byte taken
    std::uint64_t flushed_ = 0;  // bytes handed to the descriptor
    std::size_t used_ = 0;
    std::uint8_t buf_[1 << 16];
};

// The reader's failure as a line and an exit code.
int report_reader(const WindowReader& reader, const std::string& name) {
    switch (reader.status()) {
    case WindowReader::Status::ok: break;
    case WindowReader::Status::no_memory: report(name + ": not enough memory to read it"); return kExitFailure;
    case WindowReader::Status::premature_end:
        report(name + ": the file changed while being read (it shrank)");
        return kExitIo;
    case WindowReader::Status::read_failed: report(name + ": " + platform::error_text(reader.error())); return kExitIo;
    }
    return kExitFailure;
}

// The store's failure as a line and an exit code.
int report_store(const StretchStore& store, const std::string& name) {
    switch (store.status()) {
    case StretchStore::Status::ok: break;
    case StretchStore::Status::read_failed: report(name + ": " + platform::error_text(store.error())); return kExitIo;
    case StretchStore::Status::changed: report(name + ": the file changed while being read"); return kExitIo;
    case StretchStore::Status::spill_failed:
        report("temporary file for an unmatched stretch: " + platform::error_text(store.error()));
        return kExitIo;
    case StretchStore::Status::no_memory: report("out of memory for the scan"); return kExitFailure;
    }
    return kExitFailure;
}

}  // namespace

namespace {

// Where NEW's digest goes: standard output, or standard error when the
// delta is standard output.
int digest_descriptor(bool delta_is_stdout) { return delta_is_stdout ? 2 : platform::kStandardOutput; }

const char* digest_stream_name(int fd) { return fd == 2 ? "standard error" : "standard output"; }

}  // namespace

int run_delta(const DeltaArgs& a) {
    const auto start = std::chrono::steady_clock::now();
    if (a.sig_path == "-" && a.new_path == "-") {
        report("SIGFILE and NEW cannot both be standard input");
        return kExitUsage;
    }
    // A delta is of no use without NEW's digest: a stream that cannot take
    // the digest (closed, read-only) is refused before anything is read or
    // written, and the digest is written before the delta takes its name.
    if (const int fd = digest_descriptor(a.delta_path == "-"), e = platform::check_writable(fd); e != 0) {
        report(std::string(digest_stream_name(fd)) + ": " + platform::error_text(e) +
               " (NEW's MD4 is printed there); nothing written");
        return kExitIo;
    }
    std::string error;
    SignatureTable table;

    // The signature list, read straight into the table: its header first,
    // then only the entries the header announces.
    {
        InputFile in;
        if (!in.open(a.sig_path, error)) {
            report(error);
            return kExitIo;
        }
        int read_error = 0;
        table.set_in_place(a.in_place);
        switch (table.read(in.fd(), a.quick, read_error)) {
        case SignatureTable::Status::ok: break;
        case SignatureTable::Status::unreadable:
            report(in.name() +
                   ": not a signature list (its block size or entry count is not a number, or it is shorter "
                   "than its entry count says)");
            return kExitBadInput;
        case SignatureTable::Status::no_memory: report("out of memory for the signature table"); return kExitFailure;
        case SignatureTable::Status::read_failed:
            report(in.name() + ": " + platform::error_text(read_error));
            return kExitIo;
        }
    }
    const std::uint64_t list_bytes = siglist::kHeaderSize + siglist::kEntrySize * std::uint64_t{table.count()};

    // NEW, read once front to back in pieces into a bounded buffer (a
    // regular file, a pipe or a device alike), with its digest on a second
    // thread that follows the reading. The first piece is read before the
    // output is made, so a NEW that cannot be read leaves no output.
    InputFile new_file;
    if (!new_file.open(a.new_path, error)) {
        report(error);
        return kExitIo;
    }
    ProgressLine progress(a.run.quiet, false);
    WindowReader reader(new_file.fd(), static_cast<std::size_t>(table.block_size()),
                        new_file.known_size() ? *new_file.known_size() : WindowReader::kUnknownSize,
                        /*digest=*/true, progress.hook());
    StretchStore store(reader, new_file.fd());  // before the first read: it notes where reading starts
    if (!reader.ensure(0, 0)) {
        progress.finish();
        return report_reader(reader, new_file.name());
    }

    OutputRules rules;
    rules.force = a.run.force;
    rules.fsync = a.run.fsync;
    rules.inputs = input_ids({a.sig_path, a.new_path});
    if (a.run.stats) rules.verbose_command = "delta";
    ToolOutput out;
    if (!out.open(a.delta_path, rules, error)) {
        progress.finish();
        report(error);
        return kExitIo;
    }
    BufferedFdSink sink(out.fd());
    GdiffWriter writer(sink, store);
    int status = writer.header();
    try {
        if (status == 0) status = scan_delta(table, reader, writer, &store);
    } catch (const std::bad_alloc&) {
        progress.finish();
        report("out of memory for the scan");
        out.discard();
        return kExitFailure;
    }
    progress.finish();
    if (status == kScanReadStopped) {
        out.discard();
        return report_reader(reader, new_file.name());
    }
    if (status == kScanStoreStopped) {
        out.discard();
        return report_store(store, new_file.name());
    }
    if (status == 0) status = writer.end();
    if (status == 0) status = sink.flush();
    if (status != 0) {
        report(out.name() + ": " + platform::error_text(status));
        out.discard();
        return kExitIo;
    }
    const Md4Digest md4 = reader.digest();
    const std::string digest_line = hex_string(md4.data(), md4.size()) + "\n";
    const int digest_fd = digest_descriptor(out.is_stdout());
    std::cout.flush();
    std::cerr.flush();
    if (const int e = write_fully(digest_fd, reinterpret_cast<const std::uint8_t*>(digest_line.data()),
                                  digest_line.size());
        e != 0) {
        out.discard();
        report(std::string(digest_stream_name(digest_fd)) + ": " + platform::error_text(e) + " (NEW's MD4); " +
               (out.streaming() ? "the delta went out without its digest" : out.name() + " not written"));
        return kExitIo;
    }
    if (!out.commit(error)) {
        report(error);
        return kExitIo;
    }
    if (a.run.stats) {
        const DeltaStats s = delta_stats(table, reader, writer);
        char secs[32];
        std::snprintf(secs, sizeof secs, "%.2f s", seconds_since(start));
        stats_line("delta", "read " + byte_count(list_bytes) + " of signature list (" + std::to_string(s.entries) +
                                " blocks of " + std::to_string(s.block_size) + " bytes) and " +
                                byte_count(s.new_bytes) + " of NEW");
        stats_line("delta", "wrote " + byte_count(s.delta_bytes) + " of delta, " + percent(s.delta_bytes, s.new_bytes) +
                                " of NEW: " + std::to_string(s.copy_commands) + " COPY (" + byte_count(s.copy_bytes) +
                                "), " + std::to_string(s.data_commands) + " DATA (" + byte_count(s.data_bytes) +
                                "); " + secs);
    }
    return kExitOk;
}

}  // namespace vortlin::cli
