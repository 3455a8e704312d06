// What both backends share, written once in plain POSIX: the helpers the
// backends call (the resolving of the program's own path, the rule on
// preference domains). The home directory and the clock of platform.h are
// the same calls on both systems too, and live in posix.cpp beside them.
#pragma once

#include <string>

namespace kst::platform {

// `path` with symbolic links resolved, absolute; `path` itself when it
// cannot be resolved; empty for an empty path (the path of the program
// could not be found).
std::string resolvedProgramPath(std::string path);

// Whether `domain` may be read: not empty, not "." or "..", and without "/"
// or a NUL byte. The domain comes from the bundle's Info.plist, and each
// platform keeps a domain's values in a file named after it in the user's
// preference folder, so a slash or a dot-dot could lead to a file elsewhere,
// and a NUL would cut the name short into another domain's (C strings end
// there). Both backends refuse such a domain before asking anything, so a
// bundle reads the same on each: false.
bool isReadablePreferenceDomain(const std::string& domain);

}  // namespace kst::platform
