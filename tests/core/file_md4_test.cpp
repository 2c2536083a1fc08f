// The file digest behind `vortlin md4` and RX_FILE_MD4: a file of any
// length read through the bounded buffer gives the digest of its bytes, a
// descriptor is read from where it stands, a pipe is read to its end, and
// a FIFO that no program writes is waited on until a signal is caught.
#include <gtest/gtest.h>

#include "scratch_dir.h"
#if !defined(_WIN32)
#include "interrupter.h"
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "platform/file_io.h"
#include "core/file_md4.h"
#include "core/md4.h"

#ifndef O_BINARY
#define O_BINARY 0  // no text mode to leave
#endif

namespace vortlin {
namespace {

std::string bytes_of(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return s;
}

Md4Digest digest_of(const std::string& s) { return md4(s.data(), s.size()); }

class FileMd4Test : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = scratch::make_dir("vortlin-filemd4");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { scratch::remove_dir(dir_); }
    std::string put(const std::string& name, const std::string& bytes) const {
        const std::string p = dir_ + "/" + name;
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        return p;
    }
    std::string dir_;
};

TEST_F(FileMd4Test, EveryLengthAroundTheBuffer) {
    // Lengths that end inside, exactly at and just past a buffer's worth,
    // and ones whose MD4 tail falls on either side of a 64-byte block.
    const std::size_t b = kFileMd4Buffer;
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{55}, std::size_t{56}, std::size_t{64},
                          b - 1, b, b + 1, 2 * b + 55, 3 * b + 1000}) {
        const std::string data = bytes_of(n);
        const FileMd4 r = file_md4(put("f", data));
        ASSERT_TRUE(r.ok()) << n;
        EXPECT_EQ(r.digest, digest_of(data)) << n;
    }
}

TEST_F(FileMd4Test, DescriptorIsReadFromWhereItStands) {
    const std::string data = bytes_of(5000);
    const int fd = ::open(put("f", data).c_str(), O_RDONLY | O_BINARY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 1234, SEEK_SET), 1234);
    Md4Digest d{};
    EXPECT_EQ(md4_of_descriptor(fd, d), 0);
    EXPECT_EQ(d, digest_of(data.substr(1234)));
    ::close(fd);
}

TEST_F(FileMd4Test, PipeIsReadToItsEnd) {
    int p[2];
#if defined(_WIN32)
    ASSERT_EQ(::_pipe(p, 65536, O_BINARY), 0);
#else
    ASSERT_EQ(::pipe(p), 0);
#endif
    const std::string data = bytes_of(3 * kFileMd4Buffer + 7);  // more than a pipe holds at once
    std::thread writer([&] {
        std::size_t at = 0;
        while (at < data.size()) {
            const ssize_t n = ::write(p[1], data.data() + at, data.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::close(p[1]);
    });
    Md4Digest d{};
    EXPECT_EQ(md4_of_descriptor(p[0], d), 0);
    writer.join();
    ::close(p[0]);
    EXPECT_EQ(d, digest_of(data));
}

TEST_F(FileMd4Test, NamesThatGiveNoDigest) {
#if !defined(_WIN32)
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // No program writes it: waited on until a signal is caught.
    const FileMd4 r = test::interrupted([&] { return file_md4(fifo); });
    EXPECT_EQ(r.error, FileMd4Error::open);
    EXPECT_EQ(r.errno_value, EINTR);
#endif

    const std::string file = put("f", "abc");
    EXPECT_EQ(file_md4(dir_ + "/missing").error, FileMd4Error::open);
    EXPECT_EQ(file_md4(dir_ + "/missing").errno_value, ENOENT);
    EXPECT_EQ(file_md4(dir_).error, FileMd4Error::directory);
    // With the name cut at the NUL it would name `file`.
    const FileMd4 nul = file_md4(std::string_view(file + std::string(1, '\0') + "x"));
    EXPECT_EQ(nul.error, FileMd4Error::open);
    EXPECT_EQ(nul.errno_value, ENOENT);
#if !defined(_WIN32)
    // The kernel refuses to read /proc/self/mem at address 0.
    const FileMd4 mem = file_md4("/proc/self/mem");
    EXPECT_EQ(mem.error, FileMd4Error::read);
    EXPECT_EQ(mem.errno_value, EIO);
#endif
}

}  // namespace
}  // namespace vortlin
