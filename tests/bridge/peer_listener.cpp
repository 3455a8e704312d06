// A process that listens on a Unix-domain socket for the peer-check tests.
//
//   peer_listener <socket path> same     listen as the current user
//   peer_listener <socket path> nobody   bind, drop to uid/gid 65534, listen
//   peer_listener <socket path> orphan   listen, then leave the socket to a
//                                        child and end, so that the process
//                                        the socket names is gone
//
// It accepts connections and holds them until it is killed.
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string path = argv[1];
    const std::string mode = argv[2];

    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return 3;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return 3;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 3;

    // The peer credentials of a listening socket are taken at listen().
    if (mode == "nobody") {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 4;
    }
    if (::listen(listener, 16) != 0) return 3;
    if (mode == "orphan") {
        pid_t child = ::fork();
        if (child < 0) return 5;
        if (child > 0) ::_exit(0);
    }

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
