// Faults injected under the exported functions: every allocation refused
// in turn, and writes and closes of the delta's output file that fail. Each
// refused or failed call must give its designed outcome (445, or a result
// that begins with "ERROR", or a correct "OK"), leave the desired file as
// it was, and the same call without the fault must work right after.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "core/gdiff_apply.h"
#include "core/hex.h"
#include "core/md4.h"
#include "core/rollsum.h"
#include "frame_support.h"
#include "../core/scratch_dir.h"

namespace vortlin::test {
namespace {

std::string random_text(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// The signature list of `old` in blocks of `bs` bytes.
std::string list_for(const std::string& old, std::size_t bs) {
    const std::size_t n = (old.size() + bs - 1) / bs;
    char head[32];
    std::snprintf(head, sizeof head, "%7zu%9zu", bs, n);
    std::string list = std::string(81, ' ') + head + std::string(35, ' ');
    for (std::size_t off = 0; off < old.size(); off += bs) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(old.data()) + off;
        const std::size_t len = std::min(bs, old.size() - off);
        const std::uint32_t sum = rollsum_compute(p, len).value();
        for (int i = 3; i >= 0; --i) list.push_back(static_cast<char>(sum >> (8 * i)));
        const Md4Digest d = md4(p, len);
        list.append(reinterpret_cast<const char*>(d.data()), d.size());
    }
    return list;
}

std::string md4_text(const std::string& s) {
    const Md4Digest d = md4(s.data(), s.size());
    return hex_string(d.data(), d.size(), false);
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = scratch::make_dir("vortlin-faults");
        ASSERT_FALSE(dir_.empty());
        // An old file and a desired file that shares most of its blocks
        // with it, with 10 KiB of new bytes (a delta over 4 KiB, so the
        // small fallback output buffer is flushed more than once).
        old_ = random_text(64 * 1024, 1);
        desired_ = old_.substr(0, 20000) + random_text(10 * 1024, 2) + old_.substr(30000);
        list_ = list_for(old_, 512);
        put(path("desired"), desired_);
    }
    void TearDown() override {
        set_alloc_failure(0);
        fail_next_output_close(0);
        fail_output_write(0, 0);
        close_held_desired_file();
        scratch::remove_dir(dir_);
    }
    std::string path(const std::string& n) const { return dir_ + "/" + n; }
    static void put(const std::string& p, const std::string& b) { std::ofstream(p, std::ios::binary) << b; }
    static std::string get(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    static bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

    // Whether `delta` applied to the old file gives the desired file.
    bool rebuilds(const std::string& delta) const {
        std::vector<std::uint8_t> out;
        const GdiffApplyResult r =
            gdiff_apply(reinterpret_cast<const std::uint8_t*>(old_.data()), old_.size(),
                        reinterpret_cast<const std::uint8_t*>(delta.data()), delta.size(), out);
        return r.ok() && std::string(out.begin(), out.end()) == desired_;
    }

    // A delta call that must work: "OK " with the desired file's digest
    // and a delta that rebuilds it.
    void expect_good_delta(const std::string& what) {
        Call call;
        EXPECT_EQ(call(RX_RSYNC_GDIFF, {path("desired"), list_, path("out")}), 0u) << what;
        EXPECT_EQ(call.result(), "OK " + md4_text(desired_)) << what;
        EXPECT_TRUE(rebuilds(get(path("out")))) << what;
    }

    std::string dir_, old_, desired_, list_;
};

// What a call under one refused allocation gave.
enum class Outcome {
    untouched445,  // 445, the return string exactly as the interpreter passed it
    empty445,      // 445, the result empty
    error_text,    // 0 and a result that begins with "ERROR"
    right_ok,      // 0 and the same result as without refusal
    wrong,         // anything else
};

struct Step {
    Outcome outcome;
    std::string text;  // the "ERROR" text, for error_text
    bool operator==(const Step&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Step& s) {
    static const char* names[] = {"445 untouched", "445 empty", "error", "OK", "WRONG"};
    return os << names[static_cast<int>(s.outcome)] << (s.text.empty() ? "" : " ") << s.text;
}

// Runs `fn` with the 1st, 2nd, ... allocation of the call refused until a
// call runs with no refusal. After each refused call the same call runs
// again without refusal and must give `good`. `check` sees every call
// (refused or not) with its outcome, for checks on files, and `reset`
// runs before every refused call. Returns the
// outcomes in allocation order, consecutive equal ones merged.
template <class Check, class Reset>
std::vector<Step> refuse_in_turn(Handler* fn, std::initializer_list<Arg> args, std::size_t buffer,
                                 const std::string& good, Check check, Reset reset) {
    std::vector<Step> steps;
    for (long n = 1;; ++n) {
        if (n > 100) {
            ADD_FAILURE() << "still refusing after 100 allocations";
            break;
        }
        reset();
        Call call(buffer);
        const long before = alloc_count();
        set_alloc_failure(n);
        const vortlin::rexx::RxReturn rc = call(fn, args);
        const bool refused = alloc_count() - before >= n;
        set_alloc_failure(0);
        const std::string result = call.result();
        if (!refused) {
            EXPECT_EQ(rc, 0u) << "no refusal";
            EXPECT_EQ(result, good) << "no refusal";
            check(Step{Outcome::right_ok, {}});
            break;
        }
        Step s{Outcome::wrong, {}};
        if (rc == 445 && call.in_buffer() && call.ret().strlength == buffer &&
            call.buffer() == std::string(buffer, 'x'))
            s.outcome = Outcome::untouched445;
        else if (rc == 445 && call.ret().strlength == 0)
            s.outcome = Outcome::empty445;
        else if (rc == 0 && result.rfind("ERROR", 0) == 0)
            s = {Outcome::error_text, result};
        else if (rc == 0 && result == good)
            s.outcome = Outcome::right_ok;
        EXPECT_NE(s.outcome, Outcome::wrong) << "allocation " << n << ": code " << rc << ", result " << result;
        check(s);
        if (steps.empty() || !(steps.back() == s)) steps.push_back(s);

        Call again(buffer);
        EXPECT_EQ(again(fn, args), 0u) << "after refusing allocation " << n;
        EXPECT_EQ(again.result(), good) << "after refusing allocation " << n;
    }
    return steps;
}

TEST_F(Faults, StringFunctionsUnderEveryRefusedAllocation) {
    const Step work{Outcome::untouched445, {}};
    const Step result{Outcome::empty445, {}};
    const std::string series_tail(100, 'z');  // 404 bytes of series: new memory
    struct Case {
        const char* what;
        Handler* fn;
        std::initializer_list<Arg> args;
        std::size_t buffer;
        std::vector<Step> steps;
    };
    // The work text first, then result memory when the result does not fit
    // the interpreter's buffer. RX_ADLER32 has no heap work text.
    const Case cases[] = {
        {"RX_MD4", RX_MD4, {"abc"}, RXAUTOBUFLEN, {work}},
        {"RX_MD4 small buffer", RX_MD4, {"abc", "ignored"}, 8, {work, result}},
        {"RX_RSYNC32 text", RX_RSYNC32, {"abc"}, RXAUTOBUFLEN, {work}},
        {"RX_RSYNC32 text small buffer", RX_RSYNC32, {"abc"}, 8, {work, result}},
        {"RX_RSYNC32 series", RX_RSYNC32, {"ab", "cd"}, RXAUTOBUFLEN, {work}},
        {"RX_RSYNC32 long series", RX_RSYNC32, {"ab", series_tail}, RXAUTOBUFLEN, {work, result}},
        {"RX_ADLER32", RX_ADLER32, {"abc", "00010001"}, RXAUTOBUFLEN, {}},
        {"RX_ADLER32 small buffer", RX_ADLER32, {"abc"}, 8, {result}},
        {"RX_RSYNC32_MD4", RX_RSYNC32_MD4, {"abc"}, RXAUTOBUFLEN, {work}},
        {"RX_RSYNC32_MD4 small buffer", RX_RSYNC32_MD4, {"abc"}, 8, {work, result}},
        {"RX_RSYNC32_MD4 empty", RX_RSYNC32_MD4, {std::nullopt}, 8, {work, result}},
    };
    for (const auto& c : cases) {
        Call plain(c.buffer);
        ASSERT_EQ(plain(c.fn, c.args), 0u) << c.what;
        const std::string good = plain.result();
        EXPECT_EQ(refuse_in_turn(c.fn, c.args, c.buffer, good, [](const Step&) {}, [] {}), c.steps) << c.what;
    }
}

TEST_F(Faults, DeltaUnderEveryRefusedAllocation) {
    const std::string desired_name = path("desired");
    const std::string out = path("out");
    const std::string good = "OK " + md4_text(desired_);
    const Step work{Outcome::untouched445, {}};
    const Step table{Outcome::error_text, "ERROR not enough memory for the signature list"};
    const Step buffer{Outcome::error_text, "ERROR not enough memory for desired file: " + desired_name};
    const Step fallback{Outcome::right_ok, {}};  // the output buffer: a small one serves instead
    const Step result{Outcome::empty445, {}};
    // The work text, the table's columns, the desired-file buffer, the
    // output buffer, then result memory when "OK ..." does not fit.
    struct Case { std::size_t buffer; std::vector<Step> steps; };
    const Case cases[] = {{RXAUTOBUFLEN, {work, table, buffer, fallback}},
                          {16, {work, table, buffer, fallback, result}}};
    for (const auto& c : cases) {
        const auto steps = refuse_in_turn(RX_RSYNC_GDIFF, {desired_name, list_, out}, c.buffer, good,
                                          [&](const Step& s) {
            EXPECT_EQ(get(desired_name), desired_) << s;
            if (s.outcome == Outcome::right_ok || s.outcome == Outcome::empty445) {
                // The delta was written in full even when its result was lost.
                EXPECT_TRUE(rebuilds(get(out))) << s;
            } else {
                EXPECT_FALSE(exists(out)) << "output created before a failure: " << s;
            }
        }, [&] { (void)std::remove(out.c_str()); });
        EXPECT_EQ(steps, c.steps) << "buffer " << c.buffer;
    }
    // A wrong argument count is answered in the work text, so its refusal is 445.
    const auto steps = refuse_in_turn(RX_RSYNC_GDIFF, {desired_name, list_}, RXAUTOBUFLEN,
                                      "ERROR must specify 3 to 5 arguments", [](const Step&) {}, [] {});
    EXPECT_EQ(steps, std::vector<Step>{work});
}

TEST_F(Faults, FileMd4UnderEveryRefusedAllocation) {
    const std::string desired_name = path("desired");
    const std::string good = md4_text(desired_);
    const Step buffer{Outcome::error_text, "ERROR not enough memory"};
    const Step result{Outcome::empty445, {}};
    // The read buffer, then result memory when the digest does not fit.
    EXPECT_EQ(refuse_in_turn(RX_FILE_MD4, {desired_name}, RXAUTOBUFLEN, good, [](const Step&) {}, [] {}),
              std::vector<Step>{buffer});
    EXPECT_EQ(refuse_in_turn(RX_FILE_MD4, {desired_name}, 16, good, [](const Step&) {}, [] {}),
              (std::vector<Step>{buffer, result}));
}

// A close's status other than the writes' EIO (EDQUOT where the system has it).
#if defined(EDQUOT)
constexpr int kCloseStatus = EDQUOT;
#else
constexpr int kCloseStatus = ENOSPC;
#endif

TEST_F(Faults, FailedWritesAndCloses) {
    const std::string out = path("out");
    const std::string closing = " writing output file " + out;
    char close_status[32];
    std::snprintf(close_status, sizeof close_status, "ERROR  error%7d", kCloseStatus);
    struct Case {
        const char* what;
        std::string output;
        long write_n;  // which write(2) fails (0: none); the first carries the whole small delta
        int write_error;
        int close_error;
        std::string result;
    };
    const Case cases[] = {
        {"close fails", out, 0, 0, EIO, "ERROR  error      5" + closing},
        {"the commands' write fails", out, 1, ENOSPC, 0, "ERROR writing to output file.           28"},
        {"the end command's write fails", out, 2, EIO, 0, "ERROR  error      5" + closing},
        {"end command and close fail: the close's status", out, 2, EIO, kCloseStatus, close_status + closing},
        // After a failed write the delta is known to be incomplete; the
        // close adds nothing to that.
        {"commands and close fail", out, 1, ENOSPC, EIO, "ERROR writing to output file.           28"},
#if !defined(_WIN32)
        {"/dev/full", "/dev/full", 0, 0, 0, "ERROR writing to output file.           28"},
#endif
    };
    for (const auto& c : cases) {
#if !defined(_WIN32)
        if (c.output == "/dev/full" && access("/dev/full", W_OK) != 0) continue;
#endif
        fail_output_write(c.write_n, c.write_error);
        fail_next_output_close(c.close_error);
        Call call;
        EXPECT_EQ(call(RX_RSYNC_GDIFF, {path("desired"), list_, c.output}), 0u) << c.what;
        fail_output_write(0, 0);
        fail_next_output_close(0);
        EXPECT_EQ(call.result(), c.result) << c.what;
        EXPECT_EQ(get(path("desired")), desired_) << c.what;
        expect_good_delta(std::string("after: ") + c.what);
    }
}

TEST_F(Faults, TheDesiredFileIsNeverTheOutput) {
    std::vector<const char*> names{"desired", "hard"};
    std::filesystem::create_hard_link(path("desired"), path("hard"));
#if !defined(_WIN32)
    // (Symbolic links need a privilege on Windows.)
    std::filesystem::create_symlink(path("desired"), path("soft"));
    names.push_back("soft");
#endif
    for (const char* name : names) {
        // Also with a write failure pending: nothing is opened for writing.
        fail_output_write(1, EIO);
        Call call;
        EXPECT_EQ(call(RX_RSYNC_GDIFF, {path("desired"), list_, path(name) + " "}), 0u) << name;
        fail_output_write(0, 0);
        EXPECT_EQ(call.result(), "ERROR output file is the desired file: " + path(name)) << name;
        EXPECT_EQ(get(path("desired")), desired_) << name;
        expect_good_delta(std::string("after: ") + name);
    }
}

}  // namespace
}  // namespace vortlin::test
