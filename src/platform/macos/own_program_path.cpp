/*
 * Asks dyld for the executable's path, then passes it through realpath.
 */
#include <mach-o/dyld.h>

#include <cstdint>
#include <cstdlib>

#include "platform/platform.h"

namespace kst::platform {

std::string ownProgramPath() {
    char buffer[4096];
    std::uint32_t size = sizeof buffer;
    // Fails when the path and its terminating zero need more than 4096 bytes.
    if (_NSGetExecutablePath(buffer, &size) != 0) return {};
    std::string path(buffer);
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

}  // namespace kst::platform
