// Fixed-width text fields: writing each kind of field, reading hexadecimal
// fields into integers and text items, and failing fields.
#include "rexx/text_fields.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cstdint>
#include <functional>
#include <string>

namespace vortlin::fields {
namespace {

// Writes one layout into a work text of `len` and returns the text, or
// "FAILED" when the write fails.
std::string write(std::size_t len, const std::function<void(FieldWriter&)>& layout) {
    // Filled with '?' so that any byte the writer never touches shows up in the comparison. The
    // short layout case expects "01    ", so its four trailing blanks must come from the writer
    // and not from this fill.
    std::string text(len, '?');
    FieldWriter w(text.data(), len);
    layout(w);
    // One check after the whole layout is enough, because a failed field leaves the writer failed
    // through the rest of the chain.
    return w.ok() ? text : "FAILED";
}

// An expected text of "FAILED" stands for a write that must not succeed, as write() returns it in
// place of the text.
struct WriteCase {
    const char* what;
    std::size_t len;
    std::function<void(FieldWriter&)> layout;
    std::string expected;
};

TEST(TextFieldWrite, FieldsGiveTheirFixedLook) {
    // The explicit length keeps the NUL and the byte after it, where a plain literal would stop at
    // "AB". The lambdas below hold a pointer or reference into this string, so it has to outlive
    // the table.
    const std::string ab_nul_ff("AB\0\xFF", 4);
    const auto* ab = reinterpret_cast<const std::uint8_t*>(ab_nul_ff.data());
    // Hex fields too narrow for the value lose leading digits: 74565 is 0x12345, so width 4 gives
    // "2345". Decimal fields never drop digits: 100000 in width 5 becomes "*****", and the writer
    // still counts as ok. Failure is kept for running past the text, as with 4 + 1 + 4 = 9
    // characters in a length of 8.
    const WriteCase cases[] = {
        {"hex 8 of 1", 8, [](FieldWriter& w) { w.hex(1, 8); }, "00000001"},
        {"hex 8 of -1", 8, [](FieldWriter& w) { w.hex(-1, 8); }, "FFFFFFFF"},
        {"hex 8 of 38600999", 8, [](FieldWriter& w) { w.hex(38600999, 8); }, "024D0127"},
        {"hex 4 drops leading digits", 4, [](FieldWriter& w) { w.hex(74565, 4); }, "2345"},
        {"hex 10 pads with blanks", 10, [](FieldWriter& w) { w.hex(1, 10); }, "  00000001"},
        {"hex 2 of byte 10", 2, [](FieldWriter& w) { w.hex_byte(10, 2); }, "0A"},
        {"hex 2 of byte 255", 2, [](FieldWriter& w) { w.hex_byte(static_cast<std::uint8_t>(-1), 2); }, "FF"},
        {"hex 8 of a text item", 8, [ab](FieldWriter& w) { w.hex(ab, 4, 8); }, "414200FF"},
        {"hex 6 of a text item keeps its last digits", 6, [ab](FieldWriter& w) { w.hex(ab, 4, 6); }, "4200FF"},
        {"decimal 5 of 294", 5, [](FieldWriter& w) { w.decimal(294, 5); }, "  294"},
        {"decimal 5 of 65535", 5, [](FieldWriter& w) { w.decimal(65535, 5); }, "65535"},
        {"decimal 5 of -5", 5, [](FieldWriter& w) { w.decimal(-5, 5); }, "   -5"},
        {"decimal 5 of 0", 5, [](FieldWriter& w) { w.decimal(0, 5); }, "    0"},
        {"decimal 5 of 100000", 5, [](FieldWriter& w) { w.decimal(100000, 5); }, "*****"},
        {"decimal 6 of -12345", 6, [](FieldWriter& w) { w.decimal(-12345, 6); }, "-12345"},
        {"decimal 6 of -123456", 6, [](FieldWriter& w) { w.decimal(-123456, 6); }, "******"},
        {"decimal 11 of INT32_MIN", 11, [](FieldWriter& w) { w.decimal(INT32_MIN, 11); }, "-2147483648"},
        {"character field copies NUL bytes", 4, [&](FieldWriter& w) { w.chars(ab_nul_ff.data(), 4); }, ab_nul_ff},
        {"wider character field", 6, [](FieldWriter& w) { w.chars("ab", 2, 6); }, "    ab"},
        {"narrower character field", 2, [](FieldWriter& w) { w.chars("abcd", 4, 2); }, "ab"},
        {"checksum layout", 20,
         [](FieldWriter& w) { w.hex(0x024A0126, 8).blank(1).decimal(294, 5).blank(1).decimal(586, 5); },
         "024A0126   294   586"},
        {"literal then decimal", 12, [](FieldWriter& w) { w.literal("OK ").decimal(42, 3); }, "OK  42      "},
        {"short layout leaves blanks", 6, [](FieldWriter& w) { w.hex_byte(1, 2); }, "01    "},
        {"field past the end fails", 6, [](FieldWriter& w) { w.hex(1, 8); }, "FAILED"},
        {"later field past the end fails", 8, [](FieldWriter& w) { w.hex(1, 4).blank(1).decimal(7, 4); }, "FAILED"},
    };
    for (const auto& c : cases) EXPECT_EQ(write(c.len, c.layout), c.expected) << c.what;
}

// The literal "ab" alone would fit in the four bytes, so finding only blanks shows that the
// earlier failure stopped it and that the failed hex field left no partial digits.
TEST(TextFieldWrite, NoFieldIsWrittenAfterAFailedOne) {
    std::string text(4, '?');
    FieldWriter w(text.data(), text.size());
    w.hex(1, 8).literal("ab");
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(text, "    ");
}

// The value counts only when ok is true; failing rows carry 0 as a filler.
struct IntReadCase {
    std::string text;
    std::size_t pos, width;
    bool ok;
    std::int32_t value;
};

TEST(TextFieldRead, HexIntoInteger) {
    // Blanks count as zero digits wherever they stand, so "1A  " is 0x1A00 = 6656 and "1 2" is
    // 0x102. A field must lie within the text even at width 0: position 5 of a 4-character text
    // fails, while position 0 of an empty one succeeds.
    const IntReadCase cases[] = {
        {"  1A", 0, 4, true, 26},
        {"1A  ", 0, 4, true, 6656},  // trailing blanks are zeros
        {"FFFF", 0, 4, true, 65535},
        {"FFFFFFFF", 0, 8, true, -1},
        {"80000000", 0, 8, true, INT32_MIN},
        {"081e0256", 0, 8, true, 0x081E0256},
        {"1 2", 0, 3, true, 0x102},
        {"abc", 0, 3, true, 0xABC},
        {"        ", 0, 8, true, 0},
        {"", 0, 0, true, 0},
        {"xy00000001", 0, 10, true, 1},  // characters before the last 8 are not examined
        {"0001000a", 4, 4, true, 10},
        {"0001000G", 4, 4, false, 0},
        {"0x1234", 0, 6, false, 0},
        {std::string("00\0" "1", 4), 0, 4, false, 0},
        {"0001", 2, 4, false, 0},  // ends past the end
        {"0001", 5, 0, false, 0},  // starts past the end
    };
    for (const auto& c : cases) {
        // No row expects 12345, so a read that reports success without storing a value is caught.
        std::int32_t v = 12345;
        const bool ok = read_hex(c.text, c.pos, c.width, v);
        EXPECT_EQ(ok, c.ok) << '"' << c.text << '"';
        // The value is compared only when success was both expected and reported; what a failed
        // read leaves in v is not tested here.
        if (ok && c.ok) {
            EXPECT_EQ(v, c.value) << '"' << c.text << '"';
        }
    }
}

// The field is width characters wide and the item k bytes long, so at most the last 2k characters
// supply digits.
struct TextReadCase {
    std::string text;
    std::size_t width, k;
    bool ok;
    std::string item;  // expected bytes
};

TEST(TextFieldRead, HexIntoTextItem) {
    // Unlike an integer, an item is filled from its first byte: "12" into 4 bytes gives 12 00 00
    // 00, not 00 00 00 12. Pairs are still formed from the right, so "abc" reads as 0A BC.
    const TextReadCase cases[] = {
        {"d1ffd1ff04", 10, 5, true, "\xD1\xFF\xD1\xFF\x04"},
        {"414200FF", 8, 4, true, std::string("AB\0\xFF", 4)},
        {"abc", 3, 2, true, "\x0A\xBC"},                    // odd count: a 0 in front
        {"12", 2, 4, true, std::string("\x12\0\0\0", 4)},   // unreached bytes are 0
        {"zz1234", 6, 2, true, "\x12\x34"},                 // the first w - 2k are skipped unseen
        {" 1 2", 4, 2, true, "\x01\x02"},
        {"12G4", 4, 2, false, ""},
        {"123", 4, 2, false, ""},
    };
    for (const auto& c : cases) {
        std::uint8_t item[8];
        // A nonzero fill, so the zeros expected in unreached bytes must have been written by the
        // read.
        std::memset(item, 0x55, sizeof item);
        const bool ok = read_hex(c.text, 0, c.width, item, c.k);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (ok && c.ok) {
            // Built with an explicit length so that NUL bytes take part in the comparison. Bytes
            // of the buffer beyond k are not checked.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(item), c.k), c.item) << c.text;
        }
    }
}

TEST(TextFieldRead, LayoutOfTwoFields) {
    std::int32_t b = -7, a = -7;
    // Each field starts where the previous one ended: "0001" goes to b and "000a" to a. The
    // starting value -7 matches neither result.
    EXPECT_TRUE(FieldReader("0001000a").hex(b, 4).hex(a, 4).ok());
    EXPECT_EQ(b, 1);
    EXPECT_EQ(a, 10);

    // b and a still hold 1 and 10 here, so the zeros below show that blank fields store 0 and do
    // not leave the target alone.
    EXPECT_TRUE(FieldReader("        ").hex(b, 4).hex(a, 4).ok());
    EXPECT_EQ(b, 0);
    EXPECT_EQ(a, 0);

    // The first field fails: the second is not read at all.
    a = -7;
    // The second field, "0001", is valid by itself and would set a to 1; a staying -7 proves it
    // was skipped.
    EXPECT_FALSE(FieldReader("000G0001").hex(b, 4).hex(a, 4).ok());
    EXPECT_EQ(a, -7);
    // Only three characters remain for the second field, which needs four.
    EXPECT_FALSE(FieldReader("0001000").hex(b, 4).hex(a, 4).ok());
}

TEST(TextFieldRead, ByteOrderRoundTrips) {
    // A 4-byte text written as hex 8 and read back is its big-endian value.
    const std::uint8_t text[4] = {0x12, 0x34, 0x56, 0x78};
    // Holds digits with no NUL after them, so each read below passes an explicit length.
    char field[8];
    FieldWriter(field, 8).hex(text, 4, 8);
    std::int32_t v = 0;
    ASSERT_TRUE(read_hex({field, 8}, 0, 8, v));
    EXPECT_EQ(v, 0x12345678);

    // An integer written as hex 4 and read into 2 bytes: its low 16 bits, high byte first.
    FieldWriter(field, 4).hex(0x7FFFABCD, 4);
    std::uint8_t two[2];
    // The buffer now holds "ABCD5678", the last four characters left from the first write; the
    // length of 4 keeps them out of this read.
    ASSERT_TRUE(read_hex({field, 4}, 0, 4, two, 2));
    EXPECT_EQ(two[0], 0xAB);
    EXPECT_EQ(two[1], 0xCD);
}

}  // namespace
}  // namespace vortlin::fields
