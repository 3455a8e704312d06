// ListeningSocket: a Unix-domain stream socket bound at a path, for every
// program of the tests and benchmarks that plays a listener at the
// application's socket (the test peer, the bench peer, impostors, a socket
// that must never be connected to). Binding and listening are two steps
// because the peer credentials a client sees are taken at listen(): an
// impostor binds, changes who it is, then listens. The descriptors it makes
// are not inherited by programs started later. The destructor closes it and
// removes the socket file, as long as the file is still the one it bound.
#pragma once

#include <sys/types.h>

#include <string>

namespace kst::kit {

class ListeningSocket {
public:
    enum class Stale {
        Keep,     // a file at the path makes binding fail
        Replace,  // a socket file left at the path by an earlier listener goes
    };

    // Binds at `path`; a path longer than the socket address holds is
    // refused, never cut short. `bound()` tells, `error()` says why not.
    explicit ListeningSocket(const std::string& path, Stale stale = Stale::Keep);
    ~ListeningSocket();
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    bool bound() const { return fd_ >= 0 && boundFile_; }
    bool listen(int backlog);
    bool listening() const { return listening_; }
    const std::string& error() const { return error_; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // accept() without waiting longer than the socket does.
    void makeNonBlocking();
    // The next connection, or -1 when there is none (yet); `nonBlocking`
    // for the connection itself.
    int accept(bool nonBlocking = false) const;

    // Closes this process's descriptor (a forked child serves it); the
    // socket file is still removed by the destructor.
    void closeHere();

private:
    std::string path_;
    std::string error_;
    int fd_ = -1;
    bool boundFile_ = false;
    bool listening_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace kst::kit
