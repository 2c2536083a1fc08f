// Fuzz target: the hexadecimal field reader on any text, position and width.
// Input: 1 byte of position, 1 byte of width, 1 byte of item length, then
// the text. A successful read must agree with a plain reading of the same
// characters.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "rexx/text_fields.h"

namespace {

int digit(unsigned char c) {
    if (c == ' ') return 0;
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::size_t pos = data[0] % 40, width = data[1] % 40, k = data[2] % 20;
    std::vector<char> text(data + 3, data + size);  // exact size for ASan
    std::string_view view(text.data(), text.size());

    std::int32_t value = 0;
    const bool ok = vortlin::fields::read_hex(view, pos, width, value);
    const bool inside = pos + width <= text.size();
    if (ok && !inside) __builtin_trap();
    if (inside) {
        // The last 8 characters of the field decide the value.
        const std::size_t seen = width > 8 ? 8 : width;
        std::uint32_t want = 0;
        bool valid = true;
        for (std::size_t i = pos + width - seen; i < pos + width; ++i) {
            int d = digit(static_cast<unsigned char>(text[i]));
            if (d < 0) valid = false;
            want = (want << 4) | static_cast<std::uint32_t>(d < 0 ? 0 : d);
        }
        if (ok != valid) __builtin_trap();
        if (ok && static_cast<std::uint32_t>(value) != want) __builtin_trap();
    }

    std::vector<std::uint8_t> item(k + 1, 0xEE);
    const bool ok_item = vortlin::fields::read_hex(view, pos, width, item.data(), k);
    if (ok_item && !inside) __builtin_trap();
    if (item[k] != 0xEE) __builtin_trap();  // never writes past the item
    return 0;
}
