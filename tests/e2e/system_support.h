// Operating-system helpers the end-to-end and reliability tests share:
// counting a process's descriptors, a listening socket of the test itself,
// private mount namespaces, and reaping orphans.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace kst::e2e {

// How many descriptors the process holds open.
std::size_t openDescriptorCount(pid_t pid);

// A listening Unix-domain socket of the test itself at `path`; the file is
// removed again by the destructor.
class Listener {
public:
    explicit Listener(const std::string& path);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool listening() const { return listening_; }
    // True when somebody connected since the last look (the connections are
    // closed again).
    bool anyoneConnected();

private:
    std::string path_;
    int fd_ = -1;
    bool listening_ = false;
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
