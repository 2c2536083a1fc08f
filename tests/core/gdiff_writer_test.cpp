// GDIFF writer: field widths at every threshold, run merging, failures.
#include <gtest/gtest.h>

#include <vector>

#include "core/gdiff_writer.h"

namespace vortlin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The encoder returns how many bytes it filled in, and only those are kept. 13 bytes hold the
// longest command, 255: one command byte, an 8-byte position and a 4-byte length.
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
    // Up to 246 the command byte is the length itself. From 247 the length follows command F7 in 2
    // bytes, and from 65,536 it follows F8 in 4 bytes, so each pair of rows sits on either side of
    // a switch.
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
    // The position picks the group and the length picks the command within it. Positions up to
    // 65,535 take 2 bytes (F9, FA, FB for 1-, 2- and 4-byte lengths), larger ones take 4 bytes
    // (FC, FD, FE). So 65535 with 256 gives FA, and 65536 with 256 gives FD.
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

// Keeps what it is given, up to fail_after bytes in total; a negative limit means no limit. A
// write that would pass the limit is refused whole with status 28: none of its bytes are kept and
// writes does not go up.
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

// Returns the commands without the 5 header bytes but with the end byte, which is why every
// expected list closes with 0x00.
Bytes run(const std::vector<Step>& steps, const Bytes& desired) {
    MemorySink sink;
    GdiffWriter w(sink, desired.data());
    EXPECT_EQ(w.header(), 0);
    for (const Step& s : steps) {
        if (s.kind == 'd') EXPECT_EQ(w.data(s.a, s.b), 0);
        else EXPECT_EQ(w.copy(s.a, 1024, s.b), 0);
    }
    EXPECT_EQ(w.finish(), 0);
    // The first finish() has already written the pending run, so a second one must add nothing; a
    // repeated command would show up in the compared bytes.
    EXPECT_EQ(w.finish(), 0);
    EXPECT_EQ(w.end(), 0);
    return Bytes(sink.bytes.begin() + 5, sink.bytes.end());
}

TEST(GdiffWriter, MergesRuns) {
    const Bytes desired = {'X', 'Y', 'Z', 'W'};
    struct Case { const char* name; std::vector<Step> steps; Bytes want; };
    // Blocks count from 1, so block k starts at (k - 1) * 1024. Four blocks in order make one COPY
    // at 0 of 4096 bytes (10 00). A repeat of block 2 starts at 1024 while the run so far ends at
    // 2048, so it needs its own command. Block 5 with length 3 becomes position 4096, length 3.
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
    // The header takes 5 bytes and the DATA run 3 + 300, so 308 must fit before the COPY. Limits 0
    // and 4 stop the header, 5 to 7 stop the DATA command's 3 bytes, and 300 lets those through
    // but not the bytes they announce.
    for (long limit : {0L, 4L, 5L, 6L, 7L, 300L}) {
        MemorySink sink;
        sink.fail_after = limit;
        GdiffWriter w(sink, desired.data());
        int st = w.header();
        // A run may be held back and fail only in a later call, so the chain carries on until some
        // call returns a status.
        if (st == 0) st = w.data(0, 300);
        if (st == 0) st = w.copy(1, 1024, 1024);
        if (st == 0) st = w.finish();
        EXPECT_EQ(st, 28) << limit;
        const int writes = sink.writes;
        // After a failure each call returns the first status again, even for a COPY that has
        // nothing to do with the failed run.
        EXPECT_EQ(w.copy(9, 1024, 1024), 28);
        EXPECT_EQ(w.finish(), 28);
        EXPECT_EQ(w.end(), 28);
        EXPECT_EQ(sink.writes, writes) << "nothing written after a failure";
    }
}

// Long DATA runs without gigabytes in memory: every byte comes from one
// piece of 'z's, and the sink keeps the command fields as bytes and the
// carried bytes as counts ("[n]"), with the patches it was asked for.
class Zs final : public DesiredBytes {
public:
    Zs() : piece_(kGdiffPiece, 'z') {}
    // The offset is ignored because every byte is the same, so one piece stands for a run of any
    // length. A request may not be longer than that piece.
    const std::uint8_t* at(std::uint64_t, std::size_t len) const override {
        EXPECT_LE(len, kGdiffPiece);
        return piece_.data();
    }
    // Tells carried bytes from command bytes by where they lie, not by value, since a command
    // field could also contain the byte 'z'.
    bool owns(const std::uint8_t* p) const { return p >= piece_.data() && p < piece_.data() + piece_.size(); }

private:
    Bytes piece_;
};

class ShapeSink final : public ByteSink {
public:
    // Holds a reference to zs, which must outlive the sink and be the same object the writer reads
    // from.
    ShapeSink(const Zs& zs, bool patchable) : zs_(zs), patchable_(patchable) {}
    // A long run arrives in many pieces; run_ adds them up, so they show as one "[n]" until the
    // next command byte closes the run.
    int write(const std::uint8_t* data, std::size_t len) override {
        if (zs_.owns(data)) {
            run_ += len;
        } else {
            close_run();
            for (std::size_t i = 0; i < len; ++i) shape += hex(data[i]);
        }
        taken_ += len;
        return 0;
    }
    bool can_patch() const override { return patchable_; }
    // Patches are only recorded, not applied to shape, so shape keeps the length field as first
    // written. A patch may touch only bytes the sink has already taken.
    int patch(std::uint64_t offset, const std::uint8_t* data, std::size_t len) override {
        EXPECT_LE(offset + len, taken_);
        patches += '@';
        patches += std::to_string(offset);
        patches += ':';
        for (std::size_t i = 0; i < len; ++i) patches += hex(data[i]);
        return 0;
    }
    // Call this rather than reading shape directly, because a DATA run at the end is still only a
    // count in run_.
    std::string done() {
        close_run();
        return shape;
    }
    std::string shape, patches;

private:
    static std::string hex(std::uint8_t b) {
        const char* d = "0123456789ABCDEF";
        return std::string{' ', d[b >> 4], d[b & 15]};
    }
    void close_run() {
        if (run_ != 0) shape += " [" + std::to_string(run_) + "]";
        run_ = 0;
    }
    const Zs& zs_;
    bool patchable_;
    std::uint64_t run_ = 0, taken_ = 0;
};

TEST(GdiffWriter, LongDataRunsSplitAndStream) {
    const std::uint64_t max = kGdiffMaxInt;
    const std::string hdr = " D1 FF D1 FF 04";
    const std::string full = " F8 7F FF FF FF [2147483647]";
    Zs zs;
    struct Case {
        const char* name;
        bool patchable;
        std::vector<std::uint64_t> streamed_at;  // run lengths at which stream_data() is called
        // The first offset of the run not yet handed to the sink. It stays 0 when the sink can't
        // patch, as nothing is written early.
        std::vector<std::uint64_t> held;         // held_from() after each
        std::uint64_t len;                       // then the run ends at this length, and a COPY follows
        std::vector<std::string> shape;          // the commands
        std::string patches;
    };
    // Block 1 with block size 10: position 0, length 10.
    const std::string copy = " F9 00 00 0A";
    // A streamed command starts with the largest length, 7F FF FF FF, so a run that reaches it
    // needs no patch. Otherwise the 4 bytes after F8 are patched: offset 6 is the 5-byte header
    // plus F8, and 5 MiB is 00 50 00 00. In the case streamed again, the second F8 stands at 5 + 5
    // + 2,147,483,647, and its length one byte further, at 2,147,483,658.
    const Case cases[] = {
        {"held whole: split into full commands and the rest", false, {}, {}, 2 * max + 5,
         {full, full, " 05 [5]", copy}, ""},
        {"held whole, one byte over", false, {}, {}, max + 1, {full, " 01 [1]", copy}, ""},
        {"streamed: the length filled in at the end", true, {3 << 20}, {3 << 20}, 5 << 20,
         {" F8 7F FF FF FF [5242880]", copy}, "@6: 00 50 00 00"},
        {"streamed twice", true, {3 << 20, 4 << 20}, {3 << 20, 4 << 20}, 4 << 20,
         {" F8 7F FF FF FF [4194304]", copy}, "@6: 00 40 00 00"},
        {"streamed past the largest int: the rest takes its own narrow command", true, {max + 10}, {max},
         max + 10, {full, " 0A [10]", copy}, ""},
        {"streamed past it, then streamed again", true, {max + (2 << 20), max + (4 << 20)},
         {max, max + (4 << 20)}, max + (5 << 20), {full, " F8 7F FF FF FF [5242880]", copy},
         "@2147483658: 00 50 00 00"},
        {"a sink that cannot patch is never streamed", false, {3 << 20}, {0}, 5 << 20,
         {" F8 00 50 00 00 [5242880]", copy}, ""},
    };
    for (const auto& c : cases) {
        ShapeSink sink(zs, c.patchable);
        GdiffWriter w(sink, zs);
        ASSERT_EQ(w.header(), 0);
        for (std::size_t i = 0; i < c.streamed_at.size(); ++i) {
            ASSERT_EQ(w.data(0, c.streamed_at[i]), 0);
            ASSERT_EQ(w.stream_data(), 0);
            EXPECT_EQ(w.held_from(), c.held[i]) << c.name;
        }
        // Each call names the run from offset 0 again with its new total length; the lengths do
        // not add up. data(0, 3 MiB) then data(0, 5 MiB) makes a run of 5 MiB, as data_bytes
        // confirms below.
        ASSERT_EQ(w.data(0, c.len), 0);
        ASSERT_EQ(w.copy(1, 10, 10), 0);
        ASSERT_EQ(w.finish(), 0);
        std::string want = hdr;
        for (const std::string& command : c.shape) want += command;
        EXPECT_EQ(sink.done(), want) << c.name;
        EXPECT_EQ(sink.patches, c.patches) << c.name;
        EXPECT_EQ(w.counts().data_bytes, c.len) << c.name;
        EXPECT_EQ(w.counts().copy_bytes, 10u) << c.name;
    }
}


// A COPY run longer than the largest GDIFF int: the length field is signed
// 32-bit, so the run is written as commands of at most 2,147,483,647 bytes,
// each beginning where the one before ended. Runs up to that length keep
// their single command. Blocks of 1 MiB (the block size of the 4 GiB
// case), and one block of 2,147,483,647 bytes for the exact bound.
TEST(GdiffWriter, LongCopyRunsSplit) {
    const std::uint64_t max = kGdiffMaxInt;
    const std::uint64_t mib = 1 << 20;
    struct Case {
        const char* name;
        std::uint64_t block_size, blocks, last;  // blocks 1..blocks in order, the last `last` bytes long
        std::vector<Bytes> want;                 // the COPY commands
    };
    // The second command starts at 2,147,483,647, which still fits a 4-byte position. A third
    // starts at 4,294,967,294 and needs command 255 with its 8-byte position. For 2^32 + 5 bytes
    // that leaves 4,294,967,301 - 4,294,967,294 = 7 bytes.
    const Case cases[] = {
        {"exactly 2^31 - 1: one command", max, 1, max, {encode_copy(0, max)}},
        {"2^31 - 1 in 1 MiB blocks and a short one", mib, 2048, mib - 1, {encode_copy(0, max)}},
        {"2^31: the largest command and one byte", mib, 2048, mib,
         {encode_copy(0, max), encode_copy(max, 1)}},
        {"4,300,000,000 bytes (past 2^32): two full commands and the rest", mib, 4101, 4300000000ull - 4100 * mib,
         {encode_copy(0, max), encode_copy(max, max), encode_copy(2 * max, 4300000000ull - 2 * max)}},
        {"2^32 + 5 from a 4-byte position on", mib, 4097, 5,
         {encode_copy(0, max), encode_copy(max, max), encode_copy(2 * max, 7)}},
    };
    for (const auto& c : cases) {
        MemorySink sink;
        // The steps are all COPY, so no byte is read through this pointer. Neither header() nor
        // end() is called, so the sink holds the COPY commands alone.
        const Bytes none;
        GdiffWriter w(sink, none.data());
        for (std::uint64_t k = 1; k <= c.blocks; ++k)
            ASSERT_EQ(w.copy(k, c.block_size, k == c.blocks ? c.last : c.block_size), 0) << c.name;
        ASSERT_EQ(w.finish(), 0);
        Bytes want;
        for (const Bytes& command : c.want) want.insert(want.end(), command.begin(), command.end());
        const std::uint64_t total = (c.blocks - 1) * c.block_size + c.last;
        EXPECT_EQ(sink.bytes, want) << c.name;
        EXPECT_EQ(w.counts().copy_commands, c.want.size()) << c.name;
        EXPECT_EQ(w.counts().copy_bytes, total) << c.name;
    }
    // The split run then ends like any other: a DATA byte follows it, and a
    // failed write of its second command stops the writer.
    MemorySink sink;
    const Bytes x = {'x'};
    GdiffWriter w(sink, x.data());
    ASSERT_EQ(w.copy(1, max, max), 0);
    // With a block size of max, block 2 starts where block 1 ended, so the two merge into one run
    // of 2^31 bytes, one more than a single command can say.
    ASSERT_EQ(w.copy(2, max, 1), 0);
    ASSERT_EQ(w.data(0, 1), 0);
    ASSERT_EQ(w.finish(), 0);
    Bytes want = encode_copy(0, max);
    const Bytes second = encode_copy(max, 1);
    want.insert(want.end(), second.begin(), second.end());
    want.insert(want.end(), {0x01, 'x'});
    EXPECT_EQ(sink.bytes, want);
    MemorySink failing;
    // Room for exactly the first command: one command byte, a 2-byte position and a 4-byte length.
    // The second command is then refused.
    failing.fail_after = 7;
    GdiffWriter f(failing, x.data());
    ASSERT_EQ(f.copy(1, max, max), 0);
    // Both copy() calls succeed because the merged run is still held; the failure shows only when
    // finish() writes it.
    ASSERT_EQ(f.copy(2, max, 1), 0);
    EXPECT_EQ(f.finish(), 28);
    EXPECT_EQ(failing.bytes, encode_copy(0, max));
}

}  // namespace
}  // namespace vortlin
