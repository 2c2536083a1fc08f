// The delta subcommand: the same table, scan and GDIFF writer as
// RX_RSYNC_GDIFF, so the delta is the same byte for byte; only the files
// around them differ (standard streams, and a delta that takes its name
// only when complete).
#include <unistd.h>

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
#include "core/file_io.h"
#include "core/gdiff_writer.h"
#include "core/hex.h"
#include "core/memory.h"
#include "core/signature_table.h"

namespace vortlin::cli {

namespace {

// Gathers the writer's small writes into 64 KiB ones; statuses are errno
// values, and the first failure sticks.
class BufferedFdSink final : public ByteSink {
public:
    explicit BufferedFdSink(int fd) : fd_(fd) {}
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
    int flush() {
        if (status_ == 0 && used_ != 0) write_all(buf_, used_);
        used_ = 0;
        return status_;
    }
    // Bytes handed to write(2) so far.
    std::uint64_t written() const { return written_; }

private:
    int write_all(const std::uint8_t* p, std::size_t len) {
        written_ += len;
        return status_ = write_fully(fd_, p, len);
    }

    int fd_;
    int status_ = 0;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;
    std::uint8_t buf_[1 << 16];
};

// Reads a regular file of `size` bytes (as fstat gave it) from its current
// position into a new buffer of that size; `len` is the count read, less
// than size if the file shrank meanwhile.
bool read_sized(InputFile& in, std::uint64_t size, HeapPtr<std::uint8_t>& buf, std::size_t& len,
                std::string& error) {
    if (size > SIZE_MAX || !(buf = try_alloc_array<std::uint8_t>(static_cast<std::size_t>(size)))) {
        error = in.name() + ": not enough memory to hold it";
        return false;
    }
    advise_huge_pages(buf.get(), static_cast<std::size_t>(size));
    len = 0;
    while (len < size) {
        const ssize_t n = ::read(in.fd(), buf.get() + len, static_cast<std::size_t>(size) - len);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno_message(in.name());
            return false;
        }
        if (n == 0) break;
        len += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int run_delta(const DeltaArgs& a) {
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t list_bytes = 0;
    if (a.sig_path == "-" && a.new_path == "-") {
        report("SIGFILE and NEW cannot both be standard input");
        return kExitUsage;
    }
    std::string error;
    bool too_large = false;
    SignatureTable table;

    // The signature list, whole: a regular file straight into a buffer of
    // its size with huge pages where offered (a page fault per 2 MiB instead
    // of per 4 KiB), anything else through a growing buffer.
    {
        InputFile in;
        if (!in.open(a.sig_path, error)) {
            report(error);
            return kExitIo;
        }
        HeapPtr<std::uint8_t> sized;
        std::vector<std::uint8_t> streamed_list;
        const std::uint8_t* list = nullptr;
        std::size_t list_len = 0;
        if (in.regular_size()) {
            if (!read_sized(in, *in.regular_size(), sized, list_len, error)) {
                report(error);
                return kExitIo;
            }
            list = sized.get();
        } else {
            if (!in.read_all(streamed_list, UINT64_MAX, too_large, error)) {
                report(error);
                return kExitIo;
            }
            list = streamed_list.data();
            list_len = streamed_list.size();
        }
        list_bytes = list_len;
        switch (table.build(list, list_len, a.quick)) {
        case SignatureTable::Status::ok: break;
        case SignatureTable::Status::unreadable:
            report(in.name() +
                   ": not a signature list (its block size or entry count is not a number, or it is shorter "
                   "than its entry count says)");
            return kExitBadInput;
        case SignatureTable::Status::no_memory: report("out of memory for the signature table"); return kExitFailure;
        }
    }

    // NEW, whole, within the 32-bit limit of GDIFF sizes here. A regular
    // file takes the road of RX_RSYNC_GDIFF: read_desired_file, with NEW's
    // digest on a second thread that follows the reading and then runs
    // beside the scan. Standard input and other files that are not regular
    // (pipes, devices) are read to their end into a growing buffer.
    DesiredFile held;
    std::vector<std::uint8_t> streamed;
    DesiredDigest digest;  // declared after the buffers: its thread stops first
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool regular = a.new_path != "-";
    if (regular) {
        held = read_desired_file(a.new_path, kMaxDesiredSize, &digest);
        switch (held.status) {
        case DesiredStatus::ok: break;
        case DesiredStatus::open_failed:
            if (held.error == EINVAL) {  // not a regular file
                regular = false;
                break;
            }
            report(a.new_path + ": " + std::strerror(held.error));
            return kExitIo;
        case DesiredStatus::too_large:
            report(a.new_path + ": too large for a delta: " + std::to_string(held.file_size) +
                   " bytes, and a delta describes at most 2147483647 bytes");
            return kExitTooLarge;
        case DesiredStatus::no_memory: report(a.new_path + ": not enough memory to hold it"); return kExitFailure;
        case DesiredStatus::premature_end:
            report(a.new_path + ": the file changed while being read (it shrank)");
            return kExitIo;
        case DesiredStatus::rewind_failed:
        case DesiredStatus::read_failed: report(a.new_path + ": " + std::strerror(held.error)); return kExitIo;
        }
        data = held.data.get();
        size = held.size;
    }
    if (!regular) {
        InputFile new_file;
        if (!new_file.open(a.new_path, error)) {
            report(error);
            return kExitIo;
        }
        if (!new_file.read_all(streamed, kMaxDesiredSize, too_large, error)) {
            if (too_large) {
                report(new_file.name() + ": too large for a delta: " +
                       (new_file.regular_size() ? std::to_string(*new_file.regular_size()) + " bytes"
                                                : std::string("more than 2147483647 bytes")) +
                       ", and a delta describes at most 2147483647 bytes");
                return kExitTooLarge;
            }
            report(error);
            return kExitIo;
        }
        data = streamed.data();
        size = streamed.size();
        digest.begin(data, size);
        digest.progress(size);
    }

    OutputRules rules;
    rules.force = a.run.force;
    rules.fsync = a.run.fsync;
    rules.inputs = input_ids({a.sig_path, a.new_path});
    ToolOutput out;
    if (!out.open(a.delta_path, rules, error)) {
        report(error);
        return kExitIo;
    }
    BufferedFdSink sink(out.fd());
    GdiffWriter writer(sink, data);
    int status = writer.header();
    try {
        if (status == 0) status = scan_delta(table, data, size, writer);
    } catch (const std::bad_alloc&) {
        report("out of memory for the scan");
        out.discard();
        return kExitFailure;
    }
    if (status == 0) status = writer.end();
    if (status == 0) status = sink.flush();
    if (status != 0) {
        report(a.delta_path + ": " + std::strerror(status));
        out.discard();
        return kExitIo;
    }
    if (!out.commit(error)) {
        report(error);
        return kExitIo;
    }
    const Md4Digest& md4 = digest.wait();
    (out.is_stdout() ? std::cerr : std::cout) << hex_string(md4.data(), md4.size()) << '\n';
    if (a.run.stats) {
        char secs[32];
        std::snprintf(secs, sizeof secs, "%.2f s", seconds_since(start));
        stats_line("delta", "read " + byte_count(list_bytes) + " of signature list (" + std::to_string(table.count()) +
                                " blocks of " + std::to_string(table.block_size()) + " bytes) and " + byte_count(size) +
                                " of NEW");
        stats_line("delta", "wrote " + byte_count(sink.written()) + " of delta, " + percent(sink.written(), size) +
                                " of NEW; " + secs);
    }
    return kExitOk;
}

}  // namespace vortlin::cli
