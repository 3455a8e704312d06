// kit::MemoryAppSystem: a BridgeSystem whose application is a pair of byte
// queues in this object, with no socket and no process behind it, for a
// test that drives the connection through many connections and must not pay
// the kernel for each (the fuzz targets). Its connect hands out a descriptor
// of its own (a copy of one open on /dev/null, so that the connection owns
// and closes a real one), the peer passes its check, what the connection
// sends is kept whole in `sent`, and a receive takes what the test put in
// `incoming`,
// all of it at once, then reports the peer's end once `ended` is set or
// that nothing waits (EAGAIN). Preferences are off, nothing launches, and
// the clock is the test's.
//
// Header-only, so that targets built without the kit library can use it.
// Its seams point at this object: it must outlive the router that holds
// them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "bridge/bridge_system.h"
#include "platform/unique_fd.h"

namespace kst::kit {

struct MemoryAppSystem {
    MemoryAppSystem() : placeholder_(::open("/dev/null", O_RDWR | O_CLOEXEC)) {}
    MemoryAppSystem(const MemoryAppSystem&) = delete;
    MemoryAppSystem& operator=(const MemoryAppSystem&) = delete;

    BridgeSystem system() {
        BridgeSystem system;
        system.socketPath = [](const std::string&) { return std::string("/memory"); };
        system.connect = [this](const std::string&) {
            ++connects;
            sent.clear();
            incoming.clear();
            ended = false;
            return platform::UniqueFd(::fcntl(placeholder_.get(), F_DUPFD_CLOEXEC, 0));
        };
        system.send = [this](int, const char* bytes, std::size_t size) {
            sent.append(bytes, size);
            return static_cast<ssize_t>(size);
        };
        system.receive = [this](int, char* room, std::size_t size) -> ssize_t {
            if (incoming.empty()) {
                if (ended) return 0;
                errno = EAGAIN;
                return -1;
            }
            const std::size_t count = incoming.size() < size ? incoming.size() : size;
            std::memcpy(room, incoming.data(), count);
            incoming.erase(0, count);
            return static_cast<ssize_t>(count);
        };
        // It takes everything sent at once: nothing is ever unread.
        system.unreadBytes = [](int) { return 0L; };
        system.checkPeer = [](int, std::string&, std::string& token) {
            token = "memory-peer";
            return true;
        };
        system.peerToken = [](int, std::string& token) {
            token = "memory-peer";
            return true;
        };
        system.peerEnded = [](int) { return false; };
        system.readPreference = [](const std::string&, const char*) { return false; };
        system.launch = [](const std::string&) {};
        system.clock = [this] { return now; };
        return system;
    }

    // What the connection sent on the newest connection, as it sent it.
    std::string sent;
    // The application's bytes not received yet, and whether it has ended
    // its side once they are.
    std::string incoming;
    bool ended = false;
    int connects = 0;
    double now = 1000;

private:
    platform::UniqueFd placeholder_;
};

}  // namespace kst::kit
