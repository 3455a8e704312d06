// Helper::connectToApp: the lazy connection to the running application.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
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

// How long a connect or a send may make no progress before the application
// counts as wedged. A live application takes our bytes within milliseconds
// and is sent a beat every 0.5 s; 5 s is ten beats, room for a machine under
// heavy load or an application busy for a moment, and still short enough
// that a wedged one holds up the assistant's app only briefly.
constexpr timeval stalledSocketLimit{5, 0};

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

    // The socket stays blocking; the time limit makes connect and every
    // send give up with EAGAIN (EWOULDBLOCK) after that long without
    // progress, which sendToApp takes for a wedged application. Set before
    // connect, so that a listener whose backlog is full cannot hold us.
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stalledSocketLimit, sizeof stalledSocketLimit) != 0) {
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
    ++connectionNumber;

    Json hello;
    hello.set("hello", Json(1.0));
    sendToApp(hello);
    // A hello that stalls ends the connection it opened.
    return socketFd >= 0;
}

}  // namespace kst
