// The host harness: loads a VORTLIN.DLL the way a Windows interpreter does
// and calls its exports as that interpreter lays its strings out, so that a
// DLL built for the wrong host's types is caught.
//
//   host_harness regina|oorexx DLL TABLE
//
// First the host's API library (the tests' stand-in: regina.dll or
// rexxapi.dll, from this program's folder) is loaded, then the package by
// its module name, LoadLibrary("VORTLIN"), with DLL's folder on the search
// path; every export is looked up with GetProcAddress. Each line of
// TABLE (calls.txt, the same table host_calls.rexx runs under a Linux
// interpreter) is one call; its result is printed in the form that script
// prints, so the two outputs are compared whole. What only a host can see
// is checked here and reported on standard error, with exit status 1: a
// result that fits the 256-byte buffer is in it with a NUL after it, a
// longer one is in memory from the host's RexxAllocateMemory, and
// VortlinLoad and VortlinDrop register and deregister every export under
// module VORTLIN.
//
// The strings are built by hand, not from an interpreter's header: Regina
// on Win64 has a 32-bit ULONG length and count, ooRexx size_t ones. The
// bytes between a 32-bit length and the pointer are filled with 0xA5, so a
// DLL that reads a 64-bit length there is caught.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Every export of the package, from the list its table is made from.
const char* const kExports[] = {
#define VORTLIN_FUNCTION(function) #function,
#include "rexx/functions.def"
#undef VORTLIN_FUNCTION
};
constexpr std::size_t kBufferSize = 256;  // RXAUTOBUFLEN: the buffer each call gets

int failures = 0;

void fail(const std::string& what) {
    std::fprintf(stderr, "host_harness: %s\n", what.c_str());
    ++failures;
}

// The two hosts' layouts of RXSTRING, argument count and return code.
struct ReginaHost {
    using Length = std::uint32_t;  // ULONG
    using Count = std::uint32_t;
    using Return = std::uint32_t;  // APIRET
    static constexpr const char* api_library = "regina.dll";
};
struct OoRexxHost {
    using Length = std::size_t;
    using Count = std::size_t;
    using Return = std::size_t;
    static constexpr const char* api_library = "rexxapi.dll";
};

template <typename Host>
struct RxString {
    typename Host::Length strlength;
    char* strptr;
};

template <typename Host>
using Handler = typename Host::Return(const char*, typename Host::Count, RxString<Host>*, const char*,
                                      RxString<Host>*);

// The stand-in's own calls: its registrations, and whether it handed out a
// block (and its RexxFreeMemory).
struct Standin {
    int (*registered)(char*, std::size_t) = nullptr;
    int (*owns)(const void*) = nullptr;
    void* (*free_memory)(void*) = nullptr;  // only called, its answer unused
};

std::string hex(const std::string& s) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string unhex(const std::string& h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// Bytes from the table's generator g:COUNT:SEED, as host_calls.rexx makes
// them: seed' = (seed * 69069 + 1) mod 2^32, each byte the top 8 bits.
std::string generated(unsigned long count, std::uint32_t seed) {
    std::string out;
    out.reserve(count);
    for (unsigned long i = 0; i < count; ++i) {
        seed = seed * 69069u + 1u;
        out.push_back(static_cast<char>(seed >> 24));
    }
    return out;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

template <typename Host>
class Harness {
public:
    Harness(HMODULE dll, const Standin& standin) : standin_(standin) {
        for (const char* name : kExports) {
            auto* fn = reinterpret_cast<Handler<Host>*>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
            if (fn == nullptr) fail(std::string("no export ") + name);
            exports_[name] = fn;
        }
    }

    // One line of the table; false when it is malformed.
    bool run(const std::string& line) {
        const std::vector<std::string> w = words(line);
        if (w.empty() || w[0][0] == '#') return true;
        if (w.size() < 2) return false;
        const std::string& label = w[0];
        const std::string& function = w[1];
        std::vector<std::optional<std::string>> args;
        std::optional<unsigned long> expected_code;
        for (std::size_t i = 2; i < w.size(); ++i) {
            if (w[i][0] == '!') {
                expected_code = std::stoul(w[i].substr(1));
                continue;
            }
            std::optional<std::string> a;
            if (!value(w[i], a)) return false;
            args.push_back(a);
        }
        if (function == "WRITE") {
            if (args.size() < 1 || !args[0]) return false;
            std::string bytes;
            for (std::size_t i = 1; i < args.size(); ++i) bytes += args[i].value_or("");
            std::ofstream(*args[0], std::ios::binary | std::ios::trunc) << bytes;
            values_[label] = bytes;
            return true;
        }
        if (function == "READ") {
            if (args.size() != 1 || !args[0]) return false;
            std::ifstream in(*args[0], std::ios::binary);
            const std::string bytes = in ? std::string(std::istreambuf_iterator<char>(in), {}) : "(none)";
            values_[label] = bytes;
            std::printf("%s READ %s\n", label.c_str(), shown(bytes).c_str());
            return true;
        }
        auto it = exports_.find(function);
        if (it == exports_.end() || it->second == nullptr) return false;
        const auto rc = call(function, it->second, args);
        if (rc.code != 0) {
            std::printf("%s %s rc=%lu\n", label.c_str(), function.c_str(), static_cast<unsigned long>(rc.code));
            if (expected_code && *expected_code != rc.code)
                fail(label + ": code " + std::to_string(rc.code) + ", not " + std::to_string(*expected_code));
            return true;
        }
        values_[label] = rc.result;
        std::printf("%s %s rc=0 %s\n", label.c_str(), function.c_str(), shown(rc.result).c_str());
        if (function == "VortlinLoad" && args.empty()) check_registered(label, true);
        if (function == "VortlinDrop" && args.empty()) check_registered(label, false);
        return true;
    }

private:
    struct Outcome {
        typename Host::Return code;
        std::string result;
    };

    // A table argument: "-" omitted, t:TEXT, x:HEX, n:COUNT:HEX (HEX COUNT
    // times), g:COUNT:SEED, @LABEL (an earlier result), cat:A+B (joined).
    bool value(const std::string& token, std::optional<std::string>& out) {
        if (token == "-") {
            out.reset();
            return true;
        }
        if (token.rfind("cat:", 0) == 0) {
            std::string joined, rest = token.substr(4);
            for (std::size_t at; !rest.empty(); rest = at == std::string::npos ? "" : rest.substr(at + 1)) {
                at = rest.find('+');
                std::optional<std::string> part;
                if (!value(rest.substr(0, at), part)) return false;
                joined += part.value_or("");
            }
            out = joined;
            return true;
        }
        if (token[0] == '@') {
            auto it = values_.find(token.substr(1));
            if (it == values_.end()) return false;
            out = it->second;
            return true;
        }
        const std::size_t colon = token.find(':');
        if (colon == std::string::npos) return false;
        const std::string kind = token.substr(0, colon), rest = token.substr(colon + 1);
        if (kind == "t") {
            out = rest;
        } else if (kind == "x") {
            out = unhex(rest);
        } else if (kind == "n" || kind == "g") {
            const std::size_t c2 = rest.find(':');
            if (c2 == std::string::npos) return false;
            const unsigned long count = std::stoul(rest.substr(0, c2));
            if (kind == "g") {
                out = generated(count, static_cast<std::uint32_t>(std::stoul(rest.substr(c2 + 1))));
            } else {
                std::string s;
                const std::string unit = unhex(rest.substr(c2 + 1));
                for (unsigned long i = 0; i < count; ++i) s += unit;
                out = s;
            }
        } else {
            return false;
        }
        return true;
    }

    // A result as both sides print it: its length, then its text when every
    // byte is printable ASCII, its bytes in hexadecimal up to 1024 of them,
    // or else their MD4 (by the DLL's RX_MD4, whose short results the table
    // checks).
    std::string shown(const std::string& bytes) {
        const std::string length = "len=" + std::to_string(bytes.size());
        bool printable = true;
        for (unsigned char c : bytes) printable = printable && c >= 0x20 && c <= 0x7E;
        if (printable) return length + " text=" + bytes;
        if (bytes.size() <= 1024) return length + " hex=" + hex(bytes);
        const Outcome d = call("RX_MD4", exports_["RX_MD4"], {bytes});
        return length + " md4=" + d.result;
    }

    Outcome call(const std::string& name, Handler<Host>* fn, const std::vector<std::optional<std::string>>& args) {
        // Arguments over garbage, so that padding is not zero.
        std::vector<RxString<Host>> argv(args.size() + 1);
        std::memset(static_cast<void*>(argv.data()), 0xA5, argv.size() * sizeof(RxString<Host>));
        std::vector<std::string> copies(args.size());
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i]) {
                copies[i] = *args[i];
                argv[i].strptr = copies[i].data();
                argv[i].strlength = static_cast<typename Host::Length>(copies[i].size());
            } else {
                argv[i].strptr = nullptr;
                argv[i].strlength = 0;
            }
        }
        std::string buffer(kBufferSize, 'x');
        RxString<Host> ret;
        std::memset(static_cast<void*>(&ret), 0xA5, sizeof ret);
        ret.strptr = buffer.data();
        ret.strlength = kBufferSize;
        Outcome out;
        out.code = fn(name.c_str(), static_cast<typename Host::Count>(args.size()), argv.data(), "SESSION", &ret);
        if (out.code != 0) return out;
        if (ret.strlength == 0) return out;
        out.result.assign(ret.strptr, ret.strlength);
        if (ret.strptr == buffer.data()) {
            if (ret.strlength >= kBufferSize) fail(name + ": a result of " + std::to_string(ret.strlength) + " bytes in the buffer");
            else if (buffer[ret.strlength] != '\0') fail(name + ": no NUL after the result in the buffer");
        } else {
            if (ret.strlength < kBufferSize) fail(name + ": a result that fits the buffer is not in it");
            if (!standin_.owns(ret.strptr)) fail(name + ": result memory not from RexxAllocateMemory");
            else standin_.free_memory(ret.strptr);
        }
        return out;
    }

    void check_registered(const std::string& label, bool all) {
        char text[4096];
        const int n = standin_.registered(text, sizeof text);
        if (!all) {
            if (n != 0) fail(label + ": " + std::to_string(n) + " names left registered:\n" + text);
            return;
        }
        // Every export once, under module VORTLIN, in any order.
        std::vector<std::string> got, want;
        std::istringstream lines(text);
        for (std::string l; std::getline(lines, l);) got.push_back(l);
        for (const char* name : kExports) want.push_back(std::string(name) + " VORTLIN " + name);
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        if (got != want) fail(label + ": registered\n" + text + "not every export under module VORTLIN");
    }

    Standin standin_;
    std::map<std::string, Handler<Host>*> exports_;
    std::map<std::string, std::string> values_;
};

template <typename Host>
int run_table(const char* dll_path, const char* table_path) {
    HMODULE api = LoadLibraryA(Host::api_library);
    if (api == nullptr) {
        std::fprintf(stderr, "host_harness: cannot load %s (error %lu)\n", Host::api_library, GetLastError());
        return 2;
    }
    Standin standin;
    standin.registered = reinterpret_cast<int (*)(char*, std::size_t)>(reinterpret_cast<void*>(GetProcAddress(api, "StandinRegistered")));
    standin.owns = reinterpret_cast<int (*)(const void*)>(reinterpret_cast<void*>(GetProcAddress(api, "StandinOwns")));
    standin.free_memory = reinterpret_cast<void* (*)(void*)>(reinterpret_cast<void*>(GetProcAddress(api, "RexxFreeMemory")));
    if (!standin.registered || !standin.owns || !standin.free_memory) {
        std::fprintf(stderr, "host_harness: %s is not the tests' stand-in\n", Host::api_library);
        return 2;
    }
    // As the interpreter loads a package: by its module name, found on the
    // DLL search path (here the DLL's own folder).
    std::string folder = dll_path;
    const std::size_t slash = folder.find_last_of("\\/");
    folder = slash == std::string::npos ? "." : folder.substr(0, slash);
    SetDllDirectoryA(folder.c_str());
    HMODULE dll = LoadLibraryA("VORTLIN");
    if (dll == nullptr) {
        std::fprintf(stderr, "host_harness: cannot load %s (error %lu)\n", dll_path, GetLastError());
        return 2;
    }
    std::ifstream table(table_path);
    if (!table) {
        std::fprintf(stderr, "host_harness: cannot read %s\n", table_path);
        return 2;
    }
    Harness<Host> h(dll, standin);
    int line_no = 0;
    for (std::string line; std::getline(table, line);) {
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!h.run(line)) fail("line " + std::to_string(line_no) + " of the table is malformed: " + line);
        std::fflush(stdout);
    }
    FreeLibrary(dll);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: host_harness regina|oorexx DLL TABLE\n");
        return 2;
    }
    _setmode(_fileno(stdout), _O_BINARY);  // lines end in \n, as on Linux
    const std::string host = argv[1];
    if (host == "regina") return run_table<ReginaHost>(argv[2], argv[3]);
    if (host == "oorexx") return run_table<OoRexxHost>(argv[2], argv[3]);
    std::fprintf(stderr, "host_harness: unknown host %s\n", argv[1]);
    return 2;
}
