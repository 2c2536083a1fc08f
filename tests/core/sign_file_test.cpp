// sign_file, the signing routine of the tool and RX_RSYNC_SIGNATURE: the
// road each kind of input and output takes (header first; header filled
// in; entries gathered), the block size chosen, and what the output is
// told on a failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/sign_file.h"
#include "core/signature_writer.h"
#include "scratch_dir.h"

namespace vortlin {
namespace {

// Runs sign_file against an output held in memory and checks both the bytes it wrote and the calls
// it made on that output. The expected bytes come from signature_list over the same data in
// memory, so a successful case compares two ways to one list. Recorder is that output: it keeps
// what is written, can refuse the size it is told or fail a write past a limit, and notes open,
// commit and discard. SignFileTest gives the inputs a fresh folder, and a pipe serves as the input
// whose size is not known beforehand.
std::string bytes_of(std::size_t n) {
    std::string s(n, '\0');
    // 131 and 251 share no factor, so the values run 0, 131, 11, ... without a repeat for 251
    // bytes; i / 977 shifts the pattern by one every 977 bytes.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 977) % 251);
    return s;
}

std::string list_of(const std::string& data, std::uint32_t block_size) {
    std::vector<std::uint8_t> list;
    EXPECT_TRUE(signature_list(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), block_size, list));
    return std::string(list.begin(), list.end());
}

// An output in memory that records what it was asked.
class Recorder final : public SignatureOutput, private OutputSink {
public:
    // A negative fail_after sets no limit on the writes.
    explicit Recorder(bool streaming, long fail_after = -1) : streaming_(streaming), fail_after_(fail_after) {}
    bool open(const vortlin::platform::FileIdentity&, std::string&) override { return opened = true; }
    bool expect(std::uint64_t old_size, std::uint32_t, std::string& message) override {
        // Noted before the refusal is decided, so a refused size is on record too.
        expected = old_size;
        if (refuse) message = "refused";
        return !refuse;
    }
    // OutputSink is a private base, so this conversion works only inside the class: callers reach
    // write() through sink().
    OutputSink& sink() override { return *this; }
    bool streaming() const override { return streaming_; }
    bool fill_header(const std::uint8_t* header, std::size_t len, std::string&) override {
        ++fills;
        // Overwrites the start of what was written. The length stays the same only if at least
        // `len` bytes are already there, so room for the header must have been written before the
        // entries.
        bytes.replace(0, len, reinterpret_cast<const char*>(header), len);
        return true;
    }
    bool commit(std::string&) override { return committed = true; }
    void discard() noexcept override { discarded = true; }
    std::string name() const override { return "recorder"; }

    bool opened = false, committed = false, discarded = false, refuse = false;
    int fills = 0;
    // -1 means expect() was never called; a real size is 0 or more.
    std::int64_t expected = -1;
    std::string bytes;

private:
    bool write(const std::uint8_t* data, std::size_t len) override {
        // A write that would pass the limit is refused whole and leaves `bytes` as it was. With a
        // limit of 500 and 480 bytes held, 20 more are taken and 21 are not.
        if (fail_after_ >= 0 && bytes.size() + len > static_cast<std::size_t>(fail_after_)) return false;
        bytes.append(reinterpret_cast<const char*>(data), len);
        return true;
    }
    std::string error_text() const override { return "disk on fire"; }
    bool streaming_;
    long fail_after_;
};

class SignFileTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = scratch::make_dir("vortlin-sign"); }
    void TearDown() override { scratch::remove_dir(dir_); }
    std::string put(const std::string& name, const std::string& data) {
        const std::string p = dir_ + "/" + name;
        std::ofstream(p, std::ios::binary) << data;
        return p;
    }
    std::string dir_;
};

TEST_F(SignFileTest, RegularFileHeaderFirstWithTheDefaultBlockSize) {
    const std::string data = bytes_of(300000);
    for (bool streaming : {false, true}) {
        Recorder out(streaming);
        SignFileRequest rq;
        rq.old_path = put("old", data);
        const SignFileOutcome o = sign_file(rq, out);
        ASSERT_TRUE(o.ok()) << o.message;
        // The request names no block size, so it must be derived from the file's size.
        EXPECT_EQ(o.block_size, default_block_size(data.size()));
        EXPECT_EQ(o.count, signature_count(data.size(), o.block_size));
        EXPECT_EQ(o.bytes_read, data.size());
        EXPECT_EQ(out.bytes, list_of(data, o.block_size));
        EXPECT_EQ(out.expected, 300000) << "told the size before reading";
        EXPECT_EQ(out.fills, 0);
        EXPECT_TRUE(out.committed);
        EXPECT_FALSE(out.discarded);
    }
}

#if defined(__linux__)
// A pipe, read to its end through /dev/fd/N: the header is filled in
// after the entries, or, for an output that cannot be gone back over,
// written with the entries gathered after it.
TEST_F(SignFileTest, PipeFillsInTheHeaderOrGathersTheEntries) {
    const std::string data = bytes_of(200000);  // more than a pipe holds at once
    for (bool streaming : {false, true}) {
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        // The writer needs its own thread: a write to a full pipe blocks until sign_file reads
        // from the other end.
        std::thread writer([&] {
            for (std::size_t at = 0; at < data.size();) {
                const ssize_t n = ::write(p[1], data.data() + at, data.size() - at);
                if (n <= 0) break;
                // A write may take fewer bytes than offered, so the next one goes on from where it
                // stopped.
                at += static_cast<std::size_t>(n);
            }
            ::close(p[1]);
        });
        Recorder out(streaming);
        SignFileRequest rq;
        rq.old_path = "/dev/fd/" + std::to_string(p[0]);
        const SignFileOutcome o = sign_file(rq, out);
        // Joined before the read end is closed, since a write to a pipe without a reader raises
        // SIGPIPE.
        writer.join();
        ::close(p[0]);
        ASSERT_TRUE(o.ok()) << o.message;
        // The default block size depends on the input's length, which a pipe does not tell, so a
        // fixed one is used.
        EXPECT_EQ(o.block_size, kUnknownSizeBlockSize);
        EXPECT_EQ(out.bytes, list_of(data, kUnknownSizeBlockSize));
        EXPECT_EQ(out.expected, -1) << "no size to tell";
        EXPECT_EQ(out.fills, streaming ? 0 : 1);
        EXPECT_TRUE(out.committed);
    }
}
#endif

TEST_F(SignFileTest, FailuresAreDiscardedAndSaid) {
    const std::string old = put("old", bytes_of(5000));
    // One request serves the four cases in turn; each changes just the field it is about, and the
    // change stays for those after it.
    SignFileRequest rq;
    rq.old_path = old;
    rq.block_size = 64;
    {
        Recorder out(false, 500);  // the sink fails inside the entries
        const SignFileOutcome o = sign_file(rq, out);
        EXPECT_EQ(o.error, SignFileError::write_error);
        // The text is joined from the output's name(), the failed step and the sink's
        // error_text().
        EXPECT_EQ(o.message, "recorder: cannot write the signature list: disk on fire");
        EXPECT_TRUE(out.discarded);
        EXPECT_FALSE(out.committed);
    }
    {
        Recorder out(false);
        out.refuse = true;
        const SignFileOutcome o = sign_file(rq, out);
        EXPECT_EQ(o.error, SignFileError::refused);
        EXPECT_EQ(o.message, "refused");
        EXPECT_EQ(out.bytes, "") << "nothing written before the count was told";
        EXPECT_TRUE(out.discarded);
    }
    {
        Recorder out(false);
        // Eight digits, where the list header has seven columns for the block size.
        rq.block_size = 10000000;
        const SignFileOutcome o = sign_file(rq, out);
        EXPECT_EQ(o.error, SignFileError::bad_block_size);
        EXPECT_TRUE(out.discarded);
    }
    {
        Recorder out(false);
        // The request still carries the refused block size, so the `input` error also shows that a
        // missing OLD is reported ahead of a bad block size.
        rq.old_path = dir_ + "/missing";
        const SignFileOutcome o = sign_file(rq, out);
        EXPECT_EQ(o.error, SignFileError::input);
        EXPECT_EQ(o.message, dir_ + "/missing: No such file or directory");
        EXPECT_FALSE(out.opened) << "the output is opened only once OLD is";
    }
}

}  // namespace
}  // namespace vortlin
