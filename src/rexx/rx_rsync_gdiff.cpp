// RX_RSYNC_GDIFF: the GDIFF delta generator's export. A thin layer over
// the core's make_delta: it checks the arguments, trims the file names and
// turns the outcome into the result text.
#include <string>
#include <string_view>

#include "core/delta.h"
#include "core/hex.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/quiet_sigpipe.h"
#include "rexx/frame.h"
#include "rexx/text_fields.h"

using namespace vortlin::rexx;
using vortlin::DeltaError;

namespace {

// The size of the work text allocated for each call and the limit Result enforces, so the two must
// stay equal.
constexpr std::size_t kResultText = 256;

std::string_view view(const ArgView& a) { return std::string_view(a.chars(), a.size); }

std::string_view strip_trailing(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Builds a result in the work text; whatever passes its 256 positions is
// cut off.
class Result {
public:
    // The writer fills all 256 positions with blanks on construction, and length() depends on that
    // to find where the text ends.
    explicit Result(char* text) : text_(text), w_(text, kResultText) {}
    Result& literal(std::string_view s) { return chars(s); }
    Result& chars(std::string_view s) {
        // FieldWriter drops a field that does not fit whole and ignores every later one, so the
        // text is cut to the room left first. "ERROR Could not read desired file:" takes 34
        // positions, so a 300-byte name after it keeps its first 222.
        const std::size_t room = kResultText - w_.position();
        w_.chars(s.data(), s.size() < room ? s.size() : room);
        return *this;
    }
    Result& decimal(int value, std::size_t width) {
        // A number that does not fit is left out whole, since a cut one would read as another
        // value; the writer stays usable. Shorter values are right-aligned: 32 in width 12 is ten
        // blanks and "32".
        if (w_.position() + width <= kResultText) w_.decimal(value, width);
        return *this;
    }
    // Scans back from position 256, so blanks that end the message are dropped as well as the
    // unused fill.
    std::size_t length() const { return text_length(text_, kResultText); }

private:
    char* text_;
    vortlin::fields::FieldWriter w_;
};

void describe(const vortlin::DeltaOutcome& o, std::string_view desired, std::string_view output, Result& r) {
    // A file another open keeps from being opened or replaced (Windows):
    // said as such, in the words of every function and the tool.
    if (o.error != DeltaError::none && vortlin::platform::held_open_elsewhere(o.status)) {
        const bool desired_file = o.error == DeltaError::desired_open || o.error == DeltaError::desired_read;
        r.literal("ERROR ").chars(desired_file ? desired : output).literal(": ");
        try {
            r.literal(vortlin::platform::error_text(o.status));
        } catch (...) {  // only the text's memory can fail
            r.literal("not enough memory");
        }
        return;
    }
    switch (o.error) {
    case DeltaError::none: {
        char digits[32];
        vortlin::hex_encode(o.digest.data(), o.digest.size(), digits, /*upper=*/false);
        r.literal("OK ").chars(std::string_view(digits, 32));
        return;
    }
    case DeltaError::list_unreadable: r.literal("ERROR error reading"); return;
    case DeltaError::table_no_memory: r.literal("ERROR not enough memory for the signature list"); return;
    case DeltaError::desired_open:
    case DeltaError::desired_read: r.literal("ERROR Could not read desired file:").chars(desired); return;
    case DeltaError::desired_rewind: r.literal("ERROR could not rewind desired file ").chars(desired); return;
    case DeltaError::desired_premature: r.literal("ERROR Premature end of desired file: ").chars(desired); return;
    case DeltaError::desired_no_memory: r.literal("ERROR not enough memory for desired file: ").chars(desired); return;
    case DeltaError::output_is_desired: r.literal("ERROR output file is the desired file: ").chars(output); return;
    case DeltaError::output_open: r.literal("ERROR could not open output file: ").chars(output); return;
    case DeltaError::header_write: r.literal("ERROR writing to output file ").decimal(o.status, 12); return;
    case DeltaError::write: r.literal("ERROR writing to output file. ").decimal(o.status, 12); return;
    case DeltaError::spill_write: r.literal("ERROR writing to temporary file. ").decimal(o.status, 12); return;
    case DeltaError::output_close:
        r.literal("ERROR  error ").decimal(o.status, 6).literal(" writing output file ").chars(output);
        return;
    case DeltaError::no_memory: r.literal("ERROR not enough memory"); return;
    }
    r.literal("ERROR");
}

// The mode argument: blank, or "I" (either case, blanks around it
// ignored) for a delta to apply in place.
bool read_mode(std::string_view s, bool& in_place) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    s = strip_trailing(s);
    in_place = s == "I" || s == "i";
    return s.empty() || in_place;
}

}  // namespace

/* RX_RSYNC_GDIFF(desired_file, signature_list, output_file [, quick [, mode]]) */
RxReturn APIENTRY RX_RSYNC_GDIFF(PCSZ, RxCount argc, PRXSTRING argv, PCSZ, PRXSTRING retstr) {
    vortlin::HeapPtr<char> text = vortlin::try_alloc_array<char>(kResultText);
    if (!text) return kNoMemory;
    Result result(text.get());
    bool in_place = false;
    if (argc < 3 || argc > 5) {
        result.literal("ERROR must specify 3 to 5 arguments");
    } else if (argc == 5 && !read_mode(view(arg_view(argv, 4)), in_place)) {
        result.literal("ERROR mode is I (a delta for patching in place) or blank, not '")
            .chars(view(arg_view(argv, 4)))
            .literal("'");
    } else {
        const bool quick = argc >= 4 && strip_trailing(view(arg_view(argv, 3))) == "1";
        const std::string_view desired = view(arg_view(argv, 0));
        const std::string_view output = view(arg_view(argv, 2));
        const ArgView list = arg_view(argv, 1);
        const std::string_view desired_name = file_name(arg_view(argv, 0));
        const std::string_view output_name = file_name(arg_view(argv, 2));
        if (desired_name.empty()) {
            result.literal("ERROR desired file not specified");
        } else if (output_name.empty()) {
            result.literal("ERROR output file not specified");
        } else {
            // The names read as the interpreter's stream functions read
            // them; the result quotes them as the script gave them.
            std::string desired_path, output_path;
            try {
                desired_path = vortlin::platform::ansi_to_utf8(desired_name);
                output_path = vortlin::platform::ansi_to_utf8(output_name);
            } catch (...) {
                result.literal("ERROR not enough memory");
            }
            if (!output_path.empty()) {
                // An output that is a pipe whose reader went away fails with
                // EPIPE ("ERROR writing to output file." and 32); the signal
                // never reaches the host.
                const vortlin::QuietSigpipe quiet;
                const vortlin::DeltaOutcome o =
                    vortlin::make_delta(desired_path, list.data, list.size, output_path, quick, nullptr, in_place);
                describe(o, strip_trailing(desired), strip_trailing(output), result);
            }
        }
    }
    if (!COPYRESULT(text.get(), result.length(), retstr)) return kNoMemory;
    return kOk;
}
