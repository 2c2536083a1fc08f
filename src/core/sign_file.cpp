// Signing files: opening OLD, choosing the block size, and the three roads
// of the list (header first, header filled in, entries gathered).
#include "core/sign_file.h"

#include <cstring>
#include <optional>

#include "core/fd_endpoints.h"
#include "core/signature_format.h"
#include "core/signature_writer.h"
#include "platform/platform.h"

namespace vortlin {

namespace {

// OLD, closed on every path when it was opened by name.
class OldInput {
public:
    OldInput() = default;
    OldInput(const OldInput&) = delete;
    OldInput& operator=(const OldInput&) = delete;
    ~OldInput() {
        if (owned_) platform::close(info_.fd);
    }
    // 0, or the error of open_input / describe_input.
    int open(const std::string& path, bool standard_input) {
        if (standard_input && path == "-") {
            name_ = "standard input";
            info_.fd = 0;
            return describe_input(0, info_);
        }
        name_ = path;
        const int e = open_input(path, info_);
        owned_ = e == 0;
        return e;
    }
    const InputInfo& info() const { return info_; }
    const std::string& name() const { return name_; }

private:
    InputInfo info_;
    std::string name_;
    bool owned_ = false;
};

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
    std::uint64_t skip_zeros(std::uint64_t max) override {
        const std::uint64_t n = inner_.skip_zeros(max);
        done_ += n;
        return n;
    }

private:
    static constexpr std::uint64_t kStep = 4u << 20;
    ByteStream& inner_;
    const Progress* progress_;
    std::uint64_t total_;
    std::uint64_t done_ = 0, reported_ = 0;
};

SignFileError error_for(SignatureError e) {
    switch (e) {
    case SignatureError::none: return SignFileError::none;
    case SignatureError::bad_block_size: return SignFileError::bad_block_size;
    case SignatureError::too_many_blocks: return SignFileError::too_many_blocks;
    case SignatureError::read_error:
    case SignatureError::changed: return SignFileError::read_error;
    case SignatureError::write_error: return SignFileError::write_error;
    case SignatureError::no_memory: break;
    }
    return SignFileError::no_memory;
}

SignFileOutcome run(const SignFileRequest& rq, SignatureOutput& output) {
    SignFileOutcome o;
    auto fail = [&o](SignFileError e, std::string message) {
        o.error = e;
        o.message = std::move(message);
        return o;
    };
    OldInput in;
    if (const int e = in.open(rq.old_path, rq.standard_input); e != 0)
        return fail(SignFileError::input, in.name() + ": " + file_error_text(e));
    const InputInfo& info = in.info();
    // A regular file's size, unless it reports 0 bytes and may hold some all
    // the same (a file of /proc): that one is read to its end, with the block
    // size of an empty file. The null device is an empty file.
    std::optional<std::uint64_t> known;
    if (info.size_known) known = info.size;
    o.block_size = rq.block_size != 0                  ? rq.block_size
                   : info.kind != InputKind::stream    ? default_block_size(info.size)
                                                       : kUnknownSizeBlockSize;

    std::string message;
    if (!output.open(info.id, message)) return fail(SignFileError::output, message);
    bool committed = false;
    struct Guard {
        SignatureOutput& out;
        bool& committed;
        ~Guard() {
            if (!committed) out.discard();
        }
    } guard{output, committed};

    if (known && o.block_size != 0 && !output.expect(*known, o.block_size, message))
        return fail(SignFileError::refused, message);

    FdStream fd_stream(info.fd);
    CountingStream stream(fd_stream, rq.progress, info.kind != InputKind::stream ? info.size : 0);
    OutputSink& sink = output.sink();
    SignatureResult r;
    if (known || output.streaming()) {
        // The size is known, or the list goes to a stream and its entries
        // wait in memory (20 bytes a block) until the count is known.
        r = write_signature(stream, known, o.block_size, sink);
    } else {
        // OLD is read to its end but the list can be gone back over: leave
        // room for the header and fill it in once the count is known.
        std::uint8_t header[siglist::kHeaderSize];
        std::memset(header, ' ', sizeof header);
        if (!sink.write(header, sizeof header))
            return fail(SignFileError::write_error, output.name() + ": " + sink.error_text());
        r = write_signature_entries(stream, o.block_size, sink);
        if (r.ok) {
            signature_header(o.block_size, r.count, header);  // r.ok: the count fits
            if (!output.fill_header(header, sizeof header, message))
                return fail(SignFileError::write_error, message);
        }
    }
    o.count = r.count;
    o.bytes_read = r.bytes_read;
    if (!r.ok) {
        const SignFileError e = error_for(r.error);
        if (e == SignFileError::read_error) return fail(e, in.name() + ": " + r.message);
        if (e == SignFileError::write_error) return fail(e, output.name() + ": " + r.message);
        return fail(e, r.message);
    }
    if (!output.commit(message)) return fail(SignFileError::output, message);
    committed = true;
    return o;
}

}  // namespace

SignFileOutcome sign_file(const SignFileRequest& request, SignatureOutput& output) noexcept {
    try {
        return run(request, output);
    } catch (...) {  // only an allocation can throw here
        SignFileOutcome o;
        o.error = SignFileError::no_memory;
        try {
            o.message = "out of memory";
        } catch (...) {
        }
        return o;
    }
}

}  // namespace vortlin
