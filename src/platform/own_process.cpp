/*
 * Lets realpath resolve a path and copies the answer into a string.
 */
#include "platform/own_process.h"

#include <cstdlib>
#include <utility>

namespace kst::platform {

std::string resolvedProgramPath(std::string path) {
    if (path.empty()) return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string result(resolved);
    // With a null second argument realpath allocates the buffer itself.
    std::free(resolved);
    return result;
}

}  // namespace kst::platform
