// The exported functions called directly: argument counts, results for
// binary arguments, the rolling series, and the prior values of RX_ADLER32.
#include <gtest/gtest.h>

#include <string>

#include "core/hex.h"
#include "core/md4.h"
#include "frame_support.h"

namespace vortlin::test {
namespace {

// The case of the digits is a parameter because the functions differ: RX_MD4 answers in lower
// case, RX_RSYNC32_MD4 in upper case.
std::string md4_hex(const std::string& s, bool upper) {
    const Md4Digest d = md4(s.data(), s.size());
    return hex_string(d.data(), d.size(), upper);
}

// A refused call must leave no trace: no allocation, the return string's length still 64 and its
// buffer still filled with 'x'.
TEST(ArgumentCount, WrongCountsAreRefusedBeforeAnythingElse) {
    struct Case {
        const char* what;
        Handler* fn;
        std::vector<RXSTRING> argv;
        vortlin::rexx::RxReturn rc;
    };
    char a[] = "a";
    const RXSTRING s{1, a};
    const Case cases[] = {
        {"RX_MD4 none", RX_MD4, {}, 443},
        {"RX_RSYNC32 none", RX_RSYNC32, {}, 443},
        {"RX_RSYNC32 three", RX_RSYNC32, {s, s, s}, 443},
        {"RX_ADLER32 none", RX_ADLER32, {}, 443},
        {"RX_ADLER32 three", RX_ADLER32, {s, s, s}, 443},
        {"RX_RSYNC32_MD4 none", RX_RSYNC32_MD4, {}, 443},
        {"RX_RSYNC32_MD4 two", RX_RSYNC32_MD4, {s, s}, 443},
    };
    // Copied rather than bound by reference, because Call takes the argument vector as non-const
    // and the table is const.
    for (auto c : cases) {
        Call call(64);
        const long before = alloc_count();
        EXPECT_EQ(call(c.fn, c.argv), c.rc) << c.what;
        EXPECT_EQ(alloc_count(), before) << c.what;
        EXPECT_EQ(call.ret().strlength, 64u) << c.what;
        EXPECT_EQ(call.buffer(), std::string(64, 'x')) << c.what;
    }
}

// Unlike the 443 refusals, this one does touch the return string: its length goes from 64 to 0.
TEST(ArgumentCount, LoadersGivenArgumentsAnswer40WithAnEmptyResult) {
    for (Handler* fn : {VortlinLoad, VortlinDrop}) {
        Call call(64);
        EXPECT_EQ(call(fn, {"x"}), 40u);
        EXPECT_EQ(call.ret().strlength, 0u);
    }
}

TEST(RxMd4, HashesTheFirstArgumentInFull) {
    // The length is given because a string built from the literal alone would end at the NUL.
    const std::string with_nul("a\0b", 3);
    // A NUL, bytes above 0x7F and a final blank: the digest must cover the four of them, with no
    // trimming and no stop at the NUL.
    const std::string high = bytes({0x00, 0x80, 0xFF, 0x20});
    struct Case {
        std::initializer_list<Arg> args;
        std::string message;
    };
    const Case cases[] = {
        {{""}, ""},
        {{std::nullopt}, ""},
        {{with_nul}, with_nul},
        {{high}, high},
        {{"abc "}, "abc "},
        {{"abc", "ignored", std::nullopt}, "abc"},
    };
    for (const auto& c : cases) {
        Call call;
        ASSERT_EQ(call(RX_MD4, c.args), 0u);
        EXPECT_EQ(call.result(), md4_hex(c.message, false)) << hex_of(c.message);
    }
    Call call;
    call(RX_MD4, {""});
    // A fixed digest, the well-known MD4 of empty input. The expectations in the loop come from
    // the core md4 itself and would not reveal an error there.
    EXPECT_EQ(call.result(), "31d6cfe0d16ae931b73c59d7e0c089c0");
}

// With one argument the answer is text: eight hexadecimal digits, then the low and high halves in
// decimal, each right-aligned in six columns. For "abc" the low half is 97+98+99 = 294 = 0x126 and
// the high half 3*97+2*98+99 = 586 = 0x24A.
TEST(RxRsync32, TextForm) {
    struct Case {
        std::string block;
        std::string text;
    };
    const Case cases[] = {
        {"abc", "024A0126   294   586"},
        {"", "00000000     0     0"},
        {bytes({255}), "00FF00FF   255   255"},
        {bytes({1, 0, 0x20}), "00230021    33    35"},
    };
    for (const auto& c : cases) {
        Call call;
        ASSERT_EQ(call(RX_RSYNC32, {c.block}), 0u);
        EXPECT_EQ(call.result(), c.text) << hex_of(c.block);
    }
    Call call;
    ASSERT_EQ(call(RX_RSYNC32, {std::nullopt}), 0u);
    EXPECT_EQ(call.result(), "00000000     0     0");
}

// A second argument, even an empty or omitted one, switches the answer to binary: one 4-byte value
// for the block and one more for each following byte, low byte first. For "ab" then "c", "ab"
// gives 195 and 292 (C3002401), and the window "bc" gives 197 and 295 (C5002701).
TEST(RxRsync32, SeriesKeepsItsFullLength) {
    std::string block258 = bytes({0});
    block258.append(257, '\xFF');
    struct Case {
        const char* what;
        Arg block, following;
        std::string series_hex;
    };
    // An empty block still yields a value per step, so "xyz" gives four zeros, 16 bytes. In the
    // 258-byte case the halves wrap at 65536: the low half is 257*255 = 65535, and adding 255
    // while a 0 leaves makes it 254 = 0xFE.
    const Case cases[] = {
        {"ab then c", "ab", "c", "C3002401C5002701"},
        {"empty following", "abc", "", "26014A02"},
        {"omitted following", "abc", std::nullopt, "26014A02"},
        {"empty block", "", "xyz", std::string(32, '0')},
        {"omitted block", std::nullopt, "xy", std::string(24, '0')},
        // Following bytes longer than the block: later leaving bytes come from them.
        {"following longer than block", "a", "bcd", "61006100620062006300630064006400"},
        {"258-byte block", block258, "\xFF", "FFFF7FFFFE007D00"},
        // The last value is 0x201E050C: stored low byte first, it ends in a blank.
        {"series ending in a blank", "~~~~~~~~~~~", " ", "6A057C200C051E20"},
        {"NUL bytes in both", std::string_view("\0a", 2), std::string_view("\0\0", 2), "610061006100C20000000000"},
    };
    for (const auto& c : cases) {
        Call call;
        ASSERT_EQ(call(RX_RSYNC32, {c.block, c.following}), 0u) << c.what;
        EXPECT_EQ(hex_of(call.result()), c.series_hex) << c.what;
    }
}

// Without a second argument the sum starts at 1; an empty or omitted one means a prior value of 0.
// A malformed prior value is refused with 443, the same code as a wrong count.
TEST(RxAdler32, DataAndPriorValues) {
    const std::string big(6000, '\xFF');  // spans several deferred reductions
    struct Case {
        const char* what;
        std::vector<Arg> args;
        vortlin::rexx::RxReturn rc;
        std::string result;
    };
    // A prior value is its first eight characters, right-aligned, with blanks counting as zeros:
    // "1 2" becomes 00000102. Each half is reduced modulo 65521, so FFFF = 65535 becomes 14 =
    // 000E. For the 6000 bytes the high half adds up to 4590771000 before reduction, more than 32
    // bits hold.
    const Case cases[] = {
        {"empty data", {""}, 0, "00000001"},
        {"omitted data", {std::nullopt}, 0, "00000001"},
        {"abc", {"abc"}, 0, "024D0127"},
        {"continued", {"def", "024D0127"}, 0, "081E0256"},
        {"abcdef", {"abcdef"}, 0, "081E0256"},
        {"NUL and blank count", {std::string_view("a\0 ", 3)}, 0, "01460082"},
        {"empty prior", {"", ""}, 0, "00000000"},
        {"omitted prior", {"", std::nullopt}, 0, "00000000"},
        {"prior 1", {"abc", "1"}, 0, "024D0127"},
        {"lower-case prior", {"", "081e0256"}, 0, "081E0256"},
        {"blank before the digit", {"", " 5"}, 0, "00000005"},
        {"blank between digits", {"", "1 2"}, 0, "00000102"},
        {"trailing blanks are cut before aligning", {"", "12  "}, 0, "00000012"},
        {"0x prefix", {"", "0x1234"}, 443, ""},
        {"nine characters", {"", "123456789"}, 0, "12345678"},
        {"rest past 8 is not examined", {"", "12345678zz"}, 0, "12345678"},
        {"halves above the modulus wrap", {"", "FFFFFFFF"}, 0, "000E000E"},
        {"not hexadecimal", {"", "G"}, 443, ""},
        {"NUL in prior", {"", std::string_view("1\0", 2)}, 443, ""},
        {"6000 bytes of 255", {big}, 0, "A49759EA"},
    };
    for (const auto& c : cases) {
        Call call(64);
        std::vector<RXSTRING> argv;
        for (const Arg& a : c.args) {
            argv.push_back(a ? RXSTRING{static_cast<rexx::RxLength>(a->size()), const_cast<char*>(a->data())}
                             : RXSTRING{0, nullptr});
        }
        EXPECT_EQ(call(RX_ADLER32, argv), c.rc) << c.what;
        if (c.rc == 0) {
            EXPECT_EQ(call.result(), c.result) << c.what;
        } else {
            // After a refusal the buffer must be untouched, which the 'x' filling shows; result()
            // would merely return that filling.
            EXPECT_EQ(call.buffer(), std::string(64, 'x')) << c.what;
        }
    }
}

TEST(RxRsync32Md4, ChecksumThenUpperCaseDigest) {
    // The NULs count as data. The last one adds nothing to the low half, 97+98+32 = 227 = 0xE3,
    // but raises the weight of the bytes before it: 4*97+3*98+2*32 = 746 = 0x2EA.
    const std::string with_nul("\0ab \0", 5);
    struct Case {
        Arg block;
        std::string message;
        std::string checksum;
    };
    const Case cases[] = {
        {"", "", "00000000"},
        {std::nullopt, "", "00000000"},
        {"\x01", "\x01", "00010001"},
        {"abc", "abc", "024A0126"},
        {with_nul, with_nul, "02EA00E3"},
    };
    for (const auto& c : cases) {
        Call call;
        ASSERT_EQ(call(RX_RSYNC32_MD4, {c.block}), 0u);
        // The answer is eight checksum digits followed directly by 32 digest digits, with no
        // separator.
        EXPECT_EQ(call.result(), c.checksum + md4_hex(c.message, true)) << hex_of(c.message);
    }
}

}  // namespace
}  // namespace vortlin::test
