// Fixed-width text fields: how numbers and byte strings enter and leave the
// package's result texts. Hexadecimal fields (upper-case digits, zero
// padded), decimal fields (right-justified with blanks), character, blank
// and literal fields are written into a work text of fixed length from its
// first position on; hexadecimal fields are read back from any text.
// Plain C++: no REXX types here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vortlin::fields {

// Reads the hexadecimal field of `width` characters that starts at 0-based
// offset `pos` of `text` into a 4-byte integer, most significant digit
// first and aligned to the right. When width > 8 only the last 8
// characters are examined; the ones before them are skipped unseen.
// Examined characters may be 0-9, A-F, a-f or blank (a blank is the digit
// 0 wherever it stands); an odd count gets a 0 in front. Eight digits fill
// all 32 bits, so FFFFFFFF gives -1 and 80000000 gives INT32_MIN.
// Returns false when the field ends past the end of `text` or an examined
// character is none of those; `value` is then unspecified.
bool read_hex(std::string_view text, std::size_t pos, std::size_t width,
              std::int32_t& value) noexcept;

// The same field read into a text item of `k` bytes at `item`: only its
// last 2k characters are examined, the digit pairs fill the item from its
// first byte on, and bytes that no pair reaches are 0 (so "d1ffd1ff04"
// read with width 10 into 5 bytes gives D1 FF D1 FF 04). Returns false as
// above; the item may then hold a partial value.
bool read_hex(std::string_view text, std::size_t pos, std::size_t width,
              std::uint8_t* item, std::size_t k) noexcept;

// Reads a layout of hexadecimal fields from a text, each field starting
// where the previous one ended. After a failed field no later field is
// read and ok() stays false.
class FieldReader {
public:
    explicit FieldReader(std::string_view text) noexcept : text_(text) {}

    FieldReader& hex(std::int32_t& value, std::size_t width) noexcept;
    FieldReader& hex(std::uint8_t* item, std::size_t k, std::size_t width) noexcept;

    bool ok() const noexcept { return ok_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Writes a layout into a work text of fixed length. The constructor fills
// the whole text with blanks; each field then starts where the previous
// one ended, so positions after the last field stay blanks. A field that
// would end past the end of the text fails the write: ok() turns false,
// that field and every later one are skipped, and the text's content is
// unspecified.
class FieldWriter {
public:
    FieldWriter(char* text, std::size_t len) noexcept;

    // Hexadecimal field of `width` for a 4-byte integer (8 digits of its
    // two's complement), a 1-byte integer (2 digits) or a text item of k
    // bytes (2k digits, first byte first). A narrower field keeps only
    // the last `width` digits, a wider one puts blanks in front.
    FieldWriter& hex(std::int32_t value, std::size_t width) noexcept;
    FieldWriter& hex_byte(std::uint8_t value, std::size_t width) noexcept;
    FieldWriter& hex(const std::uint8_t* item, std::size_t k, std::size_t width) noexcept;

    // Decimal field of `width`: blanks, a "-" for a negative value, then
    // the digits, ending at the field's last position. A number that needs
    // more than `width` positions is written as `width` asterisks.
    FieldWriter& decimal(std::int32_t value, std::size_t width) noexcept;

    // Character field: the `len` bytes at `item` as they are, NUL bytes
    // included. With a width, a longer item is cut to its first `width`
    // bytes and a shorter one gets blanks in front.
    FieldWriter& chars(const char* item, std::size_t len) noexcept;
    FieldWriter& chars(const char* item, std::size_t len, std::size_t width) noexcept;

    // `n` positions left blank.
    FieldWriter& blank(std::size_t n) noexcept;

    // Fixed text written unchanged.
    FieldWriter& literal(std::string_view text) noexcept;

    bool ok() const noexcept { return ok_; }
    // Number of positions the fields have covered so far.
    std::size_t position() const noexcept { return pos_; }

private:
    // Reserves `width` positions for the next field; nullptr on failure.
    char* take(std::size_t width) noexcept;

    char* text_;
    std::size_t len_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace vortlin::fields
