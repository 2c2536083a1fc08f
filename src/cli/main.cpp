// vortlin: signatures, GDIFF deltas and patches from the command line, in
// the manner of rdiff. Parses the command line and runs one subcommand.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

#include <iostream>

#include "cli/commands.h"
#include "cli/files.h"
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
    "  3  a file could not be opened, read or written, or an output exists\n"
    "     (without --force) or is one of the inputs\n"
    "  4  malformed delta or signature list\n"
    "  5  the result's MD4 differs from --md4 (NEW left unchanged)\n"
    "\n"
    "A FILE of - means standard input (or standard output for an output).";

const char* const kRoad =
    "Synchronise OLD towards NEW:\n"
    "  vortlin signature OLD old.sig        # where OLD lives\n"
    "  vortlin delta old.sig NEW new.gdiff  # where NEW lives; prints NEW's MD4\n"
    "  vortlin patch OLD new.gdiff NEW --md4 DIGEST\n";

// Adds the options that every command writing a file takes.
void add_run_options(CLI::App* c, vortlin::cli::RunOptions& run) {
    c->add_flag("-f,--force", run.force, "Replace the output file if it exists (never one of the command's inputs)");
    c->add_flag("--fsync", run.fsync,
                "Flush the output and its folder to disk when complete, so that it also survives a crash of the "
                "system (slower; without it, a crash of the program still never leaves a partial output)");
    c->add_flag("-q,--quiet", run.quiet, "No progress line (shown only on a terminal, for runs over a second)");
    c->add_flag("-s,--stats,-v,--verbose", run.stats, "Print a summary on standard error at the end");
}

// -b: a decimal number of 1 to 9999999, nothing else (no octal, no hex).
std::string check_block_size(std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return "'" + text + "' is not a decimal number";
    const std::size_t digits = text.find_first_not_of('0');
    if (digits == std::string::npos || text.size() - digits > 7) return "'" + text + "' is not in range 1 to 9999999";
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vortlin::cli;
    install_signal_handlers();

    CLI::App app{"vortlin: rsync-style signatures and GDIFF deltas.\n" + std::string(kRoad), "vortlin"};
    const std::string version = std::string("vortlin ") + VORTLIN_VERSION;
    app.set_version_flag("-V,--version", version);
    bool verbose_alone = false;
    app.add_flag("-v,--verbose", verbose_alone, "With a command: as --stats; alone: print the version");
    app.footer(kExitCodes);
    app.require_subcommand(0, 1);

    SignatureArgs sig;
    std::string block_text;
    CLI::App* c_sig = app.add_subcommand(
        "signature",
        "Write the signature list of OLD: a 132-byte header, then per block its rolling checksum (4 bytes) "
        "and MD4 (16 bytes).");
    c_sig->add_option("-b,--block-size", block_text,
                      "Block size in bytes, a decimal number of 1 to 9999999. Default: the square root of OLD's "
                      "size rounded up to a multiple of 64, at least 256 and at most 1048576 (raised if the list "
                      "would exceed 999999999 blocks); 2048 when OLD is a pipe")
        ->check(CLI::Validator(check_block_size, "BLOCKSIZE"));
    add_run_options(c_sig, sig.run);
    c_sig->add_option("OLD", sig.old_path, "The old file (- for standard input)")->required();
    c_sig->add_option("SIGFILE", sig.sig_path, "The signature list to write (- for standard output)")->required();

    DeltaArgs del;
    CLI::App* c_del = app.add_subcommand(
        "delta",
        "Write a GDIFF delta that turns the file behind SIGFILE into NEW, and print NEW's MD4 "
        "(on standard error when DELTA is -). NEW may have any size; it is read once, in pieces.");
    c_del->add_flag("--quick", del.quick, "Accept a block when the first 4 bytes of its MD4 agree");
    add_run_options(c_del, del.run);
    c_del->add_option("SIGFILE", del.sig_path, "The old file's signature list (- for standard input)")->required();
    c_del->add_option("NEW", del.new_path, "The desired file (- for standard input)")->required();
    c_del->add_option("DELTA", del.delta_path, "The delta to write (- for standard output)")->required();

    PatchArgs pat;
    CLI::App* c_pat = app.add_subcommand(
        "patch",
        "Apply a GDIFF delta to OLD and write NEW. NEW appears only when the whole delta applied (and, with "
        "--md4, the digest agreed); otherwise an existing NEW is left as it was. NEW may be OLD (an update in "
        "place, with --force and --md4).");
    c_pat->add_option("OLD", pat.old_path, "The old file (a regular file: it is read at random positions)")
        ->required();
    c_pat->add_option("DELTA", pat.delta_path, "The GDIFF delta (- for standard input)")->required();
    c_pat->add_option("NEW", pat.new_path, "The file to write (- for standard output, written as it goes)")
        ->required();
    add_run_options(c_pat, pat.run);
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
        if (app.get_subcommands().empty()) {
            if (!verbose_alone) {
                report("A subcommand is required: signature, delta, patch, md4 or adler32");
                std::cerr << "Run 'vortlin --help' or 'vortlin COMMAND --help' for more information.\n";
                return kExitUsage;
            }
            std::cout << version << '\n';
            return finish_standard_output(kExitOk);
        }
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return finish_standard_output(app.exit(e));  // --help, --version
        report(e.what());
        std::cerr << "Run 'vortlin --help' or 'vortlin COMMAND --help' for more information.\n";
        return kExitUsage;
    }
    for (RunOptions* run : {&sig.run, &del.run, &pat.run}) run->stats = run->stats || verbose_alone;
    if (!block_text.empty()) sig.block_size = static_cast<std::uint32_t>(std::stoul(block_text));

    int rc = kExitUsage;
    try {
        if (*c_sig) rc = run_signature(sig);
        else if (*c_del) rc = run_delta(del);
        else if (*c_pat) rc = run_patch(pat);
        else if (*c_md4) rc = run_md4(md4_files);
        else if (*c_adl) rc = run_adler32(adler_files);
    } catch (const std::bad_alloc&) {
        report("out of memory");
        rc = kExitFailure;
    } catch (const std::exception& e) {
        report(e.what());
        rc = kExitFailure;
    }
    return finish_standard_output(rc);
}
