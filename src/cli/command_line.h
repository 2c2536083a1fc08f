// The parts of reading the command line that CLI11 leaves to the program:
// a command's options written before the command, and the nearest known
// option for a long option that is not known.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace vortlin::cli {

// `args` (the arguments after the program name) with the options written
// before the command moved to just after it, in their order, so that
// `-f -b 700 signature A B` reads as `signature -f -b 700 A B` and every
// command's options mean the same before or after it. An option's value
// moves with it: an option takes one when some command defines it so
// (`-b 700`, `-b700`, `--block-size=700`, `-qb 700`). The top-level help
// and version options stay in front. Nothing moves when no command name
// follows the leading options (the first other argument, or `--`, ends
// them). After the command, only a `--` changes anything: the positional
// arguments written before it go just after it (see command_line.cpp).
struct CommandLine {
    std::vector<std::string> args;
    // The argument that ended the leading options without being a command,
    // an option or an option's value (an unknown command); empty when a
    // command was found, or nothing but options (or a `--`) came.
    std::string stray;
};
CommandLine command_first(const CLI::App& app, const std::vector<std::string>& args);

// For a command line CLI11 refused: a message for the first argument left
// over that looks like an option and that the command (or, with no command
// given, the tool) does not know: "--blocksize: did you mean --block-size?"
// for a long option close to a known one, else "-b: not an option of
// delta" ("of any command" when no command was given). Empty when there is
// no such argument, or when the option is one that a command takes but no
// command was given.
std::string unknown_option_message(const CLI::App& app, const std::vector<std::string>& args);

// The one line that says what is wrong with a command line CLI11 refused
// with `error`, in the tool's words: an unknown option as
// unknown_option_message says it, or "-x: not an option of md4" (with no
// command given, "-x: not an option of any command"); "-b: needs a value",
// "--md4: given more than once", "--force: takes no value"; an argument
// too many or missing as "c: one argument too many; signature takes OLD
// [SIGFILE]". `stray` is command_first's. A refusal it does not know is
// CLI11's own text.
std::string parse_error_message(const CLI::App& app, const std::vector<std::string>& args, const std::string& stray,
                                const CLI::ParseError& error);

// The edit distance between two texts: insertions, deletions,
// substitutions and swaps of neighbours count one each.
std::size_t edit_distance(const std::string& a, const std::string& b);

}  // namespace vortlin::cli
