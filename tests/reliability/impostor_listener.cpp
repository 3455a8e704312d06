#include "impostor_listener.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

namespace kst::reliability {

namespace {

constexpr uid_t nobody = 65534;

// The forked side: nothing here allocates, so that it is safe after fork.
[[noreturn]] void serve(int listenFd, int reportFd) {
    for (;;) {
        const int connection = ::accept(listenFd, nullptr, nullptr);
        if (connection < 0) continue;
        long heard = 0;
        char buffer[4096];
        for (ssize_t got; (got = ::read(connection, buffer, sizeof buffer)) > 0;) heard += got;
        ::close(connection);
        if (::write(reportFd, &heard, sizeof heard) != sizeof heard) ::_exit(1);
    }
}

[[noreturn]] void listenAndServe(const sockaddr_un& address, ImpostorListener::Kind kind, int reportFd) {
    ::unlink(address.sun_path);  // a socket file left by an earlier listener
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
    // The peer's credentials are those of whoever calls listen().
    if (kind == ImpostorListener::Kind::AnotherUser &&
        (::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0)) {
        ::_exit(1);
    }
    if (::listen(fd, 8) != 0) ::_exit(1);
    pid_t server = ::getpid();
    if (kind == ImpostorListener::Kind::CreatorEnded) {
        server = ::fork();
        if (server < 0) ::_exit(1);
        if (server > 0) {
            // The creator tells who serves, then ends.
            ::_exit(::write(reportFd, &server, sizeof server) == sizeof server ? 0 : 1);
        }
        server = ::getpid();
    } else if (::write(reportFd, &server, sizeof server) != sizeof server) {
        ::_exit(1);
    }
    serve(fd, reportFd);
}

bool readWithin(int fd, void* into, std::size_t size, double timeoutSeconds) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(std::ceil(timeoutSeconds * 1000))) != 1) return false;
    return ::read(fd, into, size) == static_cast<ssize_t>(size);
}

}  // namespace

ImpostorListener::ImpostorListener(const std::string& path, Kind kind) : path_(path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return;

    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        listenAndServe(address, kind, report[1]);
    }
    ::close(report[1]);
    reports_ = report[0];
    pid_t server = -1;
    if (child > 0 && readWithin(reports_, &server, sizeof server, 5)) server_ = server;
    if (child > 0 && kind == Kind::CreatorEnded) {
        int status = 0;
        ::waitpid(child, &status, 0);
    }
}

ImpostorListener::~ImpostorListener() {
    if (server_ > 0) {
        ::kill(server_, SIGKILL);
        int status = 0;
        // Our child, or (with a subreaper) our orphan; otherwise init's.
        ::waitpid(server_, &status, 0);
    }
    if (reports_ >= 0) ::close(reports_);
    ::unlink(path_.c_str());
}

long ImpostorListener::bytesHeardOnNextConnection(double timeoutSeconds) {
    long heard = -1;
    return readWithin(reports_, &heard, sizeof heard, timeoutSeconds) ? heard : -1;
}

}  // namespace kst::reliability
