// GDIFF applier from files: every road a COPY can take to the output
// (copy_file_range, writes from a mapping of OLD, the buffer) into a file
// and into a pipe gives the same bytes; an OLD cut short under the mapping
// is an error, not a signal; leading COPY commands that rebuild OLD exactly
// are recognised; COPY and DATA are counted apart; progress is reported.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/gdiff_apply.h"
#include "core/fd_endpoints.h"
#include "scratch_dir.h"

namespace vortlin {
// The portable build (VORTLIN_PORTABLE) has no kernel copy: that road
// falls back to the mapped one. Windows has neither: both fall back to the
// buffer.
#if defined(_WIN32)
constexpr bool kKernelCopy = false;
// These constants say which roads a test may insist on; where one is false the test still runs
// that road and checks the bytes, but not which road was taken.
constexpr bool kMapping = false;
#elif defined(VORTLIN_PORTABLE)
constexpr bool kKernelCopy = false;
constexpr bool kMapping = true;
#else
constexpr bool kKernelCopy = true;
constexpr bool kMapping = true;
#endif

// The descriptors the platform layer works on (on Windows the C runtime's,
// which must be opened binary), and a pipe of two of them.
#if defined(_WIN32)
constexpr int kBinary = O_BINARY;
// The second argument is the pipe's buffer, 64 KiB, far less than the tests write, so a reader has
// to run beside the writer.
int make_pipe(int fds[2]) { return ::_pipe(fds, 1 << 16, O_BINARY); }
#else
// Zero, so that it can be or-ed into the open flags with no effect.
constexpr int kBinary = 0;
int make_pipe(int fds[2]) { return ::pipe(fds); }
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

// `part` must not be `out` itself: inserting a vector's own range into it is undefined.
void add(Bytes& out, const Bytes& part) { out.insert(out.end(), part.begin(), part.end()); }

// Big-endian, as GDIFF stores its numbers: filled from the last byte backwards, so be(300, 4) is
// 0, 0, 1, 44. Bits that don't fit in `width` bytes are dropped silently.
Bytes be(std::uint64_t v, int width) {
    Bytes out(static_cast<std::size_t>(width));
    for (int i = width - 1; i >= 0; --i, v >>= 8) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
    return out;
}

// Repeatable bytes from a linear congruential generator: the same seed gives the same data, and
// unsigned wrap-around is well defined.
Bytes pattern(std::size_t n, std::uint32_t seed) {
    Bytes out(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after a short
        // period.
        out[i] = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

// A delta being built, with the result it must give.
struct Plan {
    // Keeps a reference, so OLD must outlive the Plan and must not be a temporary.
    explicit Plan(const Bytes& o) : old(o) {}
    const Bytes& old;
    // The GDIFF header: four magic bytes, then version 4.
    Bytes delta{0xD1, 0xFF, 0xD1, 0xFF, 0x04};
    Bytes want;
    // Adds the command to the delta and its effect to `want`, so the two stay in step. The range
    // isn't checked: pos + len must lie within OLD, and both must fit in four bytes.
    void copy(std::uint64_t pos, std::uint64_t len) {
        // 254 is the COPY with a four-byte position, then a four-byte length. It is used for short
        // runs too.
        add(delta, {254});
        add(delta, be(pos, 4));
        add(delta, be(len, 4));
        want.insert(want.end(), old.begin() + static_cast<long>(pos), old.begin() + static_cast<long>(pos + len));
    }
    void data(const Bytes& bytes) {
        // 248 is the DATA command with a four-byte length ahead of its bytes.
        add(delta, {248});
        add(delta, be(bytes.size(), 4));
        add(delta, bytes);
        add(want, bytes);
    }
    // Command 0 ends a delta. It adds nothing to `want` and must come last.
    void end() { delta.push_back(0); }
};

class GdiffRoads : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = scratch::make_dir("vortlin-roads");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        // The forced road is not tied to a fixture object, so it is put back here, or it would
        // carry over into later tests.
        force_copy_road(CopyRoad::automatic);
        scratch::remove_dir(dir_);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Replaces a file of the same name and returns it open at its start; the caller closes it.
    int make(const std::string& name, const Bytes& bytes) const {
        const int fd = ::open(path(name).c_str(), O_RDWR | O_CREAT | O_TRUNC | kBinary, 0600);
        // EXPECT rather than ASSERT, since a failed ASSERT returns without a value and can't be
        // used in a function returning int.
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
        return fd;
    }
    // Reads until end of file or an error, so a failed read shows up as a short result. On a pipe
    // the end comes once the write end is closed.
    static Bytes read_all(int fd) {
        Bytes out;
        std::uint8_t buf[1 << 16];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
        return out;
    }

    std::string dir_;
};

TEST_F(GdiffRoads, EveryRoadIntoFileAndPipeGivesTheSameBytes) {
    // OLD spans ten 2 MiB windows; the delta mixes short and long COPY
    // runs (one across a window's edge, some backwards) with short DATA and
    // DATA longer than the input buffer.
    const Bytes old = pattern((20u << 20) + 12345, 1);
    Plan p(old);
    p.data(pattern(100, 2));
    p.copy(4096, 70000);
    p.data(pattern(20000, 3));
    // Starts 100000 bytes before the edge at 8 MiB and ends 200000 bytes after it.
    p.copy((8u << 20) - 100000, 300000);
    p.copy(12u << 20, 5u << 20);
    p.copy(77, 100);
    p.data(pattern(200000, 4));
    p.copy(0, 1u << 20);
    p.copy(1, (9u << 20) + 3);
    // Ends exactly at OLD's last byte: 57655 bytes lie before the edge at 20 MiB and 12345 in the
    // short last window.
    p.copy(old.size() - 70000, 70000);
    p.end();
    const int old_fd = make("old", old);
    const int delta_fd = make("delta", p.delta);

    const CopyRoad roads[] = {CopyRoad::automatic, CopyRoad::kernel_copy, CopyRoad::mapped_write, CopyRoad::buffered};
    for (CopyRoad road : roads) {
        for (bool pipe : {false, true}) {
            SCOPED_TRACE("road " + std::to_string(static_cast<int>(road)) + (pipe ? ", into a pipe" : ", into a file"));
            force_copy_road(road);
            // Both input descriptors serve all eight rounds, so the delta is rewound before each.
            ASSERT_EQ(::lseek(delta_fd, 0, SEEK_SET), 0);
            int out_fd = -1, read_fd = -1;
            Bytes got;
            std::thread reader;
            if (pipe) {
                int fds[2];
                ASSERT_EQ(make_pipe(fds), 0);
                read_fd = fds[0];
                out_fd = fds[1];
                // Must be running before the delta is applied: the output is many megabytes, and
                // with nobody reading, the writer would block for ever on a full pipe.
                reader = std::thread([&] { got = read_all(read_fd); });
            } else {
                out_fd = ::open(path("new").c_str(), O_RDWR | O_CREAT | O_TRUNC | kBinary, 0600);
                ASSERT_GE(out_fd, 0);
            }
            GdiffApplyResult r;
            {
                // The inner scope destroys the sink before its descriptor is closed below; the
                // road has to be asked for while the sink still exists.
                FdStream d(delta_fd);
                FdOldFile o(old_fd);
                FdSink s(out_fd);
                r = gdiff_apply(d, o, s);
                // The road asked for is taken where this system has it.
                const bool road_here = road == CopyRoad::buffered || (road == CopyRoad::mapped_write && kMapping) ||
                                       (road == CopyRoad::kernel_copy && kKernelCopy && !pipe);
                // False for the automatic choice, whose road is left open, and for a kernel copy
                // into a pipe, which has to fall back.
                if (road_here) {
                    EXPECT_EQ(s.road(), road) << "the road was not taken";
                }
            }
            if (pipe) {
                ::close(out_fd);
                // Joined after the write end is closed, as that is what ends read_all; the other
                // way round would hang. `got` belongs to the reader until then.
                reader.join();
                ::close(read_fd);
            } else {
                ASSERT_EQ(::lseek(out_fd, 0, SEEK_SET), 0);
                got = read_all(out_fd);
                ::close(out_fd);
            }
            // Checked after the join: an early return with the thread still joinable would
            // terminate the program.
            ASSERT_TRUE(r.ok()) << r.message;
            EXPECT_EQ(r.output_size, p.want.size());
            EXPECT_TRUE(got == p.want) << "the result differs (" << got.size() << " bytes against " << p.want.size()
                                       << ")";
            EXPECT_EQ(r.copy_commands, 7u);
            EXPECT_EQ(r.data_commands, 3u);
            // 100 + 20000 + 200000, the three DATA commands.
            EXPECT_EQ(r.data_bytes, 220100u);
            EXPECT_EQ(r.copy_bytes + r.data_bytes, p.want.size());
        }
    }
    ::close(old_fd);
    ::close(delta_fd);
}

TEST_F(GdiffRoads, OldCutShortWhileCopiedIsAnErrorOnEveryRoad) {
    const Bytes old = pattern(10u << 20, 5);
    Plan p(old);
    p.copy(0, old.size());
    p.end();
    for (CopyRoad road : {CopyRoad::kernel_copy, CopyRoad::mapped_write, CopyRoad::buffered}) {
        SCOPED_TRACE(static_cast<int>(road));
        force_copy_road(road);
        // Made anew in each round, because the round before cut it to 4096 bytes.
        const int old_fd = make("old", old);
        const int delta_fd = make("delta", p.delta);
        const int out_fd = ::open(path("new").c_str(), O_RDWR | O_CREAT | O_TRUNC | kBinary, 0600);
        FdOldFile o(old_fd);  // takes the size, 10 MiB, now
        // Cut after the size was taken, so the COPY of 10 MiB still looks in range and the loss is
        // met while copying.
        ASSERT_EQ(::ftruncate(old_fd, 4096), 0);
        FdStream d(delta_fd);
        FdSink s(out_fd);
        const GdiffApplyResult r = gdiff_apply(d, o, s);
        EXPECT_EQ(r.error, GdiffError::read_error) << r.message;
        ::close(old_fd);
        ::close(delta_fd);
        ::close(out_fd);
    }
}

TEST(GdiffIdentity, LeadingCopiesThatRebuildOldAreRecognised) {
    const Bytes old = pattern(5000, 7);
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> copies;  // (pos, len); len 0 with pos 9999: DATA "x"
        bool identity;
    };
    // Identity needs copies that start at 0, follow on without a gap and reach 5000, with no
    // output after them. In "a gap" the second starts at 1001 where 1000 was due.
    const Case cases[] = {
        {"one COPY of all", {{0, 5000}}, true},
        {"COPY commands that abut", {{0, 1000}, {1000, 3000}, {4000, 1000}}, true},
        {"with a COPY of nothing", {{0, 1000}, {1000, 0}, {1000, 4000}}, true},
        {"a gap", {{0, 1000}, {1001, 3999}}, false},
        {"out of order", {{1000, 4000}, {0, 1000}}, false},
        {"all but the last byte", {{0, 4999}}, false},
        {"all, then once more", {{0, 5000}, {0, 5000}}, false},
        {"all, then DATA", {{0, 5000}, {9999, 0}}, false},
        {"DATA, then all", {{9999, 0}, {0, 5000}}, false},
        {"nothing at all", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes delta{0xD1, 0xFF, 0xD1, 0xFF, 0x04};
        for (auto [pos, len] : c.copies) {
            if (pos == 9999) {
                // Commands 1 to 246 are DATA of that many bytes, so this is one byte, 'x'.
                add(delta, {1, 'x'});
            } else {
                add(delta, {254});
                add(delta, be(pos, 4));
                add(delta, be(len, 4));
            }
        }
        delta.push_back(0);
        Bytes plain;
        // Applied without skip_identity, this gives the full result to compare with.
        ASSERT_TRUE(gdiff_apply(old.data(), old.size(), delta.data(), delta.size(), plain).ok());

        GdiffApplyOptions options;
        options.skip_identity = true;
        SpanStream d(delta.data(), delta.size());
        SpanOldFile o(old.data(), old.size());
        Bytes out;
        VectorSink s(out);
        const GdiffApplyResult r = gdiff_apply(d, o, s, options);
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r.identity, c.identity);
        if (c.identity) {
            EXPECT_TRUE(out.empty());
            // Counts bytes written, so it is 0 although the result stands for 5000 bytes.
            EXPECT_EQ(r.output_size, 0u);
            EXPECT_EQ(plain, old);
        } else {
            EXPECT_EQ(out, plain) << "holding the leading COPY commands back changed the result";
        }
    }
    // An empty OLD and a delta of nothing: the result is OLD.
    const Bytes empty_delta{0xD1, 0xFF, 0xD1, 0xFF, 0x04, 0};
    GdiffApplyOptions options;
    options.skip_identity = true;
    SpanStream d(empty_delta.data(), empty_delta.size());
    SpanOldFile o(nullptr, 0);
    Bytes out;
    VectorSink s(out);
    EXPECT_TRUE(gdiff_apply(d, o, s, options).identity);
}

TEST(GdiffIdentity, ChecksStillApplyAfterACover) {
    const Bytes old = pattern(300, 8);
    // A cover of OLD, then a COPY past its end; and a cover cut short.
    const Bytes bad = {0xD1, 0xFF, 0xD1, 0xFF, 0x04, 250, 0, 0, 1, 44, 249, 1, 43, 2, 0};
    const Bytes cut = {0xD1, 0xFF, 0xD1, 0xFF, 0x04, 250, 0, 0, 1, 44};
    // Both deltas begin with 250, a COPY from 0 of 1 * 256 + 44 = 300 bytes, all of OLD. In `bad`,
    // 249 then copies 2 bytes from 299, one past the end; `cut` lacks the final 0.
    const std::pair<const Bytes*, GdiffError> cases[] = {{&bad, GdiffError::copy_out_of_range},
                                                        {&cut, GdiffError::missing_end}};
    for (auto [delta, error] : cases) {
        GdiffApplyOptions options;
        options.skip_identity = true;
        SpanStream d(delta->data(), delta->size());
        SpanOldFile o(old.data(), old.size());
        Bytes out;
        VectorSink s(out);
        const GdiffApplyResult r = gdiff_apply(d, o, s, options);
        EXPECT_EQ(r.error, error) << r.message;
        // A complete cover of OLD isn't enough: an error later in the delta rules identity out.
        EXPECT_FALSE(r.identity);
    }
}

TEST(GdiffProgress, ReportsDeltaReadAndBytesWritten) {
    const Bytes old = pattern(20u << 20, 9);
    Plan p(old);
    p.copy(0, 10u << 20);
    p.data(pattern(3u << 20, 10));
    p.copy(5, 7u << 20);
    p.end();
    struct Seen {
        std::vector<std::array<std::uint64_t, 3>> calls;
    } seen;
    Progress progress;
    progress.context = &seen;
    // Captures nothing; the list is reached through the context pointer, so `seen` must outlive
    // the call.
    progress.report_written = [](void* c, std::uint64_t done, std::uint64_t total, std::uint64_t written) noexcept {
        static_cast<Seen*>(c)->calls.push_back({done, total, written});
    };
    GdiffApplyOptions options;
    options.progress = &progress;
    // The total handed to the reports; it is checked against each call below.
    options.delta_size = p.delta.size();
    SpanStream d(p.delta.data(), p.delta.size());
    SpanOldFile o(old.data(), old.size());
    Bytes out;
    VectorSink s(out);
    const GdiffApplyResult r = gdiff_apply(d, o, s, options);
    ASSERT_TRUE(r.ok()) << r.message;
    // ASSERT, because back() below needs a non-empty list. The delta is just over 3 MiB but the
    // output 20 MiB, so long copies move `written` while the delta hardly advances.
    ASSERT_GE(seen.calls.size(), 4u) << "a report every few MiB";
    for (std::size_t i = 1; i < seen.calls.size(); ++i) {
        EXPECT_GE(seen.calls[i][0], seen.calls[i - 1][0]);
        EXPECT_GE(seen.calls[i][2], seen.calls[i - 1][2]);
        EXPECT_EQ(seen.calls[i][1], p.delta.size());
    }
    // The last report must show the whole delta read, its end command included, and all output
    // written.
    EXPECT_EQ(seen.calls.back()[0], p.delta.size());
    EXPECT_EQ(seen.calls.back()[2], p.want.size());
}

}  // namespace
}  // namespace vortlin
