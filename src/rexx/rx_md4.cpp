// RX_MD4: the MD4 digest (RFC 1320) of a string as 32 lower-case
// hexadecimal digits, in RFC 1320's byte order.
#include "core/hex.h"
#include "core/md4.h"
#include "platform/memory.h"
#include "rexx/frame.h"

using namespace vortlin::rexx;

namespace {
constexpr std::size_t kDigestText = 32;
}

/* RX_MD4(string [, ignored...]) */
RxReturn APIENTRY RX_MD4(PCSZ, RxCount argc, PRXSTRING argv, PCSZ, PRXSTRING retstr) {
    if (argc < 1) return kBadCall;
    const ArgView message = arg_view(argv, 0);
    vortlin::HeapPtr<char> text = vortlin::try_alloc_array<char>(kDigestText);
    if (!text) return kNoMemory;
    const vortlin::Md4Digest digest = vortlin::md4(message.data, message.size);
    vortlin::hex_encode(digest.data(), digest.size(), text.get(), /*upper=*/false);
    if (!COPYRESULT(text.get(), text_length(text.get(), kDigestText), retstr)) return kNoMemory;
    return kOk;
}
