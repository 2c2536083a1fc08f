// Results written with FdSink::keep_holes: the bytes are exactly those
// handed over, runs of a block of zeros or more are left out (by
// write, by gathered writes and by each copy road from OLD), a result
// that ends in zeros gets its length from finish(), and an output where
// holes cannot be kept gets every byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include <cstring>
#include <string>
#include <vector>

#include "core/fd_endpoints.h"
#include "core/gdiff_apply.h"
#include "core/gdiff_writer.h"
#include "platform/platform.h"
#include "scratch_dir.h"

namespace vortlin {
namespace {

#if defined(_WIN32)
constexpr int kBinary = O_BINARY;
#else
constexpr int kBinary = 0;
#endif

using Bytes = std::vector<std::uint8_t>;

// A piece of the result: `len` bytes, zeros or a pattern.
struct Stretch {
    std::size_t len;
    bool zero;
};

Bytes make(const std::vector<Stretch>& runs, std::uint8_t seed) {
    Bytes out;
    for (const Stretch& r : runs)
        for (std::size_t i = 0; i < r.len; ++i)
            out.push_back(r.zero ? 0 : static_cast<std::uint8_t>(seed + i % 251 + 1));
    return out;
}

Bytes read_all(const std::string& path) {
    Bytes out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    std::uint8_t buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) != 0;) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

// The zeros in runs of at least `b` of them.
std::uint64_t zero_runs(const Bytes& bytes, std::uint32_t b) {
    std::uint64_t n = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = at;
        while (end < bytes.size() && bytes[end] == 0) ++end;
        if (end - at >= b) n += end - at;
        at = end == at ? at + 1 : end;
    }
    return n;
}

class ResultHoles : public ::testing::Test {
protected:
    void SetUp() override { dir_ = scratch::make_dir("vortlin-holes"); }
    void TearDown() override {
        force_copy_road(CopyRoad::automatic);
        scratch::remove_dir(dir_);
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    int create(const char* name) const {
        return ::open(path(name).c_str(), O_RDWR | O_CREAT | O_TRUNC | kBinary, 0600);
    }
    std::string dir_;
};

TEST_F(ResultHoles, ZerosInWholeBlocksAreLeftOutAndTheBytesStayExact) {
    const int probe = create("probe");
    ASSERT_GE(probe, 0);
    const std::uint32_t b = platform::hole_block_size(probe);
    ::close(probe);
    const std::size_t B = b != 0 ? b : 4096;
    struct Case {
        const char* name;
        std::vector<Stretch> runs;
    };
    const Case cases[] = {
        {"zeros inside, aligned", {{B, false}, {4 * B, true}, {B, false}}},
        {"zeros inside, not aligned", {{B / 2, false}, {3 * B, true}, {B + 7, false}}},
        {"zeros shorter than a block", {{B, false}, {B - 1, true}, {B, false}}},
        {"zeros of exactly a block", {{3, false}, {B, true}, {3, false}}},
        {"short zeros at the end", {{B + 3, false}, {B - 2, true}}},
        {"the result ends in zeros", {{B + 3, false}, {5 * B + 11, true}}},
        {"the result starts with zeros", {{6 * B, true}, {10, false}}},
        {"all zeros", {{8 * B, true}}},
        {"no zeros", {{3 * B + 5, false}}},
    };
    for (int how = 0; how < 3; ++how) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (how == 0 ? " (writes)" : how == 1 ? " (gathered)" : " (one write)"));
            const Bytes want = make(c.runs, 3);
            const int fd = create("out");
            ASSERT_GE(fd, 0);
            {
                FdSink s(fd);
                s.keep_holes();
                // Handed over in uneven pieces, so that zero runs cross them.
                std::vector<platform::Piece> pieces;
                for (std::size_t at = 0, k = 0; at < want.size(); ++k) {
                    const std::size_t n = std::min<std::size_t>(want.size() - at, B / 3 + k * B);
                    pieces.push_back({want.data() + at, n});
                    at += n;
                }
                if (how == 2) {
                    ASSERT_TRUE(s.write(want.data(), want.size()));
                } else if (how == 0) {
                    for (const auto& p : pieces) ASSERT_TRUE(s.write(static_cast<const std::uint8_t*>(p.data), p.len));
                } else {
                    ASSERT_TRUE(s.write_pieces(pieces.data(), static_cast<int>(pieces.size())));
                }
                ASSERT_TRUE(s.finish());
                // Every run of a block of zeros or more is left out, however
                // the pieces cut it.
                if (b != 0) EXPECT_EQ(s.hole_bytes(), zero_runs(want, b));
                if (b == 0) EXPECT_EQ(s.hole_bytes(), 0u);
            }
            ::close(fd);
            EXPECT_TRUE(read_all(path("out")) == want);
        }
    }
}

#if !defined(_WIN32)
TEST_F(ResultHoles, EveryCopyRoadLeavesHolesAndThePatchedFileMatches) {
    // OLD: 4 MiB of data, 24 MiB of zeros, 4 MiB of data; the delta copies
    // all of it and adds a line. The result takes about OLD's data blocks.
    const std::size_t M = std::size_t{1} << 20;
    const Bytes old = make({{4 * M, false}, {24 * M, true}, {4 * M, false}}, 9);
    {
        FILE* f = std::fopen(path("old").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(old.data(), 1, old.size(), f), old.size());
        std::fclose(f);
    }
    Bytes delta(kGdiffHeader, kGdiffHeader + 5);
    std::uint8_t cmd[16];
    delta.insert(delta.end(), cmd, cmd + gdiff_encode_copy(0, old.size(), cmd));
    delta.insert(delta.end(), {3, 'e', 'n', 'd', 0});
    Bytes want = old;
    want.insert(want.end(), {'e', 'n', 'd'});
    for (CopyRoad road : {CopyRoad::kernel_copy, CopyRoad::mapped_write, CopyRoad::buffered}) {
        SCOPED_TRACE(static_cast<int>(road));
        force_copy_road(road);
        const int old_fd = ::open(path("old").c_str(), O_RDONLY);
        const int out_fd = create("new");
        ASSERT_GE(old_fd, 0);
        ASSERT_GE(out_fd, 0);
        FdOldFile o(old_fd);
        SpanStream d(delta.data(), delta.size());
        const bool holes = platform::hole_block_size(out_fd) != 0;
        FdSink s(out_fd);
        s.keep_holes();
        const GdiffApplyResult r = gdiff_apply(d, o, s);
        ASSERT_TRUE(r.ok()) << r.message;
        ASSERT_TRUE(s.finish());
        struct stat st{};
        ASSERT_EQ(::fstat(out_fd, &st), 0);
        ::close(old_fd);
        ::close(out_fd);
        EXPECT_TRUE(read_all(path("new")) == want);
        if (!holes) continue;
        // The kernel's copy keeps holes only where its file system shares
        // or skips them; the other roads always do.
        if (road != CopyRoad::kernel_copy) {
            EXPECT_GE(s.hole_bytes(), 24 * M - 8192);
            EXPECT_LE(static_cast<std::uint64_t>(st.st_blocks) * 512, 9 * M);
        }
    }
}
#endif

}  // namespace
}  // namespace vortlin
