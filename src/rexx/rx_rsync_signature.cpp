// RX_RSYNC_SIGNATURE: the signature list of a file, the same bytes as
// `vortlin signature` writes (header, default block size and entries from
// the core's signature writer). The file is read as a stream with bounded
// memory; only the list itself, 132 + 20 bytes a block, is held.
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "core/gdiff_apply.h"
#include "core/signature_writer.h"
#include "platform/platform.h"
#include "rexx/frame.h"

using namespace vortlin::rexx;

namespace {

// The file, closed on every path.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) vortlin::platform::close(fd);
    }
};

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
constexpr std::uint64_t kMaxEntries = (kMaxList - 132) / 20;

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

// Fills `list` with the file's signature list, or returns the error text.
std::string signature_of(std::string_view name, const std::optional<std::string_view>& size_arg,
                         std::vector<std::uint8_t>& list) {
    const std::string path(name);
    Fd file;
    vortlin::InputInfo info;
    // A FIFO waits for its writer, until the script is interrupted. A name
    // holding a NUL byte names no file.
    if (const int e = vortlin::open_input(name, info); e != 0) return "ERROR " + path + ": " + vortlin::file_error_text(e);
    file.fd = info.fd;
    // A regular file's size, unless it reports 0 bytes and may hold some
    // all the same (a file of /proc): that one is read to its end. The
    // null device is an empty file.
    std::optional<std::uint64_t> size;
    if (info.size_known) size = info.size;

    std::uint32_t block_size;
    if (size_arg) {
        const std::optional<std::uint32_t> b = block_size_of(*size_arg);
        if (!b)
            return "ERROR bad block size: '" + std::string(*size_arg) +
                   "' (a whole number from 1 to 9999999)";
        block_size = *b;
    } else {
        block_size = info.kind != vortlin::InputKind::stream ? vortlin::default_block_size(info.size)
                                                            : vortlin::kUnknownSizeBlockSize;
    }

    vortlin::FdStream in(file.fd);
    if (size) {
        // The list's size is known ahead: refused before reading when too
        // long, otherwise one allocation. A count beyond nine digits is left
        // for the writer to refuse.
        const std::uint64_t count = vortlin::signature_count(*size, block_size);
        if (count > kMaxEntries) return too_long(count, block_size, block_size_to_fit(*size), false);
        list.reserve(static_cast<std::size_t>(132 + 20 * count));
        vortlin::VectorSink sink(list);
        const vortlin::SignatureResult r = vortlin::write_signature(in, size, block_size, sink);
        if (!r.ok) {
            switch (r.error) {
            case vortlin::SignatureError::read_error:
            case vortlin::SignatureError::changed: return "ERROR " + path + ": " + r.message;
            case vortlin::SignatureError::write_error:
            case vortlin::SignatureError::no_memory: return "ERROR not enough memory for the signature list";
            default: return "ERROR " + r.message;
            }
        }
        return {};
    }
    // Read to its end: the entries go after room for the header, which is
    // filled in once the count is known; the list stops at kMaxList.
    list.assign(132, ' ');
    ListSink sink(list);
    const vortlin::SignatureResult r = vortlin::write_signature_entries(in, block_size, sink);
    if (!r.ok) {
        if (sink.over_limit()) {
            const std::uint64_t read = r.bytes_read;
            return too_long(vortlin::signature_count(read, block_size), block_size, block_size_to_fit(read), true);
        }
        switch (r.error) {
        case vortlin::SignatureError::read_error: return "ERROR " + path + ": " + r.message;
        case vortlin::SignatureError::write_error:
        case vortlin::SignatureError::no_memory: return "ERROR not enough memory for the signature list";
        default: return "ERROR " + r.message;
        }
    }
    vortlin::signature_header(block_size, r.count, list.data());  // r.count <= kMaxEntries: it fits
    return {};
}

}  // namespace

/* RX_RSYNC_SIGNATURE(file [, blocksize]) */
RxReturn APIENTRY RX_RSYNC_SIGNATURE(PCSZ, RxCount argc, PRXSTRING argv, PCSZ, PRXSTRING retstr) {
    try {
        std::string error;
        std::vector<std::uint8_t> list;
        if (argc != 1 && argc != 2) {
            error = "ERROR must specify 1 or 2 arguments";
        } else if (file_name(arg_view(argv, 0)).empty()) {
            error = "ERROR file not specified";
        } else {
            // An omitted or blank block size is the default.
            std::optional<std::string_view> size_arg;
            if (argc == 2) {
                const ArgView b = arg_view(argv, 1);
                if (!file_name(b).empty()) size_arg = std::string_view(b.chars(), b.size);
            }
            error = signature_of(file_name(arg_view(argv, 0)), size_arg, list);
        }
        // A list is bytes, not text: its full length, trailing blanks and all.
        const bool copied = error.empty()
                                ? COPYRESULT(reinterpret_cast<const char*>(list.data()), list.size(), retstr)
                                : COPYRESULT(error.data(), error.size(), retstr);
        return copied ? kOk : kNoMemory;
    } catch (...) {  // only an allocation can fail here
        static constexpr char kNoMemoryText[] = "ERROR not enough memory for the signature list";
        if (!COPYRESULT(kNoMemoryText, sizeof kNoMemoryText - 1, retstr)) return kNoMemory;
        return kOk;
    }
}
