// The window digester on its own, driven as the scan drives it: every
// digest is the window's MD4, every repeat it reports is one, over files of
// short periodic stretches, with batches ahead at random.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "core/window_digests.h"
#include "core/window_reader.h"
#include "delta_reference.h"

namespace vortlin {
namespace {

using testing::Bytes;

Bytes stretches(std::mt19937& rng, std::size_t n) {
    Bytes b;
    while (b.size() < n) {
        const std::size_t period = 1 + rng() % 9, len = rng() % 400;
        Bytes unit(period);
        for (auto& x : unit) x = static_cast<std::uint8_t>(rng() % 4);
        for (std::size_t i = 0; i < len; ++i) b.push_back(unit[i % period]);
        b.push_back(static_cast<std::uint8_t>(rng()));
    }
    b.resize(n);
    return b;
}

TEST(WindowDigester, DigestsAndRepeats) {
    std::mt19937 rng(31);
    for (int round = 0; round < 40; ++round) {
        const std::size_t bs = std::vector<std::size_t>{8, 16, 50, 100}[round % 4];
        const Bytes file = stretches(rng, 6000);
        const WindowReader reader(file.data(), file.size());
        const std::size_t size = file.size();
        WindowDigester d(WindowView(reader), size, bs);
        std::size_t pos = 0, miss_from = 0;
        while (pos + bs < file.size()) {
            const std::string what = "round " + std::to_string(round) + " at " + std::to_string(pos);
            if (rng() % 4 == 0) {  // a batch of windows ahead
                std::size_t positions[16], n = 0;
                for (std::size_t x = pos + 1 + rng() % 3; n < d.batch_max() && n < 16 && x + bs <= size; x += 1 + rng() % 3)
                    positions[n++] = x;
                if (n != 0) d.digest_ahead(positions, n);
            }
            ASSERT_EQ(d.get(pos, bs, false), md4(file.data() + pos, bs)) << what;
            if (rng() % 8 == 0) miss_from = pos;
            const std::size_t limit = size - bs - 1;
            if (pos > limit) break;
            const std::size_t q = d.repeats_until(pos, bs, miss_from, limit);
            ASSERT_GE(q, pos) << what;
            ASSERT_LE(q, limit) << what;
            if (q > pos) {
                std::set<Bytes> missed;  // the windows from miss_from to pos
                for (std::size_t y = miss_from; y <= pos; ++y)
                    missed.insert(Bytes(file.begin() + y, file.begin() + y + bs));
                for (std::size_t x = pos + 1; x <= q; ++x)
                    ASSERT_TRUE(missed.count(Bytes(file.begin() + x, file.begin() + x + bs))) << what << " to " << x;
                ASSERT_TRUE(std::equal(file.begin() + pos, file.begin() + pos + bs, file.begin() + q)) << what;
            }
            pos = q + 1 + rng() % 3;
        }
    }
}

// Bytes of a long period, every window asked for as a scan of misses asks:
// once each phase has been digested, the next window is known to repeat
// one of them and the rest of the stretch is skipped, whatever the period.
TEST(WindowDigester, RepeatsOfAnyPeriod) {
    std::mt19937 rng(32);
    for (const std::size_t period : {65, 200, 1500}) {
        for (const std::size_t bs : {std::size_t{64}, std::size_t{300}, std::size_t{4096}}) {
            const std::string what = "period " + std::to_string(period) + ", block " + std::to_string(bs);
            Bytes unit(period);
            for (auto& x : unit) x = static_cast<std::uint8_t>(rng());
            Bytes file(period * 3 + bs + 1000);
            for (std::size_t i = 0; i < file.size(); ++i) file[i] = unit[i % period];
            const WindowReader reader(file.data(), file.size());
            const std::size_t size = file.size();
            WindowDigester d(WindowView(reader), size, bs);
            const std::size_t limit = size - bs - 1;
            // The cache may have lost a phase to another window of the same
            // slot; one of the first windows of the second period repeats.
            bool skipped = false;
            for (std::size_t pos = 0; pos < period + 20 && !skipped; ++pos) {
                ASSERT_EQ(d.get(pos, bs, false), md4(file.data() + pos, bs)) << what << " at " << pos;
                const std::size_t q = d.repeats_until(pos, bs, 0, limit);
                if (q == pos) continue;
                ASSERT_GE(pos, period) << what;
                ASSERT_EQ(q, pos + (limit - pos) / period * period) << what;
                skipped = true;
            }
            ASSERT_TRUE(skipped) << what;
        }
    }
}

}  // namespace
}  // namespace vortlin
