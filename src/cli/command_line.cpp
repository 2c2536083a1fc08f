// Options before the command, and suggestions for unknown options.
#include "cli/command_line.h"

#include <algorithm>

namespace vortlin::cli {

namespace {

const CLI::App* command_named(const CLI::App& app, const std::string& name) {
    for (const CLI::App* c : app.get_subcommands({}))
        if (!name.empty() && c->check_name(name)) return c;
    return nullptr;
}

// Whether some command (or the tool itself) defines `name` as an option
// that takes a value.
bool takes_value(const CLI::App& app, const std::string& name) {
    std::vector<const CLI::App*> scopes = app.get_subcommands({});
    scopes.push_back(&app);
    for (const CLI::App* c : scopes) {
        const CLI::Option* opt = c->get_option_no_throw(name);
        if (opt != nullptr && opt->get_expected_min() > 0) return true;
    }
    return false;
}

bool is_option(const std::string& arg) { return arg.size() >= 2 && arg[0] == '-' && arg != "--"; }

// Whether `arg`, left over by CLI11, was written as an option in [from,
// to): as it is, or as the short option "-x" inside a cluster "-cx".
bool typed_as_option(const std::string& arg, std::vector<std::string>::const_iterator from,
                     std::vector<std::string>::const_iterator to) {
    for (auto it = from; it != to; ++it) {
        if (*it == arg) return true;
        if (arg.size() == 2 && arg[1] != '-' && it->size() > 2 && (*it)[0] == '-' && (*it)[1] != '-' &&
            it->find(arg[1], 1) != std::string::npos)
            return true;
    }
    return false;
}

// "--name" of "--name=value", "-x" of a cluster "-xyz".
std::string option_name(const std::string& arg) {
    if (arg.compare(0, 2, "--") == 0) return arg.substr(0, arg.find('='));
    return arg.substr(0, 2);
}

// The long names of the options of `scope` ("--block-size").
void add_long_names(const CLI::App& scope, std::vector<std::string>& names) {
    for (const CLI::Option* opt : scope.get_options())
        for (const std::string& n : opt->get_lnames()) names.push_back("--" + n);
}

// How many arguments the option at args[i] spans: 2 when it takes a value
// that is the next argument, else 1.
std::size_t option_span(const CLI::App& app, const std::vector<std::string>& args, std::size_t i) {
    const std::string& arg = args[i];
    if (arg.compare(0, 2, "--") == 0) return arg.find('=') == std::string::npos && takes_value(app, arg) ? 2 : 1;
    for (std::size_t j = 1; j < arg.size(); ++j)
        if (takes_value(app, std::string{'-', arg[j]})) return j + 1 == arg.size() ? 2 : 1;  // else "-b700"
    return 1;
}

}  // namespace

CommandLine command_first(const CLI::App& app, const std::vector<std::string>& args) {
    const CLI::Option* help = app.get_help_ptr();
    const CLI::Option* version = app.get_version_ptr();
    std::vector<std::string> front, moved;
    std::size_t i = 0;
    while (i < args.size() && command_named(app, args[i]) == nullptr) {
        const std::string& arg = args[i];
        if (arg == "--") return {args, {}};
        if (!is_option(arg)) return {args, arg};  // not a command: the parser refuses it
        const std::size_t end = std::min(i + option_span(app, args, i), args.size());
        const CLI::Option* own = app.get_option_no_throw(option_name(arg));
        auto& to = own != nullptr && (own == help || own == version) ? front : moved;
        for (; i < end; ++i) to.push_back(args[i]);
    }
    if (i >= args.size()) return {args, {}};
    std::vector<std::string> out = std::move(front);
    out.push_back(args[i]);
    out.insert(out.end(), moved.begin(), moved.end());

    // After the command. CLI11 (2.1) hands a "--" back to the tool, which
    // then refuses what follows, once the command's positional arguments
    // have their least number of values ("md4 a -- -b"). So the positional
    // arguments before a "--" go after it, keeping their order: the command
    // then sees "--" before any of them.
    const std::size_t rest = i + 1;
    std::size_t separator = rest;
    while (separator < args.size() && args[separator] != "--") ++separator;
    std::vector<std::string> files;
    for (std::size_t k = rest; k < args.size();) {
        if (separator == args.size() || k > separator) {
            out.push_back(args[k++]);  // no "--", or after it: as it came
        } else if (k == separator) {
            out.push_back(args[k++]);
            out.insert(out.end(), files.begin(), files.end());
        } else if (!is_option(args[k])) {
            files.push_back(args[k++]);
        } else {
            for (const std::size_t end = std::min(k + option_span(app, args, k), separator); k < end; ++k)
                out.push_back(args[k]);
        }
    }
    return {out, {}};
}

std::size_t edit_distance(const std::string& a, const std::string& b) {
    // Rows of the optimal-string-alignment distance: d[i][j] between the
    // first i bytes of a and the first j of b.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

std::string unknown_option_message(const CLI::App& app, const std::vector<std::string>& args) {
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    const CLI::App* command = chosen.empty() ? nullptr : chosen.front();
    // Only what stands before a "--" can be an option.
    const auto options_end = std::find(args.begin(), args.end(), "--");
    for (const std::string& arg : app.remaining(true)) {
        if (arg == "--") break;
        if (!is_option(arg) || !typed_as_option(arg, args.begin(), options_end)) continue;
        const std::string name = option_name(arg);
        const CLI::App& scope = command != nullptr ? *command : app;
        if (scope.get_option_no_throw(name) != nullptr) continue;
        for (const CLI::App* other : app.get_subcommands({}))
            if (other != command && other->get_option_no_throw(name) != nullptr)
                // Known, but to another command (or no command was given).
                return command != nullptr ? name + ": not an option of " + command->get_name() : std::string{};
        std::vector<std::string> known;
        add_long_names(scope, known);
        if (command == nullptr)
            for (const CLI::App* c : app.get_subcommands({})) add_long_names(*c, known);
        std::string best;
        std::size_t best_distance = 3;  // at most 2 edits, and no more than a third of the name
        if (name.compare(0, 2, "--") == 0) {  // a short option is one letter: nothing is near it
            for (const std::string& k : known) {
                const std::size_t dist = edit_distance(name.substr(2), k.substr(2));
                if (dist < best_distance && 3 * dist <= std::max(name.size(), k.size()) - 2) {
                    best = k;
                    best_distance = dist;
                }
            }
        }
        if (!best.empty()) return name + ": did you mean " + best + "?";
        return name + ": not an option of " + (command != nullptr ? command->get_name() : std::string("any command"));
    }
    return {};
}

namespace {

// "signature takes OLD [SIGFILE]": the command's arguments, those it may
// go without in brackets.
std::string takes(const CLI::App& command) {
    std::string text = command.get_name() + " takes";
    for (const CLI::Option* opt : command.get_options()) {
        if (!opt->get_positional()) continue;
        const std::string name = opt->get_name();
        const bool many = opt->get_items_expected_max() > 1;
        text += " " + (opt->get_required() ? name : "[" + name + "]") + (many ? "..." : "");
    }
    return text;
}

// The option CLI11 names at the start of `text` ("--block-size: ..."),
// with the part after it, when `text` starts with a known option's name.
bool option_text(const CLI::App& scope, const std::string& text, const std::string& separator, std::string& name,
                 std::string& rest) {
    const std::size_t at = text.find(separator);
    if (at == std::string::npos) return false;
    name = text.substr(0, at);
    rest = text.substr(at + separator.size());
    if (scope.get_option_no_throw(name) != nullptr) return true;
    // A flag's name comes without its dashes.
    for (const char* dashes : {"--", "-"})
        if (scope.get_option_no_throw(dashes + name) != nullptr) {
            name = dashes + name;
            return true;
        }
    return false;
}

}  // namespace

std::string parse_error_message(const CLI::App& app, const std::vector<std::string>& args, const std::string& stray,
                                const CLI::ParseError& error) {
    const std::string unknown = unknown_option_message(app, args);
    if (!unknown.empty()) return unknown;
    if (!stray.empty())
        return "unknown command '" + stray + "' (the commands: signature, delta, patch, md4, adler32)";
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    const CLI::App& scope = chosen.empty() ? app : *chosen.front();
    const std::string text = error.what();
    std::string name, rest;
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        if (option_text(scope, text, " was given a disallowed flag override", name, rest))
            return name + ": takes no value";
        if (option_text(scope, text, ": ", name, rest)) {
            if (rest.find(" required but received ") != std::string::npos) return name + ": given more than once";
            if (rest.find(" missing") != std::string::npos) return name + ": needs a value";
        }
    }
    if (chosen.empty()) return "A subcommand is required: signature, delta, patch, md4 or adler32";
    const CLI::App& command = scope;
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr &&
        option_text(command, text, " is required", name, rest) && rest.empty())
        return name + ": missing; " + takes(command);
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        // Only arguments that are not options are left (an option would
        // have been named above): one too many.
        const std::vector<std::string> extra = command.remaining(true);
        if (!extra.empty() && extra.front() != "--") return extra.front() + ": one argument too many; " + takes(command);
    }
    return text;
}

}  // namespace vortlin::cli
