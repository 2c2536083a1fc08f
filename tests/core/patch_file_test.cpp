// patch_file: results and digests, the outcome of each kind of failure,
// the output refusing to overwrite an input, counts and progress.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/hex.h"
#include "core/md4.h"
#include "scratch_dir.h"
#include "core/patch_file.h"

namespace vortlin {
namespace {

// Bytes given as numbers (literals would stop at a zero byte).
std::string b(std::initializer_list<int> v) {
    std::string s;
    for (int c : v) s += static_cast<char>(c);
    return s;
}

// The GDIFF magic number followed by version 4. Every well-formed delta here starts with it, and
// the commands follow directly.
const std::string kHeader = b({0xD1, 0xFF, 0xD1, 0xFF, 0x04});

// Each test gets its own folder holding a 20-byte old file; the tests add a delta through
// request() and look at what patch_file leaves there.
class PatchFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = scratch::make_dir("vortlin-patch");
        // This must stop the test before any write: with an empty dir_, path("old") would be
        // "/old", at the root of the file system.
        ASSERT_FALSE(dir_.empty());
        write("old", "0123456789abcdefghij");
    }
    void TearDown() override { scratch::remove_dir(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // The stream is a temporary, so the file is flushed and closed when the statement ends, before
    // patch_file opens it. An earlier file is truncated.
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    // A file that cannot be opened reads as an empty string, so comparing with "" would not show
    // that it exists.
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Rewrites the delta file on every call, so only the latest request's delta is on disk.
    // Callers change paths and digest options on the returned copy.
    PatchRequest request(const std::string& delta) const {
        write("delta", delta);
        PatchRequest rq;
        rq.old_path = path("old");
        rq.delta_path = path("delta");
        rq.new_path = path("new");
        return rq;
    }

    std::string dir_;
};

std::string md4_hex(const std::string& s) {
    const Md4Digest d = md4(s.data(), s.size());
    return hex_string(d.data(), d.size());
}

TEST_F(PatchFileTest, WritesTheResultAndItsDigest) {
    // DATA of 2 literal bytes gives "<>"; 0xF9 copies 3 bytes from offset 10 of the old file,
    // "abc"; 0 ends the delta. That makes 5 bytes and 2 commands, the end marker not being
    // counted.
    PatchRequest rq = request(kHeader + b({2, '<', '>', 0xF9, 0, 10, 3, 0}));
    rq.hash = true;
    const PatchOutcome r = patch_file(rq);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(read("new"), "<>abc");
    ASSERT_TRUE(r.md4.has_value());
    EXPECT_EQ(hex_string(r.md4->data(), 16), md4_hex("<>abc"));
    EXPECT_EQ(r.bytes_written, 5u);
    EXPECT_EQ(r.commands, 2u);

    rq.hash = false;  // no digest unless asked for or checked
    EXPECT_FALSE(patch_file(rq).md4.has_value());
    rq.md4 = md4_hex("<>abc");
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : rq.md4) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(patch_file(rq).ok()) << "a check in upper case";
}

TEST_F(PatchFileTest, FailuresSayWhatAndWhere) {
    struct Case {
        const char* what;
        std::string delta, md4, old_path, new_path;
        PatchError error;
        std::string message_part;
    };
    const std::string end(1, '\0');
    const Case cases[] = {
        {"bad magic", "GDIFF", "", "", "", PatchError::bad_delta, "delta: not a GDIFF delta"},
        {"COPY past the end", kHeader + b({0xF9, 0, 0x12, 5, 0}), "", "", "", PatchError::bad_delta,
         "past the end of the old file (20 bytes)"},
        {"mismatch", kHeader + b({1, 'x', 0}), std::string(32, '0'), "", "", PatchError::mismatch,
         "the result's MD4 is " + md4_hex("x") + ", not 00000000000000000000000000000000; "},
        {"malformed digest", kHeader + end, "xyz", "", "", PatchError::usage, "32 hexadecimal digits"},
        {"missing old", kHeader + end, "", "missing", "", PatchError::io, "missing: No such file or directory"},
        {"old is a folder", kHeader + end, "", ".", "", PatchError::io, ": is a directory"},
        {"new is the old file, no digest", kHeader + end, "", "", "old", PatchError::usage,
         "old: patching the old file in place needs the MD4 digest"},
        {"new is the delta", kHeader + end, "", "", "delta", PatchError::io, "delta: is also an input of this command"},
        {"new in no folder", kHeader + end, "", "", "no/such/new", PatchError::io, "No such file or directory"},
    };
    for (const Case& c : cases) {
        PatchRequest rq = request(c.delta);
        rq.md4 = c.md4;
        if (!c.old_path.empty()) rq.old_path = path(c.old_path);
        if (!c.new_path.empty()) rq.new_path = path(c.new_path);
        const PatchOutcome r = patch_file(rq);
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_NE(r.message.find(c.message_part), std::string::npos) << c.what << ": " << r.message;
    }
    EXPECT_EQ(read("old"), "0123456789abcdefghij") << "the old file was written to";
}

TEST_F(PatchFileTest, ReportsProgressThroughTheDelta) {
    // A delta of a little over 9 MiB of DATA commands: at least two reports
    // on the way and one at the end, rising to the whole size.
    std::string delta = kHeader;
    // 0xF8 is DATA with a four-byte big-endian length, here 0x00010000 = 65536. Each chunk takes 5
    // + 65536 = 65541 bytes, and 145 of them make 9503445.
    const std::string chunk = b({0xF8, 0, 1, 0, 0}) + std::string(65536, 'z');
    for (int i = 0; i < 145; ++i) delta += chunk;
    delta += std::string(1, '\0');
    PatchRequest rq = request(delta);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    Progress progress;
    progress.context = &seen;
    // Without captures the lambda can serve as a plain callback, so the vector reaches it through
    // context.
    progress.report = [](void* ctx, std::uint64_t done, std::uint64_t total) noexcept {
        static_cast<decltype(seen)*>(ctx)->emplace_back(done, total);
    };
    rq.progress = &progress;
    const PatchOutcome r = patch_file(rq);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.commands, 145u);
    ASSERT_GE(seen.size(), 3u);
    // Strictly rising values also rule out reporting the final size twice.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i].first, seen[i - 1].first);
    EXPECT_EQ(seen.back().first, delta.size());
    EXPECT_EQ(seen.back().second, delta.size());
}

// OLD rewritten by another program while the patch runs (here: at the
// first progress report, before the delta's COPY of it): without a digest
// the patch fails and leaves no NEW, since its result would mix OLD's old
// and new bytes; a read cut short is OLD's failure, named for OLD. With a
// digest the digest decides, and a mismatch says that OLD moved.
TEST_F(PatchFileTest, OldChangedWhileReadFails) {
    enum class Edit { rewrite, grow, cut, touch };
    struct Case {
        const char* what;
        Edit edit;
        bool digest;
        PatchError error;
        std::string message_part;
    };
    const Case cases[] = {
        {"rewritten, same size", Edit::rewrite, false, PatchError::io,
         "old: the file changed while being read (its size or times moved); "},
        {"grown", Edit::grow, false, PatchError::io, "old: the file changed while being read"},
        {"cut short", Edit::cut, false, PatchError::io, "old: cannot read the old file: "},
        {"times moved, bytes the same", Edit::touch, false, PatchError::io, "old: the file changed while being read"},
        {"rewritten, with a digest", Edit::rewrite, true, PatchError::mismatch, "old changed while being read)"},
        {"times moved, with a digest", Edit::touch, true, PatchError::none, ""},
    };
    // 145 DATA commands of 64 KiB (progress is reported on the way), then
    // a COPY of the whole old file.
    std::string delta = kHeader;
    std::string want;
    const std::string chunk = b({0xF8, 0, 1, 0, 0}) + std::string(65536, 'z');
    for (int i = 0; i < 145; ++i) delta += chunk;
    want.append(145 * 65536, 'z');
    delta += b({0xF9, 0, 0, 20, 0});  // COPY 20 bytes from 0, then the end command
    want += "0123456789abcdefghij";
    namespace fs = std::filesystem;
    for (const Case& c : cases) {
        write("old", "0123456789abcdefghij");
        // OLD's time well in the past, so that any write moves it whatever
        // the file system's clock tick.
        const fs::file_time_type past = fs::file_time_type::clock::now() - std::chrono::hours(2);
        fs::last_write_time(path("old"), past);
        std::remove(path("new").c_str());
        PatchRequest rq = request(delta);
        if (c.digest) rq.md4 = md4_hex(want);
        struct Hook {
            std::string old;
            Edit edit;
            fs::file_time_type past;
            bool done = false;
        } hook{path("old"), c.edit, past};
        Progress progress;
        progress.context = &hook;
        progress.report = [](void* ctx, std::uint64_t, std::uint64_t) noexcept {
            auto& h = *static_cast<Hook*>(ctx);
            if (h.done) return;
            h.done = true;
            std::error_code ec;
            switch (h.edit) {
            case Edit::rewrite: {
                std::fstream f(h.old, std::ios::in | std::ios::out | std::ios::binary);
                f << "ABCDEFGHIJ";
                break;
            }
            case Edit::grow: std::ofstream(h.old, std::ios::binary | std::ios::app) << "more"; break;
            case Edit::cut: fs::resize_file(h.old, 5, ec); break;
            case Edit::touch: fs::last_write_time(h.old, h.past + std::chrono::minutes(1), ec); break;
            }
        };
        rq.progress = &progress;
        const PatchOutcome r = patch_file(rq);
        EXPECT_TRUE(hook.done) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what << ": " << r.message;
        EXPECT_NE(r.message.find(c.message_part), std::string::npos) << c.what << ": " << r.message;
        if (c.error == PatchError::none)
            EXPECT_TRUE(read("new") == want) << c.what << ": NEW is not the result";
        else
            EXPECT_FALSE(fs::exists(path("new"))) << c.what << ": a NEW was left";
    }
}

}  // namespace
}  // namespace vortlin
