#include "impostor_listener.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>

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

[[noreturn]] void listenAndServe(int fd, ImpostorListener::Kind kind, int reportFd) {
    // The peer's credentials are those of whoever calls listen().
    if (kind == ImpostorListener::Kind::AnotherUser &&
        (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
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

ImpostorListener::ImpostorListener(const std::string& path, Kind kind)
    : socket_(path, kit::ListeningSocket::Stale::Replace) {
    int report[2];
    if (!socket_.bound() || ::pipe(report) != 0) return;
    ::fcntl(report[0], F_SETFD, FD_CLOEXEC);

    // Bound here, listened at in the child: what it does before listen()
    // decides who the socket's peer is, and after fork it may not allocate.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        listenAndServe(socket_.fd(), kind, report[1]);
    }
    ::close(report[1]);
    // Only the serving process holds the socket, so that it is gone with it.
    socket_.closeHere();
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
}

long ImpostorListener::bytesHeardOnNextConnection(double timeoutSeconds) {
    long heard = -1;
    return readWithin(reports_, &heard, sizeof heard, timeoutSeconds) ? heard : -1;
}

}  // namespace kst::reliability
