// Test data for the side-by-side benchmarks, made from a fixed seed so that
// every run measures the same bytes.
//
//   gendata random SIZE SEED OUT         SIZE random bytes
//   gendata mutate IN EDITS SEED OUT     IN with EDITS scattered inserts,
//                                        deletions and changes
//   gendata samesum-old COUNT SEED OUT   COUNT distinct 64-byte blocks that
//                                        all share one rolling checksum
//   gendata samesum-new SIZE SEED OUT    SIZE bytes of further 64-byte blocks
//                                        with that checksum, none in the old
//   gendata fill SIZE BYTE OUT           SIZE copies of BYTE (0-255)
//   gendata repeat SIZE TEXT OUT         SIZE bytes of TEXT repeated
//   gendata phase-list IN BS PHASES OUT  a signature list (block size BS)
//                                        of PHASES entries: the rolling
//                                        checksums of IN's windows at
//                                        offsets 0 .. PHASES-1, each with a
//                                        digest that matches nothing
//   gendata keys-list COUNT KEYS SEED OUT
//                                        a signature list (block size 512)
//                                        of COUNT entries drawn from KEYS
//                                        distinct lookup keys (0: random
//                                        keys), as an old file of KEYS
//                                        kinds of block gives
//
// SIZE accepts the suffixes K, M and G (powers of 1024).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

std::uint64_t parse_size(const char* s) {
    char* end = nullptr;
    std::uint64_t v = std::strtoull(s, &end, 10);
    switch (*end) {
        case 'K': case 'k': v <<= 10; break;
        case 'M': case 'm': v <<= 20; break;
        case 'G': case 'g': v <<= 30; break;
        default: break;
    }
    return v;
}

void write_all(const char* path, const std::vector<std::uint8_t>& data) {
    FILE* f = std::fopen(path, "wb");
    if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
        std::perror(path);
        std::exit(1);
    }
}

std::vector<std::uint8_t> read_all(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) { std::perror(path); std::exit(1); }
    std::vector<std::uint8_t> data;
    std::uint8_t buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    return data;
}

void fill_random(std::vector<std::uint8_t>& v, std::mt19937_64& rng) {
    std::size_t i = 0;
    for (; i + 8 <= v.size(); i += 8) {
        std::uint64_t x = rng();
        for (int k = 0; k < 8; ++k) v[i + k] = static_cast<std::uint8_t>(x >> (8 * k));
    }
    for (; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(rng());
}

// A 64-byte block whose rolling checksum equals that of the all-128 block:
// adding d at i and subtracting it at i+1, then subtracting d at j and adding
// it at j+1, leaves both the plain sum and the weighted sum unchanged.
std::vector<std::uint8_t> samesum_block(std::mt19937_64& rng) {
    std::vector<std::uint8_t> b(64, 128);
    for (int k = 0; k < 12; ++k) {
        int i = static_cast<int>(rng() % 63), j = static_cast<int>(rng() % 63);
        if (i == j) continue;
        int d = static_cast<int>(rng() % 21) - 10;
        int vi = b[i] + d, vi1 = b[i + 1] - d, vj = b[j] - d, vj1 = b[j + 1] + d;
        if (std::abs(i - j) == 1) continue;  // overlapping pairs: keep it simple
        if (vi < 0 || vi > 255 || vi1 < 0 || vi1 > 255 || vj < 0 || vj > 255 || vj1 < 0 || vj1 > 255) continue;
        b[i] = static_cast<std::uint8_t>(vi); b[i + 1] = static_cast<std::uint8_t>(vi1);
        b[j] = static_cast<std::uint8_t>(vj); b[j + 1] = static_cast<std::uint8_t>(vj1);
    }
    return b;
}

// The 132-byte header of a signature list.
std::vector<std::uint8_t> list_header(unsigned long block_size, unsigned long count) {
    std::vector<std::uint8_t> h(132, ' ');
    char field[32];
    std::snprintf(field, sizeof field, "%7lu", block_size);
    std::copy(field, field + 7, h.begin() + 81);
    std::snprintf(field, sizeof field, "%9lu", count);
    std::copy(field, field + 9, h.begin() + 88);
    return h;
}

void add_entry(std::vector<std::uint8_t>& list, std::uint32_t checksum, std::uint8_t digest_byte) {
    for (int i = 3; i >= 0; --i) list.push_back(static_cast<std::uint8_t>(checksum >> (8 * i)));
    list.insert(list.end(), 16, digest_byte);
}

// The rsync rolling checksum of a window: a + 65536 b.
std::uint32_t rollsum(const std::uint8_t* w, std::size_t len) {
    std::uint32_t a = 0, b = 0;
    for (std::size_t i = 0; i < len; ++i) {
        a += w[i];
        b += static_cast<std::uint32_t>(len - i) * w[i];
    }
    return (a & 0xFFFFu) | (b << 16);
}

int usage() {
    std::fprintf(stderr, "usage: gendata random SIZE SEED OUT | mutate IN EDITS SEED OUT |\n"
                         "       samesum-old COUNT SEED OUT | samesum-new SIZE SEED OUT | fill SIZE BYTE OUT |\n"
                         "       repeat SIZE TEXT OUT | phase-list IN BS PHASES OUT | keys-list COUNT KEYS SEED OUT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    if (argc != (mode == "mutate" || mode == "phase-list" || mode == "keys-list" ? 6 : 5)) return usage();
    if (mode == "random") {
        std::mt19937_64 rng(std::strtoull(argv[3], nullptr, 10));
        std::vector<std::uint8_t> v(parse_size(argv[2]));
        fill_random(v, rng);
        write_all(argv[4], v);
    } else if (mode == "mutate") {
        std::vector<std::uint8_t> in = read_all(argv[2]);
        const std::size_t edits = std::strtoull(argv[3], nullptr, 10);
        std::mt19937_64 rng(std::strtoull(argv[4], nullptr, 10));
        // Edit points spread evenly with jitter, so no two edits collide.
        std::vector<std::uint8_t> out;
        out.reserve(in.size() + edits * 64);
        const std::size_t stride = edits ? in.size() / edits : in.size();
        std::size_t pos = 0;
        for (std::size_t e = 0; e < edits && stride > 256; ++e) {
            std::size_t at = e * stride + rng() % (stride / 2);
            out.insert(out.end(), in.begin() + pos, in.begin() + at);
            pos = at;
            std::size_t len = 1 + rng() % 64;
            switch (rng() % 3) {
                case 0:  // insert
                    for (std::size_t k = 0; k < len; ++k) out.push_back(static_cast<std::uint8_t>(rng()));
                    break;
                case 1:  // delete
                    pos += len;
                    break;
                default:  // change
                    for (std::size_t k = 0; k < len; ++k) out.push_back(static_cast<std::uint8_t>(rng()));
                    pos += len;
                    break;
            }
        }
        out.insert(out.end(), in.begin() + pos, in.end());
        write_all(argv[5], out);
    } else if (mode == "samesum-old" || mode == "samesum-new") {
        const bool old = mode == "samesum-old";
        std::mt19937_64 rng(std::strtoull(argv[3], nullptr, 10) + (old ? 0 : 1000003));
        const std::uint64_t blocks = old ? std::strtoull(argv[2], nullptr, 10) : parse_size(argv[2]) / 64;
        std::vector<std::uint8_t> v;
        v.reserve(blocks * 64);
        for (std::uint64_t k = 0; k < blocks; ++k) {
            auto b = samesum_block(rng);
            v.insert(v.end(), b.begin(), b.end());
        }
        write_all(argv[4], v);
    } else if (mode == "fill") {
        std::vector<std::uint8_t> v(parse_size(argv[2]), static_cast<std::uint8_t>(std::atoi(argv[3])));
        write_all(argv[4], v);
    } else if (mode == "repeat") {
        const std::string text = argv[3];
        if (text.empty()) return usage();
        std::vector<std::uint8_t> v(parse_size(argv[2]));
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(text[i % text.size()]);
        write_all(argv[4], v);
    } else if (mode == "phase-list") {
        const std::vector<std::uint8_t> in = read_all(argv[2]);
        const std::size_t bs = std::strtoull(argv[3], nullptr, 10), phases = std::strtoull(argv[4], nullptr, 10);
        if (bs == 0 || in.size() < bs + phases) return usage();
        std::vector<std::uint8_t> list = list_header(bs, phases);
        for (std::size_t k = 0; k < phases; ++k) add_entry(list, rollsum(in.data() + k, bs), 0xEE);
        write_all(argv[5], list);
    } else if (mode == "keys-list") {
        const std::size_t count = std::strtoull(argv[2], nullptr, 10), keys = std::strtoull(argv[3], nullptr, 10);
        std::mt19937_64 rng(std::strtoull(argv[4], nullptr, 10));
        if (keys > 65536) return usage();
        std::vector<std::uint32_t> kinds;  // checksums with distinct high halves
        for (std::size_t k = 0; k < keys; ++k)
            kinds.push_back(static_cast<std::uint32_t>((k * 40503u % 65536u) << 16 | (rng() & 0xFFFFu)));
        std::vector<std::uint8_t> list = list_header(512, count);
        list.reserve(132 + 20 * count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t s = keys == 0 ? static_cast<std::uint32_t>(rng()) : kinds[rng() % keys];
            add_entry(list, s, static_cast<std::uint8_t>(s));
        }
        write_all(argv[5], list);
    } else {
        return usage();
    }
    return 0;
}
