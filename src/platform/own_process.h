// What both backends' facilities of the program's own process share.
#pragma once

#include <string>

namespace kst::platform {

// `path` with symbolic links resolved, absolute; `path` itself when it
// cannot be resolved; empty for an empty path (the path of the program
// could not be found).
std::string resolvedProgramPath(std::string path);

}  // namespace kst::platform
