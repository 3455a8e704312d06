/*
 * Sets a per-socket option so writes to a gone peer return EPIPE.
 */
#include <sys/socket.h>

#include "platform/platform.h"

namespace kst::platform {

void disableSigpipe(int socketFd) {
    int on = 1;
    ::setsockopt(socketFd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
}

}  // namespace kst::platform
