// Hexadecimal text of byte strings, as digests are shown to people.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vortlin {

// Writes 2 * len hexadecimal digits for `len` bytes at `data` into `out`,
// the high half of each byte first; upper-case letters when `upper`.
void hex_encode(const std::uint8_t* data, std::size_t len, char* out, bool upper);

// The same as a string.
std::string hex_string(const std::uint8_t* data, std::size_t len, bool upper = false);

// Value of one hexadecimal digit (0-9, A-F, a-f), or -1 for any other byte.
int hex_digit_value(unsigned char c);

}  // namespace vortlin
