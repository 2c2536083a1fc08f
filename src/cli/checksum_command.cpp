// The md4 and adler32 subcommands: a digest line per file, as md5sum
// prints them, and md4 --check, which reads such lines back and checks the
// files they name.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "cli/commands.h"
#include "cli/files.h"
#include "core/adler32.h"
#include "core/hex.h"
#include "core/file_md4.h"
#include "platform/platform.h"

namespace vortlin::cli {

namespace {

// Reads `fd` line by line, each without its '\n', through `line(text)`;
// a last line without one counts too. 0 or the error of a failed read.
template <class F>
int each_line(int fd, F line) {
    std::vector<char> buf(std::size_t{1} << 16);
    std::string text;
    for (;;) {
        std::size_t n = 0;
        if (const int e = platform::read_some(fd, buf.data(), buf.size(), n); e != 0) return e;
        if (n == 0) break;
        std::size_t from = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (buf[i] != '\n') continue;
            text.append(buf.data() + from, i - from);
            line(text);
            text.clear();
            from = i + 1;
        }
        text.append(buf.data() + from, n - from);
    }
    if (!text.empty()) line(text);
    return 0;
}

// Reads a whole stream through `consume(data, len)`; false on a read error.
template <class F>
bool stream_file(InputFile& in, F consume, std::string& error) {
    std::vector<std::uint8_t> buf(std::size_t{1} << 16);
    for (;;) {
        std::size_t n = 0;
        if (const int e = platform::read_some(in.fd(), buf.data(), buf.size(), n); e != 0) {
            error = in.name() + ": " + platform::error_text(e);
            return false;
        }
        if (n == 0) return true;
        consume(buf.data(), n);
    }
}

bool md4_text(InputFile& in, std::string& text, std::string& error) {
    Md4Digest d;
    if (const int e = md4_of_descriptor(in.fd(), d); e != 0) {
        error = in.name() + ": " + platform::error_text(e);
        return false;
    }
    text = hex_string(d.data(), d.size());
    return true;
}

bool adler32_text(InputFile& in, std::string& text, std::string& error) {
    std::uint32_t adler = 1;
    if (!stream_file(in, [&](const std::uint8_t* p, std::size_t n) { adler = adler32_update(adler, p, n); }, error))
        return false;
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", adler);
    text = buf;
    return true;
}

// Runs `digest(file) -> text` for each file (standard input when there
// are none), printing "text  name" lines.
template <class F>
int checksum_files(std::vector<std::string> files, F digest) {
    if (files.empty()) files.push_back("-");
    int rc = kExitOk;
    for (const std::string& path : files) {
        InputFile in;
        std::string error, text;
        if (!in.open(path, error) || !digest(in, text, error)) {
            report(error);
            rc = kExitIo;
            continue;
        }
        bool escaped = false;
        const std::string name = escape_name(path, escaped);
        std::cout << (escaped ? "\\" : "") << text << "  " << name << '\n';
    }
    return rc;
}

// The counts of one check list, for its closing warnings.
struct CheckCounts {
    std::size_t good_lines = 0, bad_lines = 0, unreadable = 0, mismatched = 0;
    std::size_t verified = 0;  // files whose digest matched
};

// Undoes escape_name's \\, \n and \r; false for any other escape.
bool unescape_name(const std::string& text, std::string& name) {
    name.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            name += text[i];
            continue;
        }
        if (++i == text.size()) return false;
        switch (text[i]) {
        case '\\': name += '\\'; break;
        case 'n': name += '\n'; break;
        case 'r': name += '\r'; break;
        default: return false;
        }
    }
    return true;
}

// Splits a line as md4 writes it: an optional backslash (the name is
// escaped), 32 hexadecimal digits, a blank, a blank or '*', the name.
bool parse_check_line(std::string line, std::string& digest, std::string& name) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a list that went through a CRLF system
    const bool escaped = !line.empty() && line[0] == '\\';
    const std::size_t at = escaped ? 1 : 0;
    if (line.size() < at + 32 + 3 || line[at + 32] != ' ' || (line[at + 33] != ' ' && line[at + 33] != '*'))
        return false;
    digest = line.substr(at, 32);
    for (char& c : digest) {
        if (hex_digit_value(static_cast<unsigned char>(c)) < 0) return false;
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!escaped) {
        name = line.substr(at + 34);
        return true;
    }
    return unescape_name(line.substr(at + 34), name);
}

// Prints "NAME: RESULT", the name escaped (after a backslash) when it
// holds a newline, as md5sum -c does.
void print_check(const std::string& name, const char* result) {
    bool escaped = false;
    if (name.find('\n') == std::string::npos)
        std::cout << name << ": " << result << '\n';
    else
        std::cout << '\\' << escape_name(name, escaped) << ": " << result << '\n';
}

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Checks the files one list names, printing as `a.output` says; kExitIo
// when the list itself cannot be read.
int check_list(const std::string& list_path, const Md4Args& a, CheckCounts& counts) {
    InputFile list;
    std::string error;
    if (!list.open(list_path, error)) {
        report(error);
        return kExitIo;
    }
    const bool status = a.output == CheckOutput::status;
    std::uintmax_t line_number = 0;
    const int read_error = each_line(list.fd(), [&](const std::string& line) {
        ++line_number;
        if (line.empty() || line[0] == '#') return;
        std::string want, name, got;
        if (!parse_check_line(line, want, name)) {
            ++counts.bad_lines;
            if (a.output == CheckOutput::warn) {
                std::cout.flush();
                report(list.name() + ": " + std::to_string(line_number) + ": improperly formatted MD4 checksum line");
            }
            return;
        }
        ++counts.good_lines;
        platform::FileIdentity id;
        if (a.ignore_missing && platform::identify(name.c_str(), id) == ENOENT) return;
        InputFile in;
        if (!in.open(name, error) || !md4_text(in, got, error)) {
            std::cout.flush();
            report(error);
            if (!status) print_check(name, "FAILED open or read");
            ++counts.unreadable;
            return;
        }
        if (got != want) {
            if (!status) print_check(name, "FAILED");
            ++counts.mismatched;
            return;
        }
        ++counts.verified;
        if (!status && a.output != CheckOutput::quiet) print_check(name, "OK");
    });
    std::cout.flush();
    if (read_error != 0) {
        report(list.name() + ": " + platform::error_text(read_error));
        return kExitIo;
    }
    if (counts.good_lines == 0) {
        report(list.name() + ": no properly formatted MD4 checksum lines found");
        return kExitFailure;
    }
    // As md5sum: with --ignore-missing, a list must have one file that matched.
    const bool none_verified = a.ignore_missing && counts.verified == 0;
    if (!status) {
        if (counts.bad_lines != 0)
            report("WARNING: " + plural(counts.bad_lines, "line is", "lines are") + " improperly formatted");
        if (counts.unreadable != 0)
            report("WARNING: " + plural(counts.unreadable, "listed file", "listed files") + " could not be read");
        if (counts.mismatched != 0)
            report("WARNING: " + plural(counts.mismatched, "computed checksum", "computed checksums") +
                   " did NOT match");
        if (none_verified) report(list.name() + ": no file was verified");
    }
    return counts.bad_lines + counts.unreadable + counts.mismatched == 0 && !none_verified ? kExitOk : kExitFailure;
}

}  // namespace

int run_md4(const Md4Args& a) {
    if (!a.check) return checksum_files(a.files, md4_text);
    std::vector<std::string> lists = a.files;
    if (lists.empty()) lists.push_back("-");
    int rc = kExitOk;
    for (const std::string& list : lists) {
        CheckCounts counts;
        const int list_rc = check_list(list, a, counts);
        if (list_rc == kExitIo || rc == kExitOk) rc = list_rc;
    }
    return rc;
}

int run_adler32(const std::vector<std::string>& files) { return checksum_files(files, adler32_text); }

}  // namespace vortlin::cli
