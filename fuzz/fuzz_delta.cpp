// Fuzz target: the signature-list reader and the delta generator.
// Byte 0 chooses the mode:
//   even: the input after byte 2 is a signature list of byte 1 * 4 bytes
//         (as many as there are) followed by desired data; the list is
//         read as the delta generator reads any list, and a readable list
//         is matched against the data (quick flag: bit 1 of byte 0).
//   odd:  byte 1 is a block size (1-64) and byte 2 splits the rest into an
//         old file and a desired file; the old file is signed, the delta
//         made and applied, and the result must be the desired file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/delta.h"
#include "core/gdiff_apply.h"
#include "core/gdiff_writer.h"
#include "core/signature_table.h"
#include "core/signature_writer.h"

namespace {

class MemorySink final : public vortlin::ByteSink {
public:
    int write(const std::uint8_t* data, std::size_t len) override {
        bytes.insert(bytes.end(), data, data + len);
        return 0;
    }
    std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> make_delta(const vortlin::SignatureTable& table, const std::vector<std::uint8_t>& desired) {
    MemorySink sink;
    vortlin::GdiffWriter writer(sink, desired.data());
    if (writer.header() != 0) __builtin_trap();
    if (vortlin::scan_delta(table, desired.data(), desired.size(), writer) != 0) __builtin_trap();
    if (writer.end() != 0) __builtin_trap();
    return sink.bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint8_t mode = data[0], arg1 = data[1], arg2 = data[2];
    data += 3;
    size -= 3;

    if ((mode & 1) == 0) {
        std::size_t list_len = static_cast<std::size_t>(arg1) * 4;
        if (list_len > size) list_len = size;
        // Exact-size copies so that ASan sees any read past either input.
        std::vector<std::uint8_t> list(data, data + list_len);
        std::vector<std::uint8_t> desired(data + list_len, data + size);
        vortlin::SignatureTable table;
        if (table.build(list.data(), list.size(), (mode & 2) != 0) != vortlin::SignatureTable::Status::ok) return 0;
        list.clear();
        list.shrink_to_fit();
        std::vector<std::uint8_t> delta = make_delta(table, desired);
        if (delta.size() < 6) __builtin_trap();
        return 0;
    }

    const std::uint32_t block_size = 1 + arg1 % 64;
    std::size_t old_len = size ? (static_cast<std::size_t>(arg2) * size) / 255 : 0;
    std::vector<std::uint8_t> old(data, data + old_len);
    std::vector<std::uint8_t> desired(data + old_len, data + size);

    const std::uint64_t count = vortlin::signature_count(old.size(), block_size);
    std::vector<std::uint8_t> list(132 + 20 * count);
    if (!vortlin::signature_header(block_size, count, list.data())) __builtin_trap();
    vortlin::signature_entries(old.data(), old.size(), block_size, list.data() + 132);

    vortlin::SignatureTable table;
    if (table.build(list.data(), list.size(), false) != vortlin::SignatureTable::Status::ok) __builtin_trap();
    std::vector<std::uint8_t> delta = make_delta(table, desired);
    std::vector<std::uint8_t> rebuilt;
    if (!vortlin::gdiff_apply(old.data(), old.size(), delta.data(), delta.size(), rebuilt).ok()) __builtin_trap();
    if (rebuilt != desired) __builtin_trap();
    return 0;
}
