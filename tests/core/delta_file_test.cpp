// make_delta on real files: the outcomes of every failure, the held
// desired file, the output file that is the desired file, write failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "core/delta.h"
#include "core/file_io.h"
#include "delta_reference.h"

namespace vortlin {
namespace {

using testing::Bytes;
using testing::list_header;
using testing::make_list;
using testing::rebuilds;

class DeltaFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vortlin-delta-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        close_held_desired_file();
        std::string cmd = "rm -rf '" + dir_ + "'";
        (void)std::system(cmd.c_str());
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    static void put(const std::string& p, const Bytes& b) {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    static Bytes get(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    static DeltaOutcome run(const std::string& desired, const Bytes& list, const std::string& out,
                            bool quick = false) {
        return make_delta(desired, list.data(), list.size(), out, quick);
    }
    std::string dir_;
};

Bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

TEST_F(DeltaFile, EmptyAndEqualFiles) {
    const Bytes old = random_bytes(4096, 1);
    const Bytes list = make_list(old, 1024);
    put(path("empty"), {});
    DeltaOutcome o = run(path("empty"), list, path("out"));
    ASSERT_EQ(o.error, DeltaError::none);
    EXPECT_EQ(o.digest, md4("", 0));
    EXPECT_EQ(get(path("out")), (Bytes{0xD1, 0xFF, 0xD1, 0xFF, 0x04, 0x00}));

    put(path("same"), old);
    put(path("out"), Bytes(10000, 'z'));  // a longer file is emptied first
    o = run(path("same"), list, path("out"));
    ASSERT_EQ(o.error, DeltaError::none);
    EXPECT_EQ(o.digest, md4(old.data(), old.size()));
    EXPECT_EQ(get(path("out")), (Bytes{0xD1, 0xFF, 0xD1, 0xFF, 0x04, 0xFA, 0x00, 0x00, 0x10, 0x00, 0x00}));
}

TEST_F(DeltaFile, TwoCallsGiveTheSameDelta) {
    const Bytes old = random_bytes(100000, 2);
    Bytes desired = old;
    desired.insert(desired.begin() + 5000, 77, 'q');
    put(path("d"), desired);
    const Bytes list = make_list(old, 700);
    ASSERT_EQ(run(path("d"), list, path("o1")).error, DeltaError::none);
    ASSERT_EQ(run(path("d"), list, path("o2")).error, DeltaError::none);
    EXPECT_EQ(get(path("o1")), get(path("o2")));
    EXPECT_TRUE(rebuilds(old, get(path("o1")), desired));
}

TEST_F(DeltaFile, HeldFileFollowsTheName) {
    const Bytes a = random_bytes(5000, 3), b = random_bytes(6000, 4);
    const Bytes list = list_header(512, 0);
    put(path("d"), a);
    ASSERT_EQ(run(path("d"), list, path("o")).digest, md4(a.data(), a.size()));
    // Replaced by rename: the held handle still reads the old inode; the
    // name must win.
    put(path("new"), b);
    ASSERT_EQ(rename(path("new").c_str(), path("d").c_str()), 0);
    ASSERT_EQ(run(path("d"), list, path("o")).digest, md4(b.data(), b.size()));
    // Rewritten in place: the same inode is read again from its start.
    put(path("d"), a);
    ASSERT_EQ(run(path("d"), list, path("o")).digest, md4(a.data(), a.size()));
    // Removed: the held handle must not be used.
    ASSERT_EQ(unlink(path("d").c_str()), 0);
    const DeltaOutcome o = run(path("d"), list, path("o"));
    EXPECT_EQ(o.error, DeltaError::desired_open);
    EXPECT_EQ(o.status, ENOENT);
    // Another name for another file.
    put(path("e"), b);
    ASSERT_EQ(run(path("e"), list, path("o")).digest, md4(b.data(), b.size()));
}

TEST_F(DeltaFile, OutputThatIsTheDesiredFileIsRefused) {
    const Bytes a = random_bytes(3000, 5);
    put(path("d"), a);
    ASSERT_EQ(symlink(path("d").c_str(), path("link").c_str()), 0);
    ASSERT_EQ(link(path("d").c_str(), path("hard").c_str()), 0);
    const Bytes list = list_header(100, 0);
    for (const char* out : {"d", "link", "hard"}) {
        const DeltaOutcome o = run(path("d"), list, path(out));
        EXPECT_EQ(o.error, DeltaError::output_is_desired) << out;
        EXPECT_EQ(get(path("d")), a) << out;
    }
    // Also when the open itself finds it (the name check is bypassed).
    DesiredFile held = read_desired_file(path("d"), kMaxDesiredSize);
    ASSERT_EQ(held.status, DesiredStatus::ok);
    OutputFile f;
    EXPECT_EQ(f.open(path("hard"), &held.id), -1);
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(get(path("d")), a);
}

TEST_F(DeltaFile, Failures) {
    const Bytes a = random_bytes(3000, 6);
    put(path("d"), a);
    const Bytes list = make_list(a, 256);
    struct Case { std::string desired; Bytes list; std::string out; DeltaError error; int status; };
    const Case cases[] = {
        {path("d"), list_header(0, 0), path("o1"), DeltaError::list_unreadable, 0},
        {path("d"), Bytes(list.begin(), list.end() - 1), path("o1"), DeltaError::list_unreadable, 0},
        {path("missing"), list, path("o1"), DeltaError::desired_open, ENOENT},
        {dir_, list, path("o1"), DeltaError::desired_open, EINVAL},
        {path("d"), list, path("no/such/dir"), DeltaError::output_open, ENOENT},
        {path("d"), list, dir_, DeltaError::output_open, EISDIR},
        {path("d") + std::string(1, '\0') + "x", list, path("o1"), DeltaError::desired_open, ENOENT},
    };
    for (const auto& c : cases) {
        const DeltaOutcome o = run(c.desired, c.list, c.out);
        EXPECT_EQ(o.error, c.error) << c.desired << " -> " << c.out;
        EXPECT_EQ(o.status, c.status) << c.desired << " -> " << c.out;
    }
    EXPECT_EQ(access(path("o1").c_str(), F_OK), -1) << "no output file before the desired file is read";
}

// A file that shrinks after its size was taken: the reading reports a
// premature end and tells its observer before the buffer goes.
TEST_F(DeltaFile, ShrinkingDesiredFile) {
    struct Shrinker final : ReadObserver {
        std::string path;
        std::vector<std::string> calls;
        void begin(const std::uint8_t*, std::size_t size) noexcept override {
            calls.push_back("begin " + std::to_string(size));
            if (truncate(path.c_str(), 1000) != 0) calls.push_back("truncate failed");
        }
        void progress(std::size_t n) noexcept override { calls.push_back("progress " + std::to_string(n)); }
        void abandon() noexcept override { calls.push_back("abandon"); }
    };
    put(path("d"), random_bytes(20000, 11));
    Shrinker s;
    s.path = path("d");
    const DesiredFile f = read_desired_file(path("d"), kMaxDesiredSize, &s);
    EXPECT_EQ(f.status, DesiredStatus::premature_end);
    EXPECT_FALSE(f.data);
    EXPECT_EQ(s.calls, (std::vector<std::string>{"begin 20000", "progress 1000", "abandon"}));
    // The next reading sees the new size.
    const DesiredFile g = read_desired_file(path("d"), kMaxDesiredSize);
    EXPECT_EQ(g.status, DesiredStatus::ok);
    EXPECT_EQ(g.size, 1000u);
}

TEST_F(DeltaFile, TooLargeDesiredFile) {
    const int fd = ::open(path("big").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const bool sparse = ftruncate(fd, off_t{1} << 31) == 0;
    ::close(fd);
    if (!sparse) GTEST_SKIP() << "no sparse files here";
    const DeltaOutcome o = run(path("big"), list_header(2048, 0), path("o"));
    EXPECT_EQ(o.error, DeltaError::desired_too_large);
    EXPECT_EQ(access(path("o").c_str(), F_OK), -1);
}

TEST_F(DeltaFile, FullDevice) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // Small delta: buffered until the finish, whose flush fails.
    put(path("d"), random_bytes(3000, 7));
    DeltaOutcome o = run(path("d"), list_header(256, 0), "/dev/full");
    EXPECT_EQ(o.error, DeltaError::write);
    EXPECT_EQ(o.status, ENOSPC);
    // Large delta: fails during the scan.
    put(path("d"), random_bytes(3 << 20, 8));
    o = run(path("d"), list_header(256, 0), "/dev/full");
    EXPECT_EQ(o.error, DeltaError::write);
    EXPECT_EQ(o.status, ENOSPC);
}

TEST_F(DeltaFile, RefusedMemoryNeverCrashes) {
    const Bytes a = random_bytes(20000, 9);
    put(path("d"), a);
    const Bytes list = make_list(a, 512);
    const long before = alloc_count();
    ASSERT_EQ(run(path("d"), list, path("o")).error, DeltaError::none);
    const long used = alloc_count() - before;
    ASSERT_GE(used, 4);
    for (long n = 1; n <= used; ++n) {
        set_alloc_failure(n);
        const DeltaOutcome o = run(path("d"), list, path("o"));
        set_alloc_failure(0);
        // The output buffer falls back to a small one; the others are errors.
        EXPECT_TRUE(o.error == DeltaError::table_no_memory || o.error == DeltaError::desired_no_memory ||
                    o.error == DeltaError::none)
            << n;
        if (o.error == DeltaError::none) {
            EXPECT_TRUE(rebuilds(a, get(path("o")), a));
        }
    }
}

}  // namespace
}  // namespace vortlin
