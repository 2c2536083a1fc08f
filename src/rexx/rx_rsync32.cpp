// RX_RSYNC32: the rsync rolling block checksum of a string as text, or,
// given following bytes, the binary series of the window's checksum
// rolled through them.
#include <cstring>

#include "core/rollsum.h"
#include "platform/memory.h"
#include "rexx/frame.h"
#include "rexx/host_api.h"
#include "rexx/text_fields.h"

using namespace vortlin::rexx;

namespace {

constexpr std::size_t kChecksumText = 20;
constexpr char kFieldError[] = "read/write error";

// The checksum as "SSSSSSSS aaaaa bbbbb": s as hexadecimal 8, a and b as
// decimal 5, one blank between.
RxReturn checksum_text(const vortlin::Rollsum& sum, PRXSTRING retstr) {
    vortlin::HeapPtr<char> text = vortlin::try_alloc_array<char>(kChecksumText);
    if (!text) return kNoMemory;
    const bool written = vortlin::fields::FieldWriter(text.get(), kChecksumText)
                             .hex(static_cast<std::int32_t>(sum.value()), 8)
                             .blank(1)
                             .decimal(static_cast<std::int32_t>(sum.a & 0xFFFFu), 5)
                             .blank(1)
                             .decimal(static_cast<std::int32_t>(sum.b & 0xFFFFu), 5)
                             .ok();
    RxReturn rc = kOk;
    std::size_t length = kChecksumText;
    if (!written) {
        std::memcpy(text.get(), kFieldError, sizeof kFieldError - 1);
        length = sizeof kFieldError - 1;
        rc = kFieldWrite;
    }
    if (!COPYRESULT(text.get(), text_length(text.get(), length), retstr) && rc == kOk) rc = kNoMemory;
    return rc;
}

}  // namespace

/* RX_RSYNC32(block [, following]) */
RxReturn APIENTRY RX_RSYNC32(PCSZ, RxCount argc, PRXSTRING argv, PCSZ, PRXSTRING retstr) {
    if (argc < 1 || argc > 2) return kBadCall;
    const ArgView block = arg_view(argv, 0);
    if (argc == 1) return checksum_text(vortlin::rollsum_compute(block.data, block.size), retstr);

    // The series: 4 bytes for the block, then 4 for each following byte,
    // each value least significant byte first. A series longer than the
    // host can take (host_largest_result) is refused before it is made, as
    // a work text that cannot be obtained.
    const ArgView following = arg_view(argv, 1);
    if (following.size > (kReginaLargestResult - 4) / 4 && following.size > (host_largest_result() - 4) / 4)
        return kNoMemory;
    const std::size_t length = 4 + 4 * following.size;
    vortlin::HeapPtr<std::uint8_t> series = vortlin::try_alloc_array<std::uint8_t>(length);
    if (!series) return kNoMemory;
    vortlin::rollsum_series(block.data, block.size, following.data, following.size, series.get());
    // Binary: the series keeps its full length, trailing blanks included.
    if (!COPYRESULT(reinterpret_cast<const char*>(series.get()), length, retstr)) return kNoMemory;
    return kOk;
}
