#include "bridge/socket_path.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

#include "platform/platform.h"

namespace kst {

namespace {

// How long a connect or a send may make no progress before the application
// counts as wedged. A live application takes our bytes within milliseconds
// and is sent a beat every 0.5 s; 5 s is ten beats, room for a machine under
// heavy load or an application busy for a moment, and still short enough
// that a wedged one holds up the assistant's app only briefly.
constexpr timeval stalledSocketLimit{5, 0};

bool isPlainName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

std::string socketPathUnder(const std::string& home, uid_t uid, const std::string& name) {
    if (home.empty() || home.find('\0') != std::string::npos) return {};
    if (!isPlainName(name)) return {};
    std::string supportFolder = home + "/Library/Application Support/Kestrum";
    std::string socketFolder = supportFolder + "/Assistant";

    // lstat, not stat: a symbolic link in place of the folder could lead
    // somewhere the user does not control.
    struct stat folder {};
    if (::lstat(socketFolder.c_str(), &folder) != 0) return {};
    if ((folder.st_mode & S_IFMT) != S_IFDIR || folder.st_uid != uid) return {};
    if ((folder.st_mode & 077) != 0) return {};

    std::string path = socketFolder + "/" + name;
    if (path.size() > socketPathMaxBytes) return {};
    return path;
}

std::string socketPath(const std::string& name) {
    std::string home;
    if (!platform::homeDirectory(home)) return {};
    return socketPathUnder(home, ::getuid(), name);
}

int connectUnixSocket(const std::string& path) {
    if (path.empty() || path.size() > socketPathMaxBytes || path.find('\0') != std::string::npos) return -1;

    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    // An application we start must not inherit our end of its own socket.
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        ::close(fd);
        return -1;
    }
    // The socket stays blocking; the time limit makes connect and every send
    // give up with EAGAIN (EWOULDBLOCK) after that long without progress,
    // which the bridge takes for a wedged application. Set before connect,
    // so that a listener whose backlog is full cannot hold us.
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stalledSocketLimit, sizeof stalledSocketLimit) != 0) {
        ::close(fd);
        return -1;
    }

    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    platform::disableSigpipe(fd);
    return fd;
}

}  // namespace kst
