// The result services and the frame's memory rules: where a result goes
// (the interpreter's buffer or new memory), empty results, and code 445
// when a work text or the result memory is refused.
#include <gtest/gtest.h>

#include "core/md4.h"
#include "frame_support.h"
#include "rexx/host_api.h"

namespace vortlin::test {
namespace {

class ResultTest : public ::testing::Test {
protected:
    void TearDown() override { set_alloc_failure(0); }
};

TEST_F(ResultTest, ResultOneByteShorterThanTheBufferGoesIntoIt) {
    Call call(33);
    ASSERT_EQ(call(RX_MD4, {"abc"}), 0u);
    EXPECT_TRUE(call.in_buffer());
    EXPECT_EQ(call.result(), "a448017aaf21d8525fc10ae87aa6729d");
    EXPECT_EQ(call.buffer()[32], '\0');
}

TEST_F(ResultTest, ResultAsLongAsTheBufferGoesToNewMemory) {
    Call call(32);
    ASSERT_EQ(call(RX_MD4, {"abc"}), 0u);
    EXPECT_TRUE(call.in_new_memory());
    EXPECT_EQ(call.ret().strlength, 32u);
    EXPECT_EQ(call.result(), "a448017aaf21d8525fc10ae87aa6729d");
    EXPECT_EQ(call.ret().strptr[32], '\0');
    EXPECT_EQ(call.buffer()[0], '\0');  // emptied before the new memory was taken
}

TEST_F(ResultTest, NullBufferSendsEveryResultToNewMemory) {
    Call call(Call::NullBuffer{256});
    ASSERT_EQ(call(RX_ADLER32, {"abc"}), 0u);
    EXPECT_TRUE(call.in_new_memory());
    EXPECT_EQ(call.result(), "024D0127");
}

TEST_F(ResultTest, EmptyResultObtainsNoMemory) {
    Call call(16);
    const long before = alloc_count();
    ASSERT_TRUE(COPYRESULT("ignored", 0, &call.ret()));
    EXPECT_EQ(alloc_count(), before);
    EXPECT_TRUE(call.in_buffer());
    EXPECT_EQ(call.ret().strlength, 0u);
    EXPECT_EQ(call.buffer()[0], '\0');
    EXPECT_EQ(call.buffer()[1], 'x');

    Call null_call(Call::NullBuffer{16});
    ASSERT_TRUE(COPYRESULT("ignored", 0, &null_call.ret()));
    EXPECT_EQ(null_call.ret().strptr, nullptr);
    EXPECT_EQ(null_call.ret().strlength, 0u);
}

TEST_F(ResultTest, BinaryResultKeepsItsBytes) {
    const std::string binary("a\0b  ", 5);
    Call small(4), large(64);
    ASSERT_TRUE(COPYRESULT(binary.data(), binary.size(), &small.ret()));
    ASSERT_TRUE(COPYRESULT(binary.data(), binary.size(), &large.ret()));
    EXPECT_EQ(small.result(), binary);
    EXPECT_EQ(large.result(), binary);
}

// Each function refused its first allocation: the work text for all but
// RX_ADLER32, whose work text is fixed and whose first allocation is its
// result memory (it only needs one with a buffer too small for 8 bytes).
TEST_F(ResultTest, RefusedWorkTextGives445AndLeavesTheResultAlone) {
    struct Case {
        const char* what;
        Handler* fn;
        std::initializer_list<Arg> args;
    };
    const Case cases[] = {
        {"RX_MD4", RX_MD4, {"abc"}},
        {"RX_RSYNC32 text", RX_RSYNC32, {"abc"}},
        {"RX_RSYNC32 series", RX_RSYNC32, {"ab", "c"}},
        {"RX_RSYNC32_MD4", RX_RSYNC32_MD4, {"abc"}},
    };
    for (const auto& c : cases) {
        Call call(64);
        set_alloc_failure(1);
        EXPECT_EQ(call(c.fn, c.args), 445u) << c.what;
        EXPECT_TRUE(call.in_buffer()) << c.what;
        EXPECT_EQ(call.ret().strlength, 64u) << c.what;
        EXPECT_EQ(call.buffer(), std::string(64, 'x')) << c.what;
        // The refusal was one-off: the same call works again.
        EXPECT_EQ(call(c.fn, c.args), 0u) << c.what;
    }
}

TEST_F(ResultTest, RefusedResultMemoryGives445WithAnEmptyResult) {
    struct Case {
        const char* what;
        Handler* fn;
        std::initializer_list<Arg> args;
        long refuse;  // which allocation of the call is the result memory
        std::size_t buffer;
    };
    const Case cases[] = {
        {"RX_MD4", RX_MD4, {"abc"}, 2, 32},
        {"RX_RSYNC32 text", RX_RSYNC32, {"abc"}, 2, 20},
        {"RX_RSYNC32 series", RX_RSYNC32, {"ab", "cdef"}, 2, 20},
        {"RX_RSYNC32_MD4", RX_RSYNC32_MD4, {"abc"}, 2, 40},
        {"RX_ADLER32", RX_ADLER32, {"abc"}, 1, 8},
    };
    for (const auto& c : cases) {
        Call call(c.buffer);
        set_alloc_failure(c.refuse);
        EXPECT_EQ(call(c.fn, c.args), 445u) << c.what;
        EXPECT_TRUE(call.in_buffer()) << c.what;
        EXPECT_EQ(call.ret().strlength, 0u) << c.what;
        EXPECT_EQ(call.buffer()[0], '\0') << c.what;

        Call again(c.buffer);
        EXPECT_EQ(again(c.fn, c.args), 0u) << c.what;
        EXPECT_TRUE(again.in_new_memory()) << c.what;
        EXPECT_EQ(again.ret().strlength, c.buffer) << c.what;
    }
}

TEST_F(ResultTest, UnrepresentableSeriesLengthGives445WithoutReadingTheArgument) {
    // 4 + 4m fits neither a size_t nor the host's length (a 32-bit ULONG
    // for Regina on 64-bit Windows, where it would fit a size_t): refused
    // before any allocation or read.
    char one = 'x';
    std::vector<RXSTRING> argv = {{1, &one}, {static_cast<vortlin::rexx::RxLength>(-1) / 2, &one}};
    Call call;
    const long before = alloc_count();
    EXPECT_EQ(call(RX_RSYNC32, argv), 445u);
    EXPECT_EQ(alloc_count(), before);
    EXPECT_EQ(call.ret().strlength, static_cast<vortlin::rexx::RxLength>(RXAUTOBUFLEN));
}

TEST_F(ResultTest, SeriesPastTheLargestResultGives445WithoutReadingTheArgument) {
    // The longest series the host takes is made; one of the next length is
    // refused before any allocation or read (under Regina 2,147,483,640
    // bytes, past the 2,147,483,638 its own string sizes can hold). The
    // argument's bytes are never read, so one byte stands for all of them.
    const std::size_t largest = vortlin::rexx::host_largest_result();
    const std::size_t kFits = (largest - 4) / 4;
    char one = 'x';
    std::vector<RXSTRING> argv = {{1, &one}, {static_cast<vortlin::rexx::RxLength>(kFits + 1), &one}};
    Call call;
    const long before = alloc_count();
    EXPECT_EQ(call(RX_RSYNC32, argv), 445u);
    EXPECT_EQ(alloc_count(), before);
    EXPECT_EQ(call.ret().strlength, static_cast<vortlin::rexx::RxLength>(RXAUTOBUFLEN));
    // COPYRESULT refuses the same length from any function.
    RXSTRING r{0, nullptr};
    EXPECT_FALSE(COPYRESULT(&one, largest + 1, &r));
    EXPECT_EQ(r.strlength, 0u);
}

}  // namespace
}  // namespace vortlin::test
