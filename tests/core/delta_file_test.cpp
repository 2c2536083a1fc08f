// make_delta on real files: the outcomes of every failure, the held
// desired file, the output file that is the desired file, write failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/delta.h"
#include "platform/file_io.h"
#include "core/gdiff_apply.h"
#include "delta_reference.h"
#include "scratch_dir.h"

namespace vortlin {
namespace {

using testing::Bytes;
using testing::list_header;
using testing::make_list;
using testing::rebuilds;

class DeltaFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = scratch::make_dir("vortlin-delta");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        close_held_desired_file();
        scratch::remove_dir(dir_);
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
    std::error_code ec;
#if defined(_WIN32)
    // Windows renames over no open file: a script moves the held file
    // aside first (which its handle allows), then the new one in.
    std::filesystem::rename(path("d"), path("aside"), ec);
    ASSERT_FALSE(ec) << ec.message();
#endif
    std::filesystem::rename(path("new"), path("d"), ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_EQ(run(path("d"), list, path("o")).digest, md4(b.data(), b.size()));
    // Rewritten in place: the same inode is read again from its start.
    put(path("d"), a);
    ASSERT_EQ(run(path("d"), list, path("o")).digest, md4(a.data(), a.size()));
    // Removed: the held handle must not be used. (Windows keeps the name of
    // a removed file until its last handle, the package's too, is closed: a
    // script there moves the file aside before removing it.)
#if defined(_WIN32)
    std::filesystem::rename(path("d"), path("gone"), ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(std::filesystem::remove(path("gone"), ec)) << ec.message();
#else
    ASSERT_TRUE(std::filesystem::remove(path("d"), ec)) << ec.message();
#endif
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
    std::vector<const char*> names{"d", "hard"};
    std::filesystem::create_hard_link(path("d"), path("hard"));
#if !defined(_WIN32)
    // (Symbolic links need a privilege on Windows.)
    std::filesystem::create_symlink(path("d"), path("link"));
    names.push_back("link");
#endif
    const Bytes list = list_header(100, 0);
    for (const char* out : names) {
        const DeltaOutcome o = run(path("d"), list, path(out));
        EXPECT_EQ(o.error, DeltaError::output_is_desired) << out;
        EXPECT_EQ(get(path("d")), a) << out;
    }
    // Also when the open itself finds it (the name check is bypassed).
    DesiredFile held = open_desired_file(path("d"));
    ASSERT_EQ(held.status, DesiredStatus::ok);
    OutputFile f;
    EXPECT_EQ(f.open(path("hard"), &held.id), kOutputIsInput);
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

// A desired file that changes while it is read, through the progress
// hook (called after each read): fewer bytes than its size when opened is
// a premature end and leaves no output an applier takes for a delta; more
// bytes are part of it.
TEST_F(DeltaFile, DesiredFileChangingWhileRead) {
    struct Change {
        std::string path;
        long add = 0;  // bytes appended on the first report, or < 0: truncated to 1000 bytes
        int calls = 0;
    };
    const auto change = [](void* context, std::uint64_t, std::uint64_t) noexcept {
        auto* c = static_cast<Change*>(context);
        if (c->calls++ != 0) return;
        if (c->add < 0) {
            (void)truncate(c->path.c_str(), 1000);
        } else {
            std::ofstream f(c->path, std::ios::binary | std::ios::app);
            f << std::string(static_cast<std::size_t>(c->add), 'g');
        }
    };
    const Bytes old = random_bytes(3 * window_capacity(256), 11);  // more than one piece
    const Bytes list = make_list(old, 256);

    put(path("d"), old);
    Change shrink{path("d"), -1};
    Progress p{change, &shrink};
    DeltaOutcome o = make_delta(path("d"), list.data(), list.size(), path("o"), false, &p);
    EXPECT_EQ(o.error, DeltaError::desired_premature);
    EXPECT_EQ(access(path("o").c_str(), F_OK), -1) << "the unfinished output never takes its name";
    const Bytes partial = get(path("o"));
    Bytes rebuilt;
    EXPECT_FALSE(gdiff_apply(old.data(), old.size(), partial.data(), partial.size(), rebuilt).ok());

    put(path("d"), old);
    Change grow{path("d"), 5000};
    p.context = &grow;
    o = make_delta(path("d"), list.data(), list.size(), path("o"), false, &p);
    ASSERT_EQ(o.error, DeltaError::none);
    Bytes grown = old;
    grown.insert(grown.end(), 5000, 'g');
    EXPECT_EQ(o.digest, md4(grown.data(), grown.size()));
    EXPECT_TRUE(rebuilds(old, get(path("o")), grown));
    EXPECT_EQ(o.stats.new_bytes, grown.size());
    EXPECT_EQ(o.stats.copy_bytes + o.stats.data_bytes, grown.size());
    EXPECT_EQ(o.stats.delta_bytes, get(path("o")).size());
}

// Files longer than the reader's buffer, with unmatched runs longer than
// it (handed to the output before their length is known) and matches
// across refills: the delta equals the one made with the whole file in
// memory, and for small blocks the plain walk's.
TEST_F(DeltaFile, StreamedDeltaEqualsTheWholeFileOne) {
    const Bytes old = random_bytes(4 << 20, 21);
    const Bytes fresh = random_bytes(14 << 20, 22);
    Bytes desired;
    const auto append = [&desired](const Bytes& from, std::size_t at, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) desired.push_back(from[at + i]);
    };
    append(fresh, 0, 12 << 20);
    append(old, 0, 2 << 20);
    append(fresh, 12 << 20, 5000);
    append(old, 1 << 20, 3 << 20);
    append(fresh, 12 << 20, 2 << 20);
    append(old, 0, 777);
    put(path("d"), desired);
    for (std::size_t bs : {std::size_t{700}, std::size_t{4096}, std::size_t{3} << 20}) {
        const Bytes list = make_list(old, bs);
        SignatureTable table;
        ASSERT_EQ(table.build(list.data(), list.size(), false), SignatureTable::Status::ok);
        struct Sink final : ByteSink {
            Bytes bytes;
            int write(const std::uint8_t* p, std::size_t n) override {
                bytes.insert(bytes.end(), p, p + n);
                return 0;
            }
        } sink;
        GdiffWriter w(sink, desired.data());
        ASSERT_EQ(w.header(), 0);
        ASSERT_EQ(scan_delta(table, desired.data(), desired.size(), w), 0);
        ASSERT_EQ(w.end(), 0);

        const DeltaOutcome o = run(path("d"), list, path("o"));
        ASSERT_EQ(o.error, DeltaError::none) << bs;
        EXPECT_EQ(o.digest, md4(desired.data(), desired.size())) << bs;
        const Bytes streamed = get(path("o"));
        EXPECT_EQ(streamed, sink.bytes) << bs;
        if (bs < 5000) {
            EXPECT_EQ(streamed, testing::model_delta(list, desired, false)) << bs;
        }
        EXPECT_TRUE(rebuilds(old, streamed, desired)) << bs;
    }
}

#if !defined(_WIN32)
// A file whose size is reported as 0 but which has content is read to its end.
TEST_F(DeltaFile, SizeZeroButContent) {
    if (access("/proc/version", R_OK) != 0) GTEST_SKIP() << "no /proc/version";
    std::ifstream f("/proc/version", std::ios::binary);
    const Bytes content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(content.empty());
    const DeltaOutcome o = run("/proc/version", list_header(64, 0), path("o"));
    ASSERT_EQ(o.error, DeltaError::none);
    EXPECT_EQ(o.digest, md4(content.data(), content.size()));
    EXPECT_TRUE(rebuilds({}, get(path("o")), content));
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
#endif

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
