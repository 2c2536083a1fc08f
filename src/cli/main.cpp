// vortlin: signatures, GDIFF deltas and patches from the command line, in
// the manner of rdiff. Parses the command line and runs one subcommand.
#include <CLI/CLI.hpp>

#include <iostream>

#include "cli/commands.h"
#include "core/hex.h"

#ifndef VORTLIN_VERSION
#define VORTLIN_VERSION "unknown"
#endif

namespace {

const char* const kExitCodes =
    "Exit codes:\n"
    "  0  success\n"
    "  1  failure not listed below (for example, out of memory)\n"
    "  2  bad command line\n"
    "  3  a file could not be opened, read or written\n"
    "  4  malformed delta or signature list\n"
    "  5  the result's MD4 differs from --md4 (NEW left unchanged)\n"
    "\n"
    "A FILE of - means standard input (or standard output for an output).";

const char* const kRoad =
    "Synchronise OLD towards NEW:\n"
    "  vortlin signature OLD old.sig        # where OLD lives\n"
    "  vortlin delta old.sig NEW new.gdiff  # where NEW lives; prints NEW's MD4\n"
    "  vortlin patch OLD new.gdiff NEW --md4 DIGEST\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace vortlin::cli;

    CLI::App app{"vortlin: rsync-style signatures and GDIFF deltas.\n" + std::string(kRoad), "vortlin"};
    app.set_version_flag("--version", std::string("vortlin ") + VORTLIN_VERSION);
    app.footer(kExitCodes);
    app.require_subcommand(1);

    SignatureArgs sig;
    CLI::App* c_sig = app.add_subcommand(
        "signature",
        "Write the signature list of OLD: a 132-byte header, then per block its rolling checksum (4 bytes) "
        "and MD4 (16 bytes).");
    c_sig->add_option("-b,--block-size", sig.block_size,
                      "Block size in bytes, 1 to 9999999. Default: the square root of OLD's size rounded up to a "
                      "multiple of 64, at least 256 and at most 1048576 (raised if the list would exceed "
                      "999999999 blocks); 2048 when OLD is a pipe")
        ->check(CLI::Range(1, 9'999'999));
    const char* const fsync_help =
        "Flush the output to disk before renaming it into place, so that it also survives a crash of the "
        "system (slower; without it, a crash of the program still never leaves a partial output)";
    c_sig->add_flag("--fsync", sig.fsync, fsync_help);
    c_sig->add_option("OLD", sig.old_path, "The old file (- for standard input)")->required();
    c_sig->add_option("SIGFILE", sig.sig_path, "The signature list to write (- for standard output)")->required();

    DeltaArgs del;
    CLI::App* c_del = app.add_subcommand(
        "delta",
        "Write a GDIFF delta that turns the file behind SIGFILE into NEW, and print NEW's MD4 "
        "(on standard error when DELTA is -). NEW may have any size; it is read once, in pieces.");
    c_del->add_flag("--quick", del.quick, "Accept a block when the first 4 bytes of its MD4 agree");
    c_del->add_flag("--fsync", del.fsync, fsync_help);
    c_del->add_option("SIGFILE", del.sig_path, "The old file's signature list (- for standard input)")->required();
    c_del->add_option("NEW", del.new_path, "The desired file (- for standard input)")->required();
    c_del->add_option("DELTA", del.delta_path, "The delta to write (- for standard output)")->required();

    PatchArgs pat;
    CLI::App* c_pat = app.add_subcommand(
        "patch",
        "Apply a GDIFF delta to OLD and write NEW. NEW appears only when the whole delta applied (and, with "
        "--md4, the digest agreed); otherwise an existing NEW is left as it was.");
    c_pat->add_option("OLD", pat.old_path, "The old file (a regular file: it is read at random positions)")
        ->required();
    c_pat->add_option("DELTA", pat.delta_path, "The GDIFF delta (- for standard input)")->required();
    c_pat->add_option("NEW", pat.new_path, "The file to write (- for standard output, written as it goes)")
        ->required();
    c_pat->add_flag("--fsync", pat.fsync, fsync_help);
    c_pat->add_option("--md4", pat.md4, "Check the result against this MD4 digest (32 hexadecimal digits)")
        ->check(CLI::Validator(
            [](std::string& s) -> std::string {
                if (s.size() != 32) return "an MD4 digest has 32 hexadecimal digits";
                for (char c : s)
                    if (vortlin::hex_digit_value(static_cast<unsigned char>(c)) < 0)
                        return "an MD4 digest has only hexadecimal digits";
                return {};
            },
            "HEX"));

    std::vector<std::string> md4_files, adler_files;
    CLI::App* c_md4 = app.add_subcommand("md4", "Print the MD4 digest (RFC 1320) of each FILE in lower case");
    c_md4->add_option("FILE", md4_files, "Files to digest (- for standard input)")->required();
    CLI::App* c_adl = app.add_subcommand("adler32", "Print the Adler-32 checksum (RFC 1950) of each FILE in upper case");
    c_adl->add_option("FILE", adler_files, "Files to check (- for standard input)")->required();

    const auto known = [&](const std::string& name) {
        for (const CLI::App* c : {c_sig, c_del, c_pat, c_md4, c_adl})
            if (c->get_name() == name) return true;
        return false;
    };
    if (argc > 1 && argv[1][0] != '-' && !known(argv[1])) {
        report(std::string("unknown command '") + argv[1] +
               "' (the commands: signature, delta, patch, md4, adler32)");
        return kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        report(e.what());
        std::cerr << "Run 'vortlin --help' or 'vortlin COMMAND --help' for more information.\n";
        return kExitUsage;
    }

    try {
        if (*c_sig) return run_signature(sig);
        if (*c_del) return run_delta(del);
        if (*c_pat) return run_patch(pat);
        if (*c_md4) return run_md4(md4_files);
        if (*c_adl) return run_adler32(adler_files);
    } catch (const std::bad_alloc&) {
        report("out of memory");
        return kExitFailure;
    } catch (const std::exception& e) {
        report(e.what());
        return kExitFailure;
    }
    return kExitUsage;
}
