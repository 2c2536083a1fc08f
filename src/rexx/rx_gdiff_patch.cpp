// RX_GDIFF_PATCH: applies a GDIFF delta file to an old file, as
// `vortlin patch` does (the core's patch_file): the new file takes its name
// only when complete and, with a digest to check, only when its MD4 agrees;
// an existing new file is replaced unless `force` is 0.
#include <cerrno>
#include <string>

#include "core/hex.h"
#include "core/patch_file.h"
#include "platform/platform.h"
#include "platform/quiet_sigpipe.h"
#include "rexx/frame.h"

using namespace vortlin::rexx;

namespace {

std::string patch(RxCount argc, PRXSTRING argv) {
    if (argc < 3 || argc > 5) return "ERROR must specify 3 to 5 arguments";
    vortlin::PatchRequest rq;
    // Names read as the interpreter's stream functions read them; the
    // message quotes them back the same way.
    using vortlin::platform::ansi_to_utf8;
    rq.old_path = ansi_to_utf8(file_name(arg_view(argv, 0)));
    rq.delta_path = ansi_to_utf8(file_name(arg_view(argv, 1)));
    rq.new_path = ansi_to_utf8(file_name(arg_view(argv, 2)));
    if (argc >= 4) rq.md4 = file_name(arg_view(argv, 3));  // blank: no check
    if (argc == 5) {
        const std::string_view f = file_name(arg_view(argv, 4));  // blank: 1
        if (f == "0")
            rq.output.replace_existing = false;
        else if (!f.empty() && f != "1")
            return "ERROR bad force: '" + std::string(f) + "' (1 replaces an existing file, 0 does not)";
    }
    if (rq.old_path.empty()) return "ERROR old file not specified";
    if (rq.delta_path.empty()) return "ERROR delta file not specified";
    if (rq.new_path.empty()) return "ERROR new file not specified";
    rq.hash = true;
    // A NEW that is a pipe whose reader went away fails with EPIPE; the
    // signal never reaches the host.
    const vortlin::QuietSigpipe quiet;
    const vortlin::PatchOutcome o = vortlin::patch_file(rq);
    if (!o.ok())
        return "ERROR " + vortlin::platform::utf8_to_ansi(o.message) +
               (o.errno_value == EEXIST ? "; use force 1 to replace it" : "");
    return "OK " + vortlin::hex_string(o.md4->data(), o.md4->size());
}

}  // namespace

/* RX_GDIFF_PATCH(oldfile, delta, newfile [, md4 [, force]]) */
RxReturn APIENTRY RX_GDIFF_PATCH(PCSZ, RxCount argc, PRXSTRING argv, PCSZ, PRXSTRING retstr) {
    return text_result(retstr, [&] { return patch(argc, argv); });
}
