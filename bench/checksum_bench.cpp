// Throughput of the checksum cores, side by side with the references:
// MD4 against OpenSSL's (legacy provider), Adler-32 against zlib's adler32().
// Each benchmark first checks that the two agree on its input.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/adler32.h"
#include "core/md4.h"
#include "core/md4_multi.h"
#include "core/rollsum.h"

namespace {

// The default seed is fixed, so calls with equal n return equal bytes and paired benchmarks hash
// the same input. Each byte is the top 8 bits of one 64-bit draw.
std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed = 42) {
    std::mt19937_64 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& x : v) x = static_cast<std::uint8_t>(rng() >> 56);
    return v;
}

// OpenSSL's MD4 through EVP with a reused context, the fastest way its
// public interface offers. Null if the legacy provider is missing.
const EVP_MD* openssl_md4() {
    // The static runs the loading and the fetch once, on the first call; later calls return the
    // same pointer, null included. The fetched MD4 is kept until the process ends.
    static const EVP_MD* md = [] {
        OSSL_PROVIDER_load(nullptr, "legacy");
        // Loading any provider by hand turns off OpenSSL's automatic loading of the default one,
        // so it has to be loaded explicitly too.
        OSSL_PROVIDER_load(nullptr, "default");
        return EVP_MD_fetch(nullptr, "MD4", nullptr);
    }();
    return md;
}

// The caller owns ctx and may pass it again for the next message, since the init call starts a new
// digest each time. md must not be null.
vortlin::Md4Digest openssl_digest(EVP_MD_CTX* ctx, const EVP_MD* md, const std::uint8_t* p, std::size_t n) {
    vortlin::Md4Digest out{};
    unsigned int len = 0;
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, p, n);
    EVP_DigestFinal_ex(ctx, out.data(), &len);
    return out;
}

void BM_Md4_Vortlin(benchmark::State& state) {
    const auto data = random_bytes(static_cast<std::size_t>(state.range(0)));
    // DoNotOptimize counts as a use of the digest; without it the compiler could drop a call whose
    // result nobody reads.
    for (auto _ : state) benchmark::DoNotOptimize(vortlin::md4(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Md4_OpenSSL(benchmark::State& state) {
    const auto data = random_bytes(static_cast<std::size_t>(state.range(0)));
    const EVP_MD* md = openssl_md4();
    if (md == nullptr) {
        state.SkipWithError("OpenSSL legacy provider has no MD4");
        return;
    }
    // Created outside the timed loop, so the measurement covers init, update and final but no
    // context allocation. Every return from here on has to free it.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Runs before timing starts, so a mismatch ends in an error instead of a throughput figure.
    if (openssl_digest(ctx, md, data.data(), data.size()) != vortlin::md4(data.data(), data.size())) {
        state.SkipWithError("digests differ");
        EVP_MD_CTX_free(ctx);
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(openssl_digest(ctx, md, data.data(), data.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    EVP_MD_CTX_free(ctx);
}

// MD4 padding adds at least 9 bytes and fills up to a multiple of 64, so 64 bytes cost 2
// compressions, 2,048 cost 33 and 16,384 cost 257. The smallest size therefore shows the fixed
// cost per call most strongly.
BENCHMARK(BM_Md4_Vortlin)->Arg(64)->Arg(2048)->Arg(16384);
BENCHMARK(BM_Md4_OpenSSL)->Arg(64)->Arg(2048)->Arg(16384);

// 64 independent 2,048-byte blocks of one buffer, as when signing a file:
// one at a time with md4(), then with md4_many limited to range(0) lanes.
constexpr std::size_t kManyBlock = 2048, kManyCount = 64;

void BM_Md4Blocks_OneAtATime(benchmark::State& state) {
    const auto data = random_bytes(kManyBlock * kManyCount);
    std::vector<vortlin::Md4Digest> out(kManyCount);
    for (auto _ : state) {
        // Block i starts at i * 2048; the last, i = 63, covers bytes 129,024 to 131,071, the end
        // of the buffer.
        for (std::size_t i = 0; i < kManyCount; ++i) out[i] = vortlin::md4(data.data() + i * kManyBlock, kManyBlock);
        // The digests go to memory rather than being returned, so the pointer is made to escape
        // and ClobberMemory then forces the stores to be treated as read.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// md4_many with its own choice of kernel.
void BM_Md4Blocks_Many(benchmark::State& state) {
    const auto data = random_bytes(kManyBlock * kManyCount);
    std::vector<const std::uint8_t*> msgs(kManyCount);
    // These pointers lead into data, which must stay alive and unresized while msgs is in use.
    for (std::size_t i = 0; i < kManyCount; ++i) msgs[i] = data.data() + i * kManyBlock;
    std::vector<vortlin::Md4Digest> out(kManyCount);
    // One untimed pass, whose digests are compared with md4() block by block before the loop
    // overwrites them.
    vortlin::md4_many(msgs.data(), kManyBlock, kManyCount, out.data());
    for (std::size_t i = 0; i < kManyCount; ++i) {
        if (out[i] != vortlin::md4(msgs[i], kManyBlock)) {
            state.SkipWithError("digests differ");
            return;
        }
    }
    for (auto _ : state) {
        vortlin::md4_many(msgs.data(), kManyBlock, kManyCount, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // One iteration hashes the whole buffer, 64 * 2,048 = 131,072 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.SetLabel(std::to_string(vortlin::md4_many_lanes()) + " lanes");
}

BENCHMARK(BM_Md4Blocks_OneAtATime);
BENCHMARK(BM_Md4Blocks_Many);

// Each kernel this processor has, registered at start-up.
const bool kernels_registered = [] {
    // Runs during static initialisation, before main, so the names are known when the library
    // selects what to run. The bool exists only to give this lambda something to initialise.
    for (const std::string& name : vortlin::md4_many_kernels()) {
        // name is captured by value because the benchmark body runs long after this loop and its
        // strings are gone.
        benchmark::RegisterBenchmark(("BM_Md4Blocks_Kernel/" + name).c_str(), [name](benchmark::State& state) {
            const auto data = random_bytes(kManyBlock * kManyCount);
            std::vector<const std::uint8_t*> msgs(kManyCount);
            for (std::size_t i = 0; i < kManyCount; ++i) msgs[i] = data.data() + i * kManyBlock;
            std::vector<vortlin::Md4Digest> out(kManyCount);
            for (auto _ : state) {
                vortlin::md4_many_using(name, msgs.data(), kManyBlock, kManyCount, out.data());
                benchmark::DoNotOptimize(out.data());
                benchmark::ClobberMemory();
            }
            state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
        });
    }
    return true;
}();

void BM_Adler32_Vortlin(benchmark::State& state) {
    const auto data = random_bytes(static_cast<std::size_t>(state.range(0)));
    // 1 is Adler-32's starting value; each iteration begins from it again rather than continuing
    // the previous sum.
    for (auto _ : state) benchmark::DoNotOptimize(vortlin::adler32_update(1, data.data(), data.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Adler32_Zlib(benchmark::State& state) {
    const auto data = random_bytes(static_cast<std::size_t>(state.range(0)));
    // zlib takes the length as uInt; the largest size registered below, 1,048,576, fits.
    const auto n = static_cast<uInt>(data.size());
    if (adler32(1, data.data(), n) != vortlin::adler32_update(1, data.data(), data.size())) {
        state.SkipWithError("checksums differ");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(adler32(1, data.data(), n));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// With 32-bit sums the modulo can be put off for at most 5,552 bytes, so 2,048 bytes can do with
// one reduction at the end while 1 MiB needs at least 189.
BENCHMARK(BM_Adler32_Vortlin)->Arg(2048)->Arg(1 << 20);
BENCHMARK(BM_Adler32_Zlib)->Arg(2048)->Arg(1 << 20);

// The rolled series of a 2,048-byte window through range(0) further bytes.
void BM_RollsumSeries(benchmark::State& state) {
    const std::size_t block = 2048, follow = static_cast<std::size_t>(state.range(0));
    const auto data = random_bytes(block + follow);
    // Room for one 4-byte value for the first window and one for each further byte: 4,194,308
    // bytes when follow is 1 << 20.
    std::vector<std::uint8_t> out(4 + 4 * follow);
    for (auto _ : state) {
        // The further bytes lie directly behind the window in the same buffer, so the window
        // slides over contiguous data.
        vortlin::rollsum_series(data.data(), block, data.data() + block, follow, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Counts only the bytes rolled in, not the 2,048 of the first window.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_RollsumSeries)->Arg(1 << 20);

// A fresh window, as after every match.
void BM_RollsumCompute(benchmark::State& state) {
    const auto data = random_bytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(vortlin::rollsum_compute(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The same window length as in BM_RollsumSeries, so the cost of summing a window afresh can be set
// against rolling it.
BENCHMARK(BM_RollsumCompute)->Arg(2048);

}  // namespace
