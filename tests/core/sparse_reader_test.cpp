// Sparse inputs: a file with holes gives the same signature list, the same
// whole-file MD4 and the same bytes as the same content read byte by byte,
// whatever the block size and wherever the holes begin and end; a hole the
// file system reports is skipped without reading.
#include <gtest/gtest.h>

#include "scratch_dir.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/file_md4.h"
#include "core/fd_endpoints.h"
#include "core/md4.h"
#include "core/signature_writer.h"
#include "core/sparse_reader.h"
#include "platform/platform.h"

namespace vortlin {
namespace {

struct Stretch {
    std::uint64_t at, len;  // data written there; everything else a hole
};

struct Layout {
    const char* name;
    std::uint64_t size;
    std::vector<Stretch> data;
};

constexpr std::uint64_t K = 1024, M = 1024 * 1024;

// Data at the start or not, holes at the end or not, holes shorter than a
// block, data at offsets no block size divides, and no data at all.
const std::vector<Layout> kLayouts = {
    {"all_hole", 3 * M + 17, {}},
    {"data_then_hole", 4 * M, {{0, 100 * K + 3}}},
    {"hole_then_data", 2 * M + 5, {{2 * M - 77, 82}}},
    {"scattered", 6 * M + 1, {{7, 5000}, {300 * K + 1, 4096}, {1 * M + 511, 70 * K}, {5 * M, 1 * M + 1}}},
    {"short_holes", 1 * M, {{0, 200 * K}, {208 * K, 100 * K}, {320 * K + 1, 1}, {700 * K, 300 * K}}},
};

const std::uint32_t kBlockSizes[] = {1, 700, 4096, 65536, 100003, 1 << 20};

std::vector<std::uint8_t> content_of(const Layout& l) {
    std::vector<std::uint8_t> bytes(l.size, 0);
    std::uint32_t x = 12345;
    for (const Stretch& s : l.data)
        for (std::uint64_t i = s.at; i < s.at + s.len; ++i) {
            x = x * 1103515245 + 12345;
            bytes[i] = static_cast<std::uint8_t>((x >> 16) | 1);  // no zeros: data is told from holes
        }
    return bytes;
}

class SparseReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = scratch::make_dir("vortlin-sparse");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { scratch::remove_dir(dir_); }

    // Writes only the data of `l`, the rest left to holes by setting the size.
    std::string put(const Layout& l, const std::vector<std::uint8_t>& bytes) const {
        const std::string path = dir_ + "/" + l.name;
        {
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
        }
        std::filesystem::resize_file(path, l.size);
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        for (const Stretch& s : l.data) {
            f.seekp(static_cast<std::streamoff>(s.at));
            f.write(reinterpret_cast<const char*>(bytes.data() + s.at), static_cast<std::streamsize>(s.len));
        }
        EXPECT_TRUE(f.good());
        return path;
    }

    static int open(const std::string& path) {
        int fd = -1;
        EXPECT_EQ(platform::open_read(path.c_str(), platform::OpenWait::never, fd), 0);
        return fd;
    }

    std::string dir_;
};

TEST_F(SparseReaderTest, ListsDigestsAndBytesAreThoseOfTheDenseContent) {
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name);
        const std::vector<std::uint8_t> bytes = content_of(l);
        const std::string path = put(l, bytes);

        // The bytes, in reads of a size that meets hole ends anywhere.
        {
            const int fd = open(path);
            SparseReader in(fd);
            std::vector<std::uint8_t> got;
            std::vector<std::uint8_t> buf(300 * K + 7);
            for (std::size_t n = 1; n != 0;) {
                ASSERT_EQ(in.read(buf.data(), buf.size(), n), 0);
                got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
            }
            EXPECT_TRUE(got == bytes);
            platform::close(fd);
        }
        // The whole-file MD4.
        {
            const int fd = open(path);
            Md4Digest d{};
            ASSERT_EQ(md4_of_descriptor(fd, d), 0);
            EXPECT_EQ(d, md4(bytes.data(), bytes.size()));
            platform::close(fd);
        }
        // The list, with the size known (header first) and not (gathered,
        // and entries only).
        for (const std::uint32_t b : kBlockSizes) {
            SCOPED_TRACE(b);
            std::vector<std::uint8_t> want;
            ASSERT_TRUE(signature_list(bytes.data(), bytes.size(), b, want));
            for (int mode = 0; mode < 3; ++mode) {
                SCOPED_TRACE(mode);
                const int fd = open(path);
                FdStream in(fd);
                std::vector<std::uint8_t> list;
                VectorSink sink(list);
                SignatureResult r;
                if (mode == 0) r = write_signature(in, l.size, b, sink);
                if (mode == 1) r = write_signature(in, std::nullopt, b, sink);
                if (mode == 2) r = write_signature_entries(in, b, sink);
                ASSERT_TRUE(r.ok) << r.message;
                EXPECT_EQ(r.bytes_read, l.size);
                if (mode == 2) list.insert(list.begin(), want.begin(), want.begin() + 132);
                EXPECT_TRUE(list == want);
                platform::close(fd);
            }
        }
    }
}

TEST_F(SparseReaderTest, AHoleIsSkippedWhereTheSystemReportsIt) {
    const Layout l{"hole_first", 8 * M, {{6 * M, 4 * K}}};
    const std::string path = put(l, content_of(l));
    const int fd = open(path);
    const platform::Extent first = platform::extent_at(fd, 0);
    if (!first.hole) {
        platform::close(fd);
        GTEST_SKIP() << "this file system reports no holes";
    }
    EXPECT_EQ(first.end, 6 * M);
    const platform::Extent data = platform::extent_at(fd, 6 * M);
    EXPECT_FALSE(data.hole);
    EXPECT_EQ(data.end, 6 * M + 4 * K);
    EXPECT_EQ(platform::extent_at(fd, 7 * M).hole, true);
    EXPECT_EQ(platform::extent_at(fd, 7 * M).end, 8 * M);
    EXPECT_FALSE(platform::extent_at(fd, 8 * M).hole);  // the end: data to the end of all

    FdStream in(fd);
    EXPECT_EQ(in.skip_zeros(1 * M), 1 * M);
    EXPECT_EQ(in.skip_zeros(UINT64_MAX), 5 * M);
    EXPECT_EQ(in.skip_zeros(UINT64_MAX), 0u);  // data now
    std::uint8_t b[10];
    ASSERT_EQ(in.read(b, sizeof b), 10);  // the position followed the skips
    EXPECT_NE(b[0], 0);
    platform::close(fd);
}

// A stream of `size` zeros, all of them a hole but the first `data` bytes;
// counts the bytes it had to give through read().
class HoleStream final : public ByteStream {
public:
    HoleStream(std::uint64_t size, std::uint64_t data) : size_(size), data_(data) {}
    long read(std::uint8_t* buf, std::size_t cap) override {
        const std::uint64_t n = std::min<std::uint64_t>({cap, size_ - pos_, 1u << 20});
        std::memset(buf, 0, static_cast<std::size_t>(n));
        pos_ += n;
        read_ += n;
        return static_cast<long>(n);
    }
    std::uint64_t skip_zeros(std::uint64_t max) override {
        const std::uint64_t n = pos_ < data_ ? 0 : std::min(max, size_ - pos_);
        pos_ += n;
        return n;
    }
    std::uint64_t read_bytes() const { return read_; }

private:
    std::uint64_t size_, data_, pos_ = 0, read_ = 0;
};

TEST(SparseSignature, AHoleCostsOneEntryPerBlockNotItsBytes) {
    // 1 TiB, of which only the first 3 MiB + 5 bytes are read: every block
    // after them is the entry of a block of zeros, computed once. The block
    // the data ends in is filled up with read zeros; a block the hole
    // begins in is read whole.
    const std::uint64_t size = std::uint64_t{1} << 40;
    const std::uint32_t b = 1 << 20;
    const std::uint64_t data = 3 * M + 5;
    HoleStream in(size, data);
    std::vector<std::uint8_t> list;
    VectorSink sink(list);
    const SignatureResult r = write_signature(in, size, b, sink);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.count, size / b);
    EXPECT_EQ(r.bytes_read, size);
    EXPECT_LE(in.read_bytes(), data + 2 * b);
    std::vector<std::uint8_t> zeros(b, 0);
    std::uint8_t entry[20];
    signature_entry(zeros.data(), b, entry);
    ASSERT_EQ(list.size(), 132 + 20 * (size / b));
    for (std::uint64_t k = 0; k < size / b; k += 4099)
        ASSERT_EQ(std::memcmp(list.data() + 132 + 20 * k, entry, 20), 0) << "block " << k;
}

}  // namespace
}  // namespace vortlin
