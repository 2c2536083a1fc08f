// Fixed-width text fields: the hexadecimal reader and the layout writer.
#include "rexx/text_fields.h"

#include <cstring>

#include "core/hex.h"

namespace vortlin::fields {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Value of an examined field character: a hexadecimal digit of either
// case, or a blank, which counts as 0. -1 for anything else.
int field_digit(char c) noexcept {
    if (c == ' ') return 0;
    return hex_digit_value(static_cast<unsigned char>(c));
}

// True when a field of `width` starting at `pos` lies inside `text`.
bool inside(std::string_view text, std::size_t pos, std::size_t width) noexcept {
    return pos <= text.size() && width <= text.size() - pos;
}

}  // namespace

bool read_hex(std::string_view text, std::size_t pos, std::size_t width,
              std::int32_t& value) noexcept {
    if (!inside(text, pos, width)) return false;
    const std::size_t skip = width > 8 ? width - 8 : 0;
    // At most 8 digits: the accumulator never holds more than 32 bits.
    std::uint32_t v = 0;
    for (std::size_t i = pos + skip; i < pos + width; ++i) {
        const int d = field_digit(text[i]);
        if (d < 0) return false;
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    value = static_cast<std::int32_t>(v);
    return true;
}

bool read_hex(std::string_view text, std::size_t pos, std::size_t width,
              std::uint8_t* item, std::size_t k) noexcept {
    if (!inside(text, pos, width)) return false;
    if (k != 0) std::memset(item, 0, k);
    const std::size_t max_digits = k > static_cast<std::size_t>(-1) / 2 ? static_cast<std::size_t>(-1) : 2 * k;
    const std::size_t skip = width > max_digits ? width - max_digits : 0;
    const std::size_t d = width - skip;
    // With an odd count, a 0 in front makes the first character the low
    // half of the first byte.
    std::size_t e = d % 2;
    for (std::size_t i = pos + skip; i < pos + width; ++i, ++e) {
        const int digit = field_digit(text[i]);
        if (digit < 0) return false;
        item[e / 2] |= static_cast<std::uint8_t>(e % 2 == 0 ? digit << 4 : digit);
    }
    return true;
}

FieldReader& FieldReader::hex(std::int32_t& value, std::size_t width) noexcept {
    if (ok_) {
        ok_ = read_hex(text_, pos_, width, value);
        pos_ += width;
    }
    return *this;
}

FieldReader& FieldReader::hex(std::uint8_t* item, std::size_t k, std::size_t width) noexcept {
    if (ok_) {
        ok_ = read_hex(text_, pos_, width, item, k);
        pos_ += width;
    }
    return *this;
}

FieldWriter::FieldWriter(char* text, std::size_t len) noexcept : text_(text), len_(len) {
    if (len != 0) std::memset(text, ' ', len);
}

char* FieldWriter::take(std::size_t width) noexcept {
    if (!ok_) return nullptr;
    if (width > len_ - pos_) {
        ok_ = false;
        return nullptr;
    }
    char* field = text_ + pos_;
    pos_ += width;
    return field;
}

FieldWriter& FieldWriter::hex(std::int32_t value, std::size_t width) noexcept {
    const auto v = static_cast<std::uint32_t>(value);
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                   static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    return hex(bytes, 4, width);
}

FieldWriter& FieldWriter::hex_byte(std::uint8_t value, std::size_t width) noexcept {
    return hex(&value, 1, width);
}

FieldWriter& FieldWriter::hex(const std::uint8_t* item, std::size_t k, std::size_t width) noexcept {
    char* field = take(width);
    if (!ok_) return *this;
    // The item's digit string has 2k digits; a wider field gets blanks in
    // front, a narrower one only the last `width` digits.
    const std::size_t n = 2 * k;
    std::size_t first = 0;  // index of the first digit written
    if (width > n) {
        std::memset(field, ' ', width - n);
        field += width - n;
    } else {
        first = n - width;
    }
    for (std::size_t i = first; i < n; ++i) {
        const std::uint8_t byte = item[i / 2];
        *field++ = kDigits[i % 2 == 0 ? byte >> 4 : byte & 15];
    }
    return *this;
}

FieldWriter& FieldWriter::decimal(std::int32_t value, std::size_t width) noexcept {
    char* field = take(width);
    if (!ok_) return *this;
    char digits[10];
    std::size_t count = 0;
    std::int64_t magnitude = value < 0 ? -static_cast<std::int64_t>(value) : value;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    const std::size_t need = count + (value < 0 ? 1 : 0);
    if (need > width) {
        std::memset(field, '*', width);
        return *this;
    }
    std::memset(field, ' ', width - need);
    field += width - need;
    if (value < 0) *field++ = '-';
    while (count != 0) *field++ = digits[--count];
    return *this;
}

FieldWriter& FieldWriter::chars(const char* item, std::size_t len) noexcept {
    return chars(item, len, len);
}

FieldWriter& FieldWriter::chars(const char* item, std::size_t len, std::size_t width) noexcept {
    char* field = take(width);
    if (!ok_) return *this;
    if (width > len) {
        std::memset(field, ' ', width - len);
        if (len != 0) std::memcpy(field + (width - len), item, len);
    } else if (width != 0) {
        std::memcpy(field, item, width);
    }
    return *this;
}

FieldWriter& FieldWriter::blank(std::size_t n) noexcept {
    char* field = take(n);
    if (ok_ && n != 0) std::memset(field, ' ', n);
    return *this;
}

FieldWriter& FieldWriter::literal(std::string_view text) noexcept {
    char* field = take(text.size());
    if (ok_ && !text.empty()) std::memcpy(field, text.data(), text.size());
    return *this;
}

}  // namespace vortlin::fields
