// RX_RSYNC_GDIFF: the GDIFF delta generator's export. This placeholder
// answers every call as an incorrect call (code 443, return string
// untouched), the way the frame answers a wrong argument count, until the
// delta generator is built into this file.
#include "rexx/frame.h"

using namespace vortlin::rexx;

/* RX_RSYNC_GDIFF(desired_file, signature_list, output_file [, quick]) */
APIRET APIENTRY RX_RSYNC_GDIFF(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING) {
    return kBadCall;
}
