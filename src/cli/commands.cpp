// The subcommands: signature, patch, md4 and adler32 (delta lives in
// delta_command.cpp). Each returns an exit code and reports its errors on
// standard error.
#include "cli/commands.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "cli/files.h"
#include "core/adler32.h"
#include "core/gdiff_apply.h"
#include "core/hex.h"
#include "core/md4.h"
#include "core/signature_writer.h"

namespace vortlin::cli {

void report(const std::string& message) { std::cerr << "vortlin: " << message << '\n'; }

namespace {

// A sink that also hashes what passes through it.
class HashingSink final : public OutputSink {
public:
    explicit HashingSink(OutputSink& inner) : inner_(inner) {}
    bool write(const std::uint8_t* data, std::size_t len) override {
        md4_.update(data, len);
        return inner_.write(data, len);
    }
    std::string error_text() const override { return inner_.error_text(); }
    Md4Digest finish() { return md4_.finish(); }

private:
    OutputSink& inner_;
    Md4 md4_;
};

int exit_for(GdiffError e) {
    switch (e) {
    case GdiffError::read_error:
    case GdiffError::write_error: return kExitIo;
    case GdiffError::no_memory: return kExitFailure;
    default: return kExitBadInput;
    }
}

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

int run_patch(const PatchArgs& a) {
    InputFile old_file, delta_file;
    std::string error;
    if (a.old_path == "-") {
        report("OLD cannot be standard input: it is read at random positions");
        return kExitUsage;
    }
    if (!old_file.open(a.old_path, error) || !delta_file.open(a.delta_path, error)) {
        report(error);
        return kExitIo;
    }
    if (!old_file.seekable()) {
        report(old_file.name() + ": not a regular file (OLD is read at random positions)");
        return kExitIo;
    }
    FdOldFile old(old_file.fd());
    if (!old.valid()) {
        report(old_file.name() + ": " + old.error_text());
        return kExitIo;
    }

    OutputFile out(a.fsync);
    if (!out.open(a.new_path, error)) {
        report(error);
        return kExitIo;
    }
    FdStream delta(delta_file.fd());
    FdSink fd_sink(out.fd(), out.syncs());  // with --fsync, handed to the disk as it goes
    HashingSink hashing(fd_sink);  // hashes only when --md4 asks for a check
    OutputSink& sink = a.md4.empty() ? static_cast<OutputSink&>(fd_sink) : hashing;
    GdiffApplyResult r = gdiff_apply(delta, old, sink);
    if (!r.ok()) {
        // A failed write is NEW's problem; anything else is the delta's.
        report((r.error == GdiffError::write_error ? a.new_path : delta_file.name()) + ": " + r.message);
        out.discard();
        return exit_for(r.error);
    }
    if (!a.md4.empty()) {
        const Md4Digest d = hashing.finish();
        const std::string got = hex_string(d.data(), d.size());
        std::string want = a.md4;
        for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (got != want) {
            report("the result's MD4 is " + got + ", not " + want + "; " +
                   (out.is_stdout() ? std::string("the output is wrong") : a.new_path + " left unchanged"));
            out.discard();
            return kExitMismatch;
        }
    }
    if (!out.commit(error)) {
        report(error);
        return kExitIo;
    }
    return kExitOk;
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
