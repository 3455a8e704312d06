// What /proc tells about a running process: memory from its status file and
// CPU time from its stat and schedstat files.
#pragma once

#include <sys/types.h>

namespace kst::bench {

// A "Vm..." field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when
// it cannot be read.
long statusKiB(pid_t pid, const char* field);

// utime + stime of /proc/<pid>/stat in seconds (clock-tick resolution);
// -1 when it cannot be read.
double statCpuSeconds(pid_t pid);

// Time on a CPU from /proc/<pid>/schedstat in seconds (nanosecond
// resolution); -1 when the kernel does not offer it.
double schedCpuSeconds(pid_t pid);

}  // namespace kst::bench
