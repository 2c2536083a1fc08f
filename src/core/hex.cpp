// Hexadecimal text of byte strings.
#include "core/hex.h"

namespace vortlin {

// Turns bytes into hexadecimal digits and single digits back into values; hex_string() sizes the
// string that hex_encode() fills, and hex_encode() adds no terminating zero.
void hex_encode(const std::uint8_t* data, std::size_t len, char* out, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (std::size_t i = 0; i < len; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
}

std::string hex_string(const std::uint8_t* data, std::size_t len, bool upper) {
    std::string s(2 * len, '0');
    hex_encode(data, len, s.data(), upper);
    return s;
}

int hex_digit_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // 'B' gives 1 + 10 = 11.
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace vortlin
