#include "bridge/socket_path.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/platform.h"

namespace kst {

namespace {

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

platform::UniqueFd connectUnixSocket(const std::string& path) {
    if (path.empty() || path.size() > socketPathMaxBytes || path.find('\0') != std::string::npos) return {};

    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (!fd.valid()) return {};
    // An application we start must not inherit our end of its own socket.
    if (::fcntl(fd.get(), F_SETFD, FD_CLOEXEC) != 0) return {};
    // Non-blocking before connect: a connect that cannot complete at once
    // fails instead of waiting, and no send ever waits for the application.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return {};

    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    platform::disableSigpipe(fd.get());
    return fd;
}

}  // namespace kst
