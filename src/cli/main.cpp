// vortlin: signatures, GDIFF deltas and patches from the command line, in
// the manner of rdiff. Parses the command line and runs one subcommand.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/files.h"
#include "cli/help_format.h"
#include "core/hex.h"
#include "platform/platform.h"

#ifndef VORTLIN_VERSION
// Used when the build gives no version; --version then prints "vortlin unknown".
#define VORTLIN_VERSION "unknown"
#endif

namespace {

// This follows the title line in the tool's description. The formatter wraps each line on its own,
// so the line breaks here survive. The two or more blanks before each # act as a column gap for
// wrap_text: in the signature and delta lines the # stands at column 39, so at width 80 a longer
// remark would continue there, while at width 50 it would fall back to column 2.
const char* const kRoad =
    "Synchronise OLD towards NEW:\n"
    "  vortlin signature OLD old.sig        # where OLD lives\n"
    "  vortlin delta old.sig NEW new.gdiff  # where NEW lives; prints NEW's MD4\n"
    "  vortlin patch OLD new.gdiff NEW --md4 DIGEST\n"
    "\n"
    "A command's options may come before or after it: -f (--force), -q (--quiet), -s (--stats; also -v, "
    "--verbose) and --fsync for signature, delta and patch, -b (--block-size) for signature. "
    "'vortlin COMMAND --help' describes them.";

// The exit codes each command can give, for the footer of its help.
const char* const kHelpExitHead = "Exit codes:\n  0  success\n";
// Each piece ends in a newline, so footers are built by plain concatenation in the order of the
// codes. The two blanks after the number matter: wrap_text takes the text behind them as a second
// column and indents continuation lines to column 5.
const char* const kHelpExitOther = "  1  failure not listed below (for example, out of memory)\n";
const char* const kHelpExitUsage = "  2  bad command line\n";
// The second line starts with five blanks of its own because wrap_text handles it as a separate
// line; the blanks put it under the text of the first.
const char* const kHelpExitWriter =
    "  3  a file could not be opened, read or written, or an output exists\n"
    "     (without --force) or is one of the inputs\n";
// Exit code 4 has two texts, since a command's help names just the kind of input that command can
// find malformed. The tool's own footer joins both in one line.
const char* const kHelpExitBadList = "  4  malformed signature list\n";
const char* const kHelpExitBadDelta = "  4  malformed delta\n";
const char* const kHelpExitMismatch = "  5  the result's MD4 differs from --md4 (NEW left unchanged)\n";

// Covers the codes of the file-writing commands together, so it writes out its own line for code 4
// instead of listing that number twice.
std::string tool_footer() {
    return std::string(kHelpExitHead) + kHelpExitOther + kHelpExitUsage + kHelpExitWriter +
           "  4  malformed delta or signature list\n" + kHelpExitMismatch;
}

// Adds the options that every command writing a file takes.
void add_run_options(CLI::App* c, vortlin::cli::RunOptions& run) {
    // CLI11 keeps references to these fields and fills them during parsing, so `run` must outlive
    // the call to app.parse. The caller passes a member of an argument struct that lives in main.
    c->add_flag("-f,--force", run.force, "Replace the output file if it exists (never one of the command's inputs)");
    c->add_flag("--fsync", run.fsync,
                "Flush the output and its folder to disk when complete, so that it also survives a crash of the "
                "system (slower; without it, a crash of the program still never leaves a partial output)");
    c->add_flag("-q,--quiet", run.quiet, "No progress line (shown only on a terminal, for runs over a second)");
    c->add_flag("-s,--stats,-v,--verbose", run.stats, "Print a summary on standard error at the end");
}

// A file argument: its name stands for itself in the help ("OLD REQUIRED",
// not "OLD TEXT REQUIRED").
template <class T>
CLI::Option* add_file(CLI::App* c, const char* name, T& target, const char* help) {
    // The target's type decides how many names are taken: a string takes one, a vector takes a
    // list. The option is returned so that the caller can add ->required(); without that, a name
    // left out leaves the target empty.
    return c->add_option(name, target, help)->type_name("");
}

// -b: a decimal number of 1 to 9999999, nothing else (no octal, no hex).
std::string check_block_size(std::string& text) {
    // A returned text is the error CLI11 reports, and an empty one means the value is accepted.
    // Allowing digits alone also keeps out signs and blanks, which std::stoul in main would take.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return "'" + text + "' is not a decimal number";
    // Counts the digits after the leading zeros instead of converting, so a very long number
    // cannot overflow. "0002048" has its first other digit at index 3, leaving 4 digits, and
    // passes; "10000000" leaves 8 and is refused; "000" has none and is refused as zero.
    const std::size_t digits = text.find_first_not_of('0');
    if (digits == std::string::npos || text.size() - digits > 7) return "'" + text + "' is not in range 1 to 9999999";
    return {};
}

// Runs during parsing, so a mistyped digest ends the run as a bad command line before patch
// starts. Both cases of the hexadecimal digits depend on what hex_digit_value accepts.
std::string check_md4(std::string& s) {
    if (s.size() != 32) return "an MD4 digest has 32 hexadecimal digits";
    for (char c : s)
        if (vortlin::hex_digit_value(static_cast<unsigned char>(c)) < 0)
            return "an MD4 digest has only hexadecimal digits";
    return {};
}

}  // namespace

// Sets up the parser with the argument structs as its targets, parses, makes the checks that
// depend on several options together, and then runs the one chosen command. Bad command lines
// return kExitUsage before any command function is called.
int main(int argc, char** argv) {
    using namespace vortlin::cli;
    // Comes first so that the handlers are in place before a command can create a temporary file,
    // and so that a closed pipe is already a write error when help is printed.
    install_signal_handlers();
    // Signatures and deltas are binary and may pass through the standard streams, so the mode is
    // set before anything is read or written.
    vortlin::platform::binary_standard_streams();

    CLI::App app{"vortlin: rsync-style signatures and GDIFF deltas.\n" + std::string(kRoad), "vortlin"};
    auto format = std::make_shared<WrappingFormatter>(help_width());
    format->label("SUBCOMMAND", "COMMAND");
    format->label("Positionals", "Arguments");
    // Subcommands copy the formatter and the other settings when they are made, so these must be
    // set before the first add_subcommand.
    app.formatter(format);
    // "/data/x" is a file name on every system, never a Windows-style option.
    app.allow_windows_style_options(false);
    // A flag takes no value ("--force=0" is refused, as GNU tools refuse it);
    // every command made below inherits this.
    app.option_defaults()->disable_flag_override();
    // A named variable, because the -v callback below holds a reference to it and runs only during
    // app.parse.
    const std::string version = std::string("vortlin ") + VORTLIN_VERSION;
    app.set_version_flag("-V,--version", version, "Print the version and exit (-v alone does the same)");
    // -v is --stats for a command (which takes it before or after its name);
    // alone it prints the version.
    app.add_flag_callback("-v,--verbose", [&version] { throw CLI::CallForVersion(version, 0); })->group("");
    // Subcommands start with a copy of this footer too, which is why each one sets its own below.
    app.footer(tool_footer() +
               "\nA file named - is standard input (or standard output for a file written) where a command's "
               "help says so.");
    // Exactly one command must be given; none at all is a parse error. The dispatch at the end
    // relies on this.
    app.require_subcommand(1);

    // The block size is taken as text so that check_block_size sees it as typed. It is converted
    // after parsing, and when -b is left out sig.block_size keeps its initial value.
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
        ->type_name("BLOCKSIZE")
        ->check(CLI::Validator(check_block_size, ""));
    add_run_options(c_sig, sig.run);
    add_file(c_sig, "OLD", sig.old_path, "The old file (- for standard input)")->required();
    // Positional arguments are filled in the order they are added, so SIGFILE must follow OLD. It
    // is not required: an empty path marks it as left out for the loop after parsing.
    add_file(c_sig, "SIGFILE", sig.sig_path,
             "The signature list to write (- or left out: standard output, never a terminal when left out)");
    c_sig->footer(std::string(kHelpExitHead) + kHelpExitOther + kHelpExitUsage + kHelpExitWriter);

    DeltaArgs del;
    CLI::App* c_del = app.add_subcommand(
        "delta",
        "Write a GDIFF delta that turns the file behind SIGFILE into NEW, and print NEW's MD4 "
        "(on standard error when DELTA is standard output: left out, -, /dev/stdout). NEW may have any size; it is read once, in pieces.");
    c_del->add_flag("--quick", del.quick, "Accept a block when the first 4 bytes of its MD4 agree");
    c_del->add_flag("--in-place", del.in_place,
                    "Write a delta that patch --in-place can apply over OLD itself: every COPY reads at or after "
                    "the position it writes (a block found only before it is carried as DATA)");
    add_run_options(c_del, del.run);
    add_file(c_del, "SIGFILE", del.sig_path, "The old file's signature list (- for standard input)")->required();
    add_file(c_del, "NEW", del.new_path, "The desired file (- for standard input)")->required();
    add_file(c_del, "DELTA", del.delta_path,
             "The delta to write (- or left out: standard output, never a terminal when left out)");
    c_del->footer(std::string(kHelpExitHead) + kHelpExitOther + kHelpExitUsage + kHelpExitWriter + kHelpExitBadList);

    PatchArgs pat;
    CLI::App* c_pat = app.add_subcommand(
        "patch",
        "Apply a GDIFF delta to OLD and write NEW. NEW appears only when the whole delta applied (and, with "
        "--md4, the digest agreed); otherwise an existing NEW is left as it was. NEW may be OLD (an update in "
        "place, with --force and --md4).");
    add_file(c_pat, "OLD", pat.old_path, "The old file (a regular file: it is read at random positions; /dev/null for an empty one)")->required();
    add_file(c_pat, "DELTA", pat.delta_path, "The GDIFF delta (- for standard input)")->required();
    // Optional for the parser, because --in-place works without it.
    add_file(c_pat, "NEW", pat.new_path,
             "The file to write (- or left out: standard output, written as it goes; never a terminal when left "
             "out; none with --in-place)");
    add_run_options(c_pat, pat.run);
    c_pat->add_flag("--in-place", pat.in_place,
                    "Turn OLD itself into NEW without a second copy (give OLD and DELTA only; needs --md4 and a "
                    "delta made with delta --in-place); a journal beside OLD lets a killed run be finished by "
                    "running it again");
    // Rewords the option for patch alone. It must come after add_run_options, which creates it:
    // get_option throws when the name is unknown.
    c_pat->get_option("--quiet")->description(
        "No progress line (shown only on a terminal, for runs over a second), and no warning that a result "
        "without --md4 was not checked");
    c_pat->add_option("--md4", pat.md4,
                      "Check the result against this MD4 digest (32 hexadecimal digits), as 'vortlin delta' "
                      "printed it; without it a warning says that the result was not checked")
        ->type_name("HEX")
        ->check(CLI::Validator(check_md4, ""));
    c_pat->footer(std::string(kHelpExitHead) + kHelpExitOther + kHelpExitUsage + kHelpExitWriter + kHelpExitBadDelta +
                  kHelpExitMismatch);

    Md4Args md4;
    CLI::App* c_md4 = app.add_subcommand(
        "md4",
        "Print the MD4 digest (RFC 1320) of each FILE in lower case, as md5sum prints its digests. With "
        "--check, read such lines from each FILE and check the files they name.");
    c_md4->add_flag("-c,--check", md4.check,
                    "Each FILE is a list of lines as md4 prints them: print NAME: OK or NAME: FAILED for the file "
                    "each line names, and a warning at the end for the lines that failed");
    // md5sum's options for --check; of --quiet, --status and --warn the last
    // given wins, as with md5sum.
    const auto check_output = [&md4](CheckOutput o) { return [&md4, o] { md4.output = o; }; };
    // trigger_on_parse runs each callback as its option is met, so command-line order decides:
    // "--warn --quiet" ends as quiet. Otherwise the callbacks would run after parsing in the order
    // declared here, and warn would win.
    c_md4->add_flag_callback("--quiet", check_output(CheckOutput::quiet), "With --check: no NAME: OK lines")
        ->trigger_on_parse();
    c_md4->add_flag_callback("--status", check_output(CheckOutput::status),
                             "With --check: print nothing but the errors of files that cannot be read; the exit "
                             "code tells")
        ->trigger_on_parse();
    c_md4->add_flag_callback("-w,--warn", check_output(CheckOutput::warn),
                             "With --check: a warning for each line that is not a digest line")
        ->trigger_on_parse();
    c_md4->add_flag("--ignore-missing", md4.ignore_missing,
                    "With --check: pass over a listed file that does not exist (a list with no file that matched "
                    "still fails)");
    c_md4->add_flag("--strict", md4.strict,
                    "With --check: fail on a line that is not a digest line (as it does without --strict)");
    add_file(c_md4, "FILE", md4.files, "The files to digest, or with --check the lists (none or - for standard input)");
    c_md4->footer(std::string(kHelpExitHead) +
                  "  1  with --check: a file FAILED or could not be read, or a line is not a digest line, or "
                  "with --ignore-missing no file matched; any other failure (for example, out of memory)\n" +
                  kHelpExitUsage +
                  "  3  a file (with --check: a list) could not be read, or standard output could not be "
                  "written\n");

    std::vector<std::string> adler_files;
    CLI::App* c_adl =
        app.add_subcommand("adler32", "Print the Adler-32 checksum (RFC 1950) of each FILE in upper case");
    add_file(c_adl, "FILE", adler_files, "The files to check (none or - for standard input)");
    // Has its own text for code 3, since the shared one speaks of --force and existing outputs,
    // and this command takes no output file.
    c_adl->footer(std::string(kHelpExitHead) + kHelpExitOther + kHelpExitUsage +
                  "  3  a file could not be read, or standard output could not be written\n");

    for (CLI::App* c : {c_sig, c_del, c_pat, c_md4, c_adl}) c->group("Commands");

    // Declared outside the try because the handler needs the arguments and the stray one for its
    // message.
    const CommandLine line = command_first(app, vortlin::platform::program_arguments(argc, argv));
    try {
        // The parser consumes the vector from its back, so "delta a b" is passed as "b a delta". A
        // separate copy also leaves line.args whole for the error message.
        std::vector<std::string> reversed(line.args.rbegin(), line.args.rend());  // CLI11 takes them last first
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports these requests as exceptions with exit code 0. app.exit prints the text
        // and returns that 0. For real errors CLI11's own codes are not passed on; kExitUsage is
        // returned instead.
        if (e.get_exit_code() == 0) return finish_standard_output(app.exit(e));  // --help, --version
        report(parse_error_message(app, line.args, line.stray, e));
        std::cerr << "Run 'vortlin --help' or 'vortlin COMMAND --help' for more information.\n";
        return kExitUsage;
    }
    if (*c_md4 && !md4.check)
        for (const char* name : {"--quiet", "--status", "--warn", "--ignore-missing", "--strict"})
            if (c_md4->count(name) != 0) {
                // The first name in the list above is reported, not the first typed: "md4 --strict
                // --quiet f" complains of --quiet.
                report(std::string(name) + ": only with -c (--check)");
                std::cerr << "Run 'vortlin md4 --help' for more information.\n";
                return kExitUsage;
            }
    // An output left out is standard output, as with rdiff, but never a
    // terminal, which would show a list or a delta as garbage.
    for (auto [command, path, name] : {std::tuple{c_sig, &sig.sig_path, "SIGFILE"},
                                       std::tuple{c_del, &del.delta_path, "DELTA"},
                                       std::tuple{c_pat, &pat.new_path, "NEW"}}) {
        // Passes over commands that were not chosen and paths that were given. An explicit "-" is
        // not empty, so it is not subject to the terminal check.
        if (!*command || !path->empty()) continue;
        // Without this, an in-place patch started from a terminal would be refused for output it
        // does not send there, and new_path would become "-".
        if (command == c_pat && pat.in_place) continue;  // FILE itself is the result
        if (vortlin::platform::is_terminal(vortlin::platform::kStandardOutput)) {
            report(std::string("standard output is a terminal: give ") + name + " or redirect it (vortlin " +
                   command->get_name() + " ... > " + name + ")");
            return kExitUsage;
        }
        *path = "-";
    }
    // The validator allowed at most seven significant digits, so the value fits 32 bits and
    // std::stoul cannot throw. It reads base 10, so "0002048" is 2048, not octal. The empty text
    // must be skipped, as std::stoul throws on it outside the try.
    if (!block_text.empty()) sig.block_size = static_cast<std::uint32_t>(std::stoul(block_text));

    int rc = kExitUsage;
    try {
        if (*c_sig) rc = run_signature(sig);
        else if (*c_del) rc = run_delta(del);
        else if (*c_pat) rc = run_patch(pat);
        else if (*c_md4) rc = run_md4(md4);
        else if (*c_adl) rc = run_adler32(adler_files);
    } catch (const std::bad_alloc&) {
        // Must precede the std::exception handler, which would also catch this type. By now
        // unwinding has destroyed any ToolOutput the command held, and its destructor drops an
        // uncommitted output.
        report("out of memory");
        rc = kExitFailure;
    } catch (const std::exception& e) {
        report(e.what());
        rc = kExitFailure;
    }
    // Both a command's own result and the code set by a handler above leave through this call, as
    // the result of --help does.
    return finish_standard_output(rc);
}
