#include <unistd.h>

#include <cstdlib>

#include "platform/platform.h"

namespace kst::platform {

std::string ownProgramPath() {
    char buffer[4096];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // A link that fills the buffer may have been cut short: no path at all
    // is safer than a wrong one.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return {};
    std::string path(buffer, static_cast<std::size_t>(length));
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

}  // namespace kst::platform
