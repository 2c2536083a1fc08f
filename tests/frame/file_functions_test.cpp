// RX_RSYNC_SIGNATURE, RX_GDIFF_PATCH, RX_FILE_MD4 and VortlinVersion called
// directly: results, the forms a block size may take, error texts and
// argument counts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/hex.h"
#include "core/md4.h"
#include "core/signature_writer.h"
#include "frame_support.h"
#include "../core/scratch_dir.h"
#if !defined(_WIN32)
#include "../core/interrupter.h"
#endif

namespace vortlin::test {
namespace {

using rexx::kLoaderArguments;
using rexx::kOk;

// Gives the digest in the lower-case form the functions return, worked out by the core md4
// straight from the bytes in memory.
std::string md4_text(const std::string& s) {
    const Md4Digest d = md4(s.data(), s.size());
    return hex_string(d.data(), d.size(), false);
}

// Builds the expected list with the core writer, so the tests using it check that the exported
// function hands over the right bytes and block size, not the list format itself. A false return
// is recorded with EXPECT_TRUE, so the calling test fails but still runs on.
std::string list_of(const std::string& data, std::uint32_t block_size) {
    std::vector<std::uint8_t> list;
    EXPECT_TRUE(signature_list(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), block_size, list));
    return std::string(list.begin(), list.end());
}

// Each test gets a new directory holding `old`, and old_ keeps the same bytes in memory to work
// out expected results from.
class FileFunctions : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = scratch::make_dir("vortlin-files");
        // A fatal failure in SetUp makes GoogleTest skip the test body. With an empty dir_,
        // path("old") would be "/old", outside the scratch area.
        ASSERT_FALSE(dir_.empty());
        // 1000 bytes ending in blanks, so a list's last entry may too.
        for (int i = 0; i < 1000; ++i) old_.push_back(static_cast<char>(i * 7 % 251));
        // Ten bytes from offset 990 give way to ten blanks, so the size stays 1000, which the
        // block counts expected below rely on.
        old_.replace(990, 10, 10, ' ');
        put("old", old_);
    }
    void TearDown() override { scratch::remove_dir(dir_); }

    std::string path(const std::string& n) const { return dir_ + "/" + n; }
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the function under test opens it. An existing file is truncated. Binary mode keeps
    // bytes such as 10 from being changed on Windows.
    void put(const std::string& n, const std::string& b) const {
        std::ofstream(path(n), std::ios::binary) << b;
    }
    // A missing file reads as an empty string, just as an empty file does; use exists() where the
    // difference matters.
    std::string get(const std::string& n) const {
        std::ifstream in(path(n), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const std::string& n) const { return ::access(path(n).c_str(), F_OK) == 0; }

    std::string dir_, old_;
};

TEST_F(FileFunctions, SignatureIsTheCoreList) {
    // One Call serves the whole test. It frees a result held in new memory before the next call,
    // so each result has to be checked before calling again.
    Call call;
    const std::string old = path("old");
    ASSERT_EQ(call(RX_RSYNC_SIGNATURE, {old}), kOk);
    EXPECT_EQ(call.result(), list_of(old_, default_block_size(old_.size())));
    // This argument is present with length 0, which is another input than leaving it out as above;
    // both have to fall back to the default block size.
    ASSERT_EQ(call(RX_RSYNC_SIGNATURE, {old, std::string_view("")}), kOk);
    EXPECT_EQ(call.result(), list_of(old_, default_block_size(old_.size()))) << "an empty block size";

    // A whole number in any of the forms REXX arithmetic gives it.
    const struct {
        // What counts is the value, not the spelling: 6.4E1 and 640E-1 both come to 64 and pass.
        // 9999999 is the top of the range and far larger than the 1000-byte file, so its list has
        // a single entry.
        const char* text;
        std::uint32_t block_size;
    } forms[] = {{"64", 64}, {" 64 ", 64}, {"64.0", 64}, {"6.4E1", 64}, {"1e2", 100}, {"+8", 8},
                 {"0008", 8}, {"640E-1", 64}, {"9999999", 9999999}, {"1", 1}};
    for (const auto& f : forms) {
        ASSERT_EQ(call(RX_RSYNC_SIGNATURE, {old, std::string_view(f.text)}), kOk) << f.text;
        EXPECT_EQ(call.result(), list_of(old_, f.block_size)) << f.text;
    }
    // Reads the result of the last form, block size 1, so {"1", 1} has to stay at the end of the
    // table. Each of the 1000 blocks gives 20 bytes after the 132-byte header, 20132 in all.
    EXPECT_EQ(call.result().size(), 132u + 20u * 1000u) << "trailing blanks of the last entry are kept";

    put("empty", "");
    ASSERT_EQ(call(RX_RSYNC_SIGNATURE, {path("empty"), std::string_view("64")}), kOk);
    EXPECT_EQ(call.result(), list_of("", 64)) << "an empty file: the 132-byte header alone";
}

TEST_F(FileFunctions, SignatureErrors) {
    const std::string old = path("old"), missing = path("missing");
    const struct {
        // An Arg only views its text, so names used in the table must be variables that outlive
        // it, such as old and missing. A path("x") written straight into a row would be destroyed
        // once the table is built, leaving a dangling view.
        std::vector<Arg> args;
        std::string result;
    } cases[] = {
        {{}, "ERROR must specify 1 to 4 arguments"},
        {{old, "64", "x", "1", "x"}, "ERROR must specify 1 to 4 arguments"},
        {{std::string_view("  ")}, "ERROR file not specified"},
        {{std::nullopt, "64"}, "ERROR file not specified"},
        {{missing}, "ERROR " + missing + ": No such file or directory"},
        {{dir_}, "ERROR " + dir_ + ": is a directory"},
    };
    for (const auto& c : cases) {
        Call call;
        std::vector<RXSTRING> argv;
        // An empty optional becomes a null pointer with length 0, an omitted argument, while a
        // blank string keeps its pointer and length. Both kinds occur in the table and have to
        // give the same text.
        for (const Arg& a : c.args)
            argv.push_back(a ? RXSTRING{static_cast<rexx::RxLength>(a->size()), const_cast<char*>(a->data())}
                             : RXSTRING{0, nullptr});
        // These failures are reported in the result text alone; the return code stays kOk.
        ASSERT_EQ(call(RX_RSYNC_SIGNATURE, argv), kOk);
        EXPECT_EQ(call.result(), c.result);
    }
    // Over 999,999,999 blocks: refused before any reading (a sparse file).
    {
        // resize_file needs an existing file, so an empty one is created first. Growing it to
        // 1,000,000,000 bytes with block size 1 asks for exactly one block more than the limit.
        std::ofstream(path("sparse"));
        std::filesystem::resize_file(path("sparse"), 1'000'000'000);
        Call call;
        ASSERT_EQ(call(RX_RSYNC_SIGNATURE, {path("sparse"), std::string_view("1")}), kOk);
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // "ERROR " prefix.
        EXPECT_EQ(call.result().rfind("ERROR ", 0), 0u) << call.result();
        EXPECT_NE(call.result().find("1000000000 blocks"), std::string::npos) << call.result();
    }
    // The list includes values that parse but are not allowed: 6.45E1 is 64.5, not whole, and 1e7
    // is 10000000, one past the top of the range. The message quotes the argument as it was typed,
    // not its value.
    for (const char* bad : {"0", "64.5", "6.45E1", "-8", "1e7", "10000000", "x", "8 8", "1e", ".", "0x40"}) {
        Call call;
        ASSERT_EQ(call(RX_RSYNC_SIGNATURE, {old, std::string_view(bad)}), kOk);
        EXPECT_EQ(call.result(), std::string("ERROR bad block size: '") + bad + "' (a whole number from 1 to 9999999)");
    }
}

// With an output file the list is written as the tool writes it: the same
// bytes, under the name only when complete, never over an input, and over
// an existing file only with force 1.
TEST_F(FileFunctions, SignatureToAFile) {
    const std::string old = path("old"), sig = path("sig"), link = path("link"), missing = path("missing"),
                      fresh = path("new");
    const std::string list = list_of(old_, 64);
#if !defined(_WIN32)
    ASSERT_EQ(::symlink(old.c_str(), link.c_str()), 0);  // links are tried on POSIX systems
#else
    // A plain file takes the link's place, so the count of four files at the end holds on Windows
    // too.
    put("link", old_);
#endif
    put("notes", "mine");
    const struct {
        std::vector<Arg> args;
        // A success gives the number of entries, then the block size: 1000 bytes in blocks of 64
        // make 15 full blocks and a short one, hence "OK 16 64". An omitted size gives 256 here,
        // and so 4 entries.
        std::string result;
        // The rows share one `sig` and run in order, so each expects what the rows before it left
        // there. The fifth row writes the 256-byte list, and the later ones, all refused, must
        // leave it alone. Moving or adding a row means working these values out again.
        std::string sig_after;  // the file `sig` afterwards
    } cases[] = {
        {{old, "64", sig}, "OK 16 64", list},
        {{old, "64", sig}, "ERROR " + sig + ": already exists; use force 1 to replace it", list},
        {{old, "100", sig, "0"}, "ERROR " + sig + ": already exists; use force 1 to replace it", list},
        {{old, "100", sig, "1"}, "OK 10 100", list_of(old_, 100)},
        {{old, std::nullopt, sig, "1"}, "OK 4 256", list_of(old_, 256)},
        {{old, "64", old, "1"}, "ERROR " + old + ": is also an input of this command; give another output name",
         list_of(old_, 256)},
#if !defined(_WIN32)
        {{old, "64", link, "1"}, "ERROR " + link + ": is also an input of this command; give another output name",
         list_of(old_, 256)},
#endif
        {{old, "64", sig, "yes"}, "ERROR bad force: 'yes' (1 replaces an existing file, 0 or blank does not)",
         list_of(old_, 256)},
        {{missing, "64", fresh, "1"}, "ERROR " + missing + ": No such file or directory",
         list_of(old_, 256)},
        {{old, "0", fresh}, "ERROR bad block size: '0' (a whole number from 1 to 9999999)", list_of(old_, 256)},
    };
    for (const auto& c : cases) {
        Call call;
        std::vector<RXSTRING> argv;
        for (const Arg& a : c.args)
            argv.push_back(a ? RXSTRING{static_cast<rexx::RxLength>(a->size()), const_cast<char*>(a->data())}
                             : RXSTRING{0, nullptr});
        ASSERT_EQ(call(RX_RSYNC_SIGNATURE, argv), kOk);
        EXPECT_EQ(call.result(), c.result);
        EXPECT_EQ(get("sig"), c.sig_after) << c.result;
        // Some rows name the old file as output, directly or through the link, with force 1; force
        // must not get past the check on inputs.
        EXPECT_EQ(get("old"), old_) << c.result;
    }
    EXPECT_FALSE(exists("new")) << "a refused call left its output";
    EXPECT_EQ(get("notes"), "mine");
    // The iterator leaves out "." and "..", and counts the link as an entry of its own. A
    // temporary file left behind by any row would make the count 5.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_)) ++files;
    EXPECT_EQ(files, 4u) << "old, link, notes and sig, and no temporary file";
}

TEST_F(FileFunctions, PatchWritesTheFileAndGivesItsDigest) {
    const std::string want = "<" + old_.substr(10, 300) + ">";
    // The delta is written by hand and must change together with `want`: 0, 10 is the copy's
    // position and 1, 0x2C its length, high byte first, so 1 * 256 + 44 = 300, as in substr(10,
    // 300).
    std::string delta = bytes({0xD1, 0xFF, 0xD1, 0xFF, 4, 1, '<', 0xFA, 0, 10, 1, 0x2C, 1, '>', 0});
    put("delta", delta);
    Call call;
    ASSERT_EQ(call(RX_GDIFF_PATCH, {path("old"), path("delta"), path("new")}), kOk);
    EXPECT_EQ(call.result(), "OK " + md4_text(want));
    EXPECT_EQ(get("new"), want);

    std::string upper = md4_text(want);
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Each call writes to a name of its own, so no result here depends on how an existing output
    // is treated.
    ASSERT_EQ(call(RX_GDIFF_PATCH, {path("old"), path("delta"), path("new2"), upper}), kOk);
    EXPECT_EQ(call.result(), "OK " + md4_text(want)) << "a digest to check, in upper case";
    ASSERT_EQ(call(RX_GDIFF_PATCH, {path("old"), path("delta"), path("new3"), std::string_view(" ")}), kOk);
    EXPECT_EQ(call.result(), "OK " + md4_text(want)) << "a blank digest: no check";
}

TEST_F(FileFunctions, PatchErrors) {
    // This delta only inserts "ab" and copies nothing, so its result is the same for any old file,
    // and md4_text("ab") is the digest expected below.
    put("good", bytes({0xD1, 0xFF, 0xD1, 0xFF, 4, 2, 'a', 'b', 0}));
    // The copy starts at 0x03E7, which is 999, and asks for 2 bytes. Only one is left in the
    // 1000-byte old file, so it runs over by a single byte.
    put("bad", bytes({0xD1, 0xFF, 0xD1, 0xFF, 4, 0xF9, 0x03, 0xE7, 2, 0}));
    const std::string old = path("old"), good = path("good"), bad = path("bad"), out = path("out"),
                      none = path("none");
    // It has the required 32 digits, so it passes the format check and the row using it gets as
    // far as comparing digests.
    const std::string zeros(32, '0');
    const struct {
        std::vector<Arg> args;
        // Several rows could be refused for more than one reason, and the text fixes which check
        // speaks first. With `good` as output and force 0, the output both exists and is an input,
        // and the input message is the one expected.
        std::string result;
    } cases[] = {
        {{old, good}, "ERROR must specify 3 to 6 arguments"},
        {{old, good, out, zeros, "1", "I", "x"}, "ERROR must specify 3 to 6 arguments"},
        {{old, good, out, std::nullopt, "x"}, "ERROR bad force: 'x' (1 replaces an existing file, 0 does not)"},
        {{old, good, bad, std::nullopt, "0"}, "ERROR " + bad + ": already exists; use force 1 to replace it"},
        {{old, good, good, std::nullopt, "0"}, "ERROR " + good + ": is also an input of this command; give another output name"},
        {{old, good, out, zeros, std::nullopt, "x"}, "ERROR mode is made of I (in place) and F (synced), not 'x'"},
        {{old, good, out, zeros, std::nullopt, "I"}, "ERROR " + out + ": with mode I the new file is the old file itself, patched in place"},
        {{std::string_view(" "), good, out}, "ERROR old file not specified"},
        {{old, std::nullopt, out}, "ERROR delta file not specified"},
        {{old, good, std::string_view("")}, "ERROR new file not specified"},
        {{none, good, out}, "ERROR " + none + ": No such file or directory"},
        {{old, bad, out},
         "ERROR " + bad + ": COPY at delta offset 5 reads 2 bytes at position 999, past the end of the old file "
                          "(1000 bytes)"},
        {{old, good, out, zeros},
         "ERROR the result's MD4 is " + md4_text("ab") + ", not " + zeros + "; " + out + " left unchanged"},
        {{old, good, out, std::string_view("abc")}, "ERROR an MD4 digest has 32 hexadecimal digits, not 'abc'"},
        {{old, good, old},
         "ERROR " + old +
             ": patching the old file in place needs the MD4 digest of the result, so that a delta is never "
             "applied twice"},
        {{old, good, good, zeros}, "ERROR " + good + ": is also an input of this command; give another output name"},
    };
    for (const auto& c : cases) {
        Call call;
        std::vector<RXSTRING> argv;
        for (const Arg& a : c.args)
            argv.push_back(a ? RXSTRING{static_cast<rexx::RxLength>(a->size()), const_cast<char*>(a->data())}
                             : RXSTRING{0, nullptr});
        ASSERT_EQ(call(RX_GDIFF_PATCH, argv), kOk);
        EXPECT_EQ(call.result(), c.result);
    }
    // One row names the old file as output without a digest; it must be refused before anything is
    // written.
    EXPECT_EQ(get("old"), old_);
    EXPECT_FALSE(exists("out")) << "a failed patch left its output";

    // In place, with the digest: OLD becomes the result.
    Call call;
    // This has to come last, as it replaces the old file that the rows above read and that is
    // compared with old_.
    ASSERT_EQ(call(RX_GDIFF_PATCH, {old, good, old, md4_text("ab")}), kOk);
    EXPECT_EQ(call.result(), "OK " + md4_text("ab"));
    EXPECT_EQ(get("old"), "ab");
}

TEST_F(FileFunctions, FileMd4IsTheDigestOfTheFile) {
    put("empty", "");
    std::string big;  // past the buffer it is read through, twice over
    // The size is odd, so reading through a buffer of even size ends with a partly filled one.
    for (int i = 0; i < 300001; ++i) big.push_back(static_cast<char>(i * 31 % 253));
    put("big", big);
    const struct {
        // These are owned strings, so unlike the tables of Arg, this one may be filled from
        // temporaries such as path("old").
        std::string name, bytes;
    } cases[] = {
        {path("old"), old_},
        {"  " + path("old") + "  ", old_},  // blanks around a name are not part of it
        {path("empty"), ""},
        {path("big"), big},
#if !defined(_WIN32)
        {"/dev/null", ""},
#endif
    };
    for (const auto& c : cases) {
        Call call;
        ASSERT_EQ(call(RX_FILE_MD4, {c.name}), kOk) << c.name;
        EXPECT_EQ(call.result(), md4_text(c.bytes)) << c.name;
        // The form RX_MD4 gives for the same bytes.
        Call string_call;
        // The length travels with the string, so the zero bytes in this data do not cut it short.
        ASSERT_EQ(string_call(RX_MD4, {c.bytes}), kOk);
        EXPECT_EQ(call.result(), string_call.result()) << c.name;
    }
}

TEST_F(FileFunctions, FileMd4Errors) {
    const std::string old = path("old"), missing = path("missing");
    // The NUL is added as a string of length 1, because a literal "\0x" would be taken as empty
    // when appended. The expected message holds the NUL as well, so the name must be reported in
    // full.
    const std::string with_nul = old + std::string(1, '\0') + "x";  // cut at the NUL it would name old
#if !defined(_WIN32)
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
#endif
    const struct {
        std::vector<Arg> args;
        // /proc/self/mem can be opened, but reading it from the start fails, which covers an error
        // that comes after a successful open.
        std::string result;
    } cases[] = {
        {{}, "ERROR must specify 1 argument"},
        {{old, old}, "ERROR must specify 1 argument"},
        {{std::string_view("   ")}, "ERROR file not specified"},
        {{std::nullopt}, "ERROR file not specified"},
        {{missing}, "ERROR " + missing + ": No such file or directory"},
        {{dir_}, "ERROR " + dir_ + ": is a directory"},
        {{with_nul}, "ERROR " + with_nul + ": No such file or directory"},
#if !defined(_WIN32)
        {{std::string_view("/proc/self/mem")}, "ERROR /proc/self/mem: Input/output error"},
#endif
    };
    for (const auto& c : cases) {
        Call call;
        std::vector<RXSTRING> argv;
        for (const Arg& a : c.args)
            argv.push_back(a ? RXSTRING{static_cast<rexx::RxLength>(a->size()), const_cast<char*>(a->data())}
                             : RXSTRING{0, nullptr});
        ASSERT_EQ(call(RX_FILE_MD4, argv), kOk);
        EXPECT_EQ(call.result(), c.result);
    }
#if !defined(_WIN32)
    // No program writes it: the call waits for one until a signal is
    // caught (the host's Ctrl-C), then gives its ERROR text.
    {
        Call call;
        // Opening a FIFO for reading blocks until a writer opens it. The argument list is built
        // outside the lambda because the overload called there takes the vector by non-const
        // reference.
        std::vector<RXSTRING> argv{RXSTRING{static_cast<rexx::RxLength>(fifo.size()), const_cast<char*>(fifo.data())}};
        ASSERT_EQ(test::interrupted([&] { return call(RX_FILE_MD4, argv); }), kOk);
        EXPECT_EQ(call.result(), "ERROR " + fifo + ": Interrupted system call");
    }
#endif
#if !defined(_WIN32)  // (no unreadable mode there)
    if (::geteuid() != 0) {  // root reads any file
        // Comes last because `old` cannot be read afterwards. The scratch directory can still be
        // removed, since deleting a file depends on the directory's mode, not the file's.
        ASSERT_EQ(::chmod(old.c_str(), 0), 0);
        Call call;
        ASSERT_EQ(call(RX_FILE_MD4, {old}), kOk);
        EXPECT_EQ(call.result(), "ERROR " + old + ": Permission denied");
    }
#endif
}

TEST_F(FileFunctions, Version) {
    Call call;
    ASSERT_EQ(call(VortlinVersion, {}), kOk);
    EXPECT_EQ(call.result(), VORTLIN_VERSION);
    // An extra argument is refused through the return code here, where the other functions in
    // these tests return kOk and an ERROR text.
    EXPECT_EQ(call(VortlinVersion, {std::string_view("x")}), kLoaderArguments);
}

}  // namespace
}  // namespace vortlin::test
