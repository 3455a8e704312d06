// Helper::connectToApp: the lazy connection to the running application.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/helper.h"
#include "bridge/bridge.h"
#include "platform/platform.h"

namespace kst {

namespace {

// The longest path a socket address takes on every platform (104 bytes with
// the terminating zero); socketPath never returns a longer one.
constexpr std::size_t socketPathRoom = 103;

}  // namespace

bool Helper::connectToApp() {
    if (socketFd >= 0) return true;

    const std::string path = socketPath(app.identifier);
    if (path.empty()) return false;

    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    // An application we start must not inherit our end of its own socket.
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        ::close(fd);
        return false;
    }

    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), socketPathRoom));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }

    std::string reason;
    if (!verifyPeer(fd, app, reason)) {
        std::fprintf(stderr, "kestrum-mcp: what answers at Kestrum's socket is not Kestrum (%s)\n",
                     reason.c_str());
        ::close(fd);
        return false;
    }

    platform::disableSigpipe(fd);
    socketFd = fd;

    Json hello;
    hello.set("hello", Json(1.0));
    sendToApp(hello);
    return true;
}

}  // namespace kst
