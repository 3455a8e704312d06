// The spawn behind launchApplication on macOS, with the program to start as
// a parameter: what `open` inherits from this program is decided here, and
// a test can put a probe in its place to see it. (The application itself is
// started by launchd on `open`'s request and inherits nothing of ours
// whatever this spawn does.)
#pragma once

#include <string>

namespace kst::platform {

// Starts `opener` with the arguments "-g" and `bundlePath`, never waited
// for: standard output and then standard input on /dev/null, standard error
// inherited, no other descriptor, every signal at its default and none
// blocked. Nothing is started when that cannot be arranged.
void spawnOpener(const char* opener, const std::string& bundlePath);

}  // namespace kst::platform
