// GDIFF writer: field widths at every threshold, run merging, failures.
#include <gtest/gtest.h>

#include <vector>

#include "core/gdiff_writer.h"

namespace vortlin {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes encode_data(std::uint64_t len) {
    std::uint8_t out[13];
    return Bytes(out, out + gdiff_encode_data(len, out));
}

Bytes encode_copy(std::uint64_t p, std::uint64_t len) {
    std::uint8_t out[13];
    return Bytes(out, out + gdiff_encode_copy(p, len, out));
}

TEST(GdiffEncode, DataThresholds) {
    struct Case { std::uint64_t len; Bytes want; };
    const Case cases[] = {
        {1, {0x01}},
        {246, {0xF6}},
        {247, {0xF7, 0x00, 0xF7}},
        {65535, {0xF7, 0xFF, 0xFF}},
        {65536, {0xF8, 0x00, 0x01, 0x00, 0x00}},
        {2147483647, {0xF8, 0x7F, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_data(c.len), c.want) << c.len;
}

TEST(GdiffEncode, CopyThresholds) {
    struct Case { std::uint64_t p, len; Bytes want; };
    const Case cases[] = {
        {0, 1, {0xF9, 0x00, 0x00, 0x01}},
        {65535, 255, {0xF9, 0xFF, 0xFF, 0xFF}},
        {65535, 256, {0xFA, 0xFF, 0xFF, 0x01, 0x00}},
        {0, 65535, {0xFA, 0x00, 0x00, 0xFF, 0xFF}},
        {0, 65536, {0xFB, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}},
        {65536, 255, {0xFC, 0x00, 0x01, 0x00, 0x00, 0xFF}},
        {65536, 256, {0xFD, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00}},
        {65536, 65536, {0xFE, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}},
        // Block 256 of size 256 starts at offset 65,280 (2 bytes), block 257 at 65,536 (4).
        {255 * 256, 256, {0xFA, 0xFF, 0x00, 0x01, 0x00}},
        {256 * 256, 256, {0xFD, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00}},
        {2147483647, 1, {0xFC, 0x7F, 0xFF, 0xFF, 0xFF, 0x01}},
        // Past 2 GiB only command 255 (8-byte position, 4-byte length) can say it.
        {2147483648u, 1, {0xFF, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 1}},
        {0x123456789AULL, 0x10000, {0xFF, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0, 1, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_copy(c.p, c.len), c.want) << c.p << " " << c.len;
}

class MemorySink final : public ByteSink {
public:
    int write(const std::uint8_t* data, std::size_t len) override {
        if (fail_after >= 0 && static_cast<long>(bytes.size() + len) > fail_after) return 28;
        bytes.insert(bytes.end(), data, data + len);
        ++writes;
        return 0;
    }
    Bytes bytes;
    long fail_after = -1;
    int writes = 0;
};

// One decision list per case: 'd' offset len, 'c' block len; block size 1024.
struct Step { char kind; std::uint64_t a, b; };

Bytes run(const std::vector<Step>& steps, const Bytes& desired) {
    MemorySink sink;
    GdiffWriter w(sink, desired.data());
    EXPECT_EQ(w.header(), 0);
    for (const Step& s : steps) {
        if (s.kind == 'd') EXPECT_EQ(w.data(s.a, s.b), 0);
        else EXPECT_EQ(w.copy(s.a, 1024, s.b), 0);
    }
    EXPECT_EQ(w.finish(), 0);
    EXPECT_EQ(w.finish(), 0);
    EXPECT_EQ(w.end(), 0);
    return Bytes(sink.bytes.begin() + 5, sink.bytes.end());
}

TEST(GdiffWriter, MergesRuns) {
    const Bytes desired = {'X', 'Y', 'Z', 'W'};
    struct Case { const char* name; std::vector<Step> steps; Bytes want; };
    const Case cases[] = {
        {"empty", {}, {0x00}},
        {"four blocks in order merge", {{'c', 1, 1024}, {'c', 2, 1024}, {'c', 3, 1024}, {'c', 4, 1024}},
         {0xFA, 0x00, 0x00, 0x10, 0x00, 0x00}},
        {"copy, data, copy of the next block",
         {{'c', 1, 1024}, {'d', 0, 2}, {'c', 2, 1024}},
         {0xFA, 0x00, 0x00, 0x04, 0x00, 0x02, 'X', 'Y', 0xFA, 0x04, 0x00, 0x04, 0x00, 0x00}},
        {"blocks 3 then 1", {{'c', 3, 1024}, {'c', 1, 1024}},
         {0xFA, 0x08, 0x00, 0x04, 0x00, 0xFA, 0x00, 0x00, 0x04, 0x00, 0x00}},
        {"same block twice", {{'c', 2, 1024}, {'c', 2, 1024}},
         {0xFA, 0x04, 0x00, 0x04, 0x00, 0xFA, 0x04, 0x00, 0x04, 0x00, 0x00}},
        {"data runs grow", {{'d', 0, 1}, {'d', 1, 1}, {'d', 2, 2}}, {0x04, 'X', 'Y', 'Z', 'W', 0x00}},
        {"short last block", {{'d', 0, 1}, {'c', 5, 3}}, {0x01, 'X', 0xF9, 0x10, 0x00, 0x03, 0x00}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.steps, desired), c.want) << c.name;
}

TEST(GdiffWriter, FirstFailureSticks) {
    const Bytes desired(300, 'a');
    for (long limit : {0L, 4L, 5L, 6L, 7L, 300L}) {
        MemorySink sink;
        sink.fail_after = limit;
        GdiffWriter w(sink, desired.data());
        int st = w.header();
        if (st == 0) st = w.data(0, 300);
        if (st == 0) st = w.copy(1, 1024, 1024);
        if (st == 0) st = w.finish();
        EXPECT_EQ(st, 28) << limit;
        const int writes = sink.writes;
        EXPECT_EQ(w.copy(9, 1024, 1024), 28);
        EXPECT_EQ(w.finish(), 28);
        EXPECT_EQ(w.end(), 28);
        EXPECT_EQ(sink.writes, writes) << "nothing written after a failure";
    }
}

}  // namespace
}  // namespace vortlin
