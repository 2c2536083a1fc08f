// Whether the Linux fast paths are compiled in (O_TMPFILE named through
// /proc/self/fd, getrandom, copy_file_range, sync_file_range, MADV_*,
// sched_getaffinity, SIGPOLL): on Linux, unless VORTLIN_PORTABLE asks for
// the portable roads only, as a macOS or BSD build has them.
#pragma once

#if defined(__linux__) && !defined(VORTLIN_PORTABLE)
#define VORTLIN_LINUX_ROADS 1
#endif
