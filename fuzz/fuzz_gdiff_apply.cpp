// Fuzz target: the GDIFF reader and applier on any delta.
// Input: 2 bytes of old-file length (little-endian), the old file's bytes
// (as many as there are), then the delta. Checks that the applier never
// crashes, reads no byte outside its inputs, that a success returned
// exactly as many bytes as it said, and that holding back leading COPY
// commands (skip_identity) changes neither the outcome nor the result,
// only leaving it unwritten when it is the old file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/gdiff_apply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::size_t old_len = data[0] | (data[1] << 8);
    data += 2;
    size -= 2;
    if (old_len > size) old_len = size;
    // Exact-size copies so that ASan sees any read past either input.
    std::vector<std::uint8_t> old(data, data + old_len);
    std::vector<std::uint8_t> delta(data + old_len, data + size);
    std::vector<std::uint8_t> out;
    auto result = vortlin::gdiff_apply(old.data(), old.size(), delta.data(), delta.size(), out);
    if (result.ok() && out.size() != result.output_size) __builtin_trap();
    if (!result.ok() && (!out.empty() || result.message.empty())) __builtin_trap();

    vortlin::GdiffApplyOptions options;
    options.skip_identity = true;
    vortlin::SpanStream d(delta.data(), delta.size());
    vortlin::SpanOldFile o(old.data(), old.size());
    std::vector<std::uint8_t> held;
    vortlin::VectorSink sink(held);
    auto second = vortlin::gdiff_apply(d, o, sink, options);
    if (second.error != result.error || second.commands != result.commands) __builtin_trap();
    if (second.ok() && second.identity && (!held.empty() || out != old)) __builtin_trap();
    if (second.ok() && !second.identity && held != out) __builtin_trap();
    return 0;
}
