// RX_FILE_MD4: the MD4 digest of a named file, in the form RX_MD4 gives
// (32 lower-case hexadecimal digits), read through the core's bounded
// buffer as `vortlin md4` reads it; or a text beginning "ERROR".
#include <cstring>
#include <string>

#include "platform/file_io.h"
#include "core/file_md4.h"
#include "core/hex.h"
#include "platform/platform.h"
#include "rexx/frame.h"

using namespace vortlin::rexx;

namespace {

std::string digest_of(RxCount argc, PRXSTRING argv) {
    if (argc != 1) return "ERROR must specify 1 argument";
    const std::string_view name = file_name(arg_view(argv, 0));
    if (name.empty()) return "ERROR file not specified";
    // Read as the interpreter's stream functions read it; the message
    // quotes it as the script gave it.
    const vortlin::FileMd4 r = vortlin::file_md4(vortlin::platform::ansi_to_utf8(name));
    switch (r.error) {
    case vortlin::FileMd4Error::none: return vortlin::hex_string(r.digest.data(), r.digest.size());
    case vortlin::FileMd4Error::no_memory: return "ERROR not enough memory";
    case vortlin::FileMd4Error::directory: return "ERROR " + std::string(name) + ": is a directory";
    case vortlin::FileMd4Error::open:
    case vortlin::FileMd4Error::read: break;
    }
    return "ERROR " + std::string(name) + ": " + vortlin::file_error_text(r.errno_value);
}

}  // namespace

/* RX_FILE_MD4(file) */
RxReturn APIENTRY RX_FILE_MD4(PCSZ, RxCount argc, PRXSTRING argv, PCSZ, PRXSTRING retstr) {
    return text_result(retstr, [&] { return digest_of(argc, argv); });
}
