// RX_RSYNC_SIGNATURE: the signature list of a file, the same bytes as
// `vortlin signature` writes (header, default block size and entries from
// the core's signature writer). The file is read as a stream with bounded
// memory; only the list itself, 132 + 20 bytes a block, is held.
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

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

// Fills `list` with the file's signature list, or returns the error text.
std::string signature_of(std::string_view name, const std::optional<std::string_view>& size_arg,
                         std::vector<std::uint8_t>& list) {
    const std::string path(name);
    Fd file;
    namespace platform = vortlin::platform;
    if (const int e = platform::open_read(path.c_str(), platform::OpenWait::wait, file.fd); e != 0)
        return "ERROR " + path + ": " + platform::error_text(e);
    platform::FileInfo info;
    if (const int e = platform::describe(file.fd, info); e != 0)
        return "ERROR " + path + ": " + platform::error_text(e);
    if (info.kind == platform::FileKind::directory) return "ERROR " + path + ": is a directory";
    std::optional<std::uint64_t> size;
    if (info.kind == platform::FileKind::regular) size = info.size;

    std::uint32_t block_size;
    if (size_arg) {
        const std::optional<std::uint32_t> b = block_size_of(*size_arg);
        if (!b)
            return "ERROR bad block size: '" + std::string(*size_arg) +
                   "' (a whole number from 1 to 9999999)";
        block_size = *b;
    } else {
        block_size = size ? vortlin::default_block_size(*size) : vortlin::kUnknownSizeBlockSize;
    }

    // The list's size is known ahead for a regular file: one allocation.
    // A count beyond nine digits is left for the writer to refuse.
    if (size && vortlin::signature_count(*size, block_size) <= 999'999'999)
        list.reserve(static_cast<std::size_t>(132 + 20 * vortlin::signature_count(*size, block_size)));
    vortlin::FdStream in(file.fd);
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
