// Fuzz target: the exported functions called as the interpreter calls
// them, with any argument count, lengths, NUL bytes, omitted (null)
// arguments and result buffers of any size, null included.
//
// Input: byte 0 picks the function, byte 1 the argument count (0-6),
// byte 2 the result buffer (0: null pointer, else that many bytes), then
// per argument a flag byte (bit 0: omitted) and a 1-byte length followed
// by that many bytes. The functions that take file names only ever see
// names from a fixed list inside a private scratch folder: their name
// arguments pick from that list, so the fuzzer never names a real file.
// The rest of the input becomes the desired file (RX_RSYNC_GDIFF), the
// old file (RX_RSYNC_SIGNATURE), the file digested (RX_FILE_MD4) or the
// delta (RX_GDIFF_PATCH, whose old file is the desired file of an earlier
// run).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "rexx/frame.h"

namespace {

using Handler = vortlin::rexx::RxReturn APIENTRY (*)(PCSZ, vortlin::rexx::RxCount, PRXSTRING, PCSZ, PRXSTRING);

// Every export, in registration order (rexx/functions.def).
constexpr Handler kExports[] = {
#define VORTLIN_FUNCTION(function) function,
#include "rexx/functions.def"
#undef VORTLIN_FUNCTION
};

// The functions fuzzed: every export but the two loaders, which register
// names with the interpreter, in the order of the list.
constexpr bool is_loader(Handler f) { return f == VortlinLoad || f == VortlinDrop; }
constexpr std::size_t kFunctionCount = std::size(kExports) - std::count_if(std::begin(kExports), std::end(kExports), is_loader);
constexpr std::array<Handler, kFunctionCount> kFunctions = [] {
    std::array<Handler, kFunctionCount> out{};
    std::size_t n = 0;
    for (Handler f : kExports)
        if (!is_loader(f)) out[n++] = f;
    return out;
}();

// Which arguments of a function are file names, and which scratch file
// the rest of the input is written to.
bool is_name(Handler f, vortlin::rexx::RxCount i) {
    if (f == RX_RSYNC_GDIFF) return i == 0 || i == 2;
    if (f == RX_RSYNC_SIGNATURE || f == RX_FILE_MD4) return i == 0;
    if (f == RX_GDIFF_PATCH) return i <= 2;
    return false;
}

struct Scratch {
    std::string dir, desired, output, delta;
    Scratch() {
        char tmpl[] = "/tmp/vortlin-fuzz-XXXXXX";
        dir = mkdtemp(tmpl);
        desired = dir + "/desired";
        output = dir + "/out.gdiff";
        delta = dir + "/delta.gdiff";
    }
};

const Scratch& scratch() {
    static Scratch s;
    return s;
}

std::string file_name(std::uint8_t pick, vortlin::rexx::RxCount i) {
    switch (pick % 7) {
        case 0: return "";
        case 1: return "   ";
        case 2: return scratch().desired + "  ";
        case 3: return scratch().dir + "/missing/file";
        case 4: return scratch().dir;  // a directory
        case 5: return scratch().delta;
        default: return i == 2 ? scratch().output : scratch().desired;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::size_t fn = data[0] % kFunctions.size();
    const vortlin::rexx::RxCount argc = data[1] % 7;
    const std::size_t buflen = data[2];
    std::size_t at = 3;

    std::vector<std::string> texts(argc);
    std::vector<RXSTRING> argv(argc + 1);
    std::vector<bool> omitted(argc, false);
    for (vortlin::rexx::RxCount i = 0; i < argc; ++i) {
        std::uint8_t flag = at < size ? data[at++] : 0;
        std::size_t len = at < size ? data[at++] : 0;
        if (len > size - at) len = size - at;
        texts[i].assign(reinterpret_cast<const char*>(data + at), len);
        at += len;
        omitted[i] = flag & 1;
        if (is_name(kFunctions[fn], i)) {
            texts[i] = file_name(flag >> 1, i);
            omitted[i] = false;
        }
    }
    for (vortlin::rexx::RxCount i = 0; i < argc; ++i) {
        // Each argument in memory of exactly its length, so ASan sees any
        // read past its end.
        if (omitted[i]) {
            argv[i].strptr = nullptr;
            argv[i].strlength = 0;
        } else {
            argv[i].strlength = texts[i].size();
            argv[i].strptr = static_cast<char*>(std::malloc(texts[i].size() ? texts[i].size() : 1));
            std::memcpy(argv[i].strptr, texts[i].data(), texts[i].size());
        }
    }
    if (kFunctions[fn] == RX_RSYNC_GDIFF || kFunctions[fn] == RX_RSYNC_SIGNATURE ||
        kFunctions[fn] == RX_GDIFF_PATCH || kFunctions[fn] == RX_FILE_MD4) {
        const std::string& to = kFunctions[fn] == RX_GDIFF_PATCH ? scratch().delta : scratch().desired;
        int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            if (write(fd, data + at, size - at) < 0) {}
            close(fd);
        }
    }

    std::vector<char> buffer(buflen ? buflen : 1);
    RXSTRING result;
    result.strptr = buflen ? buffer.data() : nullptr;
    result.strlength = buflen;
    vortlin::rexx::RxReturn rc = kFunctions[fn]("FUZZ", argc, argv.data(), "SESSION", &result);
    if (rc == 0 && result.strlength != 0 && result.strptr == nullptr) __builtin_trap();
    if (result.strptr && result.strptr != buffer.data()) RexxFreeMemory(result.strptr);
    for (vortlin::rexx::RxCount i = 0; i < argc; ++i) std::free(argv[i].strptr);
    return 0;
}
