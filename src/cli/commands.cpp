// The subcommands: signature, patch, md4 and adler32 (delta lives in
// delta_command.cpp). Each returns an exit code and reports its errors on
// standard error.
#include "cli/commands.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>

#include "cli/files.h"
#include "core/adler32.h"
#include "core/gdiff_apply.h"
#include "core/hex.h"
#include "core/md4.h"
#include "core/patch_file.h"
#include "core/signature_writer.h"

namespace vortlin::cli {

void report(const std::string& message) { std::cerr << "vortlin: " << message << '\n'; }

namespace {

// Reads a whole stream through `consume(data, len)`; false on a read error.
template <class F>
bool stream_file(InputFile& in, F consume, std::string& error) {
    static std::uint8_t buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in.fd(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno_message(in.name());
            return false;
        }
        if (n == 0) return true;
        consume(buf, static_cast<std::size_t>(n));
    }
}

// Runs `digest(file) -> text` for each file, printing "text  name" lines.
template <class F>
int checksum_files(const std::vector<std::string>& files, F digest) {
    int rc = kExitOk;
    for (const std::string& path : files) {
        InputFile in;
        std::string error, text;
        if (!in.open(path, error) || !digest(in, text, error)) {
            report(error);
            rc = kExitIo;
            continue;
        }
        std::cout << text << "  " << path << '\n';
    }
    std::cout.flush();
    if (!std::cout) {
        report("standard output: write error");
        return kExitIo;
    }
    return rc;
}

}  // namespace

int run_signature(const SignatureArgs& a) {
    InputFile in;
    std::string error;
    if (!in.open(a.old_path, error)) {
        report(error);
        return kExitIo;
    }
    std::uint32_t block_size = a.block_size;
    if (block_size == 0)
        block_size = in.regular_size() ? default_block_size(*in.regular_size()) : kStreamBlockSize;

    OutputFile out(a.fsync);
    if (!out.open(a.sig_path, error)) {
        report(error);
        return kExitIo;
    }
    FdStream stream(in.fd());
    FdSink sink(out.fd(), out.syncs());  // with --fsync, handed to the disk as it goes
    SignatureResult r;
    if (in.regular_size() || out.is_stdout()) {
        // The size is known, or the list goes to a pipe and its entries
        // wait in memory (20 bytes a block) until the count is known.
        r = write_signature(stream, in.regular_size(), block_size, sink);
    } else {
        // OLD is a pipe but the list is a file: leave room for the header
        // and fill it in once the count is known.
        std::uint8_t header[132];
        std::memset(header, ' ', sizeof header);
        if (!sink.write(header, sizeof header)) {
            report(a.sig_path + ": " + sink.error_text());
            return kExitIo;
        }
        r = write_signature_entries(stream, block_size, sink);
        if (r.ok) {
            signature_header(block_size, r.count, header);
            if (::pwrite(out.fd(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
                report(errno_message(a.sig_path));
                return kExitIo;
            }
        }
    }
    if (!r.ok) {
        out.discard();
        switch (r.error) {
        case SignatureError::bad_block_size:
        case SignatureError::too_many_blocks: report(r.message); return kExitUsage;
        case SignatureError::write_error: report(a.sig_path + ": " + r.message); return kExitIo;
        case SignatureError::read_error:
        case SignatureError::changed: report(in.name() + ": " + r.message); return kExitIo;
        default: report(r.message); return kExitFailure;
        }
    }
    if (!out.commit(error)) {
        report(error);
        return kExitIo;
    }
    return kExitOk;
}

namespace {

// NEW through the tool's own output file ("-" is standard output; a named
// file is written beside its target and renamed into place).
class ToolPatchOutput final : public PatchOutput {
public:
    explicit ToolPatchOutput(bool fsync) : file_(fsync) {}
    bool open(const std::string& name, std::string& message, int& error) override {
        if (file_.open(name, message)) {
            sink_.emplace(file_.fd(), file_.syncs());  // with --fsync, handed to the disk as it goes
            return true;
        }
        error = errno;
        return false;
    }
    OutputSink& sink() override { return *sink_; }
    bool is_stream() const override { return file_.is_stdout(); }
    bool commit(std::string& message, int& error) override {
        if (file_.commit(message)) return true;
        error = errno;
        return false;
    }
    void discard() noexcept override { file_.discard(); }

private:
    OutputFile file_;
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
    PatchRequest rq;
    rq.old_path = a.old_path;
    rq.delta_path = a.delta_path;
    rq.new_path = a.new_path;
    rq.md4 = a.md4;
    rq.standard_streams = true;
    ToolPatchOutput out(a.fsync);
    const PatchOutcome r = patch_file(rq, &out);
    if (!r.ok()) report(r.message);
    return exit_for(r.error);
}

int run_md4(const std::vector<std::string>& files) {
    return checksum_files(files, [](InputFile& in, std::string& text, std::string& error) {
        Md4 md4;
        if (!stream_file(in, [&](const std::uint8_t* p, std::size_t n) { md4.update(p, n); }, error))
            return false;
        const Md4Digest d = md4.finish();
        text = hex_string(d.data(), d.size());
        return true;
    });
}

int run_adler32(const std::vector<std::string>& files) {
    return checksum_files(files, [](InputFile& in, std::string& text, std::string& error) {
        std::uint32_t adler = 1;
        if (!stream_file(in, [&](const std::uint8_t* p, std::size_t n) { adler = adler32_update(adler, p, n); },
                         error))
            return false;
        char buf[9];
        std::snprintf(buf, sizeof buf, "%08X", adler);
        text = buf;
        return true;
    });
}

}  // namespace vortlin::cli
