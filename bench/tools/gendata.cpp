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
//
// SIZE accepts the suffixes K, M and G (powers of 1024).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

int usage() {
    std::fprintf(stderr, "usage: gendata random SIZE SEED OUT | mutate IN EDITS SEED OUT |\n"
                         "       samesum-old COUNT SEED OUT | samesum-new SIZE SEED OUT | fill SIZE BYTE OUT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    if (argc != (mode == "mutate" ? 6 : 5)) return usage();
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
    } else {
        return usage();
    }
    return 0;
}
