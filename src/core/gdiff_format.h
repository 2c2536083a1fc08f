// The GDIFF format (version 4, the W3C generic diff note) as one table:
// the magic, the version and every command byte 0-255 with the widths of
// its big-endian fields. The writer (core/gdiff_writer) and the reader
// (core/gdiff_apply) both take their numbers from here.
//
//   0          end of the delta; nothing may follow it
//   1..246     DATA: that many literal bytes follow
//   247        DATA: ushort length, then the bytes
//   248        DATA: int length, then the bytes
//   249..255   COPY position, length from the old file, with the fields
//              (ushort,ubyte) (ushort,ushort) (ushort,int) (int,ubyte)
//              (int,ushort) (int,int) (long,int)
// COPY positions are offsets from 0 in the old file. `int` and `long` are
// signed in the format: a value with its top bit set is invalid.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vortlin::gdiff {

inline constexpr std::uint8_t kMagic[4] = {0xD1, 0xFF, 0xD1, 0xFF};
inline constexpr std::uint8_t kVersion = 4;
// The magic and the version: the first bytes of every delta.
inline constexpr std::uint8_t kHeader[5] = {kMagic[0], kMagic[1], kMagic[2], kMagic[3], kVersion};
inline constexpr std::size_t kHeaderSize = sizeof kHeader;

inline constexpr std::uint8_t kEnd = 0;
// DATA commands 1..kDataInlineMax carry their length in the command byte.
inline constexpr std::uint8_t kDataInlineMax = 246;
inline constexpr std::uint8_t kData16 = 247;   // ushort length
inline constexpr std::uint8_t kData32 = 248;   // int length
inline constexpr std::uint8_t kCopyFirst = 249;
inline constexpr std::uint8_t kCopyLast = 255;

// The largest GDIFF int: the most bytes one DATA or COPY command carries,
// and the largest position of a COPY with an int position.
inline constexpr std::uint64_t kMaxInt = 2147483647u;

enum class Kind : std::uint8_t { end, data, copy };

// One command byte: its kind and its fields' widths in bytes. A DATA
// command with length_width 0 carries its length in the command byte; an
// end command or a DATA command has position_width 0.
struct Command {
    Kind kind;
    std::uint8_t position_width;
    std::uint8_t length_width;
};

// The COPY commands, from kCopyFirst on.
inline constexpr Command kCopyCommands[kCopyLast - kCopyFirst + 1] = {
    {Kind::copy, 2, 1}, {Kind::copy, 2, 2}, {Kind::copy, 2, 4},  // 249 250 251
    {Kind::copy, 4, 1}, {Kind::copy, 4, 2}, {Kind::copy, 4, 4},  // 252 253 254
    {Kind::copy, 8, 4},                                           // 255
};

// The command that byte `b` starts.
constexpr Command command(std::uint8_t b) {
    if (b == kEnd) return {Kind::end, 0, 0};
    if (b <= kDataInlineMax) return {Kind::data, 0, 0};
    if (b == kData16) return {Kind::data, 0, 2};
    if (b == kData32) return {Kind::data, 0, 4};
    return kCopyCommands[b - kCopyFirst];
}

// The COPY command byte with these field widths, or 0 when there is none.
constexpr std::uint8_t copy_command(int position_width, int length_width) {
    for (int i = 0; i <= kCopyLast - kCopyFirst; ++i)
        if (kCopyCommands[i].position_width == position_width && kCopyCommands[i].length_width == length_width)
            return static_cast<std::uint8_t>(kCopyFirst + i);
    return 0;
}

// The DATA command byte whose field holds `length_width` bytes (2 or 4).
constexpr std::uint8_t data_command(int length_width) { return length_width == 2 ? kData16 : kData32; }

// The largest value a field of `width` bytes holds (the signed ones, 4
// and 8 bytes wide, only their non-negative values).
constexpr std::uint64_t field_max(int width) {
    return width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : width == 4 ? kMaxInt : 0x7FFFFFFFFFFFFFFFu;
}

static_assert(copy_command(2, 1) == 249 && copy_command(4, 4) == 254 && copy_command(8, 4) == 255);
static_assert(command(247).length_width == 2 && command(248).length_width == 4);

}  // namespace vortlin::gdiff
