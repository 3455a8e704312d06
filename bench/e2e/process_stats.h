// What /proc tells about a running process's CPU time, from its stat and
// schedstat files (its memory is the kit's memoryKiB).
#pragma once

#include <sys/types.h>

namespace kst::bench {

// utime + stime of /proc/<pid>/stat in seconds (clock-tick resolution);
// -1 when it cannot be read.
double statCpuSeconds(pid_t pid);

// Time on a CPU from /proc/<pid>/schedstat in seconds (nanosecond
// resolution); -1 when the kernel does not offer it.
double schedCpuSeconds(pid_t pid);

}  // namespace kst::bench
