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
#include "core/fd_endpoints.h"
#include "core/hex.h"
#include "core/md4.h"
#include "core/patch_file.h"
#include "core/sign_file.h"
#include "core/patch_in_place.h"
#include "core/signature_format.h"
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
    // md5sum's escapes; on Windows a backslash is the folder separator
    // (every path has one) and stays as it is.
    escaped = name.find_first_of(platform::kBackslashSeparates ? "\n\r" : "\n\r\\") != std::string::npos;
    if (!escaped) return name;
    std::string out;
    for (char c : name) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\\' && !platform::kBackslashSeparates)
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

namespace {

OutputRules rules_for(const char* command, const RunOptions& run, const std::vector<std::string>& inputs) {
    OutputRules rules;
    rules.force = run.force;
    rules.fsync = run.fsync;
    rules.inputs = input_ids(inputs);
    if (run.stats) rules.verbose_command = command;
    return rules;
}

// The list through the tool's own output file ("-" is standard output; a
// named file is written beside its target and renamed into place).
class ToolSignatureOutput final : public SignatureOutput {
public:
    ToolSignatureOutput(const std::string& path, const RunOptions& run) : path_(path), run_(run) {}
    bool open(const platform::FileIdentity& old, std::string& message) override {
        OutputRules rules;
        rules.force = run_.force;
        rules.fsync = run_.fsync;
        rules.inputs = {old};
        if (run_.stats) rules.verbose_command = "signature";
        if (!file_.open(path_, rules, message)) return false;
        sink_.emplace(file_.fd(), file_.syncs());  // with --fsync, handed to the disk as it goes
        return true;
    }
    OutputSink& sink() override { return *sink_; }
    bool streaming() const override { return file_.streaming(); }
    bool fill_header(const std::uint8_t* header, std::size_t len, std::string& message) override {
        std::size_t put = 0;
        int e = platform::write_at(file_.fd(), header, len, 0, put);
        if (e == 0 && put != len) e = EIO;
        if (e == 0) return true;
        message = file_.name() + ": " + platform::error_text(e);
        return false;
    }
    bool commit(std::string& message) override { return file_.commit(message); }
    void discard() noexcept override { file_.discard(); }
    std::string name() const override { return file_.name(); }

private:
    std::string path_;
    const RunOptions& run_;
    ToolOutput file_;
    std::optional<FdSink> sink_;
};

int exit_for(SignFileError e) {
    switch (e) {
    case SignFileError::none: return kExitOk;
    case SignFileError::bad_block_size:
    case SignFileError::too_many_blocks: return kExitUsage;
    case SignFileError::input:
    case SignFileError::output:
    case SignFileError::read_error:
    case SignFileError::write_error: return kExitIo;
    case SignFileError::refused:
    case SignFileError::no_memory: break;
    }
    return kExitFailure;
}

}  // namespace

int run_signature(const SignatureArgs& a) {
    const auto start = std::chrono::steady_clock::now();
    SignFileRequest rq;
    rq.old_path = a.old_path;
    rq.standard_input = true;
    rq.block_size = a.block_size;
    ProgressLine progress(a.run.quiet, false);
    rq.progress = progress.hook();
    ToolSignatureOutput out(a.sig_path, a.run);
    const SignFileOutcome r = sign_file(rq, out);
    progress.finish();
    if (!r.ok()) {
        report(r.message);
        return exit_for(r.error);
    }
    if (a.run.stats) {
        char secs[32];
        std::snprintf(secs, sizeof secs, "%.2f s", seconds_since(start));
        stats_line("signature", "read " + byte_count(r.bytes_read) + "; " + std::to_string(r.count) +
                                    " blocks of " + std::to_string(r.block_size) + " bytes; list of " +
                                    byte_count(siglist::kHeaderSize + siglist::kEntrySize * r.count) + "; " + secs);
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
            if (!file_.streaming()) sink_->keep_holes();  // a new file: zeros left as holes
            return true;
        }
        error = errno;
        return false;
    }
    OutputSink& sink() override { return *sink_; }
    bool is_stream() const override { return file_.streaming(); }
    bool commit(std::string& message, int& error) override {
        if (!sink_->finish()) {  // the length, when the result ends in a hole
            error = sink_->error();
            message = file_.name() + ": " + sink_->error_text();
            return false;
        }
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

namespace {

// patch --in-place FILE DELTA: FILE turned into NEW itself.
int run_patch_in_place(const PatchArgs& a) {
    const auto start = std::chrono::steady_clock::now();
    if (!a.new_path.empty()) {
        report("patch --in-place takes FILE and DELTA only (FILE itself becomes NEW), not '" + a.new_path + "'");
        return kExitUsage;
    }
    if (a.old_path == "-" || a.delta_path == "-") {
        report("patch --in-place reads named files only (FILE is written in place, DELTA read twice)");
        return kExitUsage;
    }
    InPlaceRequest rq;
    rq.file_path = a.old_path;
    rq.delta_path = a.delta_path;
    rq.md4 = a.md4;
    rq.fsync = a.run.fsync;
    const PatchOutcome r = patch_in_place(rq);
    if (!r.ok()) report(r.message);
    if (r.ok() && a.run.stats) {
        char secs[32];
        std::snprintf(secs, sizeof secs, "%.2f s", seconds_since(start));
        const std::string commands = std::to_string(r.copy_commands) + " COPY (" + byte_count(r.copy_bytes) + "), " +
                                     std::to_string(r.data_commands) + " DATA (" + byte_count(r.data_bytes) + ")";
        stats_line("patch", commands + (r.resumed ? "; an unfinished run finished" : ""));
        if (r.unchanged)
            stats_line("patch", a.old_path + " is already the result: left untouched; " + secs);
        else
            stats_line("patch", "wrote " + byte_count(r.bytes_written) + " in place and " +
                                    byte_count(r.journal_bytes) + " of journal; " + secs);
    }
    return exit_for(r.error);
}

}  // namespace

int run_patch(const PatchArgs& a) {
    if (a.in_place) return run_patch_in_place(a);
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
    // A GDIFF delta holds no digest of its result: applied to an OLD that
    // is not the one signed, it writes a wrong NEW without a sign.
    if (r.ok() && a.md4.empty() && !a.run.quiet)
        report((a.new_path == "-" ? std::string("standard output") : a.new_path) +
               ": result not checked (a GDIFF delta holds no digest of it); give --md4 with the digest that "
               "'vortlin delta' printed");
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
