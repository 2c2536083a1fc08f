// RX_RSYNC_GDIFF called directly: argument checks, the result texts of
// every outcome, the quick flag, trimmed names and refused memory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/file_io.h"
#include "core/hex.h"
#include "core/md4.h"
#include "core/rollsum.h"
#include "frame_support.h"
#include "../core/scratch_dir.h"

namespace vortlin::test {
namespace {

// Lays a signature list out by hand, so tests can also make lists with a block size of 0 or an
// altered digest. The header is 81 blanks, the block size in 7 columns, the entry count in 9 and
// 35 blanks, 132 bytes in all; each entry adds a 4-byte sum and a 16-byte digest.
std::string list_of(long block_size, const std::vector<std::pair<std::uint32_t, Md4Digest>>& entries) {
    char head[32];
    std::string list(81, ' ');
    std::snprintf(head, sizeof head, "%7ld%9zu", block_size, entries.size());
    list += head;
    list += std::string(35, ' ');
    for (const auto& [sum, digest] : entries) {
        // The sum goes out high byte first whatever the machine's own order: 0x01020304 becomes
        // the bytes 01 02 03 04.
        for (int i = 3; i >= 0; --i) list.push_back(static_cast<char>(sum >> (8 * i)));
        list.append(reinterpret_cast<const char*>(digest.data()), 16);
    }
    return list;
}

// Describes `old` block by block, the last one possibly shorter. An empty `old` gives a header
// with no entries. bs must not be 0, or the loop would never advance.
std::string list_for(const std::string& old, std::size_t bs) {
    std::vector<std::pair<std::uint32_t, Md4Digest>> e;
    for (std::size_t off = 0; off < old.size(); off += bs) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(old.data()) + off;
        const std::size_t n = std::min(bs, old.size() - off);
        e.push_back({rollsum_compute(p, n).value(), md4(p, n)});
    }
    return list_of(static_cast<long>(bs), e);
}

std::string md4_text(const std::string& s) {
    const Md4Digest d = md4(s.data(), s.size());
    return hex_string(d.data(), d.size(), false);
}

class Gdiff : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = scratch::make_dir("vortlin-gdiff");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        // Comes before the directory is removed, as Windows normally refuses to delete a file that
        // is still open.
        close_held_desired_file();
        scratch::remove_dir(dir_);
    }
    std::string path(const std::string& n) const { return dir_ + "/" + n; }
    // put, get and exists take a full path, so callers wrap the name in path() themselves.
    static void put(const std::string& p, const std::string& b) { std::ofstream(p, std::ios::binary) << b; }
    static std::string get(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    static bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }
    std::string dir_;
};

TEST_F(Gdiff, ArgumentChecks) {
    put(path("d"), "desired");
    // A well-formed list with no entries, so that rows about other arguments do not fail because
    // of the list.
    const std::string list = list_of(16, {});
    // The arguments are owned strings, so rows can be filled from temporaries like path("d"); the
    // views handed to the call point into this table.
    struct Case { std::vector<std::optional<std::string>> args; std::string result; };
    const std::string out = path("out");
    const Case cases[] = {
        {{path("d"), list}, "ERROR must specify 3 to 5 arguments"},
        {{path("d"), list, out, "1", "I", "x"}, "ERROR must specify 3 to 5 arguments"},
        {{}, "ERROR must specify 3 to 5 arguments"},
        {{path("d"), list, out, "1", "x"}, "ERROR mode is I (a delta for patching in place) or blank, not 'x'"},
        {{path("d"), list, out, "", "II"}, "ERROR mode is I (a delta for patching in place) or blank, not 'II'"},
        {{"   ", list, "  "}, "ERROR desired file not specified"},
        {{std::nullopt, list, out}, "ERROR desired file not specified"},
        {{path("d"), list, ""}, "ERROR output file not specified"},
        {{path("d"), "short", out}, "ERROR error reading"},
        {{path("d"), std::nullopt, out}, "ERROR error reading"},
        {{path("d"), list_of(0, {}), out}, "ERROR error reading"},
    };
    for (const auto& c : cases) {
        std::vector<RXSTRING> argv;
        for (const auto& a : c.args)
            argv.push_back(a ? RXSTRING{static_cast<rexx::RxLength>(a->size()), const_cast<char*>(a->data())}
                             : RXSTRING{0, nullptr});
        Call call;
        EXPECT_EQ(call(RX_RSYNC_GDIFF, argv), 0u);
        EXPECT_EQ(call.result(), c.result);
        // Checked after each row, as several of them name a valid output and fail only because of
        // another argument.
        EXPECT_FALSE(exists(out)) << c.result;
    }
}

TEST_F(Gdiff, DeltasAndTheirResults) {
    std::string old;
    // Without i / 13 the bytes would repeat every 256, and the four 1024-byte blocks would be
    // identical. The added term makes them differ, so a match has to find the right block.
    for (int i = 0; i < 4096; ++i) old.push_back(static_cast<char>(i * 7 + i / 13));
    put(path("same"), old);
    put(path("empty"), "");
    const std::string list = list_for(old, 1024);
    Call call;
    // The names carry blanks on either side; the output is then read back under the bare name,
    // which shows that they were trimmed.
    ASSERT_EQ(call(RX_RSYNC_GDIFF, {path("same") + "  ", list, "  " + path("out") + " "}), 0u);
    EXPECT_EQ(call.result(), "OK " + md4_text(old));
    // Four matching blocks come out as one joined copy from position 0, its length 0x1000 being
    // all 4096 bytes.
    EXPECT_EQ(get(path("out")), bytes({0xD1, 0xFF, 0xD1, 0xFF, 0x04, 0xFA, 0x00, 0x00, 0x10, 0x00, 0x00}));

    ASSERT_EQ(call(RX_RSYNC_GDIFF, {path("empty"), list, path("out")}), 0u);
    EXPECT_EQ(call.result(), "OK 31d6cfe0d16ae931b73c59d7e0c089c0");
    // The output still held the longer delta from the call before, so equality also shows that the
    // old content was replaced and not just overwritten at the front.
    EXPECT_EQ(get(path("out")), bytes({0xD1, 0xFF, 0xD1, 0xFF, 0x04, 0x00}));
}

TEST_F(Gdiff, QuickFlag) {
    const std::string block(64, 'q');
    put(path("d"), block);
    const auto* p = reinterpret_cast<const std::uint8_t*>(block.data());
    Md4Digest digest = md4(p, 64);
    // The sum and the start of the digest still agree, so only a comparison that reaches byte 8
    // can reject the block.
    digest[8] ^= 0xFF;  // agrees on the first 4 bytes only
    const std::string list = list_of(64, {{rollsum_compute(p, 64).value(), digest}});
    const std::string copy = bytes({0xD1, 0xFF, 0xD1, 0xFF, 0x04, 0xF9, 0, 0, 64, 0});
    struct Case { Arg flag; bool quick; };
    // The flag is on for "1" with or without trailing blanks; a leading blank or a second digit
    // leaves it off.
    const Case cases[] = {{"1", true}, {"1   ", true}, {"0", false}, {"11", false}, {"", false},
                          {" 1", false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        Call call;
        ASSERT_EQ(call(RX_RSYNC_GDIFF, {path("d"), list, path("out"), c.flag}), 0u);
        EXPECT_EQ(call.result(), "OK " + md4_text(block));
        // The result text is the same in both modes, so only the delta tells them apart: quick
        // mode accepts the block and writes the copy, the full comparison does not.
        EXPECT_EQ(get(path("out")) == copy, c.quick) << (c.flag ? std::string(*c.flag) : "omitted");
    }
}

TEST_F(Gdiff, FailureTexts) {
    put(path("d"), std::string(5000, 'd'));
    // A hard link is another name for the same file, so comparing path texts would not notice that
    // the output is the desired file.
    std::filesystem::create_hard_link(path("d"), path("hard"));
#if !defined(_WIN32)
    // (Symbolic links need a privilege on Windows.)
    std::filesystem::create_symlink(path("d"), path("link"));
#endif
    // With no entries nothing can match, so the delta has to carry all 5000 bytes itself. That
    // gives /dev/full something to refuse: it opens normally and fails on writing with error 28,
    // no space left on the device.
    const std::string list = list_of(512, {});
    // The last row's name is long enough to take the message past 256 characters, and the result
    // is expected to be cut there.
    struct Case { std::string desired, output, result; };
    const Case cases[] = {
        {path("none") + "   ", path("o"), "ERROR Could not read desired file:" + path("none")},
        {path("d"), path("x/o") + " ", "ERROR could not open output file: " + path("x/o")},
        {path("d"), path("hard") + "  ", "ERROR output file is the desired file: " + path("hard")},
#if !defined(_WIN32)
        {path("d"), path("link") + "  ", "ERROR output file is the desired file: " + path("link")},
        {path("d"), "/dev/full", "ERROR writing to output file.           28"},
#endif
        {path("none") + std::string(300, 'n'), path("o"),
         ("ERROR Could not read desired file:" + path("none") + std::string(300, 'n')).substr(0, 256)},
    };
    for (const auto& c : cases) {
        Call call;
        ASSERT_EQ(call(RX_RSYNC_GDIFF, {c.desired, list, c.output}), 0u);
        EXPECT_EQ(call.result(), c.result);
    }
    // The refused rows named this file as output through its links; it must not have been
    // truncated on the way.
    EXPECT_EQ(get(path("d")), std::string(5000, 'd'));
    EXPECT_FALSE(exists(path("o")));
}

TEST_F(Gdiff, RefusedMemory) {
    put(path("d"), "some desired bytes");
    const std::string list = list_of(4, {});
    {
        Call call(64);
        set_alloc_failure(1);  // the work text
        // A refused work text is reported by the return code instead of an ERROR text.
        EXPECT_EQ(call(RX_RSYNC_GDIFF, {path("d"), list, path("o")}), 445u);
        set_alloc_failure(0);
        EXPECT_FALSE(exists(path("o")));
    }
    {
        // The message has 19 characters and the buffer 8, so it can be returned only in new
        // memory, and that request is the second allocation because the bad list ends the call
        // early.
        Call call(8);  // "ERROR error reading" needs result memory: refused
        set_alloc_failure(2);
        EXPECT_EQ(call(RX_RSYNC_GDIFF, {path("d"), "bad", path("o")}), 445u);
        set_alloc_failure(0);
    }
    {
        Call call;
        set_alloc_failure(2);  // the signature table
        // The default buffer has room for the message, so this refusal can be told as text with
        // return code 0.
        EXPECT_EQ(call(RX_RSYNC_GDIFF, {path("d"), list, path("o")}), 0u);
        set_alloc_failure(0);
        EXPECT_EQ(call.result(), "ERROR not enough memory for the signature list");
    }
}

}  // namespace
}  // namespace vortlin::test
