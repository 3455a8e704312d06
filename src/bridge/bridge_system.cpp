#include "bridge/bridge_system.h"

#include "bridge/socket_path.h"
#include "bridge/verify_peer.h"
#include "platform/platform.h"

namespace kst {

BridgeSystem systemBridge(const App& app) {
    BridgeSystem system;
    system.socketPath = [](const std::string& name) { return socketPath(name); };
    system.connect = connectUnixSocket;
    system.checkPeer = [app](int socketFd, std::string& reason, std::string& token) {
        return verifyPeer(socketFd, app, reason, &token);
    };
    system.peerToken = platform::peerProcessToken;
    system.peerEnded = platform::peerProcessEnded;
    system.readPreference = platform::readBooleanPreference;
    system.launch = platform::launchApplication;
    system.clock = platform::monotonicSeconds;
    return system;
}

}  // namespace kst
