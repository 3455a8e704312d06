// kit::SocketPairSystem: a BridgeSystem with no processes behind it. Its
// connect hands out one end of a fresh socket pair (non-blocking, as the real
// connect gives it) and keeps the other as the application's end; the peer
// passes its check with a fixed token and goes on being named by it, and its
// process runs, unless the test says otherwise (each read of the token is
// counted); preferences read as the test sets them,
// launches are counted, and the clock is the test's.
//
// Header-only, like the kit's application in memory (memory_app_system.h),
// which the fuzz targets use without the kit library. Its seams point at
// this object: it must outlive the router that holds them.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "bridge/bridge_system.h"
#include "platform/unique_fd.h"

namespace kst::kit {

struct SocketPairSystem {
    SocketPairSystem() = default;
    ~SocketPairSystem() { closeAppEnd(); }
    SocketPairSystem(const SocketPairSystem&) = delete;
    SocketPairSystem& operator=(const SocketPairSystem&) = delete;

    BridgeSystem system() {
        BridgeSystem system;
        system.socketPath = [](const std::string&) { return std::string("/socket-pair"); };
        system.connect = [this](const std::string&) {
            ++connects;
            if (!appUp) return platform::UniqueFd();
            int pair[2];
            if (::socketpair(AF_UNIX, socketType, 0, pair) != 0) return platform::UniqueFd();
            closeAppEnd();
            appEnd = pair[1];
            ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
            return platform::UniqueFd(pair[0]);
        };
        system.checkPeer = [this](int, std::string& reason, std::string& token) {
            if (!genuine) reason = "another program";
            token = checkedToken;
            return genuine;
        };
        system.peerToken = [this](int, std::string& token) {
            ++tokenReads;
            token = currentToken;
            return !currentToken.empty();
        };
        system.peerEnded = [this](int) { return peerGone; };
        system.readPreference = [this](const std::string&, const char* key) {
            const std::string name = key;
            return name == "McpEnabled" ? enabled : name == "McpLaunch" ? launchAllowed : false;
        };
        system.launch = [this](const std::string&) { ++launches; };
        system.clock = [this] { return now; };
        return system;
    }

    void closeAppEnd() {
        if (appEnd >= 0) ::close(appEnd);
        appEnd = -1;
    }

    // The application's end of the newest connection; -1 before the first.
    int appEnd = -1;
    bool appUp = true;
    bool genuine = true;
    // The token the check verifies, and the one the kernel reports later.
    std::string checkedToken = "peer-1";
    std::string currentToken = "peer-1";
    int tokenReads = 0;
    // The process the kernel names behind the socket has ended.
    bool peerGone = false;
    bool enabled = false;
    bool launchAllowed = false;
    int connects = 0;
    int launches = 0;
    double now = 1000;
    // SOCK_STREAM as the real socket is, or SOCK_SEQPACKET (Linux only)
    // where a test needs each piece it sends to arrive as one receive.
    int socketType = SOCK_STREAM;
};

}  // namespace kst::kit
