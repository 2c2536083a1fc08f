// RX_RSYNC32_MD4: the block signature of a string: its rolling checksum as
// 8 hexadecimal digits, then its MD4 digest as 32 upper-case digits.
#include "core/hex.h"
#include "core/md4.h"
#include "core/rollsum.h"
#include "platform/memory.h"
#include "rexx/frame.h"
#include "rexx/text_fields.h"

using namespace vortlin::rexx;

namespace {
constexpr std::size_t kSignatureText = 40;
}

/* RX_RSYNC32_MD4(block) */
RxReturn APIENTRY RX_RSYNC32_MD4(PCSZ, RxCount argc, PRXSTRING argv, PCSZ, PRXSTRING retstr) {
    if (argc != 1) return kBadCall;
    const ArgView block = arg_view(argv, 0);
    vortlin::HeapPtr<char> text = vortlin::try_alloc_array<char>(kSignatureText);
    if (!text) return kNoMemory;

    const vortlin::Rollsum sum = vortlin::rollsum_compute(block.data, block.size);
    const vortlin::Md4Digest digest = vortlin::md4(block.data, block.size);
    char digest_text[32];
    vortlin::hex_encode(digest.data(), digest.size(), digest_text, /*upper=*/true);

    // hexadecimal 8, character 32: exactly the 40 positions, cannot fail.
    vortlin::fields::FieldWriter(text.get(), kSignatureText)
        .hex(static_cast<std::int32_t>(sum.value()), 8)
        .chars(digest_text, sizeof digest_text, 32);
    if (!COPYRESULT(text.get(), text_length(text.get(), kSignatureText), retstr)) return kNoMemory;
    return kOk;
}
