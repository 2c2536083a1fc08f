// RX_ADLER32: the Adler-32 checksum (RFC 1950) of a string as 8 upper-case
// hexadecimal digits (b half, then a half), optionally continuing an
// earlier checksum given as the prior value.
#include <cstring>

#include "core/adler32.h"
#include "rexx/frame.h"
#include "rexx/text_fields.h"

using namespace vortlin::rexx;

namespace {

constexpr std::size_t kAdlerText = 8;

// Reads a prior value into `adler` (b in the high half). The text is cut
// to its first 8 characters or filled with blanks to 8; when it is
// shorter than 8 without its trailing blanks it is aligned to the right
// with zeros in front. Blanks inside read as 0. False when an examined
// character is not hexadecimal.
bool read_prior(const ArgView& prior, std::uint32_t& adler) noexcept {
    char text[kAdlerText];
    std::memset(text, ' ', kAdlerText);
    std::memcpy(text, prior.data, prior.size < kAdlerText ? prior.size : kAdlerText);
    const std::size_t len = text_length(text, kAdlerText);
    if (len < kAdlerText) {
        std::memmove(text + (kAdlerText - len), text, len);
        std::memset(text, '0', kAdlerText - len);
    }
    std::int32_t b = 0, a = 0;
    if (!vortlin::fields::FieldReader({text, kAdlerText}).hex(b, 4).hex(a, 4).ok()) return false;
    // Each field holds four digits, so both halves are in 0..65535.
    adler = (static_cast<std::uint32_t>(b) << 16) | static_cast<std::uint32_t>(a);
    return true;
}

}  // namespace

/* RX_ADLER32(data [, prior]) */
RxReturn APIENTRY RX_ADLER32(PCSZ, RxCount argc, PRXSTRING argv, PCSZ, PRXSTRING retstr) {
    if (argc < 1 || argc > 2) return kBadCall;
    const ArgView data = arg_view(argv, 0);
    std::uint32_t adler = 1;
    if (argc == 2 && !read_prior(arg_view(argv, 1), adler)) return kBadCall;

    // adler32_update reduces each half of the prior value modulo 65521
    // first, so a half of 65521..65535 wraps around.
    adler = vortlin::adler32_update(adler, data.data, data.size);

    char text[kAdlerText];
    vortlin::fields::FieldWriter(text, kAdlerText)
        .hex(static_cast<std::int32_t>(adler >> 16), 4)
        .hex(static_cast<std::int32_t>(adler & 0xFFFFu), 4);
    if (!COPYRESULT(text, text_length(text, kAdlerText), retstr)) return kNoMemory;
    return kOk;
}
