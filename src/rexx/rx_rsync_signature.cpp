// RX_RSYNC_SIGNATURE: the signature list of a file, the same bytes as
// `vortlin signature` writes, by the same routine (the core's sign_file).
// The file is read as a stream with bounded memory. Without an output file
// the list is the result, and only it, 132 + 20 bytes a block, is held; with
// one, the list is written as the tool writes it: to a temporary file that
// takes the name only when complete, never over an input, and over an
// existing file only when forced.
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/sign_file.h"
#include "core/signature_format.h"
#include "core/signature_writer.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "platform/quiet_sigpipe.h"
#include "rexx/frame.h"

using namespace vortlin::rexx;

namespace {

// A block size as REXX writes a whole number: blanks around it, an
// optional plus sign, digits with an optional fraction of zeros, an
// optional exponent ("64", " +64 ", "64.0", "6.4E1", "1e2"). Returns
// nothing for anything that is not a whole number from 1 to 9,999,999.
std::optional<std::uint32_t> block_size_of(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::string digits;  // the mantissa's digits, the point dropped
    long shift = 0;      // the value is digits * 10^shift
    bool point = false, any = false;
    std::size_t i = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            digits += c;
            any = true;
            if (point) --shift;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!any) return std::nullopt;
    if (i < s.size()) {
        if (s[i] != 'e' && s[i] != 'E') return std::nullopt;
        ++i;
        bool negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
        if (i == s.size()) return std::nullopt;
        long e = 0;
        for (; i < s.size(); ++i) {
            if (s[i] < '0' || s[i] > '9' || e > 1000) return std::nullopt;
            e = e * 10 + (s[i] - '0');
        }
        shift += negative ? -e : e;
    }
    // Drop the fraction: it must be all zeros.
    while (shift < 0) {
        if (digits.empty()) break;
        if (digits.back() != '0') return std::nullopt;
        digits.pop_back();
        ++shift;
    }
    digits.erase(0, digits.find_first_not_of('0'));
    if (digits.empty()) return std::nullopt;  // zero
    if (static_cast<long>(digits.size()) + shift > 7) return std::nullopt;
    digits.append(static_cast<std::size_t>(shift), '0');
    const unsigned long v = std::stoul(digits);
    return static_cast<std::uint32_t>(v);
}

// The longest list returned: the most a REXX string can be trusted to
// hold (Regina fails on longer ones), and the entries that fit in it.
constexpr std::uint64_t kMaxList = 2'147'483'647;
constexpr std::uint64_t kMaxEntries = (kMaxList - vortlin::siglist::kHeaderSize) / vortlin::siglist::kEntrySize;

// The smallest block size whose list of `bytes` bytes of file fits kMaxList.
std::uint64_t block_size_to_fit(std::uint64_t bytes) { return bytes / kMaxEntries + (bytes % kMaxEntries != 0); }

// Appends to the list; refuses to take it past kMaxList.
class ListSink final : public vortlin::OutputSink {
public:
    explicit ListSink(std::vector<std::uint8_t>& list) : list_(list) {}
    bool write(const std::uint8_t* data, std::size_t len) override {
        if (len > kMaxList - list_.size()) {
            over_ = true;
            return false;
        }
        try {
            list_.insert(list_.end(), data, data + len);
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }
    bool over_limit() const { return over_; }

private:
    std::vector<std::uint8_t>& list_;
    bool over_ = false;
};

std::string too_long(std::uint64_t count, std::uint32_t block_size, std::uint64_t smallest, bool at_least) {
    return "ERROR the list of " + std::to_string(count) + (at_least ? " or more" : "") + " blocks of " +
           std::to_string(block_size) + " bytes would pass " + std::to_string(kMaxList) +
           " bytes; use a block size of " + (at_least ? "at least " : "") + std::to_string(smallest);
}

// The list held in memory, as the function's result.
class ListOutput final : public vortlin::SignatureOutput {
public:
    explicit ListOutput(std::vector<std::uint8_t>& list) : list_(list), sink_(list) {}
    bool open(const vortlin::platform::FileIdentity&, std::string&) override { return true; }
    // The list's size is known ahead: refused before reading when too long,
    // otherwise one allocation. A count beyond nine digits is left for the
    // writer to refuse.
    bool expect(std::uint64_t old_size, std::uint32_t block_size, std::string& message) override {
        const std::uint64_t count = vortlin::signature_count(old_size, block_size);
        if (count > kMaxEntries) {
            message = too_long(count, block_size, block_size_to_fit(old_size), false);
            return false;
        }
        list_.reserve(static_cast<std::size_t>(vortlin::siglist::kHeaderSize + vortlin::siglist::kEntrySize * count));
        return true;
    }
    vortlin::OutputSink& sink() override { return sink_; }
    bool streaming() const override { return false; }
    bool fill_header(const std::uint8_t* header, std::size_t len, std::string&) override {
        std::memcpy(list_.data(), header, len);  // the blanks written first
        return true;
    }
    bool commit(std::string&) override { return true; }
    void discard() noexcept override {}
    std::string name() const override { return "the signature list"; }
    bool over_limit() const { return sink_.over_limit(); }

private:
    std::vector<std::uint8_t>& list_;
    ListSink sink_;
};

// The list written to a file through OutputFile::open_replacing, whose
// writes stay within the file-size limit.
class FileOutput final : public vortlin::SignatureOutput, private vortlin::OutputSink {
public:
    FileOutput(std::string name, bool force) : name_(std::move(name)), force_(force) {}
    bool open(const vortlin::platform::FileIdentity& old, std::string& message) override {
        vortlin::OutputOptions options;
        options.replace_existing = force_;
        options.refuse = &old;
        options.refuse_count = 1;
        const int rc = file_.open_replacing(name_, options);
        switch (rc) {
        case 0: return true;
        case vortlin::kOutputIsInput:
            message = name_ + ": is also an input of this command; give another output name";
            break;
        case EEXIST: message = name_ + ": already exists; use force 1 to replace it"; break;
        case ENXIO:
            message = name_ + ": " + vortlin::platform::error_text(rc) + " (a FIFO that no program is reading?)";
            break;
        default: message = name_ + ": " + vortlin::file_error_text(rc); break;
        }
        return false;
    }
    vortlin::OutputSink& sink() override { return *this; }
    bool streaming() const override { return file_.in_place(); }
    bool fill_header(const std::uint8_t* header, std::size_t len, std::string& message) override {
        const int e = file_.patch(0, header, len);
        if (e == 0) return true;
        message = name_ + ": " + vortlin::platform::error_text(e);
        return false;
    }
    bool commit(std::string& message) override {
        const int rc = file_.commit();
        if (rc == 0) return true;
        file_.close();
        message = name_ + ": " + vortlin::platform::error_text(rc);
        return false;
    }
    void discard() noexcept override {
        file_.discard();
        file_.close();
    }
    std::string name() const override { return name_; }

private:
    bool write(const std::uint8_t* data, std::size_t len) override {
        errno_ = file_.write(data, len);
        return errno_ == 0;
    }
    std::string error_text() const override { return vortlin::platform::error_text(errno_); }

    std::string name_;
    bool force_;
    vortlin::OutputFile file_;
    int errno_ = 0;
};

// Signs the file into `output`: the empty string, or the error text.
std::string sign(const std::string& path, std::uint32_t block_size, vortlin::SignatureOutput& output,
                 vortlin::SignFileOutcome& o) {
    vortlin::SignFileRequest rq;
    rq.old_path = path;
    rq.block_size = block_size;
    o = vortlin::sign_file(rq, output);
    if (o.ok()) return {};
    switch (o.error) {
    case vortlin::SignFileError::no_memory: return "ERROR not enough memory for the signature list";
    case vortlin::SignFileError::refused: return o.message;  // too_long's text
    default: return "ERROR " + o.message;
    }
}

// The list of the named file into `list`: the empty string, or the error text.
std::string list_of(const std::string& path, std::uint32_t block_size, std::vector<std::uint8_t>& list) {
    ListOutput out(list);
    vortlin::SignFileOutcome o;
    std::string error = sign(path, block_size, out, o);
    if (o.error == vortlin::SignFileError::write_error) {
        // Read to its end, the list passed kMaxList, or memory ran out.
        if (out.over_limit())
            return too_long(vortlin::signature_count(o.bytes_read, o.block_size), o.block_size,
                            block_size_to_fit(o.bytes_read), true);
        return "ERROR not enough memory for the signature list";
    }
    return error;
}

// The list of the named file written to `sig_path`: "OK count blocksize",
// or the error text.
std::string list_to_file(const std::string& path, std::uint32_t block_size, const std::string& sig_path, bool force) {
    // A list that is a pipe whose reader went away fails with EPIPE; the
    // signal never reaches the host.
    const vortlin::QuietSigpipe quiet;
    FileOutput out(sig_path, force);
    vortlin::SignFileOutcome o;
    std::string error = sign(path, block_size, out, o);
    if (!error.empty()) return error;
    return "OK " + std::to_string(o.count) + " " + std::to_string(o.block_size);
}

// The result of RX_RSYNC_SIGNATURE: the empty string with `list` filled,
// or a text.
std::string signature(RxCount argc, PRXSTRING argv, std::vector<std::uint8_t>& list) {
    if (argc < 1 || argc > 4) return "ERROR must specify 1 to 4 arguments";
    // Names are read as the interpreter's stream functions read them.
    const std::string path = vortlin::platform::ansi_to_utf8(file_name(arg_view(argv, 0)));
    if (path.empty()) return "ERROR file not specified";
    // An omitted or blank block size is the default.
    std::uint32_t block_size = 0;
    if (argc >= 2) {
        const ArgView b = arg_view(argv, 1);
        if (!file_name(b).empty()) {
            const std::optional<std::uint32_t> v = block_size_of(std::string_view(b.chars(), b.size));
            if (!v) return "ERROR bad block size: '" + std::string(b.chars(), b.size) + "' (a whole number from 1 to 9999999)";
            block_size = *v;
        }
    }
    const std::string sig_path =
        vortlin::platform::ansi_to_utf8(argc >= 3 ? file_name(arg_view(argv, 2)) : std::string_view());
    bool force = false;
    if (argc == 4) {
        const std::string_view f = file_name(arg_view(argv, 3));
        if (f == "1")
            force = true;
        else if (!f.empty() && f != "0")
            return "ERROR bad force: '" + std::string(f) + "' (1 replaces an existing file, 0 or blank does not)";
    }
    if (sig_path.empty()) {
        return list_of(path, block_size, list);
    }
    return list_to_file(path, block_size, sig_path, force);
}

}  // namespace

/* RX_RSYNC_SIGNATURE(file [, blocksize [, sigfile [, force]]]) */
RxReturn APIENTRY RX_RSYNC_SIGNATURE(PCSZ, RxCount argc, PRXSTRING argv, PCSZ, PRXSTRING retstr) {
    try {
        std::vector<std::uint8_t> list;
        // A text quotes names back as the script gave them.
        const std::string text = vortlin::platform::utf8_to_ansi(signature(argc, argv, list));
        // A list is bytes, not text: its full length, trailing blanks and all.
        const bool copied = text.empty()
                                ? COPYRESULT(reinterpret_cast<const char*>(list.data()), list.size(), retstr)
                                : COPYRESULT(text.data(), text.size(), retstr);
        return copied ? kOk : kNoMemory;
    } catch (...) {  // only an allocation can fail here
        static constexpr char kNoMemoryText[] = "ERROR not enough memory for the signature list";
        if (!COPYRESULT(kNoMemoryText, sizeof kNoMemoryText - 1, retstr)) return kNoMemory;
        return kOk;
    }
}
