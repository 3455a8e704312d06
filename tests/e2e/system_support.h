// Operating-system helpers the end-to-end and reliability tests share: a
// listening socket of the test itself, private mount namespaces, and reaping
// orphans. The last two exist on Linux only; elsewhere they say they cannot,
// and the tests that need them skip.
#pragma once

#include <string>

#include "listening_socket.h"

namespace kst::e2e {

// A listening Unix-domain socket of the test itself at `path`; the file is
// removed again by the destructor.
class Listener {
public:
    explicit Listener(const std::string& path);

    bool listening() const { return socket_.listening(); }
    // True when somebody connected since the last look (the connections are
    // closed again).
    bool anyoneConnected();

private:
    kit::ListeningSocket socket_;
};

// Whether this process may run a command in a mount namespace of its own.
bool canMountPrivately();

// The test process becomes the parent of orphans it caused, so that it can
// reap them; undone (and every child reaped) by the destructor.
class ChildSubreaper {
public:
    ChildSubreaper();
    ~ChildSubreaper();
    bool active() const { return active_; }

private:
    bool active_ = false;
};

}  // namespace kst::e2e
