// The test hooks of the output files (fail_next_output_close and its kin
// in file_io.h), as the system-specific halves of OutputFile read them.
// Internal to src/platform.
#pragma once

namespace vortlin::output_hooks {

// The error fail_next_output_close asked for, once; 0 when none.
int take_close_failure() noexcept;
// The error fail_output_write asked for when this write is the one; counts
// the write. 0 when it is not.
int write_failure() noexcept;
// False after use_unnamed_temporaries(false).
bool unnamed_allowed() noexcept;

}  // namespace vortlin::output_hooks
