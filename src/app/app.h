// App: what the program knows of the application bundle around it, read once
// at start.
#pragma once

#include <string>

namespace kst {

struct App {
    std::string bundlePath;  // the bundle directory, without a trailing "/"
    std::string identifier;  // its bundle identifier; empty: refuse to serve
    std::string version;     // its short version string
};

// The bundle around the program at `programPath` (already resolved): the
// directory before the last "/Contents/Helpers/" and what that bundle says of
// itself. All three fields are empty when the path has no such part.
App appFromProgramPath(const std::string& programPath);

}  // namespace kst
