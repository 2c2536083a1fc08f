// Patching a file in place: turns FILE into NEW without a second copy,
// from a delta made for it (every COPY reads at or after the position it
// writes), safe against a kill at any moment. The work behind
// `vortlin patch --in-place` and RX_GDIFF_PATCH with mode I.
//
// The road:
//   1. The journal beside FILE (core/inplace_journal.h) is read when there
//      is one: it names the patch under way and the last step begun.
//   2. A read-only pass walks the whole delta against FILE: every COPY in
//      range and reading at or after where it writes, and the MD4 of the
//      result that the writing will give (on a resumed run, FILE's first
//      `done` bytes as the journal's last step leaves them, then the rest
//      of the walk) must equal the digest asked for; the delta's own MD4
//      and size must equal the journal's. Any disagreement refuses the
//      patch with FILE untouched.
//   3. The writing walks the delta again from where the journal says it
//      stopped. A COPY to its own position writes nothing; any other
//      COPY, DATA, and zeros (left as holes) are gathered into steps of at
//      most kJournalStepBytes bytes. Each step is written to the journal
//      and synced before FILE is written, then written to FILE (and with
//      `fsync`, FILE is synced before the next step is journaled). The
//      last step also sets FILE's length.
//   4. FILE is synced, the journal removed.
//
// Why nothing is overwritten before it is read: command k writes the
// result positions [d_k, d_k + l_k), and d_{k+1} = d_k + l_k. A COPY reads
// [s_k, s_k + l_k) with s_k >= d_k. All the bytes a step writes lie below
// the result position the walk has reached when the step is made, while
// every byte read from then on lies at or after it (s_j >= d_j >= that
// position for every later command j), so no read meets an earlier
// write; and within a step, FILE is not written until all its reads are
// done, its bytes being held in the step. A killed step is written again
// from the journal as it was (the same bytes at the same places), and the
// walk goes on from the step's end, where FILE still holds the old bytes.
#pragma once

#include <string>

#include "core/patch_file.h"

namespace vortlin {

struct InPlaceRequest {
    std::string file_path, delta_path;
    std::string md4;     // the result's digest, 32 hexadecimal digits: required
    bool fsync = false;  // FILE synced before each journal step
};

// The journal's name for FILE.
std::string journal_name(const std::string& file_path);

// Runs the request (see above). On success `md4` is the result's digest,
// `bytes_written` the bytes written to FILE, `journal_bytes` those written
// to the journal, `resumed` whether a journal was found; `unchanged` when
// FILE already was the result (the delta is then not applied). Refusals:
// usage (no or a malformed digest, a journal of another patch), io,
// bad_delta (also a COPY that reads behind where it writes), mismatch.
// Never throws.
PatchOutcome patch_in_place(const InPlaceRequest& request) noexcept;

}  // namespace vortlin
