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
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "listening_socket.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string mode = argv[2];

    kst::kit::ListeningSocket listener(argv[1], kst::kit::ListeningSocket::Stale::Replace);
    if (!listener.bound()) return 3;

    // The peer credentials of a listening socket are taken at listen().
    if (mode == "nobody") {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 4;
    }
    if (!listener.listen(16)) return 3;
    if (mode == "orphan") {
        pid_t child = ::fork();
        if (child < 0) return 5;
        if (child > 0) ::_exit(0);
    }

    std::vector<int> connections;
    for (;;) {
        int connection = listener.accept();
        if (connection >= 0) {
            connections.push_back(connection);
        } else if (errno != EINTR) {
            ::pause();
        }
    }
}
