// Patching files: opening OLD and the delta, applying it to NEW, checking
// the result's MD4 and putting NEW in place.
#include "core/patch_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>

#include "core/fd_endpoints.h"
#include "core/hex.h"
#include "platform/memory.h"
#include "platform/platform.h"

namespace vortlin {

namespace {

// An input opened by name ("-" is standard input when allowed); a FIFO
// waits for its writer, but OLD never waits.
class Input {
public:
    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() {
        if (owned_) platform::close(info_.fd);
    }

    // On failure sets `message` ("NAME: reason") and `error`. For OLD
    // (`random`), a FIFO is refused for what it is, writer or none.
    bool open(const std::string& path, bool standard_streams, std::string& message, int& error,
              bool random = false) {
        int e;
        if (standard_streams && path == "-") {
            name_ = "standard input";
            info_.fd = 0;
            e = describe_input(0, info_);
        } else {
            name_ = path;
            // OLD is refused if it is a FIFO: never waited on.
            e = open_input(path, info_, random ? FifoWait::never : FifoWait::for_partner);
            owned_ = e == 0;
        }
        if (e == 0) return true;
        if (e == kInputNoWriter && random) {
            info_.kind = InputKind::stream;  // refused by the caller, unread
            return true;
        }
        error = e == kInputNoWriter ? ENXIO : e;
        message = name_ + ": " + file_error_text(e);
        return false;
    }

    int fd() const { return info_.fd; }
    const std::string& name() const { return name_; }
    bool regular() const { return info_.kind == InputKind::regular; }
    // A regular file or the null device: read at any position.
    bool random_access() const { return info_.kind != InputKind::stream; }
    std::uint64_t size() const { return info_.size; }
    const platform::FileIdentity& id() const { return info_.id; }

private:
    bool owned_ = false;
    InputInfo info_;
    std::string name_;
};

// A sink that also hashes what passes through it.
class HashingSink final : public OutputSink {
public:
    explicit HashingSink(OutputSink& inner) : inner_(inner) {}
    bool write(const std::uint8_t* data, std::size_t len) override {
        md4_.update(data, len);
        return inner_.write(data, len);
    }
    bool write_pieces(const platform::Piece* pieces, int count) override {
        for (int i = 0; i < count; ++i) md4_.update(static_cast<const std::uint8_t*>(pieces[i].data), pieces[i].len);
        return inner_.write_pieces(pieces, count);
    }
    std::string error_text() const override { return inner_.error_text(); }
    Md4Digest finish() { return md4_.finish(); }

private:
    OutputSink& inner_;
    Md4 md4_;
};

// The output used when the caller gives none: an OutputFile that takes its
// name on commit.
class ReplacingOutput final : public PatchOutput, private OutputSink {
public:
    explicit ReplacingOutput(const OutputOptions& options) : options_(options) {}

    bool open(const std::string& name, std::string& message, int& error) override {
        name_ = name;
        const int rc = file_.open_replacing(name, options_);
        if (rc == 0) {
            if (!file_.in_place()) {
                // A new regular file: written straight to its descriptor,
                // runs of zeros left as holes.
                fd_sink_.emplace(file_.fd());
                fd_sink_->keep_holes();
            }
            return true;
        }
        if (rc == kOutputIsInput) {
            error = 0;
            if (options_.refuse_count != 0 && names_file(name, options_.refuse[0]))
                message = name + ": is also an input of this command; give another output name";
            else
                message = name + ": is OLD, which is read while a stream is written (name OLD itself to "
                                 "replace it)";
        } else {
            error = rc;
            message = name + ": " + (rc == EEXIST ? std::string("already exists") : file_error_text(rc));
        }
        return false;
    }
    OutputSink& sink() override { return fd_sink_ ? static_cast<OutputSink&>(*fd_sink_) : *this; }
    bool commit(std::string& message, int& error) override {
        if (fd_sink_ && !fd_sink_->finish()) {
            error = fd_sink_->error();
            message = name_ + ": " + fd_sink_->error_text();
            return false;
        }
        const int rc = file_.commit();
        if (rc == 0) return true;
        error = rc;
        message = name_ + ": " + (rc == EEXIST ? std::string("already exists") : platform::error_text(rc));
        return false;
    }
    void discard() noexcept override {
        fd_sink_.reset();
        file_.discard();
        file_.close();
    }

private:
    bool write(const std::uint8_t* data, std::size_t len) override {
        errno_ = file_.write(data, len);
        return errno_ == 0;
    }
    std::string error_text() const override { return platform::error_text(errno_); }

    OutputOptions options_;
    OutputFile file_;
    std::optional<FdSink> fd_sink_;
    std::string name_;
    int errno_ = 0;
};

// The tool's CLI and RX_GDIFF_PATCH take the digest in either case.
bool valid_md4_text(const std::string& s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (hex_digit_value(static_cast<unsigned char>(c)) < 0) return false;
    return true;
}

// The MD4 of the whole old file, read through a bounded buffer.
bool digest_of(OldFile& old, Md4Digest& digest) {
    constexpr std::size_t kPiece = 1 << 20;
    HeapPtr<std::uint8_t> buf = try_alloc_array<std::uint8_t>(kPiece);
    if (!buf) throw std::bad_alloc();
    Md4 md4;
    const std::uint64_t size = old.size();
    for (std::uint64_t at = 0; at < size;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - at));
        if (!old.read_at(at, buf.get(), n)) return false;
        md4.update(buf.get(), n);
        at += n;
    }
    digest = md4.finish();
    return true;
}

PatchError error_for(GdiffError e) {
    switch (e) {
    case GdiffError::read_error:
    case GdiffError::write_error: return PatchError::io;
    case GdiffError::no_memory: return PatchError::no_memory;
    default: return PatchError::bad_delta;
    }
}

// Whether OLD moved since `before`: its size, modification or change time
// differ (or it can no longer be described). A patch without a digest to
// check cannot tell otherwise that another program rewrote OLD while it
// was read, and the result would mix its old and new bytes. A write within
// the file system's clock tick of the write before OLD was opened leaves
// the times as they were: it is caught only by a digest.
bool old_moved(int fd, const platform::FileInfo& before) {
    platform::FileInfo now;
    if (platform::describe(fd, now) != 0) return true;
    return now.size != before.size || now.modified != before.modified || now.changed != before.changed;
}

// The applier's texts for a failed read of OLD (the delta's own begin
// "cannot read the delta").
bool old_read_failed(const GdiffApplyResult& r) {
    return r.error == GdiffError::read_error && r.message.rfind("cannot read the old file", 0) == 0;
}

PatchOutcome run(const PatchRequest& rq, PatchOutput* output) {
    PatchOutcome o;
    auto fail = [&o](PatchError e, std::string message, int error = 0) {
        o.error = e;
        o.message = std::move(message);
        o.errno_value = error;
        return o;
    };
    if (rq.standard_streams && rq.old_path == "-")
        return fail(PatchError::usage, "OLD cannot be standard input: it is read at random positions");
    if (!rq.md4.empty() && !valid_md4_text(rq.md4))
        return fail(PatchError::usage, "an MD4 digest has 32 hexadecimal digits, not '" + rq.md4 + "'");

    Input old_in, delta_in;
    std::string message;
    int error = 0;
    if (!old_in.open(rq.old_path, rq.standard_streams, message, error, /*random=*/true))
        return fail(PatchError::io, message, error);
    if (!old_in.random_access())
        return fail(PatchError::io, old_in.name() +
                                        ": not a regular file (OLD is read at random positions; a pipe, FIFO or "
                                        "device other than /dev/null cannot be)");
    if (!delta_in.open(rq.delta_path, rq.standard_streams, message, error))
        return fail(PatchError::io, message, error);
    FdOldFile old_file(old_in.fd());
    static constexpr std::uint8_t kNothing = 0;
    SpanOldFile empty_old(&kNothing, 0);  // the null device: an empty OLD
    if (old_in.regular() && !old_file.valid()) return fail(PatchError::io, old_in.name() + ": " + old_file.error_text());
    OldFile& old = old_in.regular() ? static_cast<OldFile&>(old_file) : empty_old;
    platform::FileInfo old_before;
    const bool watch_old = old_in.regular() && platform::describe(old_in.fd(), old_before) == 0;

    // NEW may replace OLD (it takes the name only when complete, and OLD
    // stays open until then), but only with a digest to check: run twice,
    // the delta would otherwise be applied to its own result. NEW is never
    // the delta.
    OutputOptions options = rq.output;
    const platform::FileIdentity delta_id = delta_in.id();
    const platform::FileIdentity old_id = old_in.id();
    const bool in_place =
        !(rq.standard_streams && rq.new_path == "-") && old_in.regular() && names_file(rq.new_path, old_in.id());
    if (output == nullptr && options.refuse == nullptr) {
        // A stream (/dev/stdout) that is OLD would be written over as OLD
        // is read.
        options.refuse_in_place = &old_id;
        options.refuse_in_place_count = old_in.regular() ? 1 : 0;
        if (rq.md4.empty() && in_place)
            return fail(PatchError::usage, rq.new_path +
                                               ": patching the old file in place needs the MD4 digest of the "
                                               "result, so that a delta is never applied twice");
        options.refuse = &delta_id;
        options.refuse_count = delta_in.regular() ? 1 : 0;
    }
    const std::string new_name =
        rq.standard_streams && rq.new_path == "-" ? std::string("standard output") : rq.new_path;
    ReplacingOutput own(options);
    PatchOutput& out = output != nullptr ? *output : own;
    if (!out.open(rq.new_path, message, error)) return fail(PatchError::io, message, error);

    FdStream delta(delta_in.fd());
    GdiffApplyOptions apply_options;
    apply_options.progress = rq.progress;
    apply_options.delta_size = delta_in.regular() ? delta_in.size() : 0;
    apply_options.skip_identity = in_place;

    // Hashing only when asked: the plain sink lets large copies go from
    // file to file without passing through the program.
    const bool hashing = rq.hash || !rq.md4.empty();
    HashingSink hasher(out.sink());
    OutputSink& sink = hashing ? static_cast<OutputSink&>(hasher) : out.sink();
    const GdiffApplyResult r = gdiff_apply(delta, old, sink, apply_options);
    o.bytes_written = r.output_size;
    o.commands = r.commands;
    o.copy_commands = r.copy_commands;
    o.copy_bytes = r.copy_bytes;
    o.data_commands = r.data_commands;
    o.data_bytes = r.data_bytes;
    if (!r.ok()) {
        out.discard();
        // A failed write is NEW's problem, a failed read of OLD is OLD's;
        // anything else is the delta's.
        const std::string& culprit = r.error == GdiffError::write_error ? new_name
                                     : old_read_failed(r)               ? old_in.name()
                                                                        : delta_in.name();
        return fail(error_for(r.error), culprit + ": " + r.message);
    }
    const bool moved = !r.identity && watch_old && old_moved(old_in.fd(), old_before);
    const std::string left = out.is_stream() ? std::string("the output is wrong") : rq.new_path + " left unchanged";
    if (moved && rq.md4.empty()) {
        out.discard();
        return fail(PatchError::io,
                    old_in.name() + ": the file changed while being read (its size or times moved); " + left);
    }
    if (r.identity) {
        // NEW is OLD already: the unwritten output goes, OLD stays as it is.
        out.discard();
        o.unchanged = true;
        if (hashing) {
            o.md4.emplace();
            if (!digest_of(old, *o.md4))
                return fail(PatchError::io, old_in.name() + ": " + old.error_text());
        }
    } else if (hashing) {
        o.md4 = hasher.finish();
    }
    if (!rq.md4.empty()) {
        const std::string got = hex_string(o.md4->data(), o.md4->size());
        std::string want = rq.md4;
        for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (got != want) {
            out.discard();
            return fail(PatchError::mismatch, "the result's MD4 is " + got + ", not " + want + "; " + left +
                                                  (moved ? " (" + old_in.name() + " changed while being read)" : ""));
        }
    }
    if (!o.unchanged && !out.commit(message, error)) return fail(PatchError::io, message, error);
    return o;
}

}  // namespace

PatchOutcome patch_file(const PatchRequest& request, PatchOutput* output) noexcept {
    try {
        return run(request, output);
    } catch (...) {  // only an allocation can throw here
        if (output != nullptr) output->discard();
        return no_memory_outcome();
    }
}

PatchOutcome no_memory_outcome() noexcept {
    PatchOutcome o;
    o.error = PatchError::no_memory;
    try {
        o.message = "out of memory";
    } catch (...) {
    }
    return o;
}

}  // namespace vortlin
