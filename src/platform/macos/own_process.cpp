// The program's own process on macOS: its path, its sockets' SIGPIPE and
// unread bytes, and how its allocator hands memory back.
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

// XNU's uipc_send appends a stream socket's bytes straight to the peer's
// receive buffer and charges the sender's send buffer nothing: SO_NWRITE
// (so_snd.sb_cc) stays 0. It lowers the sender's sb_hiwat by what the peer
// holds unread instead, and uipc_rcvd raises it again as the peer reads, but
// SO_SNDBUF adds the peer's unread count back before it answers. So no call
// tells the sender what the peer has not read; what it shows instead is that
// a send takes bytes again as soon as the peer has read some (sowakeup from
// uipc_rcvd), which is progress enough.
long unreadSentBytes(int /*socketFd*/) { return -1; }

// The system allocator keeps large blocks in regions of their own and gives
// their pages back (or marks them reusable, no longer resident) when they are
// freed: there is nothing to set.
void returnLargeBlocksOnFree(std::size_t /*fromBytes*/) {}

}  // namespace kst::platform
