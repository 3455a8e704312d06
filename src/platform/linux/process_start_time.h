// The start time of a process, which tells a process apart from a later one
// that got the same pid.
#pragma once

#include <sys/types.h>

#include <string>

namespace kst::platform {

// Field 22 of /proc/<pid>/stat, as text (clock ticks since boot). The fields
// are counted after the last ")", because the command name before it may
// itself hold blanks and parentheses. False when the file cannot be read or
// has no such field.
bool readProcessStartTime(pid_t pid, std::string& startTime);

}  // namespace kst::platform
