// Signature list writer: header, entries, and the streaming loop.
#include "core/signature_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/md4.h"
#include "core/md4_multi.h"
#include "core/rollsum.h"
#include "core/signature_format.h"
#include "platform/memory.h"

namespace vortlin {

namespace {

// Turns a byte stream into a signature list: a 132-byte header, then a 20-byte entry for each
// block, made of a 4-byte rolling checksum and a 16-byte MD4. The streaming calls all end in one
// loop, which fills a buffer with whole blocks, hashes them in groups and hands the entries to the
// sink. Whole blocks inside a hole skip reading and hashing by reusing one prepared entry. The
// header needs the entry count, so it goes out first when the size is known, after the gathered
// entries are complete when it is not, or is left to the caller.
constexpr std::size_t kChunkTarget = 1 << 20;  // bytes read per step, rounded to whole blocks

// Right-justifies `value` in the `width` bytes at `out` (already blanks).
void put_decimal(std::uint8_t* out, std::size_t width, std::uint64_t value) {
    std::size_t i = width;
    // Digits are laid from the right, and the body runs once even for 0, which gives "0". With
    // width 7, 2048 fills the last four bytes and leaves three blanks. A value too wide would lose
    // its leading digits, so signature_header checks the ranges first.
    do {
        out[--i] = static_cast<std::uint8_t>('0' + value % 10);
        value /= 10;
    } while (value != 0 && i != 0);
}

void put_be32(std::uint8_t* out, std::uint32_t v) {
    out[0] = static_cast<std::uint8_t>(v >> 24);
    out[1] = static_cast<std::uint8_t>(v >> 16);
    out[2] = static_cast<std::uint8_t>(v >> 8);
    out[3] = static_cast<std::uint8_t>(v);
}

std::string block_size_message(std::uint64_t block_size) {
    return "block size " + std::to_string(block_size) + " is outside 1 to " +
           std::to_string(siglist::kMaxBlockSize);
}

std::string count_message(std::uint64_t count, std::uint32_t block_size) {
    return std::to_string(count) + " blocks of " + std::to_string(block_size) +
           " bytes exceed the list's limit of " + std::to_string(siglist::kMaxCount) +
           " entries; use a larger block size";
}

}  // namespace

std::uint64_t signature_count(std::uint64_t file_size, std::uint32_t block_size) {
    // The remainder is tested apart instead of adding block_size - 1 first, a sum that could wrap
    // near the top of 64 bits. 5,000 bytes in blocks of 2,048 give 2 + 1 = 3.
    return file_size / block_size + (file_size % block_size != 0 ? 1 : 0);
}

std::uint32_t default_block_size(std::uint64_t file_size) {
    std::uint64_t root = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(file_size)));
    while (root * root < file_size) ++root;  // ceil, whatever the rounding of sqrt
    while (root != 0 && (root - 1) * (root - 1) >= file_size) --root;
    // 10,000,000 bytes have a rounded-up root of 3,163, which becomes 3,200 here; 10,000 bytes
    // give 100, then 128, which the clamp below lifts to 256.
    std::uint64_t b = (root + 63) / 64 * 64;
    b = std::clamp<std::uint64_t>(b, 256, 1 << 20);
    // Keep the count within nine digits: b >= ceil(file_size / kMaxCount).
    const std::uint64_t max_count = static_cast<std::uint64_t>(siglist::kMaxCount);
    // This matters only above about 1.05e15 bytes, where blocks of 1 MiB no longer suffice. For
    // 2,000,000,000,000,000 bytes it gives 2,000,001, so the result need not be a multiple of 64.
    b = std::max<std::uint64_t>(b, file_size / max_count + (file_size % max_count != 0 ? 1 : 0));
    // The cap wins over the count limit: past 9,999,999 times 999,999,999 bytes the count is too
    // large, and signature_header refuses it.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(b, siglist::kMaxBlockSize));
}

bool signature_header(std::uint32_t block_size, std::uint64_t count, std::uint8_t out[132]) {
    if (block_size == 0 || block_size > siglist::kMaxBlockSize ||
        count > static_cast<std::uint64_t>(siglist::kMaxCount))
        return false;
    // The fields below rely on this fill: put_decimal writes only digits, and the texts are copied
    // without their ending NUL, so the places they leave over stay blank.
    std::memset(out, ' ', siglist::kHeaderSize);
    std::memcpy(out, kSignatureText1, sizeof kSignatureText1 - 1);
    // Offset 97 is byte 98 of the layout, which counts from 1, right after the nine-byte count.
    std::memcpy(out + 97, kSignatureText2, sizeof kSignatureText2 - 1);
    put_decimal(out + siglist::kBlockSizeOffset, siglist::kBlockSizeWidth, block_size);
    put_decimal(out + siglist::kCountOffset, siglist::kCountWidth, count);
    return true;
}

static_assert(sizeof kSignatureText1 - 1 <= 80 && sizeof kSignatureText2 - 1 <= 32);

void signature_entry(const std::uint8_t* block, std::size_t len, std::uint8_t out[20]) {
    put_be32(out, rollsum_compute(block, len).value());
    const Md4Digest d = md4(block, len);
    std::memcpy(out + 4, d.data(), d.size());
}

void signature_entries(const std::uint8_t* data, std::size_t len, std::uint32_t block_size,
                       std::uint8_t* out) {
    // Whole blocks in groups, their digests several at a time; then the
    // short last block, if any.
    constexpr std::size_t kGroup = 64;
    const std::size_t whole = len / block_size;
    const std::uint8_t* ptrs[kGroup];
    Md4Digest digests[kGroup];
    for (std::size_t k = 0; k < whole; k += kGroup) {
        // With 150 whole blocks the groups are 64, 64 and 22, so the two arrays on the stack never
        // need more than 64 places.
        const std::size_t n = std::min(kGroup, whole - k);
        for (std::size_t i = 0; i < n; ++i) ptrs[i] = data + (k + i) * block_size;
        md4_many(ptrs, block_size, n, digests);
        for (std::size_t i = 0; i < n; ++i, out += siglist::kEntrySize) {
            put_be32(out, rollsum_compute(ptrs[i], block_size).value());
            std::memcpy(out + 4, digests[i].data(), digests[i].size());
        }
    }
    // The loop above has moved out past the entries of the whole blocks, so it already points at
    // the place of the short one.
    if (len % block_size != 0) signature_entry(data + whole * block_size, len % block_size, out);
}

namespace {

// How the header is handled: written first (the size is known), written
// after the entries gathered in memory, or left to the caller.
enum class HeaderMode { first, gathered, none };

// Each failure sets the cause in r and returns at once; r.ok turns true only at the very end.
// Output already handed to the sink is not taken back here.
SignatureResult sign_stream(ByteStream& in, std::optional<std::uint64_t> known_size, std::uint32_t block_size,
                            OutputSink& out, HeaderMode mode) noexcept {
    SignatureResult r;
    try {
        // Must come before the divisions by block_size below, which zero would break.
        if (block_size == 0 || block_size > siglist::kMaxBlockSize) {
            r.error = SignatureError::bad_block_size;
            r.message = block_size_message(block_size);
            return r;
        }
        std::uint8_t header[siglist::kHeaderSize];
        if (known_size) {
            // The count comes from the announced size and is written before anything is read, so
            // the loop has to confirm that size: more or fewer bytes is an error.
            const std::uint64_t n = signature_count(*known_size, block_size);
            if (!signature_header(block_size, n, header)) {
                r.error = SignatureError::too_many_blocks;
                r.message = count_message(n, block_size);
                return r;
            }
            if (!out.write(header, sizeof header)) {
                r.error = SignatureError::write_error;
                r.message = "cannot write the signature list: " + out.error_text();
                return r;
            }
        }

        // Blocks of 2,048 give 512 to a chunk; blocks of 3,000,000 give 0, raised to 1. As a chunk
        // is a whole number of blocks, a full one ends on a block boundary.
        const std::size_t chunk_blocks = std::max<std::size_t>(1, kChunkTarget / block_size);
        const std::size_t chunk = chunk_blocks * block_size;
        HeapPtr<std::uint8_t> buf = try_alloc_array<std::uint8_t>(chunk);
        HeapPtr<std::uint8_t> entries = try_alloc_array<std::uint8_t>(chunk_blocks * siglist::kEntrySize);
        if (!buf || !entries) {
            r.error = SignatureError::no_memory;
            r.message = "out of memory";
            return r;
        }
        std::vector<std::uint8_t> gathered;  // entries of a stream of unknown size
        // On a failed write r is already filled in, so callers just return it. Growing the
        // gathered list can throw, which the handler at the bottom turns into no_memory.
        const auto emit = [&](const std::uint8_t* list, std::size_t bytes) {
            if (mode == HeaderMode::gathered) {
                gathered.insert(gathered.end(), list, list + bytes);
                return true;
            }
            if (out.write(list, bytes)) return true;
            r.error = SignatureError::write_error;
            r.message = "cannot write the signature list: " + out.error_text();
            return false;
        };
        // The entry of a whole block of zeros, made at the first one met in
        // a hole, and up to chunk_blocks copies of it.
        std::size_t zero_entries = 0;

        for (bool end = false; !end;) {
            std::size_t got = 0;
            // At a block's start in a hole: each whole block of it has the
            // entry of a block of zeros, nothing read and nothing hashed;
            // the zeros of a block the hole ends in start the chunk.
            const std::uint64_t skip_max = known_size ? *known_size - std::min(*known_size, r.bytes_read) : UINT64_MAX;
            // With a known size the skip is limited to the bytes still expected; anything beyond
            // them is left to the reads below, where the growth test catches it.
            if (const std::uint64_t z = in.skip_zeros(skip_max); z != 0) {
                std::uint64_t whole = z / block_size;
                if (whole != 0 && zero_entries == 0) {
                    // The buffer holds nothing at this point in the loop, so it can serve as the
                    // block of zeros.
                    std::memset(buf.get(), 0, block_size);
                    signature_entry(buf.get(), block_size, entries.get());
                    for (zero_entries = 1; zero_entries < chunk_blocks; ++zero_entries)
                        std::memcpy(entries.get() + zero_entries * siglist::kEntrySize, entries.get(),
                                    siglist::kEntrySize);
                }
                // With blocks of 4,096, a hole of 10,000 bytes gives 2 whole blocks, counted here
                // as 8,192 bytes; the other 1,808 zeros open the chunk and are counted with it
                // later.
                r.bytes_read += whole * block_size;
                r.count += whole;
                // A long hole goes out in batches, as there are at most chunk_blocks copies of the
                // entry.
                while (whole != 0) {
                    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(whole, zero_entries));
                    if (!emit(entries.get(), n * siglist::kEntrySize)) return r;
                    whole -= n;
                }
                got = static_cast<std::size_t>(z % block_size);
                std::memset(buf.get(), 0, got);
            }
            // A read may return less than asked. Hashing such a piece as it stands would put a
            // short block in the middle of the list and shift every block after it.
            while (got < chunk) {  // fill the chunk, or reach the end
                long n = in.read(buf.get() + got, chunk - got);
                if (n < 0) {
                    r.error = SignatureError::read_error;
                    r.message = "cannot read the old file: " + in.error_text();
                    return r;
                }
                if (n == 0) {
                    end = true;
                    break;
                }
                got += static_cast<std::size_t>(n);
            }
            // Reached when the stream ends exactly on a block boundary, and for an empty stream,
            // which gets no entries.
            if (got == 0) break;
            r.bytes_read += got;
            // Tested before the chunk is hashed, so no entry is written for a chunk that runs past
            // the announced size.
            if (known_size && r.bytes_read > *known_size) {
                r.error = SignatureError::changed;
                r.message = "the old file changed while being read (it grew)";
                return r;
            }
            const std::size_t blocks = static_cast<std::size_t>(signature_count(got, block_size));
            const std::size_t bytes = blocks * siglist::kEntrySize;
            signature_entries(buf.get(), got, block_size, entries.get());
            zero_entries = 0;  // the copies are overwritten
            if (!emit(entries.get(), bytes)) return r;
            r.count += blocks;
        }

        // Without a known size, the header can be built only now, from the final count. In mode
        // none it is then dropped, and the call serves just to test the count limit.
        if (known_size) {
            if (r.bytes_read != *known_size) {
                r.error = SignatureError::changed;
                r.message = "the old file changed while being read (it shrank)";
                return r;
            }
        } else if (!signature_header(block_size, r.count, header)) {
            r.error = SignatureError::too_many_blocks;
            r.message = count_message(r.count, block_size);
            return r;
        } else if (mode == HeaderMode::gathered) {
            if (!out.write(header, sizeof header) || !out.write(gathered.data(), gathered.size())) {
                r.error = SignatureError::write_error;
                r.message = "cannot write the signature list: " + out.error_text();
                return r;
            }
        }
        r.ok = true;
        r.error = SignatureError::none;
        return r;
    } catch (const std::exception&) {
        // Nothing may leave a noexcept function, so every std::exception from the block above is
        // reported as lack of memory.
        r.ok = false;
        r.error = SignatureError::no_memory;
        r.message = "out of memory";
        return r;
    }
}

}  // namespace

SignatureResult write_signature(ByteStream& in, std::optional<std::uint64_t> known_size,
                                std::uint32_t block_size, OutputSink& out) noexcept {
    return sign_stream(in, known_size, block_size, out, known_size ? HeaderMode::first : HeaderMode::gathered);
}

SignatureResult write_signature_entries(ByteStream& in, std::uint32_t block_size, OutputSink& out) noexcept {
    return sign_stream(in, std::nullopt, block_size, out, HeaderMode::none);
}

bool signature_list(const std::uint8_t* data, std::size_t len, std::uint32_t block_size,
                    std::vector<std::uint8_t>& out, std::string* message) {
    out.clear();
    SpanStream in(data, len);
    VectorSink sink(out);
    // Passing len as the known size puts the header first and avoids gathering a second copy of
    // the entries.
    SignatureResult r = write_signature(in, len, block_size, sink);
    if (!r.ok) {
        // A failure can come after the header or some entries were written; the caller gets an
        // empty list, not a part of one.
        out.clear();
        if (message) *message = r.message;
    }
    return r.ok;
}

}  // namespace vortlin
