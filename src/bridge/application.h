// App: what the program knows of the application bundle around it, read once
// at start and handed to the bridge, which names, checks and starts the
// application by it.
#pragma once

#include <string>

namespace kst {

struct App {
    std::string bundlePath;  // the bundle directory, without a trailing "/"
    std::string identifier;  // its bundle identifier; empty: refuse to serve
    std::string version;     // its short version string
};

}  // namespace kst
