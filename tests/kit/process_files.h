// What the system tells about a running process: its open descriptors, what
// it runs, whether only its zombie is left, which signals it ignores. Read
// from /proc on Linux (linux/process_files.cpp) and through libproc on macOS
// (macos/process_files.cpp).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>

namespace kst::kit {

// How many descriptors the process holds open.
std::size_t openDescriptorCount(pid_t pid);

// What each descriptor the process holds open refers to. For this process
// itself, the descriptor used to list them is left out.
std::map<int, std::string> descriptorTargets(pid_t pid);

// The memory the process holds resident, in KiB; -1 when it cannot be
// read.
long residentKiB(pid_t pid);

// True when the process has ended and only its zombie waits to be reaped.
bool isZombie(pid_t pid);

// True when the process runs the executable `file`.
bool runsFile(pid_t pid, const struct stat& file);

// A size of the process's memory from the kernel's account of it, in KiB:
// "VmRSS" (resident now), "VmHWM" (the most resident so far) or "VmSize"
// (the address space mapped); -1 where the system keeps no such field
// (Linux reads /proc/<pid>/status; macOS gives -1).
long memoryKiB(pid_t pid, const char* field);

// The signals this process ignores, as a mask in hex (bit N-1 for signal N).
std::string ignoredSignalMask();

}  // namespace kst::kit
