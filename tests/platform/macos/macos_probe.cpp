// The application's stand-in for the macOS platform tests.
//
//   macos_probe path <file>                 writes ownProgramPath() to <file>
//   macos_probe listen <socket>             listens and holds connections
//                                           (for at most 20 seconds)
//   macos_probe listen-exec <socket> <exe>  listens, leaves the socket to a
//                                           forked child that serves it, and
//                                           becomes <exe> (run as "hold")
//   macos_probe hold                        waits until killed
//   macos_probe                             (as a bundle's executable, started
//                                           by `open`) writes its parent and
//                                           open descriptors to <own path>.started
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

int listenOn(const std::string& path) {
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (listener < 0) return -1;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    // Open to the test when the probe runs as another user.
    ::chmod(path.c_str(), 0777);
    if (::listen(listener, 16) != 0) return -1;
    return listener;
}

// A listener ends by itself after a while, should a test fail to stop it
// (one running as another user cannot be killed by the test).
constexpr unsigned listenerLifetimeSeconds = 20;

[[noreturn]] void serve(int listener) {
    ::alarm(listenerLifetimeSeconds);
    std::vector<int> connections;
    for (;;) {
        int connection = ::accept(listener, nullptr, nullptr);
        if (connection >= 0) {
            connections.push_back(connection);
        } else if (errno != EINTR) {
            ::pause();
        }
    }
}

// The descriptors are listed before the record itself is opened.
int recordStart() {
    std::vector<int> descriptors;
    for (int fd = 0; fd < ::getdtablesize(); ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) descriptors.push_back(fd);
    }
    std::ofstream out(kst::platform::ownProgramPath() + ".started");
    out << "parent " << ::getppid() << "\n";
    for (int fd : descriptors) out << "fd " << fd << "\n";
    return out.flush() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) return recordStart();
    const std::string mode = argv[1];
    if (mode == "hold") {
        for (;;) ::pause();
    }
    if (mode == "path" && argc == 3) {
        std::ofstream out(argv[2]);
        out << kst::platform::ownProgramPath();
        return out.flush() ? 0 : 1;
    }
    if ((mode == "listen" && argc == 3) || (mode == "listen-exec" && argc == 4)) {
        int listener = listenOn(argv[2]);
        if (listener < 0) return 3;
        if (mode == "listen") serve(listener);
        pid_t child = ::fork();
        if (child < 0) return 4;
        if (child == 0) serve(listener);
        ::close(listener);
        char hold[] = "hold";
        char* arguments[] = {argv[3], hold, nullptr};
        ::execv(argv[3], arguments);
        return 5;
    }
    return 2;
}
