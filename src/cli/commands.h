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

// Options that every command writing a file takes.
struct RunOptions {
    bool force = false;  // replace an existing output file
    bool fsync = false;  // flush a named output and its folder to disk
    bool quiet = false;  // no progress line
    bool stats = false;  // a summary on standard error at the end
};

struct SignatureArgs {
    std::string old_path, sig_path;
    std::uint32_t block_size = 0;  // 0: chosen from the size of OLD
    RunOptions run;
};

struct DeltaArgs {
    std::string sig_path, new_path, delta_path;
    bool quick = false;
    bool in_place = false;  // every COPY reads at or after where it writes
    RunOptions run;
};

struct PatchArgs {
    std::string old_path, delta_path, new_path;  // with in_place, new_path empty
    std::string md4;  // 32 hexadecimal digits, or empty
    bool in_place = false;  // OLD turned into NEW itself, with a journal
    RunOptions run;
};

// What md4 --check prints, as md5sum's --quiet, --status and -w (--warn)
// choose it; the last of them given wins, as with md5sum.
enum class CheckOutput {
    normal,  // a line per file checked, the warnings at the end
    quiet,   // no "NAME: OK" lines
    status,  // nothing on standard output and no warnings: the exit code tells
    warn,    // as normal, and a line on standard error per improperly formatted line
};

struct Md4Args {
    std::vector<std::string> files;  // none: standard input
    bool check = false;              // the files are lists of digest lines to check
    CheckOutput output = CheckOutput::normal;
    bool ignore_missing = false;     // a listed file that does not exist is passed over
    bool strict = false;             // md5sum's --strict: what --check always does
};

int run_signature(const SignatureArgs& a);
int run_delta(const DeltaArgs& a);
int run_patch(const PatchArgs& a);
// Prints "DIGEST  NAME" for each file; with `check`, reads such lines from
// each list and prints "NAME: OK" or "NAME: FAILED" for the file each one
// names, then a warning per kind of failure (exit 1 on any, an improperly
// formatted line included; exit 3 when a list cannot be read), as md5sum -c
// --strict does. `output` and `ignore_missing` as md5sum's options of those
// names: with `ignore_missing`, a list whose files are all missing fails
// ("no file was verified").
int run_md4(const Md4Args& a);
int run_adler32(const std::vector<std::string>& files);  // none: standard input

// Prints "vortlin: " and the message on standard error.
void report(const std::string& message);

// Flushes standard output; a failure (a full disk, a closed pipe) is
// reported and turns an exit code of 0 into kExitIo.
int finish_standard_output(int rc);

// A name as md5sum prints it: a name holding a newline, a carriage return
// or a backslash (not on Windows, where it separates folders) has them
// escaped as \n, \r and \\, and its line starts with a backslash
// (`escaped` is set).
std::string escape_name(const std::string& name, bool& escaped);

}  // namespace vortlin::cli
