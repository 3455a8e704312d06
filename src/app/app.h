// The application bundle around the program, read once at start.
#pragma once

#include <string>

#include "bridge/bridge_system.h"

namespace kst {

// The bundle around the program at `programPath` (already resolved): the
// directory before the last "/Contents/Helpers/" and what that bundle says of
// itself. All three fields are empty when the path has no such part.
App appFromProgramPath(const std::string& programPath);

}  // namespace kst
