// The program's own process on macOS: its path, its sockets' SIGPIPE, and
// how its allocator hands memory back.
#include <mach-o/dyld.h>
#include <sys/socket.h>

#include <cstdint>

#include "platform/posix.h"
#include "platform/platform.h"

namespace kst::platform {

std::string ownProgramPath() {
    char buffer[4096];
    std::uint32_t size = sizeof buffer;
    if (_NSGetExecutablePath(buffer, &size) != 0) return {};
    return resolvedProgramPath(std::string(buffer));
}

void disableSigpipe(int socketFd) {
    int on = 1;
    ::setsockopt(socketFd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
}

// The system allocator keeps large blocks in regions of their own and gives
// their pages back (or marks them reusable, no longer resident) when they are
// freed: there is nothing to set.
void returnLargeBlocksOnFree(std::size_t /*fromBytes*/) {}

}  // namespace kst::platform
