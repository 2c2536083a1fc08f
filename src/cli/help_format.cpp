// The --help layout: wrapping to the terminal's width.
#include "cli/help_format.h"

#include <sstream>

#include "platform/platform.h"

namespace vortlin::cli {

std::size_t help_width() {
    const int columns = platform::terminal_columns(1);
    if (columns <= 0) return 80;
    return columns < 50 ? 50 : static_cast<std::size_t>(columns);
}

namespace {

// Where the continuation lines of `line` start (see wrap_text).
std::size_t hanging_indent(const std::string& line, std::size_t width) {
    const std::size_t lead = line.find_first_not_of(' ');
    if (lead == std::string::npos) return 0;
    const std::size_t gap = line.find("  ", lead);
    if (gap != std::string::npos) {
        const std::size_t column = line.find_first_not_of(' ', gap);
        if (column != std::string::npos && column <= width / 2) return column;
    }
    return lead;
}

void wrap_line(const std::string& line, std::size_t width, std::string& out) {
    if (line.size() <= width) {
        out += line;
        return;
    }
    const std::size_t indent = hanging_indent(line, width);
    std::size_t start = 0;     // first byte of the current piece in `line`
    std::size_t prefix = 0;    // blanks before it (0 for the first piece)
    for (;;) {
        const std::size_t room = width > prefix ? width - prefix : 1;
        if (line.size() - start <= room) {
            out.append(prefix, ' ').append(line, start, std::string::npos);
            return;
        }
        // The last blank that leaves the piece within the room; past the
        // leading indent of the first piece, so that it is never empty.
        const std::size_t floor = prefix == 0 ? indent : start;
        std::size_t cut = line.rfind(' ', start + room);
        if (cut == std::string::npos || cut <= floor) cut = line.find(' ', start + room);  // a long word
        if (cut == std::string::npos) {
            out.append(prefix, ' ').append(line, start, std::string::npos);
            return;
        }
        std::size_t end = cut;
        while (end > start && line[end - 1] == ' ') --end;
        out.append(prefix, ' ').append(line, start, end - start).append(1, '\n');
        start = line.find_first_not_of(' ', cut);
        if (start == std::string::npos) return;
        prefix = indent;
    }
}

}  // namespace

std::string wrap_text(const std::string& text, std::size_t width) {
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', at);
        wrap_line(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at), width, out);
        if (nl == std::string::npos) return out;
        out += '\n';
        at = nl + 1;
    }
}

std::string WrappingFormatter::column_text(const std::string& desc) const {
    const std::size_t column = get_column_width();
    return wrap_text(desc, width_ > column + 20 ? width_ - column : 20);
}

std::string WrappingFormatter::make_option(const CLI::Option* opt, bool is_positional) const {
    std::stringstream out;
    CLI::detail::format_help(out, make_option_name(opt, is_positional) + make_option_opts(opt),
                             column_text(make_option_desc(opt)), get_column_width());
    return out.str();
}

std::string WrappingFormatter::make_subcommand(const CLI::App* sub) const {
    // The first sentence: the command's own help gives the rest.
    std::string desc = sub->get_description();
    const std::size_t stop = desc.find(". ");
    if (stop != std::string::npos) desc.resize(stop + 1);
    std::stringstream out;
    CLI::detail::format_help(out, sub->get_display_name(true), column_text(desc), get_column_width());
    return out.str();
}

std::string WrappingFormatter::make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const {
    // CLI11 leaves a blank line after each group of options, hidden ones
    // included; one blank line between parts is enough.
    std::string help = CLI::Formatter::make_help(app, std::move(name), mode);
    for (std::size_t at; (at = help.find("\n\n\n")) != std::string::npos;) help.erase(at, 1);
    return help;
}

std::string WrappingFormatter::make_description(const CLI::App* app) const {
    const std::string desc = app->get_description();
    return desc.empty() ? std::string{} : wrap_text(desc, width_) + "\n\n";
}

std::string WrappingFormatter::make_footer(const CLI::App* app) const {
    const std::string footer = app->get_footer();
    return footer.empty() ? std::string{} : wrap_text(footer, width_) + "\n";
}

}  // namespace vortlin::cli
