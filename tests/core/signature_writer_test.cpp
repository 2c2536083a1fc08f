// Signature list writer: header bytes, entries, streaming over chunk
// boundaries, the default block size and the failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hex.h"
#include "core/md4.h"
#include "core/rollsum.h"
#include "core/signature_writer.h"

namespace vortlin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Repeatable bytes from a linear congruential generator whose 32-bit state wraps on overflow. The
// same size and seed give the same data on every platform.
Bytes pattern(std::size_t n, std::uint32_t seed) {
    Bytes out(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat after short periods.
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

std::string text(const std::uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// The header is 80 bytes of text, a blank, 7 digits of block size, 9 of count, 32 bytes of text
// and 3 blanks, 132 in all. Numbers are right-aligned, and at their largest they fill both fields
// with no gap, giving sixteen nines in a row. One step beyond either limit is refused, as is a
// block size of 0.
TEST(SignatureWriter, HeaderBytes) {
    std::uint8_t h[132];
    ASSERT_TRUE(signature_header(1024, 3, h));
    const std::string expected = std::string(kSignatureText1) + std::string(80 - 62, ' ') + " " + "   1024" +
                                 "        3" + std::string(kSignatureText2) + std::string(32 - 29, ' ') + "   ";
    ASSERT_EQ(expected.size(), 132u);
    EXPECT_EQ(text(h, 132), expected);

    ASSERT_TRUE(signature_header(9'999'999, 999'999'999, h));
    EXPECT_EQ(text(h + 81, 16), "9999999999999999");
    ASSERT_TRUE(signature_header(1, 0, h));
    EXPECT_EQ(text(h + 81, 16), "      1        0");

    EXPECT_FALSE(signature_header(0, 1, h));
    EXPECT_FALSE(signature_header(10'000'000, 1, h));
    EXPECT_FALSE(signature_header(1, 1'000'000'000, h));
}

// An entry is the 4-byte checksum, high byte first, and the 16-byte MD4. For "abc" the byte sum is
// 294 (0x0126) and the sum of the running sums 97 + 195 + 294 is 586 (0x024A), hence 024a0126.
TEST(SignatureWriter, EntryIsRollingChecksumThenMd4) {
    struct Case { std::string block, hex; };
    const Case cases[] = {
        {"", "00000000" "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"abc", "024a0126" "a448017aaf21d8525fc10ae87aa6729d"},
        {std::string(1, '\x01'), "00010001" + hex_string(md4("\x01", 1).data(), 16)},
    };
    for (const Case& c : cases) {
        std::uint8_t e[20];
        signature_entry(reinterpret_cast<const std::uint8_t*>(c.block.data()), c.block.size(), e);
        EXPECT_EQ(hex_string(e, 20), c.hex) << '"' << c.block << '"';
    }
}

// Checks a whole list against its definition, block by block.
void expect_list(const Bytes& list, const Bytes& data, std::uint32_t b) {
    // Rounds up without adding to the size first: 1025 bytes in blocks of 1024 give 1 + 1 = 2
    // entries, and no data gives none.
    const std::size_t n = data.size() / b + (data.size() % b != 0);
    ASSERT_EQ(list.size(), 132 + 20 * n);
    std::uint8_t h[132];
    ASSERT_TRUE(signature_header(b, n, h));
    ASSERT_EQ(Bytes(list.begin(), list.begin() + 132), Bytes(h, h + 132));
    for (std::size_t k = 0; k < n; ++k) {
        // The last block may be short: for 1025 bytes, block 1 starts at 1024 and has length 1.
        const std::size_t pos = k * b, len = std::min<std::size_t>(b, data.size() - pos);
        std::uint8_t e[20];
        signature_entry(data.data() + pos, len, e);
        ASSERT_EQ(Bytes(list.begin() + static_cast<long>(132 + 20 * k), list.begin() + static_cast<long>(152 + 20 * k)),
                  Bytes(e, e + 20))
            << "entry " << k + 1 << " of " << n << ", size " << data.size() << ", block " << b;
    }
}

// Hands out at most 777 bytes per read.
class RaggedStream final : public ByteStream {
public:
    // Keeps a reference to the bytes, so the vector must outlive the stream.
    explicit RaggedStream(const Bytes& d) : d_(d) {}
    long read(std::uint8_t* buf, std::size_t cap) override {
        // At the end of the data the remaining size makes this 0, which tells the reader that the
        // stream is finished. Most block sizes tested are no multiple of 777, so blocks straddle
        // reads.
        std::size_t n = std::min<std::size_t>({cap, 777, d_.size() - pos_});
        std::copy_n(d_.begin() + static_cast<long>(pos_), n, buf);
        pos_ += n;
        return static_cast<long>(n);
    }

private:
    const Bytes& d_;
    std::size_t pos_ = 0;
};

TEST(SignatureWriter, ListsOfEverySizeAndStreaming) {
    struct Case { std::size_t size; std::uint32_t block; };
    const Case cases[] = {
        {0, 1024}, {1, 1024}, {1023, 1024}, {1024, 1024}, {1025, 1024}, {4096, 1024},
        {10, 1}, {100, 7}, {2'500'001, 1000},      // several 1 MiB chunks, a short last block
        {4'500'000, 2'000'000},                     // blocks larger than the chunk target
        {3'000'000, 1 << 20},                       // exactly one block per chunk
    };
    for (const Case& c : cases) {
        const Bytes data = pattern(c.size, static_cast<std::uint32_t>(c.size));
        Bytes list;
        std::string message;
        // This list, made from memory in one go, is checked against the definition and then serves
        // as the reference for both streamed ones.
        ASSERT_TRUE(signature_list(data.data(), data.size(), c.block, list, &message)) << message;
        expect_list(list, data, c.block);

        // Size unknown up front, data in ragged pieces: the same bytes.
        RaggedStream in(data);
        Bytes list2;
        VectorSink sink(list2);
        SignatureResult r = write_signature(in, std::nullopt, c.block, sink);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.bytes_read, data.size());
        EXPECT_EQ(list2, list) << c.size << " / " << c.block;

        // Entries alone, the header filled in afterwards: the same bytes.
        RaggedStream in3(data);
        // Reserves the header's 132 bytes, because the block count is known just after the last
        // entry is written. The sink appends behind them.
        Bytes list3(132, ' ');
        VectorSink sink3(list3);
        r = write_signature_entries(in3, c.block, sink3);
        ASSERT_TRUE(r.ok) << r.message;
        ASSERT_TRUE(signature_header(c.block, r.count, list3.data()));
        EXPECT_EQ(list3, list) << c.size << " / " << c.block;
    }
}

// The expected sizes fit the square root rounded up to a multiple of 64, held between 256 and
// 2^20: 65537 has a root just above 256 and gives 320. For 2^50 bytes the count decides: blocks of
// 1,125,899 would need 1,000,000,806 entries, while 1,125,900 needs 999,999,918 and so fits in
// nine digits.
TEST(SignatureWriter, DefaultBlockSize) {
    struct Case { std::uint64_t size; std::uint32_t block; };
    const Case cases[] = {
        {0, 256}, {1, 256}, {65536, 256}, {65537, 320}, {1'000'000, 1024},
        {1'000'000'000'000ull, 1'000'000}, {1ull << 40, 1 << 20}, {(1ull << 40) + 1, 1 << 20},
        {1ull << 50, 1'125'900},  // the count limit takes over from the upper bound
    };
    for (const Case& c : cases) {
        EXPECT_EQ(default_block_size(c.size), c.block) << c.size;
        EXPECT_LE(signature_count(c.size, default_block_size(c.size)), 999'999'999u);
    }
}

TEST(SignatureWriter, Failures) {
    const Bytes data = pattern(5000, 1);
    Bytes list;
    std::string message;
    EXPECT_FALSE(signature_list(data.data(), data.size(), 0, list, &message));
    EXPECT_NE(message.find("block size 0 is outside 1 to 9999999"), std::string::npos) << message;
    EXPECT_FALSE(signature_list(data.data(), data.size(), 10'000'000, list, &message));

    // A stream longer or shorter than the size announced.
    for (std::uint64_t announced : {4999ull, 5001ull, 0ull}) {
        // With blocks of 100, both 4999 and 5000 bytes make 50 entries, so the block count alone
        // would not reveal the difference; the bytes read have to be compared with the size
        // announced.
        SpanStream in(data.data(), data.size());
        Bytes out;
        VectorSink sink(out);
        SignatureResult r = write_signature(in, announced, 100, sink);
        EXPECT_FALSE(r.ok) << announced;
        EXPECT_EQ(r.error, SignatureError::changed);
        EXPECT_NE(r.message.find("changed while being read"), std::string::npos) << r.message;
    }

    // More blocks than the nine-digit count holds, known up front.
    {
        // The stream is empty, so this error can come just from the announced size: 1,000,000,000
        // blocks of one byte, one more than the count field holds. The check must precede the
        // header, as the sink has to stay empty.
        SpanStream in(nullptr, 0);
        Bytes out;
        VectorSink sink(out);
        SignatureResult r = write_signature(in, 1'000'000'000ull, 1, sink);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.message.find("use a larger block size"), std::string::npos) << r.message;
        EXPECT_TRUE(out.empty());
    }

    // A sink that refuses.
    {
        SpanStream in(data.data(), data.size());
        Bytes out;
        // The full list needs 132 + 50 * 20 = 1132 bytes, so a limit of 200 lets the header fit
        // but not the entries.
        VectorSink sink(out, 200);
        SignatureResult r = write_signature(in, data.size(), 100, sink);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.message.find("cannot write the signature list"), std::string::npos) << r.message;
    }
}

}  // namespace
}  // namespace vortlin
