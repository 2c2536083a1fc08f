// The subcommands signature and patch (delta lives in delta_command.cpp,
// md4 and adler32 in checksum_command.cpp). Each returns an exit code and reports its errors on
// standard error.
#include "cli/commands.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>

#include "cli/display.h"
#include "cli/files.h"
#include "core/adler32.h"
#include "core/gdiff_apply.h"
#include "core/hex.h"
#include "core/md4.h"
#include "core/patch_file.h"
#include "core/signature_writer.h"
#include "platform/platform.h"

namespace vortlin::cli {

void report(const std::string& message) { std::cerr << "vortlin: " << message << '\n'; }

int finish_standard_output(int rc) {
    errno = 0;
    std::cout.flush();
    const bool ok = static_cast<bool>(std::cout) && std::fflush(stdout) == 0;
    if (ok) return rc;
    report(std::string("standard output: ") + (errno != 0 ? std::strerror(errno) : "write error"));
    return rc == kExitOk ? kExitIo : rc;
}

std::string escape_name(const std::string& name, bool& escaped) {
    escaped = name.find_first_of("\n\r\\") != std::string::npos;
    if (!escaped) return name;
    std::string out;
    for (char c : name) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

namespace {

// Passes OLD through, reporting the bytes read so far.
class CountingStream final : public ByteStream {
public:
    CountingStream(ByteStream& inner, const Progress* progress, std::uint64_t total)
        : inner_(inner), progress_(progress), total_(total) {}
    long read(std::uint8_t* buf, std::size_t cap) override {
        const long n = inner_.read(buf, cap);
        if (n > 0) done_ += static_cast<std::uint64_t>(n);
        if (progress_ != nullptr && (n == 0 || done_ - reported_ >= kStep)) {
            reported_ = done_;
            (*progress_)(done_, total_);
        }
        return n;
    }
    std::string error_text() const override { return inner_.error_text(); }
    std::uint64_t done() const { return done_; }

private:
    static constexpr std::uint64_t kStep = 4u << 20;
    ByteStream& inner_;
    const Progress* progress_;
    std::uint64_t total_;
    std::uint64_t done_ = 0, reported_ = 0;
};

OutputRules rules_for(const char* command, const RunOptions& run, const std::vector<std::string>& inputs) {
    OutputRules rules;
    rules.force = run.force;
    rules.fsync = run.fsync;
    rules.inputs = input_ids(inputs);
    if (run.stats) rules.verbose_command = command;
    return rules;
}

}  // namespace

int run_signature(const SignatureArgs& a) {
    const auto start = std::chrono::steady_clock::now();
    InputFile in;
    std::string error;
    if (!in.open(a.old_path, error)) {
        report(error);
        return kExitIo;
    }
    std::uint32_t block_size = a.block_size;
    if (block_size == 0)
        block_size = in.regular_size() ? default_block_size(*in.regular_size()) : kUnknownSizeBlockSize;

    ToolOutput out;
    if (!out.open(a.sig_path, rules_for("signature", a.run, {a.old_path}), error)) {
        report(error);
        return kExitIo;
    }
    ProgressLine progress(a.run.quiet, false);
    FdStream fd_stream(in.fd());
    CountingStream stream(fd_stream, progress.hook(), in.regular_size().value_or(0));
    FdSink sink(out.fd(), out.syncs());  // with --fsync, handed to the disk as it goes
    SignatureResult r;
    // A file that reports 0 bytes may hold some all the same (a file of
    // /proc): it is read to its end, like a pipe, with the block size of an
    // empty file.
    if (in.known_size() || out.streaming()) {
        // The size is known, or the list goes to a stream and its entries
        // wait in memory (20 bytes a block) until the count is known.
        r = write_signature(stream, in.known_size(), block_size, sink);
    } else {
        // OLD is a pipe but the list is a file: leave room for the header
        // and fill it in once the count is known.
        std::uint8_t header[132];
        std::memset(header, ' ', sizeof header);
        if (!sink.write(header, sizeof header)) {
            report(out.name() + ": " + sink.error_text());
            return kExitIo;
        }
        r = write_signature_entries(stream, block_size, sink);
        if (r.ok) {
            signature_header(block_size, r.count, header);
            std::size_t put = 0;
            int e = platform::write_at(out.fd(), header, sizeof header, 0, put);
            if (e == 0 && put != sizeof header) e = EIO;
            if (e != 0) {
                report(out.name() + ": " + platform::error_text(e));
                return kExitIo;
            }
        }
    }
    progress.finish();
    if (!r.ok) {
        out.discard();
        switch (r.error) {
        case SignatureError::bad_block_size:
        case SignatureError::too_many_blocks: report(r.message); return kExitUsage;
        case SignatureError::write_error: report(out.name() + ": " + r.message); return kExitIo;
        case SignatureError::read_error:
        case SignatureError::changed: report(in.name() + ": " + r.message); return kExitIo;
        default: report(r.message); return kExitFailure;
        }
    }
    if (!out.commit(error)) {
        report(error);
        return kExitIo;
    }
    if (a.run.stats) {
        char secs[32];
        std::snprintf(secs, sizeof secs, "%.2f s", seconds_since(start));
        stats_line("signature", "read " + byte_count(stream.done()) + "; " + std::to_string(r.count) +
                                    " blocks of " + std::to_string(block_size) + " bytes; list of " +
                                    byte_count(132 + 20 * r.count) + "; " + secs);
    }
    return kExitOk;
}

namespace {

// NEW through the tool's own output file ("-" is standard output; a named
// file is written beside its target and renamed into place).
class ToolPatchOutput final : public PatchOutput {
public:
    explicit ToolPatchOutput(OutputRules rules) : rules_(std::move(rules)) {}
    bool open(const std::string& name, std::string& message, int& error) override {
        if (file_.open(name, rules_, message)) {
            sink_.emplace(file_.fd(), file_.syncs());  // with --fsync, handed to the disk as it goes
            return true;
        }
        error = errno;
        return false;
    }
    OutputSink& sink() override { return *sink_; }
    bool is_stream() const override { return file_.streaming(); }
    bool commit(std::string& message, int& error) override {
        if (file_.commit(message)) return true;
        error = errno;
        return false;
    }
    void discard() noexcept override { file_.discard(); }

private:
    OutputRules rules_;
    ToolOutput file_;
    std::optional<FdSink> sink_;
};

int exit_for(PatchError e) {
    switch (e) {
    case PatchError::none: return kExitOk;
    case PatchError::usage: return kExitUsage;
    case PatchError::io: return kExitIo;
    case PatchError::bad_delta: return kExitBadInput;
    case PatchError::mismatch: return kExitMismatch;
    case PatchError::no_memory: break;
    }
    return kExitFailure;
}

}  // namespace

int run_patch(const PatchArgs& a) {
    const auto start = std::chrono::steady_clock::now();
    // NEW may be OLD (an update in place: NEW takes the name only when
    // complete), never the delta. In place, the digest is required: run
    // twice, the delta would otherwise be applied to its own result.
    const std::vector<platform::FileIdentity> old_id = input_ids({a.old_path});
    if (a.new_path != "-" && !old_id.empty() && names_file(a.new_path, old_id[0]) && a.md4.empty()) {
        report(a.new_path + ": patching OLD in place needs --md4 (the digest of the result), so that a delta "
                            "is never applied twice");
        return kExitUsage;
    }
    PatchRequest rq;
    rq.old_path = a.old_path;
    rq.delta_path = a.delta_path;
    rq.new_path = a.new_path;
    rq.md4 = a.md4;
    rq.standard_streams = true;
    ProgressLine progress(a.run.quiet, a.run.stats);
    rq.progress = progress.hook();
    OutputRules rules = rules_for("patch", a.run, {a.delta_path});
    rules.replace_only = old_id;  // standard output that is OLD would be written over as OLD is read
    ToolPatchOutput out(std::move(rules));
    const PatchOutcome r = patch_file(rq, &out);
    progress.finish();
    if (!r.ok()) report(r.message);
    if (r.ok() && a.run.stats) {
        char secs[32];
        std::snprintf(secs, sizeof secs, "%.2f s", seconds_since(start));
        const std::string commands = std::to_string(r.copy_commands) + " COPY (" + byte_count(r.copy_bytes) + "), " +
                                     std::to_string(r.data_commands) + " DATA (" + byte_count(r.data_bytes) + ")";
        stats_line("patch", "read " + byte_count(progress.done()) + " of delta: " + commands);
        if (r.unchanged)
            stats_line("patch", a.new_path + " is already the result (the delta rebuilds OLD exactly): left untouched; " +
                                    secs);
        else
            stats_line("patch", "wrote " + byte_count(r.bytes_written) + "; " + secs);
    }
    return exit_for(r.error);
}

}  // namespace vortlin::cli
