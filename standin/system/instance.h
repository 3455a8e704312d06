// Serving as the one instance of a bundle identifier: the socket folder,
// the lock that keeps a second instance out, the socket and the pid file,
// and stopping a running instance.
#pragma once

#include <sys/types.h>

#include <string>

namespace kst::standin {

// <home>/Library/Application Support/Kestrum/Assistant
std::string socketFolderOf(const std::string& home);

// Creates the folders that are missing (Library 0700, Application Support
// and Kestrum 0755, Assistant 0700) and then insists that the socket folder
// is a real directory of this user closed to group and others: the helper
// refuses any other, and a folder others can enter could be swapped under us.
// Nothing that exists is changed. False with a message.
bool prepareSocketFolder(const std::string& home, std::string& error);

class Instance {
public:
    enum class Claim {
        Serving,         // this process listens now
        AlreadyRunning,  // another instance serves this identifier
        Failed,          // see the message
    };

    Instance() = default;
    // Gives the socket and pid file back when they are still this instance's.
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Takes the instance lock (the pid file, locked), removes a stale socket
    // (only a socket nobody answers on), binds and listens at
    // <folder>/<identifier> and writes the pid.
    Claim claim(const std::string& folder, const std::string& identifier, std::string& error);

    int listenFd() const { return listenFd_; }

    // Removes the socket and pid file and closes everything (also done by
    // the destructor).
    void release();

private:
    int lockFd_ = -1;
    int listenFd_ = -1;
    std::string socketPath_;
    std::string pidPath_;
    dev_t socketDevice_ = 0;
    ino_t socketInode_ = 0;
};

enum class StopResult { Stopped, NotRunning, StillRunning };

// Sends SIGTERM to the instance named by the pid file, when its running
// executable is `executable` (the same file, or the same path replaced by a
// newer build), and waits up to 5 seconds for its socket to go.
StopResult stopInstance(const std::string& folder, const std::string& identifier,
                        const std::string& executable);

}  // namespace kst::standin
