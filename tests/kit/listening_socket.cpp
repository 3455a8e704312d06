#include "listening_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kst::kit {

namespace {

void setFlag(int fd, int getCommand, int setCommand, int flag) {
    fcntl(fd, setCommand, fcntl(fd, getCommand) | flag);
}

}  // namespace

ListeningSocket::ListeningSocket(const std::string& path, Stale stale) : path_(path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        error_ = "socket path too long: " + path;
        return;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    struct stat existing {};
    if (stale == Stale::Replace && lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) {
        unlink(path.c_str());
    }
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd_ < 0) {
        error_ = std::string("socket: ") + std::strerror(errno);
        return;
    }
    setFlag(fd_, F_GETFD, F_SETFD, FD_CLOEXEC);
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error_ = "bind " + path + ": " + std::strerror(errno);
        return;
    }
    boundFile_ = true;
    struct stat bound {};
    if (lstat(path.c_str(), &bound) == 0) {
        device_ = bound.st_dev;
        inode_ = bound.st_ino;
    }
}

ListeningSocket::~ListeningSocket() {
    closeHere();
    // Only our own socket file goes: a later listener may have replaced it.
    struct stat now {};
    if (boundFile_ && lstat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_) {
        unlink(path_.c_str());
    }
}

bool ListeningSocket::listen(int backlog) {
    if (!bound()) return false;
    listening_ = ::listen(fd_, backlog) == 0;
    if (!listening_) error_ = std::string("listen: ") + std::strerror(errno);
    return listening_;
}

void ListeningSocket::makeNonBlocking() {
    if (fd_ >= 0) setFlag(fd_, F_GETFL, F_SETFL, O_NONBLOCK);
}

int ListeningSocket::accept(bool nonBlocking) const {
    int connection = -1;
    do {
        connection = ::accept(fd_, nullptr, nullptr);
    } while (connection < 0 && errno == EINTR);
    if (connection < 0) return -1;
    setFlag(connection, F_GETFD, F_SETFD, FD_CLOEXEC);
    if (nonBlocking) setFlag(connection, F_GETFL, F_SETFL, O_NONBLOCK);
    return connection;
}

void ListeningSocket::closeHere() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

}  // namespace kst::kit
