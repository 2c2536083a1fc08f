// RX_GDIFF_PATCH: applies a GDIFF delta file to an old file, as
// `vortlin patch` does (the core's patch_file): the new file takes its name
// only when complete and, with a digest to check, only when its MD4 agrees;
// an existing new file is replaced unless `force` is 0.
#include <cerrno>
#include <string>

#include "core/hex.h"
#include "core/patch_file.h"
#include "core/patch_in_place.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "platform/quiet_sigpipe.h"
#include "rexx/frame.h"

using namespace vortlin::rexx;

namespace {

// The mode argument: letters I (in place) and F (synced), in either case
// and order, blanks ignored; false for any other letter.
bool read_mode(const ArgView& a, bool& in_place, bool& fsync) {
    for (std::size_t i = 0; i < a.size; ++i) {
        const char c = a.chars()[i];
        if (c == ' ') continue;
        if (c == 'I' || c == 'i') in_place = true;
        else if (c == 'F' || c == 'f') fsync = true;
        else return false;
    }
    return true;
}

// Whether `b` names the file `a` names (through links too); true when
// `a` names none, which the patch then reports.
bool same_file(const std::string& a, const std::string& b) {
    vortlin::platform::FileIdentity ia, ib;
    std::string pa, pb;
    if (!vortlin::to_path(a, pa) || vortlin::platform::identify(pa.c_str(), ia) != 0) return true;
    return vortlin::to_path(b, pb) && vortlin::platform::identify(pb.c_str(), ib) == 0 && ia == ib;
}

std::string patch(RxCount argc, PRXSTRING argv) {
    if (argc < 3 || argc > 6) return "ERROR must specify 3 to 6 arguments";
    vortlin::PatchRequest rq;
    // Names read as the interpreter's stream functions read them; the
    // message quotes them back the same way.
    using vortlin::platform::ansi_to_utf8;
    rq.old_path = ansi_to_utf8(file_name(arg_view(argv, 0)));
    rq.delta_path = ansi_to_utf8(file_name(arg_view(argv, 1)));
    rq.new_path = ansi_to_utf8(file_name(arg_view(argv, 2)));
    if (argc >= 4) rq.md4 = file_name(arg_view(argv, 3));  // blank: no check
    if (argc >= 5) {
        const std::string_view f = file_name(arg_view(argv, 4));  // blank: 1
        if (f == "0")
            rq.output.replace_existing = false;
        else if (!f.empty() && f != "1")
            return "ERROR bad force: '" + std::string(f) + "' (1 replaces an existing file, 0 does not)";
    }
    bool in_place = false, fsync = false;
    if (argc == 6 && !read_mode(arg_view(argv, 5), in_place, fsync))
        return "ERROR mode is made of I (in place) and F (synced), not '" +
               std::string(arg_view(argv, 5).chars(), arg_view(argv, 5).size) + "'";
    if (rq.old_path.empty()) return "ERROR old file not specified";
    if (rq.delta_path.empty()) return "ERROR delta file not specified";
    if (rq.new_path.empty()) return "ERROR new file not specified";
    if (in_place) {
        if (!same_file(rq.old_path, rq.new_path))
            return "ERROR " + vortlin::platform::utf8_to_ansi(rq.new_path) +
                   ": with mode I the new file is the old file itself, patched in place";
        vortlin::InPlaceRequest ip;
        ip.file_path = rq.old_path;
        ip.delta_path = rq.delta_path;
        ip.md4 = rq.md4;
        ip.fsync = fsync;
        const vortlin::PatchOutcome o = vortlin::patch_in_place(ip);
        if (!o.ok()) return "ERROR " + vortlin::platform::utf8_to_ansi(o.message);
        return "OK " + vortlin::hex_string(o.md4->data(), o.md4->size());
    }
    rq.output.fsync = fsync;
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

/* RX_GDIFF_PATCH(oldfile, delta, newfile [, md4 [, force [, mode]]]) */
RxReturn APIENTRY RX_GDIFF_PATCH(PCSZ, RxCount argc, PRXSTRING argv, PCSZ, PRXSTRING retstr) {
    return text_result(retstr, [&] { return patch(argc, argv); });
}
