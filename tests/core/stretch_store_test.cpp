// Long unmatched stretches when the delta goes where a DATA length cannot
// be filled in afterwards: set aside (read back from a regular NEW, spilled
// for a NEW from a pipe) they give the same delta as a file output, and a
// failed read-back or spill stops the delta with the store's reason.
#include <gtest/gtest.h>

#include "scratch_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "core/adler32.h"
#include "core/delta.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "delta_reference.h"

#ifndef O_BINARY
#define O_BINARY 0  // no text mode to leave
#endif

namespace vortlin {
namespace {

using testing::Bytes;
using testing::make_list;
using testing::rebuilds;

Bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

// Takes bytes in order; with `patchable`, lets a DATA length be filled in
// afterwards, as a regular output file does.
class VectorByteSink final : public ByteSink {
public:
    explicit VectorByteSink(bool patchable) : patchable_(patchable) {}
    int write(const std::uint8_t* p, std::size_t n) override {
        bytes.insert(bytes.end(), p, p + n);
        return 0;
    }
    bool can_patch() const override { return patchable_; }
    int patch(std::uint64_t offset, const std::uint8_t* p, std::size_t n) override {
        std::copy(p, p + n, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        return 0;
    }
    Bytes bytes;

private:
    bool patchable_;
};

class StretchStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = scratch::make_dir("vortlin-stretch");
        ASSERT_FALSE(dir_.empty());
        // OLD of 64 blocks of 1,024 bytes; NEW has stretches of 3 MiB and
        // 2.5 MiB that match nothing (the first longer than the scan holds,
        // kLiteralHold), between runs of OLD's blocks, the last one ending
        // NEW.
        old_ = random_bytes(64 << 10, 1);
        const Bytes fresh = random_bytes(6 << 20, 2);
        auto append = [&](const Bytes& from, std::size_t at, std::size_t n) {
            desired_.insert(desired_.end(), from.begin() + static_cast<std::ptrdiff_t>(at),
                            from.begin() + static_cast<std::ptrdiff_t>(at + n));
        };
        append(old_, 0, 16 << 10);
        append(fresh, 0, 3 << 20);
        append(old_, 16 << 10, 16 << 10);
        append(fresh, 3 << 20, (5 << 20) / 2);
        append(old_, 40 << 10, 24 << 10);
        list_ = make_list(old_, 1024);
        ASSERT_EQ(table_.build(list_.data(), list_.size(), false), SignatureTable::Status::ok);
        // The delta a regular output file gets.
        VectorByteSink sink(true);
        GdiffWriter w(sink, desired_.data());
        ASSERT_EQ(w.header(), 0);
        ASSERT_EQ(scan_delta(table_, desired_.data(), desired_.size(), w), 0);
        ASSERT_EQ(w.end(), 0);
        file_delta_ = sink.bytes;
        ASSERT_TRUE(rebuilds(old_, file_delta_, desired_));
    }
    void TearDown() override {
        close_held_desired_file();
#if defined(_WIN32)
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
#else
        std::string cmd = "chmod -R u+rwx '" + dir_ + "'; rm -rf '" + dir_ + "'";
        (void)std::system(cmd.c_str());
#endif
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void put(const std::string& p, const Bytes& b) const {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }

    std::string dir_;
    Bytes old_, desired_, list_, file_delta_;
    SignatureTable table_;
};

// Scans NEW from `fd` into a sink that cannot patch, through a store with
// `options`; returns the scan's status.
int scan_through_store(const SignatureTable& table, int fd, std::uint64_t size, StretchStore::Options options,
                       Bytes& delta, StretchStore::Status& store_status, bool& spilled, bool& used) {
    WindowReader reader(fd, static_cast<std::size_t>(table.block_size()), size, true, nullptr);
    StretchStore store(reader, fd, std::move(options));
    VectorByteSink sink(false);
    GdiffWriter w(sink, store);
    int st = w.header();
    if (st == 0) st = scan_delta(table, reader, w, &store);
    if (st == 0) st = w.end();
    delta = sink.bytes;
    store_status = store.status();
    spilled = store.spills();
    used = store.aside_end() != 0;  // the last long stretch was set aside
    return st;
}

TEST_F(StretchStoreTest, SameDeltaAsAFileOutput) {
    put(path("new"), desired_);
    struct Case {
        const char* name;
        bool from_pipe;
        StretchStore::Options options;
        bool spills;
    };
    const Case cases[] = {
        {"regular NEW, read back", false, {}, false},
        {"regular NEW, spilled", false, {dir_, true, false}, true},
        {"NEW from a pipe, spilled to an unnamed file", true, {dir_, true, true}, true},
        {"NEW from a pipe, spilled to a named file unlinked at once", true, {dir_, false, true}, true},
        {"NEW from a pipe, $TMPDIR or /tmp", true, {}, true},
    };
    for (const auto& c : cases) {
        int fd = -1;
        std::thread feeder;
        std::uint64_t size = desired_.size();
        if (c.from_pipe) {
            int p[2];
#if defined(_WIN32)
            ASSERT_EQ(::_pipe(p, 65536, O_BINARY), 0);
#else
            ASSERT_EQ(::pipe(p), 0);
#endif
            fd = p[0];
            size = WindowReader::kUnknownSize;
            feeder = std::thread([this, w = p[1]] {
                EXPECT_EQ(write_fully(w, desired_.data(), desired_.size()), 0);
                ::close(w);
            });
        } else {
            fd = ::open(path("new").c_str(), O_RDONLY | O_BINARY);
            ASSERT_GE(fd, 0);
        }
        Bytes delta;
        StretchStore::Status status;
        bool spilled = false, used = false;
        EXPECT_EQ(scan_through_store(table_, fd, size, c.options, delta, status, spilled, used), 0) << c.name;
        EXPECT_TRUE(used) << c.name;
        if (feeder.joinable()) feeder.join();
        ::close(fd);
        EXPECT_EQ(status, StretchStore::Status::ok) << c.name;
        EXPECT_EQ(spilled, c.spills) << c.name;
        EXPECT_EQ(delta, file_delta_) << c.name;
        // Nothing is left behind in the folder the temporary files went to.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir_, ec))
            EXPECT_EQ(e.path().filename().string(), "new") << c.name << ": a temporary file is left";
    }
}

#if !defined(_WIN32)
// make_delta into a pipe: the driver sets the stretches aside too.
TEST_F(StretchStoreTest, MakeDeltaIntoAPipe) {
    put(path("new"), desired_);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    Bytes got;
    std::thread drain([&] {
        std::uint8_t buf[65536];
        ssize_t n;
        while ((n = ::read(p[0], buf, sizeof buf)) > 0) got.insert(got.end(), buf, buf + n);
    });
    const std::string out = "/proc/self/fd/" + std::to_string(p[1]);
    const DeltaOutcome o = make_delta(path("new"), list_.data(), list_.size(), out, false);
    ::close(p[1]);
    drain.join();
    ::close(p[0]);
    ASSERT_EQ(o.error, DeltaError::none);
    EXPECT_EQ(got, file_delta_);
}

#endif  // !defined(_WIN32)

TEST_F(StretchStoreTest, SpillFailureStopsTheScan) {
    int p[2];
#if defined(_WIN32)
    ASSERT_EQ(::_pipe(p, 65536, O_BINARY), 0);
#else
    // The feeder's writes fail once the scan stops reading: EPIPE, not a signal.
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
    ASSERT_EQ(::pipe(p), 0);
#endif
    std::thread feeder([this, w = p[1]] {
        (void)write_fully(w, desired_.data(), desired_.size());
        ::close(w);
    });
    Bytes delta;
    StretchStore::Status status;
    bool spilled = false, used = false;
    StretchStore::Options missing{path("no/such/folder"), true, true};
    EXPECT_EQ(scan_through_store(table_, p[0], WindowReader::kUnknownSize, missing, delta, status, spilled, used),
              kScanStoreStopped);
    ::close(p[0]);
    feeder.join();
#if !defined(_WIN32)
    ::sigaction(SIGPIPE, &before, nullptr);
#endif
    EXPECT_EQ(status, StretchStore::Status::spill_failed);
}

// The read-back must give the bytes the scan saw: a NEW that changed or
// shrank after they were set aside is an error, not a delta of mixed bytes;
// so is one whose edit keeps the stretch's Adler-32 (two different bytes
// 65,521 apart swapped).
TEST_F(StretchStoreTest, ReadBackOfAChangedFileFails) {
    const std::size_t n = 3 << 20;
    const std::size_t from = 100, to = 100 + (2 << 20);
    const Bytes content = random_bytes(n, 5);
    enum class Edit { flip, swap, shrink };
    struct Case {
        const char* name;
        Edit edit;
    };
    const Case cases[] = {
        {"a byte changed", Edit::flip},
        {"two bytes 65,521 apart swapped", Edit::swap},
        {"shrank", Edit::shrink},
    };
    for (const auto& c : cases) {
        put(path("f"), content);
        const int fd = ::open(path("f").c_str(), O_RDWR | O_BINARY);
        ASSERT_GE(fd, 0);
        WindowReader reader(fd, 1024, n, false, nullptr);
        StretchStore store(reader, fd);
        ASSERT_TRUE(reader.ensure(0, 0));
        ASSERT_EQ(reader.end(), n);
        ASSERT_TRUE(store.set_aside(from, to)) << c.name;
        EXPECT_FALSE(store.spills());
        auto put_byte = [&](std::size_t at, std::uint8_t x) {
            std::size_t put = 0;
            ASSERT_EQ(platform::write_at(fd, &x, 1, at, put), 0);
            ASSERT_EQ(put, 1u);
        };
        switch (c.edit) {
        case Edit::shrink:
#if defined(_WIN32)
            ASSERT_EQ(::_chsize_s(fd, 2 << 20), 0);
#else
            ASSERT_EQ(::ftruncate(fd, 2 << 20), 0);
#endif
            break;
        case Edit::flip:
            put_byte((3 << 20) / 2, static_cast<std::uint8_t>(content[(3 << 20) / 2] ^ 1));
            break;
        case Edit::swap: {
            std::size_t i = (3 << 20) / 2;
            while (content[i] == content[i + 65521]) ++i;
            Bytes edited(content.begin() + from, content.begin() + to);
            std::swap(edited[i - from], edited[i + 65521 - from]);
            // The fixture is one the weak checksum cannot tell apart.
            ASSERT_EQ(adler32_update(1, edited.data(), edited.size()),
                      adler32_update(1, content.data() + from, to - from));
            put_byte(i, content[i + 65521]);
            put_byte(i + 65521, content[i]);
            break;
        }
        }
        // The first piece reads back whole; the stretch's last piece tells.
        const std::uint8_t* first = store.at(from, kGdiffPiece);
        ASSERT_NE(first, nullptr) << c.name;
        EXPECT_EQ(0, std::memcmp(first, content.data() + from, kGdiffPiece)) << c.name;
        EXPECT_EQ(store.at(from + kGdiffPiece, kGdiffPiece), nullptr) << c.name;
        EXPECT_EQ(store.status(), StretchStore::Status::changed) << c.name;
        ::close(fd);
    }
}

// A source that gives no bytes stops the writer with kDesiredUnavailable,
// and nothing more is written.
TEST(StretchStoreWriter, NoBytesStopsTheWriter) {
    struct NoBytes final : DesiredBytes {
        const std::uint8_t* at(std::uint64_t, std::size_t) const override { return nullptr; }
    } none;
    VectorByteSink sink(false);
    GdiffWriter w(sink, none);
    ASSERT_EQ(w.data(0, 10), 0);
    EXPECT_EQ(w.copy(1, 64, 64), kDesiredUnavailable);
    const std::size_t written = sink.bytes.size();
    EXPECT_EQ(w.finish(), kDesiredUnavailable);
    EXPECT_EQ(w.end(), kDesiredUnavailable);
    EXPECT_EQ(sink.bytes.size(), written);
}

}  // namespace
}  // namespace vortlin
