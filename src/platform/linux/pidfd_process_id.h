// The process a pidfd refers to, as the kernel names it.
#pragma once

#include <sys/types.h>

namespace kst::platform {

// The "Pid:" line of /proc/self/fdinfo/<pidfd>: the process's id in the pid
// namespace of that /proc, which is the namespace every later /proc/<pid>
// path is looked up in. 0 when the process is not visible there, -1 when it
// has ended. False when the line cannot be read.
bool readPidfdProcessId(int pidfd, pid_t& pid);

}  // namespace kst::platform
