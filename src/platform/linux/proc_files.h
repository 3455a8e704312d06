// What the kernel shows of processes under /proc: its small text files, the
// process a pidfd names, and the start time that tells a process apart from
// a later one that got the same pid.
#pragma once

#include <sys/types.h>

#include <string>

namespace kst::platform {

// The whole content of `path`. False when it cannot be opened or read, or
// holds more than 64 KiB (none of the files read this way comes near that);
// when it cannot be opened, errno says why (ENOENT for a process that is
// gone, EMFILE or ENFILE when no descriptor is left).
bool readProcFile(const std::string& path, std::string& content);

// The "Pid:" line of /proc/self/fdinfo/<pidfd>: the process's id in the pid
// namespace of that /proc, which is the namespace every later /proc/<pid>
// path is looked up in. 0 when the process is not visible there, -1 when it
// has ended. False when the line cannot be read.
bool readPidfdProcessId(int pidfd, pid_t& pid);

// Field 22 of /proc/<pid>/stat, as text (clock ticks since boot). The fields
// are counted after the last ")", because the command name before it may
// itself hold blanks and parentheses. False when the file cannot be read or
// has no such field.
bool readProcessStartTime(pid_t pid, std::string& startTime);

// Field 3 of /proc/<pid>/stat, the process's state: 'Z' for one that has
// exited and waits to be reaped, 'X' for one being reaped. False (errno set
// as readProcFile sets it) when the file cannot be read or has no such field.
bool readProcessState(pid_t pid, char& state);

}  // namespace kst::platform
