// How the tool's --help text is laid out: every line wrapped to the width
// of the terminal (80 columns when standard output is not a terminal),
// descriptions in a column beside the option names, and the command list
// showing the first sentence of each command's description.
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <string>

namespace vortlin::cli {

// The width help is wrapped to: the terminal's when standard output is
// one (at least 50 columns), otherwise 80.
std::size_t help_width();

// `text` broken at blanks into lines of at most `width` columns where the
// words allow (a longer word stands alone on its line). Each line of `text`
// is wrapped on its own; its continuation lines are indented as far as the
// text after its first gap of two or more blanks (a table's second column:
// "  3  a file could not ..."), or as far as the line itself when it has
// no such gap in its first half.
std::string wrap_text(const std::string& text, std::size_t width);

// CLI11's formatter with everything wrapped to `width` columns.
class WrappingFormatter : public CLI::Formatter {
public:
    explicit WrappingFormatter(std::size_t width) : width_(width) {}
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;
    std::string make_option(const CLI::Option* opt, bool is_positional) const override;
    std::string make_subcommand(const CLI::App* sub) const override;
    std::string make_description(const CLI::App* app) const override;
    std::string make_footer(const CLI::App* app) const override;

private:
    // Wraps `desc` to the room right of the name column.
    std::string column_text(const std::string& desc) const;
    std::size_t width_;
};

}  // namespace vortlin::cli
