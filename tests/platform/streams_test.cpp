// Inputs opened by open_input (FIFOs with and without a writer, the null device,
// regular files read from an offset, names with a NUL byte), outputs
// written in place to an open descriptor (from its offset, patched where
// the bytes went, never an input), and QuietSigpipe (a write to a pipe
// whose reader went away fails with EPIPE and leaves no signal behind).
// FIFOs, descriptor names and signals are POSIX's; on Windows the null
// device is NUL.
#include <gtest/gtest.h>

#include "scratch_dir.h"
#if !defined(_WIN32)
#include "interrupter.h"
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "platform/file_io.h"
#include "platform/quiet_sigpipe.h"

#ifndef O_BINARY
#define O_BINARY 0  // no text mode to leave
#endif

namespace vortlin {
namespace {

class Streams : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = scratch::make_dir("vortlin-streams");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { scratch::remove_dir(dir_); }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    void write_file(const std::string& p, const std::string& data) const {
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        ::close(fd);
    }
    std::string read_file(const std::string& p) const {
        std::string out;
        const int fd = ::open(p.c_str(), O_RDONLY | O_BINARY);
        char buf[256];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
        if (fd >= 0) ::close(fd);
        return out;
    }
    std::string dir_;
};

TEST_F(Streams, InputsOfEveryKind) {
    write_file(path("plain"), "0123456789");
#if !defined(_WIN32)
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
#endif
    struct Case {
        std::string name;
        int rc;
        InputKind kind;
        std::uint64_t size;
        bool size_known;
    } cases[] = {
        {path("plain"), 0, InputKind::regular, 10, true},
#if defined(_WIN32)
        {"NUL", 0, InputKind::empty_device, 0, true},
        {"nul", 0, InputKind::empty_device, 0, true},
#else
        {"/dev/null", 0, InputKind::empty_device, 0, true},
        {"/dev/zero", 0, InputKind::stream, 0, false},
#endif
        {dir_, EISDIR, InputKind::stream, 0, false},
        {path("plain") + std::string(1, '\0') + "x", ENOENT, InputKind::stream, 0, false},
        {path("missing"), ENOENT, InputKind::stream, 0, false},
    };
    for (const Case& c : cases) {
        InputInfo info;
        EXPECT_EQ(open_input(c.name, info), c.rc) << c.name;
        if (c.rc != 0) continue;
        EXPECT_EQ(info.kind, c.kind) << c.name;
        EXPECT_EQ(info.size, c.size) << c.name;
        EXPECT_EQ(info.size_known, c.size_known) << c.name;
#if !defined(_WIN32)
        EXPECT_EQ(::fcntl(info.fd, F_GETFL) & O_NONBLOCK, 0) << c.name << ": left non-blocking";
#endif
        ::close(info.fd);
    }
#if !defined(_WIN32)
    // A FIFO without a writer: refused at once when not to be waited on,
    // else waited on until a signal is caught.
    InputInfo info;
    EXPECT_EQ(open_input(path("fifo"), info, FifoWait::never), kInputNoWriter);
    EXPECT_EQ(test::interrupted([&] { return open_input(path("fifo"), info); }), EINTR);
    // A writer that comes later is waited for, and one that came and went
    // leaves an empty stream; a FIFO with a writer is a stream to read.
    std::thread late([&] {
        const timespec pause{0, 50000000};
        ::nanosleep(&pause, nullptr);
        const int w = ::open(path("fifo").c_str(), O_WRONLY);
        if (w >= 0) {
            EXPECT_EQ(::write(w, "late", 4), 4);
            ::close(w);
        }
    });
    ASSERT_EQ(open_input(path("fifo"), info), 0);
    late.join();
    char buf[8] = {};
    EXPECT_EQ(::read(info.fd, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf), "late");
    ::close(info.fd);
    std::thread gone([&] {
        const int w = ::open(path("fifo").c_str(), O_WRONLY);
        if (w >= 0) ::close(w);
    });
    ASSERT_EQ(open_input(path("fifo"), info), 0);
    gone.join();
    EXPECT_EQ(::read(info.fd, buf, sizeof buf), 0);
    ::close(info.fd);
    for (FifoWait wait : {FifoWait::never, FifoWait::for_partner}) {
        const int w = ::open(path("fifo").c_str(), O_RDWR);
        ASSERT_GE(w, 0);
        EXPECT_EQ(open_input(path("fifo"), info, wait), 0);
        EXPECT_EQ(info.kind, InputKind::stream);
        ::close(info.fd);
        ::close(w);
    }
#endif
}

TEST_F(Streams, AnOpenFileCountsFromItsOffset) {
    write_file(path("plain"), "0123456789");
    const int fd = ::open(path("plain").c_str(), O_RDONLY | O_BINARY);
    ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4);
    InputInfo info;
    ASSERT_EQ(describe_input(fd, info), 0);
    EXPECT_EQ(info.size, 6u);
    ASSERT_EQ(::lseek(fd, 20, SEEK_SET), 20);
    ASSERT_EQ(describe_input(fd, info), 0);
    EXPECT_EQ(info.size, 0u);
    ::close(fd);
}

TEST_F(Streams, ADescriptorIsWrittenInPlaceFromItsOffset) {
    write_file(path("f"), "before\n");
    const int fd = ::open(path("f").c_str(), O_WRONLY | O_BINARY);
    ASSERT_EQ(::lseek(fd, 0, SEEK_END), 7);
    {
        OutputFile out;
        ASSERT_EQ(out.open_descriptor(fd, OutputOptions{}), 0);
        EXPECT_TRUE(out.in_place());
        EXPECT_EQ(out.descriptor(), fd);
        ASSERT_EQ(out.write(reinterpret_cast<const std::uint8_t*>("xxxx-tail"), 9), 0);
        ASSERT_EQ(out.flush(), 0);
        // Patched where the bytes went in the file, not at its start.
        ASSERT_TRUE(out.patchable());
        ASSERT_EQ(out.patch(0, reinterpret_cast<const std::uint8_t*>("data"), 4), 0);
        ASSERT_EQ(out.commit(), 0);
    }
    ASSERT_EQ(::write(fd, "\nafter\n", 7), 7);  // the owner's offset moved on with the output
    ::close(fd);
    EXPECT_EQ(read_file(path("f")), "before\ndata-tail\nafter\n");
}

#if !defined(_WIN32)
TEST_F(Streams, ADescriptorNameIsThatDescriptor) {
    write_file(path("f"), "keep\n");
    const int fd = ::open(path("f").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const std::string names[] = {"/proc/self/fd/" + std::to_string(fd), "/dev/fd/" + std::to_string(fd)};
    for (const std::string& name : names) {
        OutputFile out;
        ASSERT_EQ(out.open_replacing(name, OutputOptions{}), 0) << name;
        EXPECT_EQ(out.descriptor(), fd) << name;
        ASSERT_EQ(out.write(reinterpret_cast<const std::uint8_t*>("x\n"), 2), 0);
        ASSERT_EQ(out.commit(), 0);
    }
    // An input reached through a descriptor name is refused, as by its own name.
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    const platform::FileIdentity id{st.st_dev, st.st_ino};
    OutputOptions refuse;
    refuse.refuse_in_place = &id;
    refuse.refuse_in_place_count = 1;
    OutputFile out;
    EXPECT_EQ(out.open_replacing(names[0], refuse), kOutputIsInput);
    EXPECT_EQ(out.open_descriptor(fd, refuse), kOutputIsInput);
    // A descriptor that is not open for writing.
    EXPECT_EQ(out.open_replacing("/dev/fd/987", OutputOptions{}), EBADF);
    ::close(fd);
    EXPECT_EQ(read_file(path("f")), "keep\nx\nx\n");  // never replaced by a rename
}

#endif  // !defined(_WIN32)

TEST(QuietSigpipe, AClosedPipeIsAWriteErrorAndNoSignalIsLeft) {
    int p[2];
#if defined(_WIN32)
    ASSERT_EQ(::_pipe(p, 4096, O_BINARY), 0);
#else
    ASSERT_EQ(::pipe(p), 0);
#endif
    ::close(p[0]);
    int e;
    {
        const QuietSigpipe quiet;
        const std::uint8_t byte = 1;
        e = write_fully(p[1], &byte, 1);
    }
    EXPECT_EQ(e, EPIPE);
#if !defined(_WIN32)
    sigset_t pending;
    sigemptyset(&pending);
    ASSERT_EQ(::sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    sigset_t mask;
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
    EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);  // the mask is as it was
#endif
    ::close(p[1]);
}

}  // namespace
}  // namespace vortlin
