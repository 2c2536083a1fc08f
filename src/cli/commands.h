// The subcommands of the vortlin tool and its exit codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vortlin::cli {

// Exit codes, as --help and the manual page list them.
enum Exit : int {
    kExitOk = 0,
    kExitFailure = 1,    // anything not listed below (for example, out of memory)
    kExitUsage = 2,      // bad command line
    kExitIo = 3,         // a file could not be opened, read or written
    kExitBadInput = 4,   // a malformed delta or signature list
    kExitMismatch = 5,   // the result's MD4 differs from --md4
};

// Default when the size of OLD is unknown (standard input that is a pipe).
inline constexpr std::uint32_t kStreamBlockSize = 2048;

struct SignatureArgs {
    std::string old_path, sig_path;
    std::uint32_t block_size = 0;  // 0: chosen from the size of OLD
    bool fsync = false;            // flush a named output to disk before renaming it
};

struct DeltaArgs {
    std::string sig_path, new_path, delta_path;
    bool quick = false;
    bool fsync = false;
};

struct PatchArgs {
    std::string old_path, delta_path, new_path;
    std::string md4;  // 32 hexadecimal digits, or empty
    bool fsync = false;
};

int run_signature(const SignatureArgs& a);
int run_delta(const DeltaArgs& a);
int run_patch(const PatchArgs& a);
int run_md4(const std::vector<std::string>& files);
int run_adler32(const std::vector<std::string>& files);

// Prints "vortlin: " and the message on standard error.
void report(const std::string& message);

}  // namespace vortlin::cli
