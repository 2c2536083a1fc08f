// GDIFF applier: every command, the buffer boundaries, and malformed deltas.
#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "core/gdiff_apply.h"
#include "core/fd_endpoints.h"
#include "platform/memory.h"

namespace vortlin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// These 5 bytes put the first command of a test delta at offset 5, the figure that the expected
// messages in MalformedDeltas count from.
Bytes header() { return {0xD1, 0xFF, 0xD1, 0xFF, 0x04}; }

// Each braced list in a call becomes one Bytes, so literal command bytes, be() fields and
// pattern() data can be mixed in delta order.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A big-endian field.
Bytes be(std::uint64_t v, int width) {
    // Fills from the last byte backwards, taking the low 8 bits each time: be(300, 2) gives 01 2C.
    // Bits of v above the width are dropped.
    Bytes out(static_cast<std::size_t>(width));
    for (int i = width - 1; i >= 0; --i, v >>= 8) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
    return out;
}

// The i >> 8 term keeps the bytes from repeating every 256: with seed 5, byte 0 is 35 and byte 256
// is 36. A copy taken 256 bytes off therefore shows up as a difference.
Bytes pattern(std::size_t n, std::uint32_t seed) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return out;
}

// pos + len must not pass the end of b, since the iterators are not checked.
Bytes slice(const Bytes& b, std::size_t pos, std::size_t len) {
    return Bytes(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + len));
}

GdiffApplyResult apply(const Bytes& old, const Bytes& delta, Bytes& out) {
    return gdiff_apply(old.data(), old.size(), delta.data(), delta.size(), out);
}

// Hands the delta out one byte per read, so every field straddles a refill.
class TrickleStream final : public ByteStream {
public:
    explicit TrickleStream(const Bytes& d) : d_(d) {}
    // Ignores the buffer size and needs room for just one byte. Returning 0 marks the end of the
    // delta, as opposed to the negative value that FailingStream gives for an error.
    long read(std::uint8_t* buf, std::size_t) override {
        if (pos_ == d_.size()) return 0;
        *buf = d_[pos_++];
        return 1;
    }

private:
    const Bytes& d_;
    std::size_t pos_ = 0;
};

struct Valid {
    const char* name;
    Bytes delta;
    Bytes expected;
};

// Expects `old` to be 200,000 bytes long: cases copy its last byte at 199999, and an empty COPY at
// position 200000 is valid because it ends exactly at the end of the file.
std::vector<Valid> valid_cases(const Bytes& old) {
    const Bytes d300 = pattern(300, 1), d70000 = pattern(70000, 2), d150000 = pattern(150000, 3);
    // Lengths and positions sit at the limits of their fields, such as DATA 246 against 247 and
    // position 65535 against 65536. Zero lengths are valid too and add nothing to the result.
    std::vector<Valid> v = {
        {"empty result", cat({header(), {0}}), {}},
        {"DATA 1", cat({header(), {1, 'x'}, {0}}), {'x'}},
        {"DATA 246", cat({header(), {246}, pattern(246, 4), {0}}), pattern(246, 4)},
        {"DATA 247 ushort", cat({header(), {247}, be(300, 2), d300, {0}}), d300},
        {"DATA 247 zero length", cat({header(), {247}, be(0, 2), {0}}), {}},
        {"DATA 248 int", cat({header(), {248}, be(70000, 4), d70000, {0}}), d70000},
        {"DATA 248 beyond both buffers", cat({header(), {248}, be(150000, 4), d150000, {0}}), d150000},
        {"COPY 249", cat({header(), {249}, be(10, 2), be(20, 1), {0}}), slice(old, 10, 20)},
        {"COPY 250", cat({header(), {250}, be(65535, 2), be(300, 2), {0}}), slice(old, 65535, 300)},
        {"COPY 251", cat({header(), {251}, be(5, 2), be(70000, 4), {0}}), slice(old, 5, 70000)},
        {"COPY 252", cat({header(), {252}, be(65536, 4), be(255, 1), {0}}), slice(old, 65536, 255)},
        {"COPY 253", cat({header(), {253}, be(100000, 4), be(65535, 2), {0}}), slice(old, 100000, 65535)},
        {"COPY 254", cat({header(), {254}, be(1, 4), be(199999, 4), {0}}), slice(old, 1, 199999)},
        {"COPY 255", cat({header(), {255}, be(123456, 8), be(4000, 4), {0}}), slice(old, 123456, 4000)},
        {"COPY of nothing at the very end", cat({header(), {249}, be(0, 2), be(0, 1), {252}, be(200000, 4), be(0, 1), {0}}), {}},
        {"COPY of the last byte", cat({header(), {252}, be(199999, 4), be(1, 1), {0}}), slice(old, 199999, 1)},
        {"mixed, repeated COPY",
         cat({header(), {2, 'a', 'b'}, {249}, be(0, 2), be(3, 1), {249}, be(0, 2), be(3, 1), {1, 'z'}, {0}}),
         cat({{'a', 'b'}, slice(old, 0, 3), slice(old, 0, 3), {'z'}})},
    };
    // Every one-byte DATA command.
    for (int n = 1; n <= 246; ++n)
        v.push_back({"DATA n", cat({header(), {static_cast<std::uint8_t>(n)}, pattern(static_cast<std::size_t>(n), 9), {0}}),
                     pattern(static_cast<std::size_t>(n), 9)});
    return v;
}

TEST(GdiffApply, ValidDeltas) {
    const Bytes old = pattern(200000, 5);
    for (const Valid& c : valid_cases(old)) {
        // Starting with junk shows that the result replaces what the vector held and is not
        // appended to it.
        Bytes out = {'j', 'u', 'n', 'k'};
        GdiffApplyResult r = apply(old, c.delta, out);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.message;
        EXPECT_TRUE(r.message.empty());
        EXPECT_EQ(out, c.expected) << c.name;
        EXPECT_EQ(r.output_size, c.expected.size()) << c.name;

        // The same through a stream that returns one byte per read.
        TrickleStream t(c.delta);
        SpanOldFile o(old.data(), old.size());
        Bytes out2;
        VectorSink s(out2);
        // This overload takes the three endpoints separately. It must give the same bytes however
        // the reads divide the delta, so commands and fields have to be put together across
        // refills.
        r = gdiff_apply(t, o, s);
        ASSERT_TRUE(r.ok()) << c.name << " (trickle): " << r.message;
        EXPECT_EQ(out2, c.expected) << c.name << " (trickle)";
    }
}

// message_part need only occur somewhere in the message, so a case can pin the offset or figure
// that matters without fixing the full wording.
struct Bad {
    const char* name;
    Bytes delta;
    GdiffError error;
    const char* message_part;
};

TEST(GdiffApply, MalformedDeltas) {
    const Bytes old = pattern(1000, 6);
    // A delta that stops between commands is missing_end, while one that stops inside a command or
    // the header is truncated. COPY position 1001 fails even with length 0, one past the empty
    // COPY that is valid at the very end. The negative DATA length has too few bytes behind it,
    // yet must give bad_field, so the sign is checked before the data is read. The largest 8-byte
    // position plus its length would overflow a signed sum, and must still be out of range. In
    // "trailing command", DATA takes offsets 5 and 6, hence the end command at 7.
    const Bad cases[] = {
        {"empty", {}, GdiffError::truncated, "inside the 5-byte header"},
        {"short header", {0xD1, 0xFF, 0xD1}, GdiffError::truncated, "inside the 5-byte header"},
        {"bad magic", {0xD1, 0xFF, 0xD1, 0xFE, 4, 0}, GdiffError::bad_magic, "bad magic D1 FF D1 FE"},
        {"text file", {'h', 'e', 'l', 'l', 'o', '\n'}, GdiffError::bad_magic, "not a GDIFF delta"},
        {"version 3", {0xD1, 0xFF, 0xD1, 0xFF, 3, 0}, GdiffError::bad_version, "version 3"},
        {"header only", header(), GdiffError::missing_end, "no end command"},
        {"no end after a command", cat({header(), {1, 'a'}}), GdiffError::missing_end, "no end command"},
        {"DATA cut short", cat({header(), {5, 'a', 'b'}}), GdiffError::truncated, "command 5 at offset 5"},
        {"DATA 247 length cut", cat({header(), {247, 0}}), GdiffError::truncated, "DATA length"},
        {"DATA 248 bytes cut", cat({header(), {248}, be(10, 4), {1, 2}}), GdiffError::truncated, "DATA bytes"},
        {"COPY length missing", cat({header(), {249}, be(0, 2)}), GdiffError::truncated, "COPY length"},
        {"COPY 255 position cut", cat({header(), {255}, be(0, 4)}), GdiffError::truncated, "COPY position"},
        {"COPY past the end", cat({header(), {249}, be(999, 2), be(2, 1), {0}}), GdiffError::copy_out_of_range,
         "past the end of the old file (1000 bytes)"},
        {"COPY starting past the end", cat({header(), {252}, be(1001, 4), be(0, 1), {0}}),
         GdiffError::copy_out_of_range, "position 1001"},
        {"COPY 255 overflowing", cat({header(), {255}, be(0x7FFFFFFFFFFFFFFFull, 8), be(0x7FFFFFFF, 4), {0}}),
         GdiffError::copy_out_of_range, "past the end"},
        {"negative DATA length", cat({header(), {248}, be(0x80000000u, 4), {0}}), GdiffError::bad_field,
         "negative DATA length"},
        {"negative COPY position", cat({header(), {255}, be(0x8000000000000000ull, 8), be(1, 4), {0}}),
         GdiffError::bad_field, "negative COPY position"},
        {"negative COPY length", cat({header(), {254}, be(0, 4), be(0xFFFFFFFFu, 4), {0}}), GdiffError::bad_field,
         "negative COPY length"},
        {"trailing zero", cat({header(), {0, 0}}), GdiffError::trailing_bytes, "follow the end command at delta offset 5"},
        {"trailing command", cat({header(), {1, 'a', 0, 1, 'b'}}), GdiffError::trailing_bytes, "offset 7"},
    };
    for (const Bad& c : cases) {
        Bytes out = {'x'};
        GdiffApplyResult r = apply(old, c.delta, out);
        EXPECT_EQ(r.error, c.error) << c.name << ": " << r.message;
        EXPECT_NE(r.message.find(c.message_part), std::string::npos) << c.name << ": " << r.message;
        // No partial result may remain: "trailing command" has a complete DATA command before its
        // fault, and still the vector must come back empty.
        EXPECT_TRUE(out.empty()) << c.name;
    }
}

class FailingOld final : public OldFile {
public:
    // The size must cover the test's COPY of 10 bytes at position 0; otherwise the range check
    // would reject it before read_at could fail.
    std::uint64_t size() const override { return 100; }
    bool read_at(std::uint64_t, std::uint8_t*, std::size_t) override { return false; }
    std::string error_text() const override { return "disk on fire"; }
};

class FailingSink final : public OutputSink {
public:
    bool write(const std::uint8_t*, std::size_t) override { return false; }
    std::string error_text() const override { return "disk full"; }
};

class FailingStream final : public ByteStream {
public:
    long read(std::uint8_t*, std::size_t) override { return -1; }
    std::string error_text() const override { return "pipe broke"; }
};

// Each block lets one endpoint fail and checks both the error kind and, where the endpoint
// supplies a text, that the text reaches the message.
TEST(GdiffApply, EndpointFailures) {
    const Bytes copy = cat({header(), {249}, be(0, 2), be(10, 1), {0}});
    const Bytes data = cat({header(), {1, 'a'}, {0}});
    {
        SpanStream d(copy.data(), copy.size());
        FailingOld o;
        Bytes out;
        VectorSink s(out);
        GdiffApplyResult r = gdiff_apply(d, o, s);
        EXPECT_EQ(r.error, GdiffError::read_error);
        EXPECT_NE(r.message.find("disk on fire"), std::string::npos) << r.message;
    }
    {
        SpanStream d(data.data(), data.size());
        // An empty old file will do here, as this delta has only DATA and asks for no old bytes.
        SpanOldFile o(nullptr, 0);
        FailingSink s;
        GdiffApplyResult r = gdiff_apply(d, o, s);
        EXPECT_EQ(r.error, GdiffError::write_error);
        EXPECT_NE(r.message.find("disk full"), std::string::npos) << r.message;
    }
    {
        FailingStream d;
        SpanOldFile o(nullptr, 0);
        Bytes out;
        VectorSink s(out);
        GdiffApplyResult r = gdiff_apply(d, o, s);
        // The stream fails on its first read, while the header is still wanted; that must count as
        // a read error and not as a truncated delta.
        EXPECT_EQ(r.error, GdiffError::read_error);
        EXPECT_NE(r.message.find("pipe broke"), std::string::npos) << r.message;
    }
    {
        SpanStream d(data.data(), data.size());
        SpanOldFile o(nullptr, 0);
        Bytes out;
        // The delta's single DATA byte already exceeds this limit, so the sink's refusal must
        // surface as a write error.
        VectorSink s(out, 0);  // a result limit of zero bytes
        EXPECT_EQ(gdiff_apply(d, o, s).error, GdiffError::write_error);
    }
    {
        set_alloc_failure(1);
        Bytes out;
        GdiffApplyResult r = apply({}, data, out);
        // Allocation failure is a global setting, so it is switched off again before the check and
        // before other tests run. The failure has to arrive as a result, not as an exception.
        set_alloc_failure(0);
        EXPECT_EQ(r.error, GdiffError::no_memory);
    }
}

TEST(GdiffApply, FileDescriptors) {
    const Bytes old = pattern(100000, 8);
    const Bytes delta = cat({header(), {254}, be(1000, 4), be(90000, 4), {3, 'a', 'b', 'c'}, {0}});
    std::FILE* fo = std::tmpfile();
    std::FILE* fd = std::tmpfile();
    std::FILE* fr = std::tmpfile();
    ASSERT_TRUE(fo && fd && fr);
    ASSERT_EQ(std::fwrite(old.data(), 1, old.size(), fo), old.size());
    ASSERT_EQ(std::fwrite(delta.data(), 1, delta.size(), fd), delta.size());
    // The endpoints below use the descriptors directly and would not see bytes still held in the
    // stdio buffers.
    std::fflush(fo);
    std::fflush(fd);
    // Writing left the delta's descriptor at its end, and a stream reads onward from where it
    // stands. The old file needs no rewind because it is read by position.
    std::rewind(fd);

    FdStream ds(fileno(fd));
    FdOldFile of(fileno(fo));
    ASSERT_TRUE(of.valid());
    EXPECT_EQ(of.size(), old.size());
    FdSink sink(fileno(fr));
    GdiffApplyResult r = gdiff_apply(ds, of, sink);
    ASSERT_TRUE(r.ok()) << r.message;

    Bytes got(r.output_size);
    // The sink wrote through the descriptor and left it at the end, so the file must be rewound
    // before its 90,003 bytes can be read back.
    std::rewind(fr);
    ASSERT_EQ(std::fread(got.data(), 1, got.size(), fr), got.size());
    EXPECT_EQ(got, cat({slice(old, 1000, 90000), {'a', 'b', 'c'}}));
    std::fclose(fo);
    std::fclose(fd);
    std::fclose(fr);
}

}  // namespace
}  // namespace vortlin
