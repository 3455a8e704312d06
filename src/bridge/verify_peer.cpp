#include "bridge/verify_peer.h"

#include "platform/platform.h"

namespace kst {

bool verifyPeer(int socketFd, const App& app, std::string& reason, std::string* token) {
    // A fresh check per connection: the bundle's requirement is read again
    // every time, and whatever the steps obtain is released on return.
    platform::PeerCheck check(socketFd);
    if (!runPeerChecks(check, app.bundlePath, reason)) return false;
    if (token) *token = check.checkedToken();
    return true;
}

}  // namespace kst
